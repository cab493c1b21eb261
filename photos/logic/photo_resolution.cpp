/*
 * Resolves a gallery's references in two stages. resolveAuditPhotos runs once over the
 * deduplicated references, trying the vault reader and then the local finder supplied in
 * PhotoResolvers; either may be empty, in which case its step is skipped. photoTileContent later
 * turns each ResolvedAuditPhoto into a file, decoded bytes, network candidates or a placeholder.
 */
#include "photos/logic/photo_resolution.h"

#include "common/error.h"

#include "photos/logic/local_photo_lookup.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/text_rules.h"

#include <QSet>

namespace ostrel {

QStringList ostrelDistinctPhotoReferences(const QStringList &refs)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &raw : refs) {
        const QString ref = trimmedText(raw);
        if (ref.isEmpty())
            continue;
        // Repeats are judged by ostrelPhotoKey, not by text, and the first reference with each key
        // is kept in its own spelling.
        const QString key = ostrelPhotoKey(ref);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out << ref;
    }
    return out;
}

QCoro::Task<QList<ResolvedAuditPhoto>> resolveAuditPhotos(QStringList refs, PhotoResolvers resolvers)
{
    QList<ResolvedAuditPhoto> out;
    // Each reference is awaited before the next begins, so the output follows the order of the
    // distinct references.
    for (const QString &ref : ostrelDistinctPhotoReferences(refs)) {
        std::optional<QString> dataUri;
        // Only vault references go to the vault. The task is created and awaited inside the try,
        // so a throw at either point is caught.
        if (ostrelIsVaultReference(ref) && resolvers.readVault) {
            try {
                auto reading = resolvers.readVault(ref);
                dataUri = co_await reading;
            } catch (const std::exception &e) {
                // The next source is tried; the photo shows as missing when none has it.
                qWarning("Vault photo could not be read: %s", qUtf8Printable(errorText(e)));
            }
        }
        ResolvedAuditPhoto photo;
        // An empty data URI counts as nothing read, and the reference falls through to the local
        // lookup.
        if (dataUri && !dataUri->isEmpty()) {
            photo.reference = *dataUri;
        } else {
            photo.reference = ref;
            if (resolvers.findLocal) {
                try {
                    auto finding = resolvers.findLocal(ref);
                    photo.file = co_await finding;
                } catch (const std::exception &e) {
                    qWarning("Local photo lookup failed: %s", qUtf8Printable(errorText(e)));
                }
            }
        }
        out.append(photo);
    }
    co_return out;
}

PhotoTileContent photoTileContent(const ResolvedAuditPhoto &photo, const PhotoStorageConfig &storage,
                                  const std::function<bool(const QString &)> &fileExists)
{
    PhotoTileContent c;
    c.baseName = ostrelPhotoBaseName(photo.reference);
    // The file is used only if it still exists now. Without a fileExists callback, files are never
    // shown.
    if (photo.file && fileExists && fileExists(*photo.file)) {
        c.kind = PhotoTileContent::Kind::file;
        c.file = *photo.file;
        return c;
    }
    if (auto bytes = ostrelDataImageBytes(photo.reference)) {
        c.kind = PhotoTileContent::Kind::bytes;
        c.bytes = std::move(*bytes);
        return c;
    }
    c.candidates = ostrelDisplayPhotoCandidates(photo.reference, storage);
    // A reference with no download address shows the placeholder with its base name.
    c.kind = c.candidates.isEmpty() ? PhotoTileContent::Kind::placeholder : PhotoTileContent::Kind::network;
    return c;
}

QString photoDisplayName(const ResolvedAuditPhoto &photo)
{
    // The check ignores case and leading blanks.
    if (trimmedView(photo.reference).startsWith(QLatin1StringView("data:"), Qt::CaseInsensitive))
        return QStringLiteral("Vault photo");
    return ostrelPhotoBaseName(photo.reference);
}

} // namespace ostrel
