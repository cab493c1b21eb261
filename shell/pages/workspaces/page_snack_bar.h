#pragma once
// A page's own short messages: a snack bar shown for a given time.
#include <QString>
#include <QWidget>

#include <chrono>

class QLabel;
class QTimer;

namespace ostrel {

inline constexpr std::chrono::milliseconds kSnackBarDefaultDuration{4000};

class PageSnackBar
{
public:
    virtual ~PageSnackBar() = default;
    virtual void showSnackBar(const QString &message,
                              std::chrono::milliseconds duration = kSnackBarDefaultDuration) = 0;
};

// A floating message along the bottom of its parent; a new message replaces
// the one showing.
class SnackBarOverlay : public QWidget, public PageSnackBar
{
    Q_OBJECT
public:
    explicit SnackBarOverlay(QWidget *parent);
    void showSnackBar(const QString &message, std::chrono::milliseconds duration = kSnackBarDefaultDuration) override;
    QString currentMessage() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    QLabel *m_label;
    QTimer *m_timer;
};

} // namespace ostrel
