#pragma once
// What the headless shell logic needs from the screen: short messages and
// modal dialogs. The shell view implements them with widgets; tests use
// fakes.
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace ostrel {

class Toaster
{
public:
    virtual ~Toaster() = default;
    // A short, non-persistent message; does nothing once the shell is gone.
    virtual void toast(const QString &message) = 0;
};

class ShellDialogs
{
public:
    virtual ~ShellDialogs() = default;
    // A modal dialog with one text field labelled `fieldLabel`, filled with
    // `initialText`, and the actions "Cancel" (nothing) and "Save" (the
    // field's text). Enter does the same as "Save".
    virtual QCoro::Task<std::optional<QString>> textDialog(const QString &title, const QString &fieldLabel,
                                                           const QString &initialText) = 0;
    // A modal confirmation with "Cancel" and a red destructive action
    // `actionLabel` with a delete icon; true only for that action.
    virtual QCoro::Task<bool> confirm(const QString &title, const QString &text, const QString &actionLabel) = 0;
    // Closes the top dialog (an open progress or loading dialog) if any.
    virtual void closeTopDialogIfPossible() = 0;
};

} // namespace ostrel
