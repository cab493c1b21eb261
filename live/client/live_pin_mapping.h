#pragma once
// Turns listed live pin documents (with lookups built from the workspace's
// files, photos and attachments collections) into local WorkspaceAssets. The
// same property can stand under several field names; the tables in the
// source decide which, in which order.
#include "common/json.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ostrel {

class WorkspaceAsset;

// Lower-case lookup key -> photo references, in order.
using PhotoRefsByKey = QHash<QString, QStringList>;

// The asset a refresh makes of one pin document, or nothing when its
// latitude or longitude is missing, not finite or off the globe. `index` is
// its 0-based listing position.
std::optional<WorkspaceAsset> workspaceAssetFromFirestoreDocument(const Json &document, int index,
                                                                  const QString &workspaceId,
                                                                  const PhotoRefsByKey &filePhotoRefsByKey = {},
                                                                  const QHash<QString, QString> &fileNamesById = {});

// Lower-case file id and document id -> display name, from `files` documents.
QHash<QString, QString> firestoreWorkspaceFileNamesById(const std::vector<Json> &fileDocuments);
// Lookup key -> references, from `files`, `photos` and `attachments` documents.
PhotoRefsByKey firestoreFilePhotoRefsByKey(const std::vector<Json> &documents);

QStringList firestoreOperationalPhotoRefsFromData(const Json &fields, const PhotoRefsByKey &filePhotoRefsByKey);
QStringList firestoreAuditPhotoRefsFromData(const Json &audit);
void addFirestorePhotoRef(QStringList &result, QSet<QString> &seenKeys, const Json &value);
QStringList firestorePhotoLookupKeys(const QString &reference);
QString firestoreLivePhotoRefForDisplay(const QString &reference, const QString &vaultPinId,
                                        const QString &workspaceId);
QStringList mergePhotoRefs(const QStringList &references);

QString firestorePinColorHex(const Json &fields, const Json &audit);
QString normaliseFirestoreColor(const Json &value);

// The pin's diagnostic JSON: documentId, documentPath, topLevelFieldNames,
// auditInfoFieldNames, simplifiedValues, rawFirestoreFields, in this order.
QString firestoreDebugJson(const Json &document, const Json &fields, const Json &audit);
// The same for a raw document alone: the record a pull keeps of it.
QString firestoreDebugJson(const Json &document);

} // namespace ostrel
