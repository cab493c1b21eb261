#include "common/preferences.h"

#include "common/hex_digits.h"

#include "common/worker_pool.h"

#include "common/json_text.h"

#include "common/atomic_file.h"
#include "common/data_folder.h"
#include "common/error.h"
#include "common/local_database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QPointer>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sqlite3.h>

#include <mutex>

namespace ostrel {

QString errorText(const std::exception &e)
{
    if (auto *err = dynamic_cast<const Error *>(&e))
        return err->message();
    return QString::fromUtf8(e.what());
}

QString withoutErrorLeadIn(QString message)
{
    // Both lead-ins may stand together, in this order.
    for (const QLatin1String prefix : {QLatin1String("Bad state: "), QLatin1String("Exception: ")}) {
        if (message.startsWith(prefix))
            message.remove(0, prefix.size());
    }
    return message;
}

namespace {

using ValueMap = QMap<QString, QVariant>;

// One value of the file, of a kind the store keeps; others are dropped.
void addValue(ValueMap &values, const QString &key, const Json &v)
{
    if (v.is_string()) {
        values.insert(key, QString::fromStdString(v.get_ref<const std::string &>()));
    } else if (v.is_boolean()) {
        values.insert(key, v.get<bool>());
    } else if (v.is_number_integer()) {
        values.insert(key, QVariant::fromValue<qint64>(v.get<qint64>()));
    } else if (v.is_number_float()) {
        values.insert(key, v.get<double>());
    } else if (v.is_array()) {
        QStringList list;
        for (const Json &item : v) {
            if (!item.is_string())
                return;
            list.append(QString::fromStdString(item.get_ref<const std::string &>()));
        }
        values.insert(key, list);
    }
    // Anything else is not a value this store writes; it is dropped.
}

std::optional<ValueMap> decodeFileSlow(const QByteArray &bytes)
{
    Json doc = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    ValueMap values;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        addValue(values, QString::fromStdString(it.key()), it.value());
    return values;
}

// The file's top-level object read without a JSON tree: string values (the
// workspace list of earlier versions is one string of many megabytes) are
// unescaped in runs; any other value is a small slice parsed as JSON.
// Nothing when the text is anything but the plain form the program wrote
// (the full parser then decides).
class FastFileReader
{
public:
    explicit FastFileReader(const QByteArray &bytes) : m_p(bytes.constData()), m_end(m_p + bytes.size()) {}

    std::optional<ValueMap> read()
    {
        ValueMap values;
        space();
        if (!take('{'))
            return std::nullopt;
        space();
        if (take('}'))
            return finish(values);
        for (;;) {
            space();
            std::optional<QString> key = string();
            space();
            if (!key || !take(':'))
                return std::nullopt;
            space();
            if (m_p < m_end && *m_p == '"') {
                std::optional<QString> text = string();
                if (!text)
                    return std::nullopt;
                values.insert(*key, *text);
            } else {
                const char *start = m_p;
                if (!skipValue())
                    return std::nullopt;
                Json v = Json::parse(start, m_p, nullptr, false);
                if (v.is_discarded())
                    return std::nullopt;
                addValue(values, *key, v);
            }
            space();
            if (take(','))
                continue;
            if (take('}'))
                return finish(values);
            return std::nullopt;
        }
    }

private:
    std::optional<ValueMap> finish(ValueMap &values)
    {
        space();
        if (m_p != m_end)
            return std::nullopt;
        return std::move(values);
    }
    void space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    bool take(char c)
    {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    bool hex4(unsigned &out)
    {
        if (m_end - m_p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexDigitValue(char16_t(uchar(m_p[i])));
            if (h < 0)
                return false;
            out = out * 16 + unsigned(h);
        }
        m_p += 4;
        return true;
    }
    static void appendUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    // A JSON string at m_p, as the parser reads it.
    std::optional<QString> string()
    {
        if (!take('"'))
            return std::nullopt;
        std::string out;
        for (;;) {
            const char *run = m_p;
            while (m_p < m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
                ++m_p;
            out.append(run, size_t(m_p - run));
            if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20)
                return std::nullopt;
            if (*m_p++ == '"')
                break;
            if (m_p == m_end)
                return std::nullopt;
            const char escape = *m_p++;
            if (const char c = jsonShortEscape(escape)) {
                out.push_back(c);
                continue;
            }
            switch (escape) {
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp))
                    return std::nullopt;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return std::nullopt;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return std::nullopt;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        if (!QByteArrayView(out.data(), qsizetype(out.size())).isValidUtf8())
            return std::nullopt;
        return QString::fromUtf8(out.data(), qsizetype(out.size()));
    }
    // Moves past one value that is not a string (strings inside skipped whole).
    bool skipValue()
    {
        int depth = 0;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == '"') {
                ++m_p;
                while (m_p < m_end && *m_p != '"') {
                    if (*m_p == '\\')
                        ++m_p;
                    ++m_p;
                }
                if (m_p >= m_end)
                    return false;
                ++m_p;
                continue;
            }
            if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (depth == 0)
                    return true;
                --depth;
            } else if (c == ',' && depth == 0) {
                return true;
            }
            ++m_p;
        }
        return depth == 0;
    }

    const char *m_p;
    const char *m_end;
};

std::optional<ValueMap> decodeFile(const QByteArray &bytes)
{
    if (std::optional<ValueMap> values = FastFileReader(bytes).read())
        return values;
    return decodeFileSlow(bytes);
}

// Set in the store once the preferences file of earlier versions has been
// taken in (or the store was rebuilt): that file is never read again.
const char *const kMigrationFact = "preferences_file_migrated";

enum Kind : int { KindString = 0, KindList = 1, KindBool = 2, KindInt = 3, KindDouble = 4 };

// One preference row in memory.
std::optional<QVariant> valueFromRow(int kind, LocalDatabase::Statement &row, int column)
{
    switch (kind) {
    case KindString:
        return QVariant(row.text(column));
    case KindList: {
        const QByteArray text = row.utf8(column);
        Json list = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (!list.is_array())
            return std::nullopt;
        QStringList out;
        for (const Json &item : list) {
            if (!item.is_string())
                return std::nullopt;
            out.append(QString::fromStdString(item.get_ref<const std::string &>()));
        }
        return QVariant(out);
    }
    case KindBool:
        return QVariant(row.integer(column) != 0);
    case KindInt:
        return QVariant::fromValue<qint64>(row.integer(column));
    case KindDouble:
        return QVariant(row.real(column));
    default:
        return std::nullopt;
    }
}

void writeRow(LocalDatabase &db, const QString &key, const std::optional<QVariant> &value)
{
    if (!value) {
        LocalDatabase::Statement del(db, "DELETE FROM preferences WHERE key=?1");
        del.bind(1, key).run();
        return;
    }
    LocalDatabase::Statement put(db, "INSERT OR REPLACE INTO preferences(key, kind, value) VALUES(?1, ?2, ?3)");
    put.bind(1, key);
    switch (value->typeId()) {
    case QMetaType::QString:
        put.bind(2, qint64(KindString)).bind(3, value->toString());
        break;
    case QMetaType::QStringList: {
        Json list = Json::array();
        for (const QString &s : value->toStringList())
            list.push_back(s.toStdString());
        put.bind(2, qint64(KindList)).bindUtf8(3, QByteArray::fromStdString(list.dump()));
        break;
    }
    case QMetaType::Bool:
        put.bind(2, qint64(KindBool)).bind(3, qint64(value->toBool() ? 1 : 0));
        break;
    case QMetaType::Double:
        put.bind(2, qint64(KindDouble)).bind(3, value->toDouble());
        break;
    default:
        put.bind(2, qint64(KindInt)).bind(3, value->toLongLong());
        break;
    }
    put.run();
}

QString stamp() { return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")); }

// Beside the preferences file of earlier versions once the store has taken it
// in (or was rebuilt in its place): a store cut to zero length says nothing
// of itself, and this tells an older file from one that was never taken in.
QString migratedMarkPathFor(const QString &filePath) { return filePath + QStringLiteral(".migrated"); }

void markMigrated(const QString &filePath)
{
    if (!QFileInfo::exists(filePath) || QFileInfo::exists(migratedMarkPathFor(filePath)))
        return;
    if (const auto failed = writePrivateFileAtomically(migratedMarkPathFor(filePath), stamp().toUtf8()))
        qWarning("The mark of the migrated preferences file was not written: %s", qPrintable(*failed));
}

// The journal files SQLite left beside a store moved aside once its rows
// were read: what the journal holds goes into the moved file first, so the
// file stands alone; a journal that cannot be copied in (a damaged file)
// stays beside it.
void cleanUpBeside(const QString &aside)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(aside).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    // Closing the last connection copies the journal in and deletes it.
    sqlite3_close_v2(db);
    const QFileInfo wal(aside + QStringLiteral("-wal"));
    if (!wal.exists() || wal.size() == 0) {
        QFile::remove(aside + QStringLiteral("-wal"));
        QFile::remove(aside + QStringLiteral("-shm"));
    }
}

// A store file of zero length whose journal holds nothing either: it never
// held a row (an earlier version made the file before writing to it).
bool neverHeldARow(const QString &databasePath)
{
    const QFileInfo wal(databasePath + QStringLiteral("-wal"));
    return QFileInfo(databasePath).size() == 0 && (!wal.exists() || wal.size() == 0);
}

// Moves `path` aside (never deletes it); the new name, or nothing.
std::optional<QString> moveAside(const QString &path)
{
    const QString aside = path + QStringLiteral(".unreadable-") + stamp();
    if (!QFile::rename(path, aside))
        return std::nullopt;
    return aside;
}

} // namespace

// The writes waiting for the store's thread. Every change lands in `pending`
// (the newest value of a key wins) and one job writes whatever is pending
// when it runs, in one transaction.
struct Preferences::WriteQueue {
    std::mutex mutex;
    QMap<QString, std::optional<QVariant>> pending;
    std::vector<DatabaseWrite> extras;
    bool jobQueued = false;
    QFuture<QString> next;
    QString lastError; // of the last finished write, empty on success
};

struct Preferences::Private {
    QString path;
    QString databasePath;
    ValueMap values;
    QString recoveryNote;
    QString openError; // the store could not be opened: every write fails with this
    std::shared_ptr<LocalDatabase> db;
    std::shared_ptr<WriteQueue> queue = std::make_shared<WriteQueue>();
    std::optional<QDeadlineTimer> quitDeadline; // set when the quit began
};

Preferences::Preferences() : d(std::make_unique<Private>()) {}

QString Preferences::databasePathFor(const QString &filePath)
{
    const QFileInfo info(filePath);
    QString name = info.fileName();
    if (name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        name.chop(5);
    return info.dir().filePath(name + QStringLiteral(".sqlite"));
}

Preferences::Preferences(const QString &filePath) : d(std::make_unique<Private>())
{
    d->path = filePath;
    d->databasePath = databasePathFor(filePath);
    openStore();
}

Preferences::Preferences(const QString &filePath, OpenLater) : d(std::make_unique<Private>())
{
    d->path = filePath;
    d->databasePath = databasePathFor(filePath);
}

QCoro::Task<std::unique_ptr<Preferences>>
Preferences::openOffTheUiThread(const QString &filePath, std::function<void(const Preferences &)> whenOpen)
{
    std::unique_ptr<Preferences> store(new Preferences(filePath, OpenLater{}));
    // Nobody else sees the store until it is open: the worker is the only
    // one touching it meanwhile.
    Preferences *opening = store.get();
    QFuture<void> opened = QtConcurrent::run(workerPool(), [opening, whenOpen = std::move(whenOpen)]() {
        opening->openStore();
        if (whenOpen)
            whenOpen(*opening);
    });
    co_await opened;
    co_return store;
}

void Preferences::openStore()
{
    const QString &filePath = d->path;
    QFileInfo existing(d->databasePath);
    bool databaseExisted = existing.exists();
    const auto addNote = [this](const QString &note) {
        d->recoveryNote = d->recoveryNote.isEmpty() ? note : d->recoveryNote + QLatin1Char(' ') + note;
    };
    const QString cannotSave = QStringLiteral(" Changes made in this run cannot be saved; nothing stored was changed.");
    // A mark of the migration whose write was cut short (its temporary file).
    removeStaleAtomicTemporaries(migratedMarkPathFor(filePath));

    // A store that is there but cannot be read is set aside and rebuilt from
    // what can be read of it, never from the preferences file of earlier
    // versions (that holds older data).
    QString error;
    bool damaged = databaseExisted && existing.size() == 0;
    if (damaged && neverHeldARow(d->databasePath) && QFileInfo::exists(filePath)
        && !QFileInfo::exists(migratedMarkPathFor(filePath))) {
        // An earlier version's first start stopped before its store held
        // anything: the preferences file is still the newest data there is.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(d->databasePath + QLatin1String(suffix));
        existing.refresh();
        databaseExisted = existing.exists();
        damaged = databaseExisted;
    }
    if (!damaged) {
        d->db = LocalDatabase::open(d->databasePath, &error);
        damaged = !d->db && databaseExisted && error.contains(QLatin1String("damaged"));
    }
    // What the database holds; an empty one has not been migrated yet.
    bool empty = true;
    const auto readValues = [this, &empty]() {
        d->values.clear();
        LocalDatabase::Statement rows(*d->db, "SELECT key, kind, value FROM preferences");
        while (rows.step()) {
            if (auto v = valueFromRow(int(rows.integer(1)), rows, 2))
                d->values.insert(rows.text(0), std::move(*v));
            empty = false;
        }
        LocalDatabase::Statement lists(*d->db, "SELECT count(*) FROM workspaces");
        if (lists.step() && lists.integer(0) > 0)
            empty = false;
    };
    if (d->db) {
        try {
            // Rows found unreadable in an earlier run.
            damaged = !d->db->readOnly() && d->db->fact(LocalDatabase::kDamagedFact).has_value();
            if (!damaged)
                readValues();
        } catch (const Error &e) {
            d->values.clear();
            damaged = e.message().contains(QLatin1String("damaged")) && !d->db->readOnly();
            if (!damaged) {
                d->openError = e.message();
                addNote(e.message() + cannotSave);
            }
            d->db.reset();
        }
    }
    if (damaged && !rebuildFromDamagedStore(existing.size() == 0))
        return;
    if (!d->db) {
        d->openError = error;
        addNote(error + cannotSave);
    } else if (d->db->readOnly()) {
        d->openError = d->db->readOnlyReason();
        addNote(d->openError + cannotSave);
    }

    // Migration, once: the preferences file of earlier versions is read into
    // the new store and then left where it is as a backup. Until the store
    // has committed it, the store stays empty and the next start migrates
    // again. The values are in memory at once; the rows are written on the
    // store's thread, so a large file does not hold up the start.
    // Only a store that was never there, or one that never committed its
    // migration, takes the file in; a store that exists and cannot be opened
    // (locked by another program, unreadable) never shows the file's older
    // data as current.
    std::optional<QString> migrated;
    if (d->db && !d->db->readOnly()) {
        try {
            migrated = d->db->fact(kMigrationFact);
        } catch (const Error &) {
        }
    }
    if (migrated)
        markMigrated(filePath);
    if (databaseExisted && (!d->db || migrated))
        return;
    if (!empty) {
        // Migrated by an earlier version, which did not record it.
        if (d->db && !d->db->readOnly()) {
            schedule({}, [filePath](LocalDatabase &db) {
                db.setFact(kMigrationFact, QStringLiteral("before %1").arg(stamp()));
                db.afterCommit([filePath] { markMigrated(filePath); });
            });
        }
        return;
    }
    if (!QFileInfo::exists(filePath))
        return;
    QFile file(filePath);
    std::optional<ValueMap> values;
    if (file.open(QIODevice::ReadOnly))
        values = decodeFile(file.readAll());
    file.close();
    if (!values) {
        if (const auto aside = moveAside(filePath)) {
            addNote(QStringLiteral("Saved settings could not be read and were moved to %1. "
                                   "The program started with default settings.")
                        .arg(QDir::toNativeSeparators(*aside)));
        } else {
            addNote(QStringLiteral("Saved settings at %1 could not be read. "
                                   "The program started with default settings.")
                        .arg(QDir::toNativeSeparators(filePath)));
        }
        return;
    }
    d->values = std::move(*values);
    if (!d->db || d->db->readOnly())
        return;
    Changes rows;
    rows.reserve(d->values.size());
    for (auto it = d->values.cbegin(); it != d->values.cend(); ++it)
        rows.append({it.key(), it.value()});
    // Recorded with the rows it wrote: the file is never read again.
    schedule(rows, [filePath](LocalDatabase &db) {
        db.setFact(kMigrationFact, stamp());
        db.afterCommit([filePath] { markMigrated(filePath); });
    });
}

bool Preferences::rebuildFromDamagedStore(bool zeroLength)
{
    const auto addNote = [this](const QString &note) {
        d->recoveryNote = d->recoveryNote.isEmpty() ? note : d->recoveryNote + QLatin1Char(' ') + note;
    };
    const QString what = zeroLength ? QStringLiteral("was empty (a file of zero length)")
                                    : QStringLiteral("could not be read in full");
    d->db.reset();
    const std::optional<QString> aside = moveAside(d->databasePath);
    if (!aside) {
        d->openError = QStringLiteral("The local store %1 %2 and could not be moved aside.")
                           .arg(QDir::toNativeSeparators(d->databasePath), what);
        addNote(d->openError + QStringLiteral(" Changes made in this run cannot be saved."));
        return false;
    }
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString extra = d->databasePath + QLatin1String(suffix);
        if (QFileInfo::exists(extra))
            QFile::rename(extra, *aside + QLatin1String(suffix));
    }
    QString error;
    d->db = LocalDatabase::open(d->databasePath, &error);
    LocalDatabase::Salvaged salvaged;
    // A file of zero length whose journal gives nothing either never held a
    // row: the preferences file of earlier versions beside it, if no store
    // has taken it in, is the newest data there is. (A damaged file of any
    // other length may have taken it in: its older data is never shown.)
    const bool fileUntaken =
        zeroLength && QFileInfo::exists(d->path) && !QFileInfo::exists(migratedMarkPathFor(d->path));
    bool takeFile = false;
    try {
        if (!d->db)
            throw Error(error);
        d->db->transaction([&] {
            salvaged = d->db->copyReadableRowsOf(*aside);
            takeFile = fileUntaken && salvaged.values == 0 && salvaged.workspaces == 0;
            if (!takeFile)
                d->db->setFact(kMigrationFact, QStringLiteral("rebuilt %1 from %2").arg(stamp(), *aside));
        });
        if (!takeFile)
            markMigrated(d->path);
        d->values.clear();
        LocalDatabase::Statement rows(*d->db, "SELECT key, kind, value FROM preferences");
        while (rows.step()) {
            if (auto v = valueFromRow(int(rows.integer(1)), rows, 2))
                d->values.insert(rows.text(0), std::move(*v));
        }
    } catch (const Error &e) {
        d->db.reset();
        d->values.clear();
        d->openError = e.message();
        takeFile = false;
    }
    cleanUpBeside(*aside);
    QString note = QStringLiteral("The local store %1 and was moved to %2. ").arg(what, QDir::toNativeSeparators(*aside));
    if (salvaged.values > 0 || salvaged.workspaces > 0) {
        note += QStringLiteral("The program started with what could be read of it (%1 workspace(s) and %2 setting(s))%3.")
                    .arg(salvaged.workspaces)
                    .arg(salvaged.values)
                    .arg(salvaged.complete ? QString() : QStringLiteral("; the rest is in the moved file"));
    } else if (takeFile) {
        note += QStringLiteral("Nothing could be read of it: the program started with the settings and workspaces of "
                               "%1, which it had not taken in yet.")
                    .arg(QDir::toNativeSeparators(d->path));
    } else {
        note += QStringLiteral("Nothing could be read of it: the program started with an empty store.");
    }
    addNote(note);
    if (!d->openError.isEmpty())
        addNote(d->openError + QStringLiteral(" Changes made in this run cannot be saved."));
    return takeFile;
}

Preferences::~Preferences()
{
    // Every started write finishes before the store closes, within the quit
    // budget. A write that does not finish (a hung disk) must not keep the
    // program from ending: the database is then left open to its job (never
    // closed under it); its transaction was not committed, so the file keeps
    // the last committed state.
    // One budget for the whole quit: what finishWritesAtQuit() already
    // waited is not waited again.
    const int budget = d->quitDeadline ? int(std::max<qint64>(0, d->quitDeadline->remainingTime())) : kQuitBudgetMs;
    if (d->db)
        d->db->beginClosing();
    if (d->db && !d->db->waitForDone(budget)) {
        qWarning("The local store %s was still writing when the program ended; the last committed state is kept.",
                 qPrintable(d->databasePath));
        new std::shared_ptr<LocalDatabase>(d->db); // deliberately kept
    }
}

QString Preferences::defaultFilePath()
{
    const QString overridePath = qEnvironmentVariable("OSTREL_PREFERENCES_FILE");
    if (!overridePath.isEmpty())
        return overridePath;
    const QString place = QStringLiteral("/Ostrel/Ostrel Manager/preferences.json");
    const QString path = ostrelDataBaseFolder() + place;
    // Earlier versions kept the store under the system's per-user data folder
    // whatever APPDATA said (on Windows the local, not the roaming, folder):
    // a store found only there is used where it is, never left behind.
    const QString earlier = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + place;
    const auto holdsStore = [](const QString &file) {
        return QFileInfo::exists(file) || QFileInfo::exists(databasePathFor(file));
    };
    if (QDir::cleanPath(earlier) != QDir::cleanPath(path) && !holdsStore(path) && holdsStore(earlier))
        return earlier;
    return path;
}

namespace {

// The program's store, once opened; destroyed at exit like a static.
std::unique_ptr<Preferences> g_programStore;

QString programFilePath()
{
    const QString path = Preferences::defaultFilePath();
    // The program's own folder (not one named by the environment): its
    // owner only, also when an earlier version made it readable by all.
    if (qEnvironmentVariable("OSTREL_PREFERENCES_FILE").isEmpty()) {
        restrictToOwner(QFileInfo(path).absolutePath());
        restrictToOwner(path);
    }
    return path;
}

} // namespace

Preferences &Preferences::instance()
{
    if (!g_programStore)
        g_programStore.reset(new Preferences(programFilePath()));
    return *g_programStore;
}

QCoro::Task<> Preferences::openInstance(std::function<void(const Preferences &)> opened)
{
    if (g_programStore)
        co_return;
    QCoro::Task<std::unique_ptr<Preferences>> opening = openOffTheUiThread(programFilePath(), std::move(opened));
    std::unique_ptr<Preferences> store = co_await std::move(opening);
    if (!g_programStore) // the one opened meanwhile on demand stays
        g_programStore = std::move(store);
}

Preferences *Preferences::existingInstance()
{
    return g_programStore.get();
}

QString Preferences::filePath() const { return d->path; }
QString Preferences::databasePath() const { return d->databasePath; }
QString Preferences::recoveryNote() const { return d->recoveryNote; }
QString Preferences::openError() const { return d->openError; }
std::shared_ptr<LocalDatabase> Preferences::database() const { return d->db; }
bool Preferences::contains(const QString &key) const { return d->values.contains(key); }

std::optional<QString> Preferences::getString(const QString &key) const
{
    auto it = d->values.constFind(key);
    if (it == d->values.cend() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<QStringList> Preferences::getStringList(const QString &key) const
{
    auto it = d->values.constFind(key);
    if (it == d->values.cend() || it->typeId() != QMetaType::QStringList)
        return std::nullopt;
    return it->toStringList();
}

std::optional<bool> Preferences::getBool(const QString &key) const
{
    auto it = d->values.constFind(key);
    if (it == d->values.cend() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

std::optional<qint64> Preferences::getInt(const QString &key) const
{
    auto it = d->values.constFind(key);
    if (it == d->values.cend() || it->typeId() != QMetaType::LongLong)
        return std::nullopt;
    return it->toLongLong();
}

std::optional<double> Preferences::getDouble(const QString &key) const
{
    auto it = d->values.constFind(key);
    if (it == d->values.cend())
        return std::nullopt;
    if (it->typeId() == QMetaType::Double || it->typeId() == QMetaType::LongLong)
        return it->toDouble();
    return std::nullopt;
}

QCoro::Task<> Preferences::setString(const QString &key, const QString &value)
{
    return update({{key, QVariant(value)}});
}

QCoro::Task<> Preferences::setStringList(const QString &key, const QStringList &value)
{
    return update({{key, QVariant(value)}});
}

QCoro::Task<> Preferences::setBool(const QString &key, bool value) { return update({{key, QVariant(value)}}); }

QCoro::Task<> Preferences::setInt(const QString &key, qint64 value)
{
    return update({{key, QVariant::fromValue<qint64>(value)}});
}

QCoro::Task<> Preferences::setDouble(const QString &key, double value) { return update({{key, QVariant(value)}}); }

QCoro::Task<> Preferences::remove(const QString &key) { return update({{key, std::nullopt}}); }

void Preferences::forget(const QString &key) { d->values.remove(key); }

QFuture<QString> Preferences::schedule(const Changes &changes, DatabaseWrite extra)
{
    LocalDatabase *db = d->db.get();
    std::shared_ptr<WriteQueue> queue = d->queue;
    std::lock_guard lock(queue->mutex);
    for (const auto &[key, value] : changes)
        queue->pending.insert(key, value);
    if (extra)
        queue->extras.push_back(std::move(extra));
    if (queue->jobQueued)
        return queue->next;
    queue->jobQueued = true;
    queue->next = db->run([db, queue]() -> QString {
        QMap<QString, std::optional<QVariant>> take;
        std::vector<DatabaseWrite> extras;
        {
            std::lock_guard lock(queue->mutex);
            take.swap(queue->pending);
            extras.swap(queue->extras);
            queue->jobQueued = false;
        }
        if (take.isEmpty() && extras.empty())
            return QString();
        // A value the store refuses (too long for it) is not saved, and not
        // tried again by later writes; the other values are saved.
        QStringList refused;
        try {
            db->transaction([&] {
                refused.clear();
                for (auto it = take.cbegin(); it != take.cend(); ++it) {
                    db->exec("SAVEPOINT preference_row");
                    try {
                        writeRow(*db, it.key(), it.value());
                    } catch (const ValueRefused &e) {
                        db->exec("ROLLBACK TO preference_row");
                        refused.append(QStringLiteral("The setting %1 was not saved: %2.").arg(it.key(), e.message()));
                    }
                    db->exec("RELEASE preference_row");
                }
                for (const DatabaseWrite &write : extras)
                    write(*db);
            });
        } catch (const std::exception &e) {
            // The values stay in memory; the next write of any key takes
            // them along unless a newer value of the same key came since.
            std::lock_guard lock(queue->mutex);
            for (auto it = take.cbegin(); it != take.cend(); ++it) {
                if (!queue->pending.contains(it.key()))
                    queue->pending.insert(it.key(), it.value());
            }
            queue->lastError = errorText(e);
            return queue->lastError;
        }
        std::lock_guard lock(queue->mutex);
        queue->lastError = refused.join(QLatin1Char(' '));
        return queue->lastError;
    });
    return queue->next;
}

QCoro::Task<> Preferences::update(Changes changes, DatabaseWrite extra)
{
    // A value that is already the stored one is not written again (what is
    // in memory is on disk, or waits in the queue to be written).
    Changes changed;
    for (const auto &[key, value] : changes) {
        const auto it = d->values.constFind(key);
        const bool same = value ? (it != d->values.cend() && it->typeId() == value->typeId() && *it == *value)
                                : it == d->values.cend();
        if (same)
            continue;
        changed.append({key, value});
        if (value)
            d->values.insert(key, *value);
        else
            d->values.remove(key);
    }
    if (d->path.isEmpty() || (changed.isEmpty() && !extra))
        co_return;
    changes = std::move(changed);
    if (!d->db || d->db->readOnly()) {
        const QString error = d->openError;
        Q_EMIT writeFailed(error);
        throw Error(error);
    }
    QPointer<Preferences> self(this);
    QFuture<QString> written = schedule(changes, std::move(extra));
    const QString error = co_await written;
    if (self)
        Q_EMIT writeFinished();
    if (!error.isEmpty()) {
        if (self)
            Q_EMIT writeFailed(error);
        throw Error(error);
    }
}

QCoro::Task<> Preferences::flush()
{
    if (!d->db || d->db->readOnly())
        co_return;
    QFuture<QString> done = d->db->run([]() { return QString(); });
    co_await done;
}

bool Preferences::waitForWrites(int msecs)
{
    return !d->db || d->db->waitForDone(msecs);
}

bool Preferences::finishWritesAtQuit(int msecs)
{
    if (!d->db) {
        if (!d->openError.isEmpty())
            qWarning("Quit: changes of this run were not saved: %s", qPrintable(d->openError));
        return true;
    }
    QElapsedTimer timer;
    timer.start();
    d->db->beginClosing();
    d->quitDeadline = QDeadlineTimer(msecs);
    const bool done = d->db->waitForDone(msecs);
    QString lastError;
    {
        std::lock_guard lock(d->queue->mutex);
        lastError = d->queue->lastError;
        if (!d->queue->pending.isEmpty() && lastError.isEmpty())
            lastError = QStringLiteral("%1 value(s) still waiting").arg(d->queue->pending.size());
    }
    if (!done) {
        qWarning("Quit: the local store %s was still writing after %d ms; the last committed save is kept%s%s",
                 qPrintable(d->databasePath), msecs, lastError.isEmpty() ? "" : ": ", qPrintable(lastError));
    } else if (!lastError.isEmpty()) {
        qWarning("Quit: the last write of the local store failed: %s", qPrintable(lastError));
    } else {
        qInfo("Quit: every write of the local store finished (%lld ms)", qint64(timer.elapsed()));
    }
    return done && lastError.isEmpty();
}


} // namespace ostrel
