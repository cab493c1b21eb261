#pragma once
// The dialogs of adding one analysed file to an existing live workspace:
// the destination, the loading and error dialogs, the confirmations and the
// review of the comparison, opened without blocking the UI thread.
#include "send/logic/single_file_add.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QDialog;

namespace ostrel {

class WidgetSingleFileAddDialogs : public SingleFileAddDialogs
{
public:
    explicit WidgetSingleFileAddDialogs(QWidget *parent);

    QCoro::Task<std::optional<QString>> askDestination(QList<SingleFileDestination> targets) override;
    void openLoading() override;
    void closeLoading() override;
    QCoro::Task<> showComparisonStopped(QString text) override;
    std::unique_ptr<SingleFileReview> openReview(std::shared_ptr<SingleFileAddState> state) override;
    QCoro::Task<bool> confirm(QString title, QString text, QString actionLabel) override;

    // Object names, for finding the dialogs on screen.
    static constexpr const char *kDestinationDialog = "singleFileDestinationDialog";
    static constexpr const char *kLoadingDialog = "singleFileLoadingDialog";
    static constexpr const char *kStoppedDialog = "comparisonStoppedDialog";
    static constexpr const char *kReviewDialog = "singleFileReviewDialog";
    static constexpr const char *kConfirmDialog = "singleFileConfirmDialog";

    // The review's summary lines, in order (the first is the bold target).
    static QStringList reviewLines(const SingleFileAddState &state);
    // The row texts of one uncertain pin: title and subtitle.
    static QString reviewRowTitle(const ImportPinComparison &comparison);
    static QString reviewRowSubtitle(const ImportPinComparison &comparison);

private:
    QPointer<QWidget> m_parent;
    QPointer<QDialog> m_loading;
};

} // namespace ostrel
