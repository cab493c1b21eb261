#pragma once
// What both report pages must show alike.
#include "shell/views/shell_feedback.h"

#include <QLabel>
#include <QRect>
#include <QWidget>

namespace ostrel::test {

// The snack bar on screen and clear of the page's progress line (named
// `progressName`), both in the page's coordinates.
inline bool toastClearOfProgress(QWidget *page, const char *progressName)
{
    auto *toast = page->findChild<ToastOverlay *>();
    auto *progress = page->findChild<QLabel *>(QString::fromLatin1(progressName));
    if (!toast || !progress || !toast->isVisible() || !progress->isVisible())
        return false;
    const QRect toastRect(toast->mapTo(page, QPoint()), toast->size());
    const QRect progressRect(progress->mapTo(page, QPoint()), progress->size());
    return !toastRect.intersects(progressRect);
}

} // namespace ostrel::test
