#include "reporting/logic/report_photos.h"

#include "reporting/logic/report_pdf_look.h"

#include "import/analysis/import_limits.h"
#include "workspace/logic/photo_identity.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace ostrel {

namespace {

constexpr int kJpegQuality = 58;
// The most one photograph may take to decode (a 48 MP photograph in a
// format without scaled decoding needs 183 MB) ...
constexpr qint64 kMaxDecodeMb = 1024;
// ... and the most all decodes running at once may take together; a larger
// one runs alone.
constexpr int kDecodeBudgetMb = 384;

QSemaphore &decodeBudget()
{
    static QSemaphore budget(kDecodeBudgetMb);
    return budget;
}

// Held for one decode: its share of the budget.
class DecodeReservation
{
public:
    explicit DecodeReservation(qint64 megabytes) : m_count(int(std::clamp<qint64>(megabytes, 1, kDecodeBudgetMb)))
    {
        decodeBudget().acquire(m_count);
    }
    ~DecodeReservation() { decodeBudget().release(m_count); }
    DecodeReservation(const DecodeReservation &) = delete;
    DecodeReservation &operator=(const DecodeReservation &) = delete;

private:
    int m_count;
};

qint64 megabytesFor(QSize size) { return (qint64(size.width()) * size.height() * 4 + (1 << 20) - 1) >> 20; }

// The reader's own allocation limit (128 MB unless changed) would refuse
// large photographs in formats it cannot decode scaled; the report's budget
// bounds decoding instead.
void allowReportDecodes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const int limit = QImageReader::allocationLimit();
        if (limit > 0 && limit < kMaxDecodeMb)
            QImageReader::setAllocationLimit(int(kMaxDecodeMb));
    });
}

QSize fitInside(QSize size, int maxSide)
{
    if (size.width() <= maxSide && size.height() <= maxSide)
        return size;
    if (size.width() >= size.height())
        return {maxSide, std::max(1, int(std::lround(double(size.height()) * maxSide / size.width())))};
    return {std::max(1, int(std::lround(double(size.width()) * maxSide / size.height()))), maxSide};
}

std::optional<QByteArray> dataUriBytes(const QString &reference)
{
    if (!reference.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = reference.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QString header = reference.mid(5, comma - 5);
    if (!header.contains(QLatin1String(";base64"), Qt::CaseInsensitive))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(reference.mid(comma + 1).trimmed().toLatin1());
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

std::optional<QByteArray> reportPhotoBytes(const QString &reference, const ReportPhotoSource &source)
{
    const QString r = reference.trimmed();
    if (r.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> bytes = dataUriBytes(r);
    // A local file is read only when it is an image by its name and within
    // the import's limit for one photo: a reference never makes the report
    // read (and embed) some other file, or one of any size, whole.
    if (!bytes && !r.contains(QLatin1String("://"))) {
        const QFileInfo info(r);
        if (info.isFile() && ostrelIsImagePath(r) && info.size() <= ImportLimits{}.maxPhotoBytes) {
            QFile file(r);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.read(ImportLimits{}.maxPhotoBytes + 1);
            if (bytes && bytes->size() > ImportLimits{}.maxPhotoBytes)
                bytes.reset(); // grew since it was looked at
        }
    }
    // Photo-vault records, storage and web addresses.
    if (!bytes && source)
        bytes = source(r);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return bytes;
}

QImage decodeReportPhoto(const QByteArray &bytes, int maxSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize stored = reader.size(); // before the EXIF turn; the longer side is the same
    qint64 megabytes = 0;
    if (stored.isValid()) {
        const QSize target = fitInside(stored, maxSide);
        const bool scaledDecode = reader.supportsOption(QImageIOHandler::ScaledSize);
        if (target != stored)
            reader.setScaledSize(target);
        // A scaled JPEG decode passes through at most twice the target on
        // each side; any other format is decoded whole first.
        megabytes = scaledDecode ? megabytesFor(target * 2) : megabytesFor(stored) + megabytesFor(target);
        if (megabytes > kMaxDecodeMb)
            return {};
        if (megabytes > QImageReader::allocationLimit())
            allowReportDecodes();
    }
    QImage image;
    {
        DecodeReservation reservation(std::max<qint64>(megabytes, 16));
        image = reader.read();
    }
    if (image.isNull())
        return {};
    if (image.width() > maxSide || image.height() > maxSide) // a reader that told no size
        image = image.scaled(fitInside(image.size(), maxSide), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    return image;
}

std::optional<QByteArray> optimiseReportPhoto(const QByteArray &bytes)
{
    const QImage image = decodeReportPhoto(bytes);
    if (image.isNull())
        return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image) || out.isEmpty())
        return std::nullopt;
    return out;
}

namespace {

// Work per photograph on a pool of every core, handed back by index: queued
// in index order at most `ahead` past the furthest one asked for, each
// result kept until it is taken.
template<typename T>
class OrderedPhotoWork
{
public:
    using Produce = std::function<T(const QString &reference)>;

    OrderedPhotoWork(QStringList references, Produce produce, std::shared_ptr<const std::atomic_bool> cancelled)
        : m_references(std::move(references)), m_produce(std::move(produce)), m_cancelled(std::move(cancelled)),
          m_shared(std::make_shared<Shared>())
    {
        m_shared->results.resize(size_t(m_references.size()));
        m_taken.resize(size_t(m_references.size()), false);
        m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        // Finished photographs wait for their turn; this many ahead of the
        // one being taken keeps every core busy.
        m_ahead = 2 * qsizetype(m_pool.maxThreadCount());
        // Work starts at once, before anything asks.
        for (; m_submitted < m_references.size() && m_submitted < m_ahead; ++m_submitted)
            submit(m_submitted);
    }

    ~OrderedPhotoWork()
    {
        m_shared->stop = true;
        m_pool.clear();
        m_pool.waitForDone();
    }

    qsizetype size() const { return m_references.size(); }

    T take(qsizetype index)
    {
        Q_ASSERT(index >= 0 && index < m_references.size());
        pdf::stopIfCancelled(m_cancelled);
        for (; m_submitted < m_references.size() && m_submitted <= index + m_ahead; ++m_submitted)
            submit(m_submitted);
        if (index >= m_submitted || m_taken[size_t(index)]) {
            // Asked for once more: made again here.
            return m_produce(m_references.at(index));
        }
        m_taken[size_t(index)] = true;
        T result;
        {
            QMutexLocker lock(&m_shared->mutex);
            auto &slot = m_shared->results[size_t(index)];
            while (!slot)
                m_shared->done.wait(&m_shared->mutex);
            result = std::move(*slot);
            slot.emplace(); // taken: nothing kept
        }
        pdf::stopIfCancelled(m_cancelled);
        return result;
    }

private:
    struct Shared
    {
        QMutex mutex;
        QWaitCondition done;
        std::vector<std::optional<T>> results;
        std::atomic_bool stop{false};
    };

    void submit(qsizetype index)
    {
        m_pool.start([shared = m_shared, index, reference = m_references.at(index), produce = m_produce,
                      cancelled = m_cancelled]() {
            T result{};
            try {
                if (!shared->stop && !(cancelled && cancelled->load()))
                    result = produce(reference);
            } catch (const std::exception &) {
                result = T{}; // a photograph that fails to load is one that could not be loaded
            }
            QMutexLocker lock(&shared->mutex);
            shared->results[size_t(index)] = std::move(result);
            shared->done.wakeAll();
        });
    }

    QStringList m_references;
    Produce m_produce;
    std::shared_ptr<const std::atomic_bool> m_cancelled;
    std::shared_ptr<Shared> m_shared;
    std::vector<bool> m_taken;
    QThreadPool m_pool;
    qsizetype m_ahead = 0;
    qsizetype m_submitted = 0;
};

std::optional<QByteArray> preparedPhoto(const QString &reference, const ReportPhotoSource &source)
{
    const std::optional<QByteArray> bytes = reportPhotoBytes(reference, source);
    return bytes ? optimiseReportPhoto(*bytes) : std::nullopt;
}

} // namespace

struct ReportPhotoFeed::Parts
{
    Parts(QStringList references, ReportPhotoSource source, std::shared_ptr<const std::atomic_bool> cancelled)
        : work(
              std::move(references),
              [source = std::move(source)](const QString &reference) {
                  // The JPEG goes into the document as it is, so the worker
                  // does all the work a photograph needs.
                  return preparedPhoto(reference, source).value_or(QByteArray());
              },
              std::move(cancelled))
    {
    }
    OrderedPhotoWork<QByteArray> work;
};

ReportPhotoFeed::ReportPhotoFeed(QStringList references, ReportPhotoSource source,
                                 std::shared_ptr<const std::atomic_bool> cancelled)
    : d(std::make_unique<Parts>(std::move(references), std::move(source), std::move(cancelled)))
{
}

ReportPhotoFeed::~ReportPhotoFeed() = default;

qsizetype ReportPhotoFeed::size() const { return d->work.size(); }

QByteArray ReportPhotoFeed::take(qsizetype index) { return d->work.take(index); }

void prepareReportPhotos(const QStringList &references, const ReportPhotoSource &source,
                         const std::shared_ptr<const std::atomic_bool> &cancelled,
                         const std::function<bool(qsizetype index, std::optional<QByteArray> jpeg)> &take)
{
    OrderedPhotoWork<std::optional<QByteArray>> work(
        references, [source](const QString &reference) { return preparedPhoto(reference, source); }, cancelled);
    for (qsizetype next = 0; next < references.size(); ++next) {
        if (!take(next, work.take(next)))
            break;
    }
}

} // namespace ostrel
