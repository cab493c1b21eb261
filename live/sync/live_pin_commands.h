#pragma once
// The live side of the manager's pin commands: the editable values of a pin,
// creating a live pin document, pushing an edit to one, and deleting a live
// pin's photo-vault records after finding the live pin that stands for a
// local one. The local workspace is never touched here; callers save it
// first and show these errors behind their own lead-in.
#include "common/json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace ostrel {

class FirestoreClient;
class WorkspaceAsset;

// The eleven editable values of a pin, in order: "Title", "Asset type",
// "Surface", "Model/Type", "Specification", "Automation response",
// "Functionality", "Work status", "Work note", "Audit note", "Pin colour".
class ManagerEditFields
{
public:
    QString value(const QString &key) const; // empty when absent
    const QList<QPair<QString, QString>> &entries() const { return m_entries; }
    void append(const QString &key, const QString &value) { m_entries.append({key, value}); }

private:
    QList<QPair<QString, QString>> m_entries;
};

ManagerEditFields managerEditFields(const WorkspaceAsset &asset);

// The named pin colours in the order they are offered: the code written
// for each name, then the other codes that read as it.
struct PinColourName
{
    QString name;
    QStringList codes; // upper-case, no "#"; the first is the one written
};
const QList<PinColourName> &pinColourNames();

// "Red", "Orange", ... for the known codes (with or without "#" and an alpha
// byte); any other text trimmed as it is; "Orange" for an empty text.
QString managerColourNameFromHex(const QString &text);
// The colour code written to live documents: trimmed, first "#" removed,
// upper-cased; "FF5722" when blank.
QString liveColourCode(const QString &colorHex);

// True when a change line concerns the Main Asset (asset type, surface,
// model, specification, automation response, functionality, audit note).
bool isMainAssetChangeLine(const QString &line);

// The audit map a send writes for a pin it makes of `asset`, but its
// `photoPaths`: what an edit of a pin sent from a local workspace starts from.
Json sentPinAuditInfo(const WorkspaceAsset &asset);

// The document a new manager pin is created as, fields in write order.
Json liveCreatedPinFields(const WorkspaceAsset &asset, const QString &pinId, const QString &nowIso);

// A live pin a delete is aimed at: its id and the revision (update time)
// it was read at.
struct LivePinToDelete
{
    QString id;
    QString revision;
};

// What a delete removed: the pin's photo-vault records, and how many of
// them are still there because they could not be deleted after the pin.
struct LivePinDeletion
{
    int vaultRecords = 0;
    int recordsLeft = 0;
};

class LivePinCommands
{
public:
    // `nowUtcIso` gives the time written into documents; empty: the clock.
    explicit LivePinCommands(std::shared_ptr<FirestoreClient> firestore,
                             std::function<QString()> nowUtcIso = {});

    FirestoreClient &firestore() const { return *m_firestore; }

    // Creates the pin under its safe id; an existing document is never
    // replaced ("Pin ID ... already exists in live workspace ...").
    QCoro::Task<> createAssetInLiveWorkspace(WorkspaceAsset asset, QString workspaceCode);
    // Patches the live pin with the edit. Values without a change line are
    // written back as they were read in the same push. `startedFrom` is the
    // local pin the edit began with: a changed value whose live value is
    // neither what the manager last read nor what `startedFrom` shows was
    // written by someone else, and the push stops without writing.
    //
    // A pin read from a live document is written only through that
    // document: when it is gone the push stops ("was deleted in live
    // workspace"). Other pins are found by id, then by the uploaded-pin match
    // of `startedFrom`, which must be the one live pin that fits and is not
    // tried at all when `hasLocalTwin` (another local pin with the same name
    // and position). Gives the live document as the push left it.
    QCoro::Task<Json> pushEditedAssetToLiveWorkspace(QStringList changeLines, WorkspaceAsset edited,
                                                     QString workspaceCode, WorkspaceAsset startedFrom,
                                                     bool hasLocalTwin = false);
    // The live pin id of a local pin and the revision it was read at, or an
    // error ("Nothing was deleted."). `workspaceCode` is already upper-cased.
    // The pin is found as the push finds it.
    QCoro::Task<LivePinToDelete> resolveLivePinForDelete(WorkspaceAsset asset, QString projectId,
                                                         QString workspaceCode, bool hasLocalTwin = false);
    QCoro::Task<QString> resolveLivePinIdForDelete(WorkspaceAsset asset, QString projectId, QString workspaceCode,
                                                   bool hasLocalTwin = false);
    // Deletes the live pin, only while it is still at the revision read, with
    // its photo-vault records and their chunks in the same commit as far as
    // one commit holds them; the rest go once the pin is gone. A pin changed
    // since it was read is refused with a message and nothing is deleted.
    QCoro::Task<LivePinDeletion> deleteLivePinWithPhotoVault(LivePinToDelete pin, QString projectId,
                                                             QString workspaceCode);

private:
    QString now() const;
    std::shared_ptr<FirestoreClient> m_firestore;
    std::function<QString()> m_now;
};

} // namespace ostrel
