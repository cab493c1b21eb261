#pragma once
// The file / layer checklist both report pages use to choose their scope.
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace ostrel {

// Object names of its parts, for finding them on screen.
inline constexpr const char *kChecklistContent = "checklistContent";
inline constexpr const char *kChecklistSelectAll = "selectAll";
inline constexpr const char *kChecklistClear = "clearSelection";
inline constexpr const char *kChecklistCounter = "selectionCounter";
inline constexpr const char *kChecklistCancel = "cancelButton";
inline constexpr const char *kChecklistUse = "useSelection";

// The height of the list part for `names` entries: 150 + 48 a name, at most
// 560 (the part is 520 wide).
int fileChecklistHeight(qsizetype names);

// "Select files / layers": a box per name (ticked when in `selected`),
// "Select all", "Clear", a "ticked/all" counter, "Cancel" and "Use
// selection" (only with at least one ticked). The ticked names when used;
// nothing when cancelled, closed or deleted with its parent.
QCoro::Task<std::optional<QSet<QString>>> runFileChecklistDialog(QWidget *parent, const char *objectName,
                                                                 QStringList names, QSet<QString> selected);

} // namespace ostrel
