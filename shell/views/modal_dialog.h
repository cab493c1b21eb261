#pragma once
// Opening a dialog modally without blocking the UI thread.
#include <qcoro/qcorotask.h>

class QDialog;

namespace ostrel {

// Opens `dialog` with QDialog::open() and completes with its result code once
// it is finished, or with kDialogDestroyed when the dialog (or its parent)
// is deleted first, so a caller never waits for a signal that cannot come.
QCoro::Task<int> runModal(QDialog *dialog);

inline constexpr int kDialogDestroyed = -1;

} // namespace ostrel
