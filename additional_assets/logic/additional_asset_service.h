#pragma once
// The live database's side of a pin's additional assets: listing the
// documents of its "auditAssets" collection, the revision-guarded patch of
// one asset, and the strict read of an asset photograph from the photo
// vault. Every request goes through the live database gateway as the
// signed-in user; nothing here signs in.
#include "common/json.h"
#include "live/client/firestore_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {


// One listed asset: its decoded fields with the two keys the panel adds
// (`id` and `_serverUpdateTime`), and the typed fields exactly as listed,
// which a save sends back for every value the manager did not change.
struct AdditionalAsset
{
    Json values = Json::object();
    Json rawFields = Json::object();

    QString id() const;
    QString revision() const; // `_serverUpdateTime`
};

// The ten fields a save writes, in the order of its update mask.
const QStringList &savedAssetFields();

// A saved asset: the new revision and the ten typed fields as the document
// holds them at it: the ones sent, and, where the save was made on a
// revision another client wrote, that client's values of the others.
struct SavedAsset
{
    QString revision;
    Json sentFields;
    // The same fields decoded, when the save merged another client's write
    // (null otherwise): what the editor shows and compares against next.
    Json mergedValues;
};

class AdditionalAssetService
{
public:
    // `gateway`: the program's live database gateway; its user and its
    // deadlines are the service's.
    explicit AdditionalAssetService(std::shared_ptr<FirestoreClient> gateway);

    // True when a user is signed in (no sign-in is attempted).
    QCoro::Task<bool> hasCurrentUser();

    // Every asset of the pin, sorted by lower-cased name. Fails with the
    // listing's message.
    QCoro::Task<std::vector<AdditionalAsset>> listAssets(QString workspaceId, QString pinId);

    // Writes those of the ten saved fields of `asset` (`id` names the
    // document) that differ from `originalFields` (the typed fields as
    // listed), when the document's update time still equals `revision` (its
    // RFC 3339 `updateTime`). When another client wrote meanwhile, the save
    // is made on the new revision if that client changed none of these
    // fields, else refused. Gives the new revision and the ten typed fields
    // (unchanged ones as listed, or as re-read after a merge); fails with a
    // message.
    QCoro::Task<SavedAsset> saveGuardedAsset(QString workspaceId, QString pinId, Json asset, QString revision,
                                             Json originalFields);

    // The bytes of one photograph of the asset, read from the photo vault
    // record named by the pin and the path's file name and checked against
    // its header; the general vault reader is asked when no such record
    // exists. Fails with a message.
    QCoro::Task<QByteArray> loadAuditVaultPhoto(QString workspaceId, QString pinId, QString photoPath);

    // The last segment of a path split at "/" or "\".
    static QString photoFileName(const QString &path);

private:
    // Through the gateway as the signed-in user; nobody signs in here.
    QCoro::Task<HttpResponse> sendAsManager(HttpRequest request);
    // The same, with "Manager is not signed in." for every sign-in failure.
    QCoro::Task<HttpResponse> sendSignedIn(HttpRequest request);
    QCoro::Task<QString> projectId();

    std::shared_ptr<FirestoreClient> m_gateway;
};

} // namespace ostrel
