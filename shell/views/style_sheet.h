#pragma once
// The shell's widgets set their style sheets again on every change of the
// shell's state.
#include <QString>
#include <QWidget>

namespace ostrel {

// Sets `sheet` unless the widget has it already: the same sheet set again
// would still restyle the widget and every child of it.
inline void setStyleSheetIfChanged(QWidget *widget, const QString &sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

} // namespace ostrel
