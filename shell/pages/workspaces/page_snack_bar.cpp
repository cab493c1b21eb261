/*
 * Gives a page its own snack bar by reusing the shell's toast overlay.
 */
#include "shell/pages/workspaces/page_snack_bar.h"

namespace ostrel {

SnackBarOverlay::SnackBarOverlay(QWidget *parent) : ToastOverlay(parent)
{
    setObjectName(QStringLiteral("pageSnackBar"));
}

} // namespace ostrel
