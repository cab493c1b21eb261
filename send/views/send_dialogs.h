#pragma once
// The send's dialogs as modal widgets, opened without blocking the UI thread.
// A dialog whose parent goes away answers with nothing.
#include "send/logic/send_to_live.h"

#include <QPointer>
#include <QWidget>

class QDialog;

namespace ostrel {

class WidgetSendDialogs : public SendToLiveDialogs
{
public:
    explicit WidgetSendDialogs(QWidget *parent);

    void openProgress(std::shared_ptr<SendProgress> progress) override;
    void closeProgress() override;
    QCoro::Task<bool> confirmLockedTarget(SendConfirmation confirmation) override;
    QCoro::Task<std::optional<QString>> askSendTarget(SendTargetQuestion question) override;
    QCoro::Task<bool> showSendPreview(SendPreview preview) override;

    // Object names of the dialogs, for finding them on screen.
    static constexpr const char *kProgressDialog = "sendProgressDialog";
    static constexpr const char *kProgressCancelButton = "cancelSendButton";
    static constexpr const char *kConfirmDialog = "confirmLockedUploadDialog";
    static constexpr const char *kTargetDialog = "selectLiveUploadTargetDialog";
    static constexpr const char *kPreviewDialog = "uploadPreviewDialog";

    // The lines of the locked-target confirmation, in order (the bold ones
    // are the first, "Upload reconciliation" and "Safety rule:").
    static QStringList confirmationLines(const SendConfirmation &c);
    // The lines of the preview, in order.
    static QStringList previewLines(const SendPreview &p);
    // A typed target: upper-cased, trimmed, only A-Z and 0-9 kept.
    static QString typedTarget(const QString &text);

private:
    QPointer<QWidget> m_parent;
    QPointer<QDialog> m_progress;
};

} // namespace ostrel
