#pragma once
// Resolving a gallery's photo references once: a vault reference is read
// into a data URI, any other reference (and a vault reference that gives
// nothing) is looked up as a local file; what a tile then shows is decided
// from the result each time it is built.
#include "photos/logic/photo_references.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace ostrel {

struct ResolvedAuditPhoto
{
    // The data URI read from the vault, else the trimmed reference.
    QString reference;
    // Set only when no vault data was read and the local lookup found a file.
    std::optional<QString> file;
    friend bool operator==(const ResolvedAuditPhoto &, const ResolvedAuditPhoto &) = default;
};

struct PhotoResolvers
{
    std::function<QCoro::Task<std::optional<QString>>(QString reference)> readVault;
    std::function<QCoro::Task<std::optional<QString>>(QString reference)> findLocal;
};

// The references trimmed, without blanks and without repeats by photo key,
// in their order.
QStringList ostrelDistinctPhotoReferences(const QStringList &refs);

// Resolves the distinct references one after another. Never fails: a
// reference whose vault read or lookup fails simply has no data or file.
QCoro::Task<QList<ResolvedAuditPhoto>> resolveAuditPhotos(QStringList refs, PhotoResolvers resolvers);

// What a tile shows, decided in this order.
struct PhotoTileContent
{
    enum class Kind { file, bytes, network, placeholder };
    Kind kind = Kind::placeholder;
    QString file;
    QByteArray bytes;
    QList<PhotoCandidate> candidates;
    QString baseName; // the name the placeholder shows
};

// `fileExists` is asked about the photo's file now (a file removed after the
// resolution falls through to the later rules).
PhotoTileContent photoTileContent(const ResolvedAuditPhoto &photo, const PhotoStorageConfig &storage,
                                  const std::function<bool(const QString &)> &fileExists);

// The title of the large view: the base name, or for vault data (which keeps
// no name) "Vault photo".
QString photoDisplayName(const ResolvedAuditPhoto &photo);

} // namespace ostrel
