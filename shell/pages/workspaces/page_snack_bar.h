#pragma once
// A page's own short messages: a snack bar shown for a given time.
#include "shell/views/shell_feedback.h"

#include <QString>

#include <chrono>

namespace ostrel {

inline constexpr std::chrono::milliseconds kSnackBarDefaultDuration{4000};

class PageSnackBar
{
public:
    virtual ~PageSnackBar() = default;
    virtual void showSnackBar(const QString &message,
                              std::chrono::milliseconds duration = kSnackBarDefaultDuration) = 0;
};

// The shell's snack bar (ToastOverlay) as a page's snack bar.
class SnackBarOverlay : public ToastOverlay, public PageSnackBar
{
    Q_OBJECT
public:
    explicit SnackBarOverlay(QWidget *parent);
    void showSnackBar(const QString &message, std::chrono::milliseconds duration = kSnackBarDefaultDuration) override
    {
        showMessage(message, duration);
    }
};

} // namespace ostrel
