#pragma once
// Writing, completing and verifying photo-vault records through the live
// database client. Documents of one photo are written strictly one after
// another, the header first, so an interrupted write leaves a header whose
// chunks a later run can complete.
#include "live/client/firestore_client.h"
#include "send/logic/photo_vault_record.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace ostrel {

// A photo file named by a pin, read and checked before anything is sent.
struct LocalPhoto {
    enum class State {
        ready,       // an image that may be uploaded
        missing,     // no file at the path
        empty,       // a file without bytes
        blankName,   // the path has no file name
        notAbsolute, // a relative path (its meaning depends on the folder we run in)
        notImage,    // no image extension, or the bytes are not JPEG, PNG or WebP
        unreadable,
    };
    QString path;
    QString fileName;
    QByteArray bytes;
    State state = State::missing;

    bool ready() const { return state == State::ready; }
    // Why the photo is not sent, for the user; empty when ready.
    QString problem() const;
};

// Reads `path` and decides whether it may leave the machine: an absolute
// path to an existing file with a ".jpg", ".jpeg", ".png" or ".webp" name
// whose first bytes are those of a JPEG, PNG or WebP image. With `headOnly`
// only the first bytes are read (and `bytes` stays empty).
LocalPhoto readLocalPhoto(const QString &path, bool headOnly = false);
// True when `bytes` start like a JPEG, PNG or WebP file.
bool hasImageSignature(const QByteArray &bytes);

class PhotoVaultWriter
{
public:
    explicit PhotoVaultWriter(FirestoreClient &firestore) : m_firestore(firestore) {}

    // The UTC time written into the record's documents; the current time by
    // default (tests fix it).
    std::function<QString()> now;

    // Writes a header and its chunks for a ready photo (nothing for any
    // other). Every write uses `createOnly`. The first failed write ends it
    // with the client's error (a FirestoreWriteError with 409 when a
    // create-only write finds the document).
    QCoro::Task<> uploadPhotoVaultChunks(LocalPhoto photo, QString livePinId, int pinNumber, QString project,
                                         QString workspaceId, bool createOnly);

    // The same upload in two steps, so the next photo can be encoded while a
    // request is in flight: the encoded writes (the header, then each
    // chunk; none for a photo that is not ready; throws for a refused
    // path), then their sending one after another. `whileFirstInFlight`,
    // when set, runs once the first write has been handed to the client and
    // before its answer is awaited.
    using Writes = std::vector<FirestoreClient::DocumentWrite>;
    Writes preparePhotoVaultChunks(const LocalPhoto &photo, const QString &livePinId, int pinNumber,
                                   const QString &project, const QString &workspaceId, bool createOnly) const;
    QCoro::Task<> sendPreparedWrites(Writes writes, std::function<void()> whileFirstInFlight = {});

    enum class Completion {
        complete,  // every chunk was already there
        completed, // missing chunks were written now
        conflict,  // the header describes other bytes; nothing written
    };
    // For a photo whose header exists: lists its chunks and writes the
    // missing ones (create-only) when the header's size and Base64 length
    // match the local file. A chunk that appears meanwhile (409) counts as
    // present unless `strict`, where it ends with that error.
    // `knownHeader`: the header's plain fields when already read (a
    // listing), else null and the header is read here.
    QCoro::Task<Completion> completeExistingRecord(LocalPhoto photo, QString project, QString headerPath,
                                                   bool strict, Json knownHeader = Json());

    // Completes normally when the stored photo equals `localBytes`; fails
    // with "Photo vault header is incomplete: ...", "Photo vault missing
    // chunks at ...", "Invalid or duplicate photo chunk at ..." or "Photo
    // content differs from source at ...".
    QCoro::Task<> verifyManagerImportedVaultPhoto(QByteArray localBytes, QString project, QString headerPath);

private:
    FirestoreClient &m_firestore;
};

} // namespace ostrel
