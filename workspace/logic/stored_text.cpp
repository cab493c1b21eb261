/*
 * Gives a pin's import record (firestoreDebugJson) back from its row in the SQLite store on
 * demand. StoredRowSource opens one read-write connection on its first read and keeps one prepared
 * query on it. StoredText remembers only the row key and the length and digest of the escaped
 * string content. Each read fetches the row again, finds that string with a small scanner, checks
 * it against what was remembered, and unescapes it. All reads of one source go through the
 * source's mutex, which also guards each text's settled copy.
 */
#include "workspace/logic/stored_text.h"

#include "common/json_text.h"

#include <QFile>

#include <sqlite3.h>

#include <cstring>

namespace ostrel {

// --- Reading rows ------------------------------------------------------------

StoredRowSource::StoredRowSource(QString path) : m_path(std::move(path)) {}

StoredRowSource::~StoredRowSource()
{
    // Finalizing the statement first lets sqlite3_close_v2 close the connection at once instead of
    // leaving it open until its statements are gone.
    sqlite3_finalize(m_row);
    // Opened for writing though it only reads: the last connection to close
    // folds the write-ahead log into the file, which a read-only one cannot.
    sqlite3_close_v2(m_db);
}

// The connection is opened on the first call only; a failed open or prepare is kept in m_failed,
// so every later call returns false without trying again.
bool StoredRowSource::readLocked(qint64 aid, QByteArray &row)
{
    if (!m_db && !m_failed) {
        const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            // Waits up to two seconds for the store's writer to release its lock rather than
            // failing at once with SQLITE_BUSY.
            sqlite3_busy_timeout(m_db, 2000);
            // Prepared as persistent because the same statement is stepped for every read on this
            // connection.
            if (sqlite3_prepare_v3(m_db, "SELECT asset FROM assets WHERE aid=?1", -1, SQLITE_PREPARE_PERSISTENT,
                                   &m_row, nullptr)
                != SQLITE_OK)
                m_failed = true;
        } else {
            m_failed = true;
        }
        if (m_failed) {
            qWarning("The local store %s could not be opened to read a pin's import record: %s", qPrintable(m_path),
                     m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        }
    }
    if (m_failed)
        return false;
    if (sqlite3_bind_int64(m_row, 1, aid) != SQLITE_OK)
        return false;
    const int rc = sqlite3_step(m_row);
    bool found = false;
    // sqlite3_column_text gives null for a NULL or empty value, so the copy falls back to an empty
    // literal, with its length taken from sqlite3_column_bytes.
    if (rc == SQLITE_ROW) {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_row, 0));
        row = QByteArray(data ? data : "", sqlite3_column_bytes(m_row, 0));
        found = true;
    } else if (rc != SQLITE_DONE) {
        qWarning("A pin's row in the local store %s could not be read: %s", qPrintable(m_path), sqlite3_errmsg(m_db));
    }
    // Resetting lets the next call bind a new key and step the statement again; it runs whether or
    // not a row was found.
    sqlite3_reset(m_row);
    return found;
}

// --- The text ----------------------------------------------------------------

StoredText::StoredText(std::shared_ptr<StoredRowSource> source, qint64 aid, std::string_view raw)
    : m_source(std::move(source)), m_aid(aid), m_digest(storedtext::digest(raw)), m_rawBytes(quint32(raw.size()))
{
}

// A settled text returns its kept copy and never reads the row again. Otherwise the row is read
// anew. A missing key, a different raw length (compared first, so the digest is computed only for
// equal lengths), a different digest, or an escape that cannot be undone all mean the row no
// longer holds this text.
std::optional<QByteArray> StoredText::readLocked() const
{
    if (m_settled)
        return m_kept;
    QByteArray row;
    if (!m_source->readLocked(m_aid, row))
        return std::nullopt;
    const std::optional<std::string_view> raw = storedtext::rawStringUnder(std::string_view(row.constData(), size_t(row.size())), "firestoreDebugJson");
    std::string text;
    if (!raw || raw->size() != m_rawBytes || storedtext::digest(*raw) != m_digest
        || !storedtext::appendUnescaped(*raw, text)) {
        qWarning("A pin's import record is no longer in its row %lld of the local store %s.", m_aid,
                 qPrintable(m_source->m_path));
        return std::nullopt;
    }
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray StoredText::utf8() const
{
    std::lock_guard lock(m_source->m_lock);
    // Nothing is kept here, so every call reads the row again until settle() succeeds.
    return readLocked().value_or(QByteArray());
}

bool StoredText::settle() const
{
    std::lock_guard lock(m_source->m_lock);
    if (m_settled)
        return true;
    // On failure the text stays unsettled, so a later call may try again.
    std::optional<QByteArray> text = readLocked();
    if (!text)
        return false;
    m_kept = std::move(*text);
    m_settled = true;
    return true;
}

// --- Row text ----------------------------------------------------------------

namespace storedtext {

bool appendUnescaped(std::string_view raw, std::string &out)
{
    const char *p = raw.data();
    const char *const end = p + raw.size();
    while (p < end) {
        const char *run = p;
        p = static_cast<const char *>(std::memchr(p, '\\', size_t(end - p)));
        if (!p)
            p = end;
        out.append(run, size_t(p - run));
        if (p == end)
            break;
        if (++p == end)
            return false;
        const char c = jsonShortEscape(*p++);
        if (!c)
            return false;
        out.push_back(c);
    }
    return true;
}

namespace {

constexpr quint64 kPrime1 = 0x9E3779B185EBCA87ull;
constexpr quint64 kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr quint64 kPrime3 = 0x165667B19E3779F9ull;

quint64 rotl(quint64 x, int r) { return (x << r) | (x >> (64 - r)); }
quint64 mix(quint64 acc, quint64 word) { return rotl(acc + word * kPrime2, 31) * kPrime1; }
quint64 word(const char *p)
{
    quint64 w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

} // namespace

// Four lanes take 32-byte blocks, then 8-byte words and then single bytes are folded in, and
// shifts and multiplications end it. The length is added in, so a 5-byte input skips both word
// loops and starts the byte loop from the lane sum plus 5.
quint64 digest(std::string_view bytes)
{
    const char *p = bytes.data();
    size_t n = bytes.size();
    // Four lanes side by side, so the multiplications overlap.
    quint64 a = kPrime1 + kPrime2, b = kPrime2, c = 0, d = 0 - kPrime1;
    for (; n >= 32; p += 32, n -= 32) {
        a = mix(a, word(p));
        b = mix(b, word(p + 8));
        c = mix(c, word(p + 16));
        d = mix(d, word(p + 24));
    }
    quint64 h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18) + quint64(bytes.size());
    for (; n >= 8; p += 8, n -= 8)
        h = rotl(h ^ mix(0, word(p)), 27) * kPrime1 + kPrime3;
    for (; n > 0; ++p, --n)
        h = rotl(h ^ (quint64(uchar(*p)) * kPrime3), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    return h ^ (h >> 32);
}

namespace {

const char *space(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
        ++p;
    return p;
}

// Past the string whose opening quote is at `p`; nullptr when it does not end.
const char *pastString(const char *p, const char *end)
{
    for (++p; p < end; ++p) {
        // The character after a backslash is skipped, so \" does not end the string; escapes are
        // not checked here.
        if (*p == '\\')
            ++p;
        else if (*p == '"')
            return p + 1;
    }
    return nullptr;
}

// Past the value at `p`; nullptr when it does not end.
const char *pastValue(const char *p, const char *end)
{
    if (p == end)
        return nullptr;
    if (*p == '"')
        return pastString(p, end);
    if (*p == '{' || *p == '[') {
        // One depth counts braces and brackets together, without matching their kinds. Strings are
        // skipped whole, so a brace inside one is not counted.
        int depth = 0;
        while (p < end) {
            if (*p == '"') {
                p = pastString(p, end);
                if (!p)
                    return nullptr;
                continue;
            }
            if (*p == '{' || *p == '[')
                ++depth;
            else if ((*p == '}' || *p == ']') && --depth == 0)
                return p + 1;
            ++p;
        }
        return nullptr;
    }
    // Numbers, true, false and null run to the next delimiter or white space and are not checked.
    while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t')
        ++p;
    return p;
}

} // namespace

std::optional<std::string_view> rawStringUnder(std::string_view row, std::string_view key)
{
    const char *p = row.data();
    const char *const end = p + row.size();
    p = space(p, end);
    if (p == end || *p != '{')
        return std::nullopt;
    p = space(p + 1, end);
    std::optional<std::string_view> found;
    bool wanted = false; // the last `key` seen so far holds a string
    // Only top-level members are read: a nested value is skipped whole by pastValue, so a nested
    // key of the same name never matches. The loop stops at the first character that is not a
    // quote.
    while (p < end && *p == '"') {
        const char *keyEnd = pastString(p, end);
        if (!keyEnd)
            return std::nullopt;
        // keyEnd - p - 2 leaves out both quotes. The key is compared as it is stored, escapes
        // included.
        const bool isKey = std::string_view(p + 1, size_t(keyEnd - p - 2)) == key;
        p = space(keyEnd, end);
        if (p == end || *p != ':')
            return std::nullopt;
        p = space(p + 1, end);
        const char *valueEnd = pastValue(p, end);
        if (!valueEnd)
            return std::nullopt;
        if (isKey) {
            // A later member with the same key replaces an earlier one: {"k":"a","k":1} gives
            // nothing for "k".
            wanted = *p == '"';
            if (wanted)
                found = std::string_view(p + 1, size_t(valueEnd - p - 2));
        }
        p = space(valueEnd, end);
        if (p < end && *p == ',')
            p = space(p + 1, end);
    }
    return wanted ? found : std::nullopt;
}

} // namespace storedtext

} // namespace ostrel
