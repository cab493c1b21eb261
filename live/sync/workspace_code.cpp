/*
 * Turns typed or generated text into live workspace codes. It normalises text, checks a code's
 * characters, builds an 8-character candidate from a time, an attempt number and a hash of the
 * workspace id, and gives the document path of a code.
 */
#include "live/sync/workspace_code.h"

#include "live/client/firestore_client.h"

#include "common/error.h"

namespace ostrel {

QString normaliseWorkspaceCode(const QString &text) { return text.trimmed().toUpper(); }

bool isValidWorkspaceCode(const QString &code)
{
    if (code.isEmpty())
        return false;
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        // Only ASCII ranges of UTF-16 units pass, so lower-case and non-ASCII letters are refused;
        // callers normalise first.
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

QString invalidWorkspaceCodeMessage(const QString &code)
{
    return QStringLiteral("\"") + code
           + QStringLiteral("\" is not a valid Workspace ID. Use only the letters A-Z, the digits 0-9, \"_\" and \"-\".");
}

quint32 workspaceIdHash(const QString &text)
{
    // 31-multiplier string hash over UTF-16 units, kept to 30 bits.
    quint32 h = 0;
    for (const QChar c : text)
        h = 31 * h + c.unicode();
    // Unsigned arithmetic wraps modulo 2^32 before the mask. For example, "AB" gives 31*65+66 =
    // 2081.
    return h & 0x3FFFFFFFu;
}

QString generatedWorkspaceCode(qint64 microsSinceEpoch, int attempt, const QString &workspaceId)
{
    const QString raw = QString::number(microsSinceEpoch < 0 ? -microsSinceEpoch : microsSinceEpoch, 36)
                        + QString::number(attempt, 36) + QString::number(workspaceIdHash(workspaceId), 36);
    QString code;
    code.reserve(raw.size());
    for (const QChar c : raw.toUpper()) {
        const char16_t u = c.unicode();
        if (!((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')))
            continue;
        // Look-alike characters become X. For example, micros 0, attempt 1 and an empty id give
        // the raw text "010", which becomes "XXX" and is padded to "MMMMMXXX".
        code += (u == u'O' || u == u'0' || u == u'I' || u == u'1') ? QChar(u'X') : c;
    }
    if (code.size() < 8)
        return QString(8 - code.size(), QChar(u'M')) + code;
    // A longer code keeps its last 8 characters: the hash, the attempt and the low-order digits of
    // the time.
    return code.right(8);
}

QString workspaceDocumentPath(const QString &code)
{
    if (!isSinglePathSegment(code))
        throw Error(QStringLiteral("Workspace ID ") + code + QStringLiteral(" cannot name a live workspace document."));
    return QStringLiteral("workspaces/") + code;
}

} // namespace ostrel
