#pragma once
// Photo references and the addresses they can be downloaded from.
//
// A photo reference is plain text: a local path, a web address, a cloud
// storage object ("gs://bucket/path"), a storage-candidates reference
// ("ostrel-storage-candidates://{workspace}/{file}"), a photo-vault reference
// ("ostrel-vault://{workspace}/{pin}/{file}"), an inline data URI or a
// relative storage path. This file turns a reference into the download
// addresses to try and decodes inline data URIs; the vault reader and the
// local lookup live beside it.
#include "workspace/logic/photo_identity.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace ostrel {

// The storage service as the program is configured for it.
struct PhotoStorageConfig
{
    QString bucket;       // blank: every address that needs it is disabled
    QString downloadBase; // "https://<download host>", no trailing "/"
    QString publicBase;   // "https://<public object host>", no trailing "/"

    // The built-in bucket and the configured storage hosts (the storage
    // emulator variable and the settings override them).
    static PhotoStorageConfig current();
};

// One address to try. `sendsToken` is set only for the addresses built here
// on the storage service's own hosts for the configured bucket; a web address
// taken unchanged from a reference may point anywhere, and a `gs://` address
// may name anyone's bucket: neither carries the ID token.
struct PhotoCandidate
{
    QString url;
    bool sendsToken = false;
    friend bool operator==(const PhotoCandidate &, const PhotoCandidate &) = default;
};

// Percent-encodes `text` as one URI component: UTF-8 bytes of letters,
// digits and - _ . ! ~ * ' ( ) stay, every other byte becomes "%XX".
QString ostrelUriComponent(QStringView text);

// "<download base>/v0/b/<bucket>/o/<object path as one component>?alt=media".
QString ostrelStorageDownloadUrl(const QString &bucket, const QString &objectPath,
                                 const PhotoStorageConfig &config = PhotoStorageConfig::current());
// "<public base>/<bucket>/<object path as one component>".
QString ostrelStoragePublicUrl(const QString &bucket, const QString &objectPath,
                               const PhotoStorageConfig &config = PhotoStorageConfig::current());

// The addresses to try for `reference`, in order, each flagged by where it
// came from. Empty when the reference has none. Never fails.
QList<PhotoCandidate> ostrelDisplayPhotoCandidates(QStringView reference,
                                                   const PhotoStorageConfig &config = PhotoStorageConfig::current());
// The same addresses as plain texts.
QStringList ostrelDisplayPhotoUrls(QStringView reference,
                                   const PhotoStorageConfig &config = PhotoStorageConfig::current());

// The object paths a storage-candidates reference stands for, distinct and
// in trying order; nothing for any other reference or an undecodable one.
QStringList ostrelStorageCandidatePaths(QStringView reference);

// The bytes of a "data:image/...;base64," URI, or nothing.
std::optional<QByteArray> ostrelDataImageBytes(QStringView text);

// True for a text that may name an object of the configured bucket ("pins/
// 4/photo.jpg"): it has a "/", no backslash, no scheme and no ".." segment.
// A reference that fails this names no storage object; in particular one
// with ".." is never a path to resolve anywhere, in storage or on disk.
bool ostrelIsStorageObjectPath(QStringView reference);

// Photo-vault references are parsed by ostrelParseVaultReference
// (workspace/logic/photo_identity.h).
bool ostrelIsVaultReference(QStringView reference);

// The vault document id of a pin's photo: pin + "__" + file with every
// character outside A-Z, a-z, 0-9, ".", "_" and "-" replaced by "_" (one per
// UTF-16 unit).
QString ostrelVaultDocumentId(const QString &pin, const QString &file);

} // namespace ostrel
