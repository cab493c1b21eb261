#pragma once
// The photo-vault record: one photo's bytes stored in the live database as a
// header document in the workspace's "photo_vault" collection and a "chunks"
// sub-collection holding the photo's Base64 text in slices. Writers and
// readers of the record share these names and rules; nothing here does I/O.
#include "common/json.h"

#include <QByteArray>
#include <QString>

namespace ostrel::photovault {

inline constexpr qsizetype kChunkSize = 650000; // Base64 characters per chunk document
inline constexpr const char *kCollection = "photo_vault";
inline constexpr const char *kChunksCollection = "chunks";
inline constexpr const char *kSource = "manager_desktop_import";

// Header fields, in the order they are written.
inline constexpr const char *kWorkspaceId = "workspaceId";
inline constexpr const char *kPinId = "pinId";
inline constexpr const char *kPinNumber = "pinNumber";
inline constexpr const char *kFileName = "fileName";
inline constexpr const char *kAudit = "audit";
inline constexpr const char *kScope = "scope";
inline constexpr const char *kSizeBytes = "sizeBytes";
inline constexpr const char *kBase64Length = "base64Length";
inline constexpr const char *kChunkCount = "chunkCount";
inline constexpr const char *kUpdatedAtIso = "updatedAtIso";
inline constexpr const char *kCreatedAtIso = "createdAtIso";
inline constexpr const char *kSourceField = "source";
// Chunk fields.
inline constexpr const char *kIndex = "index";
inline constexpr const char *kData = "data";

// The header's document id for a photo of a live pin: trimmed pin id, "__",
// trimmed file name; every character outside A-Z a-z 0-9 . _ - becomes "_"
// (one per UTF-16 unit, so a character outside the BMP gives two).
QString photoVaultDocIdForUpload(const QString &pinId, const QString &fileName);

// "workspaces/" + trimmed upper-case workspace id + "/photo_vault/" + doc id.
QString headerPath(const QString &workspaceId, const QString &docId);
// header path + "/chunks".
QString chunksPath(const QString &headerPath);
// The chunk document id: the index padded with "0" to four digits.
QString chunkDocId(qsizetype index);

// ceil(base64Length / kChunkSize).
qsizetype chunkCountFor(qsizetype base64Length);
// The Base64 length of `byteCount` bytes (standard alphabet, padded).
qsizetype base64LengthFor(qsizetype byteCount);

// The file name of a photo path: its last segment (slash or backslash
// separate segments), trimmed; empty for a path that ends in a separator.
QString photoFileName(const QString &path);

struct HeaderInfo {
    QString workspaceId; // already trimmed and upper-cased
    QString pinId;
    int pinNumber = 0;
    QString fileName;
    qsizetype sizeBytes = 0;
    qsizetype base64Length = 0;
    QString updatedAtIso;
};

// The header's plain fields in the written order.
Json headerFields(const HeaderInfo &info);
// One chunk's plain fields: index, data (the slice of `base64`), updatedAtIso.
Json chunkFields(const QByteArray &base64, qsizetype index, const QString &updatedAtIso);

} // namespace ostrel::photovault
