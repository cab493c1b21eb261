#include "common/preferences.h"

#include "common/atomic_file.h"
#include "common/error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <qcoro/qcorosignal.h>

namespace ostrel {

QString errorText(const std::exception &e)
{
    if (auto *err = dynamic_cast<const Error *>(&e))
        return err->message();
    return QString::fromUtf8(e.what());
}

namespace {

using ValueMap = QMap<QString, QVariant>;

std::optional<ValueMap> decodeFile(const QByteArray &bytes)
{
    Json doc = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    ValueMap values;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const Json &v = it.value();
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
            bool allText = true;
            for (const Json &item : v) {
                if (!item.is_string()) {
                    allText = false;
                    break;
                }
                list.append(QString::fromStdString(item.get_ref<const std::string &>()));
            }
            if (allText)
                values.insert(key, list);
        }
        // Anything else is not a value this store writes; it is dropped.
    }
    return values;
}

// Length of the leading run of `p` that a JSON string holds as it is (no
// quote, backslash or control character).
qsizetype plainRunLength(const char *p, const char *end)
{
    const char *start = p;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Unsigned <= 0x1F: max(chunk, 0x1F) == 0x1F.
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
            _mm_cmpeq_epi8(_mm_max_epu8(chunk, control), control));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return (p - start) + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
        ++p;
    return p - start;
}

// Appends `text` as a JSON string. Large values (a whole workspace list)
// pass through here, so runs that need no escape are found 16 bytes at a
// time and copied in one go.
void appendJsonString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const char *p = utf8.constData();
    const char *end = p + utf8.size();
    // One allocation for a large value instead of repeated growth: fresh
    // memory is costly to fault in, and escapes are rare in stored text.
    if (out.capacity() - out.size() < utf8.size() + 2)
        out.reserve(out.size() + utf8.size() + utf8.size() / 8 + 64);
    out.append('"');
    while (p < end) {
        const qsizetype run = plainRunLength(p, end);
        out.append(p, run);
        p += run;
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escape, 6);
        }
        }
    }
    out.append('"');
}

QByteArray encodeFile(const ValueMap &values)
{
    QByteArray out;
    out.append('{');
    bool first = true;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        appendJsonString(out, it.key());
        out.append(':');
        const QVariant &v = it.value();
        switch (v.typeId()) {
        case QMetaType::QString:
            appendJsonString(out, v.toString());
            break;
        case QMetaType::QStringList: {
            out.append('[');
            const QStringList list = v.toStringList();
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (i)
                    out.append(',');
                appendJsonString(out, list[i]);
            }
            out.append(']');
            break;
        }
        case QMetaType::Bool:
            out.append(v.toBool() ? "true" : "false");
            break;
        case QMetaType::Double:
            out.append(QByteArray::fromStdString(Json(v.toDouble()).dump()));
            break;
        default:
            out.append(QByteArray::number(v.toLongLong()));
            break;
        }
    }
    out.append('}');
    return out;
}

Preferences *g_instanceOverride = nullptr;

// Encodes and writes a snapshot of the values on a worker thread.
QFuture<QString> startWrite(const QString &path, const ValueMap &values)
{
    return QtConcurrent::run([path, values]() -> QString {
        const auto failed = writeFileAtomically(path, encodeFile(values));
        return failed.value_or(QString());
    });
}

} // namespace

struct Preferences::Private {
    QString path;
    ValueMap values;
    QString recoveryNote;
    quint64 requested = 0;     // generation of the newest change
    quint64 written = 0;       // generation known to be on disk
    quint64 lastAttempt = 0;   // generation of the last finished write
    QString lastError;         // error of that write, empty on success
    bool writing = false;
};

Preferences::Preferences() : d(std::make_unique<Private>()) {}

Preferences::Preferences(const QString &filePath) : d(std::make_unique<Private>())
{
    d->path = filePath;
    QFile file(filePath);
    if (!file.exists())
        return;
    std::optional<ValueMap> values;
    if (file.open(QIODevice::ReadOnly))
        values = decodeFile(file.readAll());
    file.close();
    if (values) {
        d->values = std::move(*values);
        return;
    }
    // Keep the unreadable file for the user; start empty.
    const QString aside = filePath + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    if (QFile::rename(filePath, aside))
        d->recoveryNote = QStringLiteral("Saved settings could not be read and were moved to %1. "
                                         "The program started with default settings.").arg(aside);
    else
        d->recoveryNote = QStringLiteral("Saved settings at %1 could not be read. "
                                         "The program started with default settings.").arg(filePath);
}

Preferences::~Preferences() = default;

QString Preferences::defaultFilePath()
{
    const QString overridePath = qEnvironmentVariable("OSTREL_PREFERENCES_FILE");
    if (!overridePath.isEmpty())
        return overridePath;
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return base + QStringLiteral("/Ostrel/Ostrel Manager/preferences.json");
}

Preferences &Preferences::instance()
{
    if (g_instanceOverride)
        return *g_instanceOverride;
    static Preferences store(defaultFilePath());
    return store;
}

void Preferences::setInstance(Preferences *store) { g_instanceOverride = store; }

QString Preferences::filePath() const { return d->path; }
QString Preferences::recoveryNote() const { return d->recoveryNote; }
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
    d->values.insert(key, value);
    return persist();
}

QCoro::Task<> Preferences::setStringList(const QString &key, const QStringList &value)
{
    d->values.insert(key, value);
    return persist();
}

QCoro::Task<> Preferences::setBool(const QString &key, bool value)
{
    d->values.insert(key, value);
    return persist();
}

QCoro::Task<> Preferences::setInt(const QString &key, qint64 value)
{
    d->values.insert(key, QVariant::fromValue<qint64>(value));
    return persist();
}

QCoro::Task<> Preferences::setDouble(const QString &key, double value)
{
    d->values.insert(key, value);
    return persist();
}

QCoro::Task<> Preferences::remove(const QString &key)
{
    d->values.remove(key);
    return persist();
}

QCoro::Task<> Preferences::flush()
{
    co_await waitWritten(d->requested);
}

QCoro::Task<> Preferences::persist()
{
    return waitWritten(++d->requested);
}

QCoro::Task<> Preferences::waitWritten(quint64 generation)
{
    if (d->path.isEmpty()) {
        d->written = qMax(d->written, generation);
        co_return;
    }
    // Changes made in the same turn of the event loop (a list and its
    // selection, say) go to disk in one write.
    QCoro::Task<> nextTurn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(nextTurn);
    while (d->written < generation) {
        if (d->writing) {
            auto finished = qCoro(this, &Preferences::writeFinished);
            co_await finished;
            if (d->written < generation && d->lastAttempt >= generation && !d->lastError.isEmpty())
                throw Error(d->lastError);
            continue;
        }
        d->writing = true;
        const quint64 attempt = d->requested;
        QFuture<QString> pending = startWrite(d->path, d->values);
        QString error = co_await pending;
        d->writing = false;
        d->lastAttempt = attempt;
        d->lastError = error;
        if (error.isEmpty())
            d->written = qMax(d->written, attempt);
        Q_EMIT writeFinished();
        if (!error.isEmpty()) {
            Q_EMIT writeFailed(error);
            throw Error(error);
        }
    }
}

} // namespace ostrel
