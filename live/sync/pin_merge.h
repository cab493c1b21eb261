#pragma once
// Pure rules of the live link that work on pins: the merge of pulled live
// pins with the local ones, and the match of a local pin to the live pin an
// upload made of it.
#include "common/json.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel {

class WorkspaceAsset;

// The live pins win; each takes over the attachment paths of its local
// match (same trimmed lower-case id, else same name and position). Local
// pins missing live are kept only when they never came from live (an id
// "manager_..." without debug JSON) or are manager pins made less than 120 s
// from `nowMicros`; every other local pin is dropped.
QList<WorkspaceAsset> mergeDesktopLocalPinState(const QList<WorkspaceAsset> &localPins,
                                                const QList<WorkspaceAsset> &livePins, qint64 nowMicros);

// True for "manager_" + microseconds within 120 s of `nowMicros`.
bool keepRecentManagerPin(const QString &trimmedId, qint64 nowMicros);
// True for a manager pin that no pull has brought: never in live, or not yet.
bool isLocalOnlyManagerPin(const WorkspaceAsset &asset);

// The key by which pins are taken for the same by name and position: the
// name trimmed and lower-cased, and both coordinates to six decimals.
QString namePositionKey(const WorkspaceAsset &asset);

// The id of the listed live pin that already represents `asset`, or nothing.
// Without `claimed`, a match by name and position alone must be the only
// live pin there. With it, pins matched for earlier assets of the same run
// are left out and the first remaining one is taken (and added to it), so
// identical twins (same name and position) pair one to one.
std::optional<QString> existingManagerUploadedPinIdForAsset(const WorkspaceAsset &asset,
                                                            const std::vector<Json> &liveDocuments,
                                                            const QString &pinId,
                                                            const QString &importBatchId = QString(),
                                                            QSet<QString> *claimed = nullptr);

// JSON texts of two pin lists are equal (each WorkspaceAsset::toJson).
bool samePinJson(const QList<WorkspaceAsset> &a, const QList<WorkspaceAsset> &b);

} // namespace ostrel
