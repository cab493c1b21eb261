#pragma once
// What the "Manager Edit" dialog reads and writes: its starting values, the
// preview's change lines, the edited description and the edited pin.
// The description is edited in place: only the values the manager changed
// are rewritten, everything else of it (free text, labels the dialog does
// not edit or the reader does not know, layout, order) is kept as stored.
#include "workspace/logic/workspace_model.h"

#include <QString>
#include <QStringList>

namespace ostrel {

struct PinEditValues {
    QString title;
    QString assetType;
    QString surface;
    QString modelType;
    QString specification;
    QString automationResponse;
    QString functionality;
    QString workStatus;
    QString workNote;
    QString auditNote;
    QString managerNote;
    QString colourName;
};

// The colour names offered, in order.
const QStringList &pinEditColourNames();
// "F44336" for "red", ...; "FF5722" for any other name.
QString hexFromColorName(const QString &name);
// "Red" for F44336 or FF0000 (with or without "#" and an alpha byte), ...;
// any other non-blank colour trimmed, as stored; "Orange" when blank.
QString colorNameFromHex(const QString &hex);

// The dialog's fields when it opens ("Not recorded" shows as empty).
PinEditValues initialPinEditValues(const WorkspaceAsset &asset);
// The preview's lines: one per changed field, then the manager note line.
QStringList pinEditPreviewLines(const WorkspaceAsset &asset, const PinEditValues &values);
// The stored description with the changed fields written into it.
QString pinEditDescription(const WorkspaceAsset &asset, const PinEditValues &values);
// The edited pin handed to the save. Fields left as they opened keep their
// stored form: with no change at all it is `asset` itself.
WorkspaceAsset pinEditUpdatedAsset(const WorkspaceAsset &asset, const PinEditValues &values);

} // namespace ostrel
