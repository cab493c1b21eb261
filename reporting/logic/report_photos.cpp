#include "reporting/logic/report_photos.h"

#include "reporting/logic/report_pdf_look.h"
#include "common/parallel.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSemaphore>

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
    if (!bytes && !r.contains(QLatin1String("://")) && QFileInfo(r).isFile()) {
        QFile file(r);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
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

// Work per photograph on the worker pool, handed back by index: queued in
// index order at most `ahead` past the furthest one asked for, each result
// kept until it is taken. The thread that takes a photograph no thread has
// begun makes it itself, so a report built on the pool never waits on work
// queued behind it.
template<typename T>
class OrderedPhotoWork
{
public:
    using Produce = std::function<T(const QString &reference)>;

    OrderedPhotoWork(QStringList references, Produce produce, std::shared_ptr<const std::atomic_bool> cancelled)
        : m_references(std::move(references)), m_produce(std::move(produce)), m_cancelled(std::move(cancelled)),
          m_stop(std::make_shared<std::atomic_bool>(false))
    {
        m_jobs.resize(size_t(m_references.size()));
        m_taken.resize(size_t(m_references.size()), false);
        // Finished photographs wait for their turn; this many ahead of the
        // one being taken keeps every core busy.
        m_ahead = 2 * qsizetype(workerThreadCount());
        // Work starts at once, before anything asks.
        for (; m_submitted < m_references.size() && m_submitted < m_ahead; ++m_submitted)
            submit(m_submitted);
    }

    ~OrderedPhotoWork()
    {
        // What has begun ends before what it reads goes; the rest does nothing.
        m_stop->store(true);
        for (const Job<T> &job : m_jobs) {
            try {
                job.wait();
            } catch (...) {
            }
        }
    }

    OrderedPhotoWork(const OrderedPhotoWork &) = delete;
    OrderedPhotoWork &operator=(const OrderedPhotoWork &) = delete;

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
        Job<T> job = std::exchange(m_jobs[size_t(index)], Job<T>());
        T result = job.takeResult(); // nothing kept once taken
        pdf::stopIfCancelled(m_cancelled);
        return result;
    }

private:
    void submit(qsizetype index)
    {
        m_jobs[size_t(index)] = startJob([stop = m_stop, reference = m_references.at(index), produce = m_produce,
                                          cancelled = m_cancelled]() {
            try {
                if (!stop->load() && !(cancelled && cancelled->load()))
                    return produce(reference);
            } catch (const std::exception &) {
                // a photograph that fails to load is one that could not be loaded
            }
            return T{};
        });
    }

    QStringList m_references;
    Produce m_produce;
    std::shared_ptr<const std::atomic_bool> m_cancelled;
    std::shared_ptr<std::atomic_bool> m_stop;
    std::vector<Job<T>> m_jobs;
    std::vector<bool> m_taken;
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
