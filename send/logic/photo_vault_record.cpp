/*
 * Implements the photo-vault naming and sizing rules and builds the plain JSON bodies of a header
 * and its chunks. A caller derives the doc id from the pin id and file name, then the header path
 * from that id, and then one chunk per kChunkSize Base64 characters. headerFields records the
 * chunk count through chunkCountFor, so a reader knows how many chunk documents to expect.
 */
#include "send/logic/photo_vault_record.h"

namespace ostrel::photovault {

namespace {

bool keptInId(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_'
           || u == '-';
}

} // namespace

QString photoVaultDocIdForUpload(const QString &pinId, const QString &fileName)
{
    QString id = pinId.trimmed() + QStringLiteral("__") + fileName.trimmed();
    for (QChar &c : id)
        if (!keptInId(c))
            c = QLatin1Char('_');
    return id;
}

QString headerPath(const QString &workspaceId, const QString &docId)
{
    return QStringLiteral("workspaces/") + workspaceId.trimmed().toUpper() + QLatin1Char('/')
           + QLatin1String(kCollection) + QLatin1Char('/') + docId;
}

QString chunksPath(const QString &header) { return header + QLatin1Char('/') + QLatin1String(kChunksCollection); }

// The width is a minimum, so an index of 10000 or more gets five or more digits.
QString chunkDocId(qsizetype index) { return QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0')); }

// Ceiling division: 1,300,001 characters give (1,300,001 + 649,999) / 650,000 = 3 chunks, and a
// length of zero gives zero chunks.
qsizetype chunkCountFor(qsizetype base64Length) { return (base64Length + kChunkSize - 1) / kChunkSize; }

// Each started group of three bytes gives four characters: 10 bytes give (10 + 2) / 3 * 4 = 16.
qsizetype base64LengthFor(qsizetype byteCount) { return (byteCount + 2) / 3 * 4; }

QString photoFileName(const QString &path)
{
    // A file path's last segment, with "\" separating segments as on Windows;
    // characters such as "#" or "?" stay part of the name.
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
}

Json headerFields(const HeaderInfo &info)
{
    Json f = Json::object();
    f[kWorkspaceId] = toStd(info.workspaceId);
    f[kPinId] = toStd(info.pinId);
    f[kPinNumber] = info.pinNumber;
    f[kFileName] = toStd(info.fileName);
    f[kAudit] = true;
    f[kScope] = "audit";
    f[kSizeBytes] = qint64(info.sizeBytes);
    f[kBase64Length] = qint64(info.base64Length);
    f[kChunkCount] = qint64(chunkCountFor(info.base64Length));
    f[kUpdatedAtIso] = toStd(info.updatedAtIso);
    // createdAtIso takes the same value as updatedAtIso, so the two times on a new header are
    // equal.
    f[kCreatedAtIso] = toStd(info.updatedAtIso);
    f[kSourceField] = kSource;
    return f;
}

Json chunkFields(const QByteArray &base64, qsizetype index, const QString &updatedAtIso)
{
    Json f = Json::object();
    f[kIndex] = qint64(index);
    // mid stops at the end of the text, so the last chunk holds the remainder: for 1,300,001
    // characters, chunk 2 holds one character.
    f[kData] = base64.mid(index * kChunkSize, kChunkSize).toStdString();
    f[kUpdatedAtIso] = toStd(updatedAtIso);
    return f;
}

} // namespace ostrel::photovault
