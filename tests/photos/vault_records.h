/*
 * Stores a byte payload as a photo-vault record in the database. It writes one header document
 * with workspace, pin, file name, sizes and chunk count, followed by chunk documents, each holding
 * one slice of the Base64 text under the header's chunks collection. Every write is awaited in
 * turn, so the whole record exists when the header path is returned. The document id, the chunk
 * field names and the slice length can be changed to mimic another writer.
 */
#pragma once
// Writes photo-vault records the way the send to live stores them (a header
// document and Base64 chunk documents), for the reader tests.
#include "common/json.h"
#include "live/client/firestore_client.h"
#include "photos/logic/photo_references.h"
#include "test_support.h"

#include <QByteArray>
#include <QString>

namespace ostrel::test {

// Field names for each chunk's position and its Base64 slice; tests override them to write "order"
// and "base64".
struct VaultChunkNames
{
    const char *index = "index";
    const char *data = "data";
};

// Worked example: 7 becomes "0007" and 10000 stays "10000". The padding makes names sort in index
// order up to 9999.
inline QString chunkDocumentName(int index)
{
    return index < 10000 ? QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0')) : QString::number(index);
}

// Writes the record of `bytes` under workspaces/{ws}/photo_vault/{docId}
// (docId empty: the usual id made of pin and file).
inline QString writeVaultRecord(FirestoreClient &client, const QString &project, const QString &ws,
                                const QString &pin, const QString &file, const QByteArray &bytes,
                                QString docId = QString(), VaultChunkNames names = {},
                                int sliceLength = 650000)
{
    if (docId.isEmpty())
        docId = ostrelVaultDocumentId(pin, file);
    const QString path = QStringLiteral("workspaces/") + ws + QStringLiteral("/photo_vault/") + docId;
    const QByteArray base64 = bytes.toBase64();
    // This is a ceiling division: 933344 characters with slices of 650000 give 2 chunks. Empty
    // bytes give 0 chunks, so only the header is written.
    const qint64 chunkCount = (base64.size() + sliceLength - 1) / sliceLength;
    const std::string now = "2026-12-14T12:00:00.000Z";
    Json header = Json::object();
    header["workspaceId"] = ws.toStdString();
    header["pinId"] = pin.toStdString();
    header["pinNumber"] = 1;
    header["fileName"] = file.toStdString();
    header["audit"] = true;
    header["scope"] = "audit";
    header["sizeBytes"] = qint64(bytes.size());
    header["base64Length"] = qint64(base64.size());
    header["chunkCount"] = chunkCount;
    header["updatedAtIso"] = now;
    header["createdAtIso"] = now;
    header["source"] = "manager_desktop_import";
    // The header is written before any chunk.
    await(client.firestorePutDocument(header, path, project, true));
    for (qint64 i = 0; i < chunkCount; ++i) {
        Json chunk = Json::object();
        chunk[names.index] = i;
        // The last slice may be shorter than sliceLength; mid stops at the end of the text.
        chunk[names.data] = base64.mid(i * sliceLength, sliceLength).toStdString();
        chunk["updatedAtIso"] = now;
        await(client.firestorePutDocument(chunk, path + QStringLiteral("/chunks/") + chunkDocumentName(int(i)),
                                          project, true));
    }
    return path;
}

} // namespace ostrel::test
