#pragma once
// A long text of a pin read from the store, left in the pin's row until
// someone asks for it. A pin's import record (firestoreDebugJson) is most of
// its row and few pins are ever asked for it: a store of many pins is read
// much faster, and held in far less memory, when that text stays on disk.
//
// A row may change once the pin is in memory (an edit, a deletion, a row
// given to another pin). The store's writer settles the text of the pin a
// row held before it changes that row (WorkspaceTable), and every copy of
// the pin shares this object, so none of them reads the changed row. Each
// text keeps the size and a digest of what it was: a row that no longer
// holds it is reported, never read as the pin's text.
#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel {

// Reads the committed rows of the store's asset table on a connection of its
// own, from any thread, one at a time.
class StoredRowSource
{
public:
    explicit StoredRowSource(QString path);
    ~StoredRowSource();
    StoredRowSource(const StoredRowSource &) = delete;
    StoredRowSource &operator=(const StoredRowSource &) = delete;

private:
    friend class StoredText;
    // The row keyed `aid`; false when it is missing or cannot be read.
    // Called with m_lock held.
    bool readLocked(qint64 aid, QByteArray &row);

    const QString m_path;
    std::mutex m_lock;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_row = nullptr;
    bool m_failed = false;
};

class StoredText
{
public:
    // The text whose JSON string content (without quotes) is `raw`, under
    // "firestoreDebugJson" in the row keyed `aid`.
    StoredText(std::shared_ptr<StoredRowSource> source, qint64 aid, std::string_view raw);

    // The text as UTF-8; null when its row no longer holds it or cannot be
    // read (said in the log).
    QByteArray utf8() const;
    // Reads the text now and keeps it, before its row changes; false when
    // it cannot be read.
    bool settle() const;
    // At least the text's length in UTF-16 units.
    qsizetype lengthBound() const { return qsizetype(m_rawBytes); }

private:
    std::optional<QByteArray> readLocked() const;

    std::shared_ptr<StoredRowSource> m_source;
    qint64 m_aid;
    quint64 m_digest;
    quint32 m_rawBytes;
    mutable bool m_settled = false; // guarded by the source's lock
    mutable QByteArray m_kept;
};

namespace storedtext {

// Appends the JSON string content `raw` unescaped to `out`; false where it
// holds an escape other than the short ones (\" \\ \/ \b \f \n \r \t).
bool appendUnescaped(std::string_view raw, std::string &out);
// A 64-bit digest of `bytes` (not for security: it tells a changed text).
quint64 digest(std::string_view bytes);
// The content (without quotes) of the string under the last `key` of the
// JSON object `row`; nothing when that value is not a string or the row is
// not an object.
std::optional<std::string_view> rawStringUnder(std::string_view row, std::string_view key);

} // namespace storedtext

} // namespace ostrel
