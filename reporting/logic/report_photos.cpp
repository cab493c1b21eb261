#include "reporting/logic/report_photos.h"

#include "reporting/logic/report_jpeg_decoder.h"
#include "reporting/logic/report_memory.h"
#include "reporting/logic/report_pdf_embedding.h"
#include "reporting/logic/report_pdf_look.h"
#include "reporting/logic/report_png_decoder.h"
#include "reporting/logic/report_photo_fetch.h"
#include "common/parallel.h"

#include "import/analysis/import_limits.h"
#include "workspace/logic/photo_identity.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTransform>
#include <QSemaphore>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace ostrel {

namespace {

constexpr int kJpegQuality = 58;
// The most all decodes running at once may take together, and so the most
// one photograph may take: a photograph that would need more is refused.
constexpr int kDecodeBudgetMb = kReportDecodeBudgetMb;

QSemaphore &decodeBudget()
{
    static QSemaphore budget(kDecodeBudgetMb);
    return budget;
}

// Held for one decode: its share of the budget.
class DecodeReservation
{
public:
    explicit DecodeReservation(qint64 megabytes)
        : m_count(int(std::clamp<qint64>(megabytes, 1, kDecodeBudgetMb)))
    {
        decodeBudget().acquire(m_count);
    }
    ~DecodeReservation() { decodeBudget().release(m_count); }
    DecodeReservation(const DecodeReservation &) = delete;
    DecodeReservation &operator=(const DecodeReservation &) = delete;

private:
    int m_count = 0;
};

qint64 megabytesOf(qint64 bytes) { return (bytes + (1 << 20) - 1) >> 20; }

qint64 megabytesFor(QSize size, int bytesPerPixel = 4)
{
    return megabytesOf(qint64(size.width()) * size.height() * bytesPerPixel);
}

// What the header of a JPEG says about the memory its decoding holds.
struct JpegHeader
{
    QSize size;
    bool progressive = false;
    qint64 coefficientBytes = 0; // every block of every component, 64 16-bit coefficients each
};

std::optional<JpegHeader> jpegHeader(const QByteArray &bytes)
{
    const std::optional<pdf::JpegFrameSegment> segment = pdf::findJpegFrameSegment(bytes);
    if (!segment)
        return std::nullopt;
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    const qsizetype pos = segment->pos;
    const int marker = segment->marker;
    JpegHeader header;
    const int height = (b[pos + 5] << 8) | b[pos + 6];
    const int width = (b[pos + 7] << 8) | b[pos + 8];
    const int components = b[pos + 9];
    if (width < 1 || height < 1 || components < 1 || pos + 10 + 3 * components > n)
        return std::nullopt;
    header.size = QSize(width, height);
    // Progressive (and the rarely seen arithmetic progressive) frames.
    header.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    int hMax = 1;
    int vMax = 1;
    for (int c = 0; c < components; ++c) {
        const uchar factors = b[pos + 11 + 3 * c];
        hMax = std::max(hMax, factors >> 4);
        vMax = std::max(vMax, factors & 15);
    }
    for (int c = 0; c < components; ++c) {
        const uchar factors = b[pos + 11 + 3 * c];
        const int h = std::max(1, factors >> 4);
        const int v = std::max(1, factors & 15);
        // Blocks of the component, rounded up to whole MCUs as the
        // decoder stores them.
        auto blocks = [](qint64 pixels, int factor, int maxFactor) {
            const qint64 samples = (pixels * factor + maxFactor - 1) / maxFactor;
            const qint64 count = (samples + 7) / 8;
            return (count + factor - 1) / factor * factor;
        };
        header.coefficientBytes += blocks(width, h, hMax) * blocks(height, v, vMax) * 64 * 2;
    }
    return header;
}

// What the header of a PNG says: its size, and whether it is interlaced.
// libpng decodes it a row at a time, shrinking as it goes; an interlaced
// one comes in passes over the whole image, held at four bytes a pixel.
struct PngHeader
{
    QSize size;
    bool interlaced = false;
};

std::optional<PngHeader> pngHeader(const QByteArray &bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.size() < 29 || !bytes.startsWith(signature) || bytes.mid(12, 4) != "IHDR")
        return std::nullopt;
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    auto be32 = [b](int at) { return (quint32(b[at]) << 24) | (quint32(b[at + 1]) << 16) | (quint32(b[at + 2]) << 8) | b[at + 3]; };
    const quint32 width = be32(16);
    const quint32 height = be32(20);
    if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::nullopt;
    return PngHeader{QSize(int(width), int(height)), b[28] != 0};
}

} // namespace

qint64 reportPhotoDecodeMegabytes(const QByteArray &bytes, QSize stored, QSize target)
{
    // Beside the decoder's own, the result at the target size, its scaled
    // or turned copy and the opaque one laid on white: 64-bit pixels at most.
    const qint64 results = megabytesFor(target, 8) + megabytesFor(target, 4);
    if (const std::optional<JpegHeader> jpeg = jpegHeader(bytes)) {
        // A scaled decode passes through at most twice the target on each
        // side (four bytes a pixel, CMYK as well); a progressive one holds
        // every coefficient of the whole photograph, every component of it,
        // until its last scan.
        const qint64 passing = megabytesFor(target * 2);
        return (jpeg->progressive ? megabytesOf(jpeg->coefficientBytes) : 0) + passing + results;
    }
    if (const std::optional<PngHeader> png = pngHeader(bytes)) {
        // A row of 16-bit samples with alpha, or the whole image.
        const qint64 rows = png->interlaced ? megabytesFor(png->size, 4) : megabytesFor(QSize(png->size.width(), 1), 8);
        return rows + results;
    }
    // Any other format: whole at 32 bits, a converted copy of it, then scaled.
    return 2 * megabytesFor(stored) + results;
}

namespace {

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

// The file's bytes, at most `limit` of them, in a buffer of the file's own
// size: a read of `limit` bytes sets that much aside whatever the file
// holds. Nothing when the file has grown past `limit` since it was looked at.
std::optional<QByteArray> readPhotoFile(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    if (size > limit)
        return std::nullopt;
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const qint64 read = file.read(bytes.data() + got, size - got);
        if (read <= 0)
            break;
        got += read;
    }
    if (got < size) {
        bytes.truncate(got); // cut short since it was looked at
        return bytes;
    }
    // A byte beyond it tells a file that is still growing.
    char next = 0;
    if (file.read(&next, 1) == 1) {
        bytes += next;
        bytes += file.read(limit + 1 - bytes.size());
        if (bytes.size() > limit)
            return std::nullopt;
    }
    return bytes;
}

} // namespace

bool isLocalImportPhotoPath(const QString &reference)
{
    const QString r = reference.trimmed();
    if (r.isEmpty() || r.contains(QLatin1String("://")) || !ostrelIsImagePath(r))
        return false;
    const auto isSlash = [](QChar c) { return c == u'/' || c == u'\\'; };
    if (r.size() >= 2 && isSlash(r[0]) && isSlash(r[1]))
        return false; // a share or a device namespace
    if (!QDir::isAbsolutePath(r))
        return false;
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(r));
    for (const char *devices : {"/dev/", "/proc/", "/sys/"}) {
        if (clean.startsWith(QLatin1String(devices)))
            return false;
    }
    return true;
}

std::optional<QByteArray> reportPhotoBytes(const QString &reference, const ReportPhotoSource &source)
{
    const QString r = reference.trimmed();
    if (r.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> bytes = dataUriBytes(r);
    // A local file is read only when a local import could have written it
    // (an absolute path of an image) and within the import's limit for one
    // photo: a reference never makes the report read (and embed) some other
    // file, one of any size whole, or one relative to the working folder.
    if (!bytes && isLocalImportPhotoPath(r)) {
        const QFileInfo info(r);
        if (info.isFile() && ostrelIsImagePath(r) && info.size() <= ImportLimits{}.maxPhotoBytes)
            bytes = readPhotoFile(r, ImportLimits{}.maxPhotoBytes);
    }
    // Photo-vault records, storage and web addresses.
    if (!bytes && source)
        bytes = source(r);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return bytes;
}

namespace {

// Turned upright as an EXIF orientation says, the way Qt's readers do.
QImage upright(QImage image, QImageIOHandler::Transformations turn)
{
    if (turn == QImageIOHandler::TransformationNone)
        return image;
    if (turn & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
        image = image.mirrored(turn & QImageIOHandler::TransformationMirror, turn & QImageIOHandler::TransformationFlip);
    if (turn & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

// A JPEG, decoded by libjpeg at the smallest scale at least `target`; a
// null image when the decoder reports it damaged.
ReportPhotoDecode decodeJpegPhoto(const QByteArray &bytes, QSize target)
{
    ReportJpegDecode decode = decodeReportJpeg(bytes, target);
    if (decode.damaged)
        return {{}, QStringLiteral("the photograph is damaged or cut short")};
    if (decode.image.isNull())
        return {{}, QStringLiteral("the photograph is not a JPEG this program can decode")};
    QImage image = std::move(decode.image);
    if (target.isValid() && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The orientation alone: the header and its EXIF, not the picture.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return {upright(std::move(image), reader.transformation()), {}};
}

// A PNG, decoded by libpng a row at a time straight to `target`, laid on
// white; a null image when the decoder stops on damage.
ReportPhotoDecode decodePngPhoto(const QByteArray &bytes, QSize target)
{
    ReportPngDecode decode = decodeReportPng(bytes, target);
    if (decode.damaged || decode.image.isNull())
        return {{}, QStringLiteral("the photograph is damaged or cut short")};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return {upright(std::move(decode.image), reader.transformation()), {}};
}

} // namespace

ReportPhotoDecode decodeReportPhotoExplained(const QByteArray &bytes, int maxSide)
{
    const bool jpeg = looksLikeJpeg(bytes);
    const std::optional<PngHeader> png = pngHeader(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The decoder lets go of its buffers only with the reader.
    std::optional<QImageReader> reader(std::in_place, &buffer);
    reader->setAutoTransform(true);
    std::optional<JpegHeader> header;
    QSize stored = png                             ? png->size
                   : jpeg && (header = jpegHeader(bytes)) ? header->size
                                                          : reader->size(); // before the EXIF turn; the longer side is the same
    if (!stored.isValid()) {
        if (jpeg)
            return {{}, QStringLiteral("the photograph is a JPEG without a readable frame header")};
        if (!reader->canRead())
            return {{}, QStringLiteral("the file is not an image this program can read")};
    }
    QSize target;
    qint64 megabytes = 0;
    if (stored.isValid()) {
        target = fitInside(stored, maxSide);
        if (target != stored && !jpeg && !png)
            reader->setScaledSize(target);
        megabytes = reportPhotoDecodeMegabytes(bytes, stored, target);
        if (megabytes > kDecodeBudgetMb)
            return {{},
                    QStringLiteral("the photograph (%1 x %2 pixels) would need about %3 MB to decode, more than the "
                                   "%4 MB a report allows")
                        .arg(stored.width())
                        .arg(stored.height())
                        .arg(megabytes)
                        .arg(kDecodeBudgetMb)};
    }
    ReportPhotoDecode decoded;
    {
        const DecodeReservation reservation(std::max<qint64>(megabytes, 16));
        if (jpeg) {
            reader.reset();
            decoded = decodeJpegPhoto(bytes, target);
        } else if (png) {
            reader.reset();
            decoded = decodePngPhoto(bytes, target);
        } else {
            decoded.image = reader->read();
            if (decoded.image.isNull())
                decoded.why = QStringLiteral("the image data could not be decoded (%1)").arg(reader->errorString());
            reader.reset();
        }
    }
    if (decoded.image.isNull())
        return decoded;
    QImage &image = decoded.image;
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
    return decoded;
}

QImage decodeReportPhoto(const QByteArray &bytes, int maxSide)
{
    return decodeReportPhotoExplained(bytes, maxSide).image;
}

PreparedReportPhoto prepareReportPhoto(const QByteArray &bytes)
{
    ReportPhotoDecode decoded = decodeReportPhotoExplained(bytes);
    if (decoded.image.isNull())
        return {std::nullopt, decoded.why.isEmpty() ? QStringLiteral("the image could not be decoded") : decoded.why};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(decoded.image) || out.isEmpty())
        return {std::nullopt, QStringLiteral("the photograph could not be encoded for the document")};
    return {std::move(out), {}};
}

std::optional<QByteArray> optimiseReportPhoto(const QByteArray &bytes)
{
    return prepareReportPhoto(bytes).jpeg;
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

PreparedReportPhoto preparedPhoto(const QString &reference, const ReportPhotoSource &source,
                                  const std::shared_ptr<const FetchedReportPhotos> &fetched)
{
    if (fetched && fetched->contains(reference)) {
        // prepared as it arrived
        std::optional<QByteArray> jpeg = fetched->jpeg(reference);
        if (jpeg)
            return {std::move(jpeg), {}};
        return {std::nullopt, QStringLiteral("it could not be fetched, or is no photograph this program can decode")};
    }
    const std::optional<QByteArray> bytes = reportPhotoBytes(reference, source);
    if (!bytes)
        return {std::nullopt, QStringLiteral("it could not be found or read")};
    return prepareReportPhoto(*bytes);
}

} // namespace

struct ReportPhotoFeed::Parts
{
    Parts(QStringList references, ReportPhotoSource source, std::shared_ptr<const std::atomic_bool> cancelled,
          std::shared_ptr<const FetchedReportPhotos> fetched)
        : work(
              std::move(references),
              [source = std::move(source), fetched = std::move(fetched)](const QString &reference) {
                  // The JPEG goes into the document as it is, so the worker
                  // does all the work a photograph needs.
                  return preparedPhoto(reference, source, fetched);
              },
              std::move(cancelled))
    {
    }
    OrderedPhotoWork<PreparedReportPhoto> work;
};

ReportPhotoFeed::ReportPhotoFeed(QStringList references, ReportPhotoSource source,
                                 std::shared_ptr<const std::atomic_bool> cancelled,
                                 std::shared_ptr<const FetchedReportPhotos> fetched)
    : d(std::make_unique<Parts>(std::move(references), std::move(source), std::move(cancelled), std::move(fetched)))
{
}

ReportPhotoFeed::~ReportPhotoFeed() = default;

qsizetype ReportPhotoFeed::size() const { return d->work.size(); }

QByteArray ReportPhotoFeed::take(qsizetype index, QString *why)
{
    PreparedReportPhoto photo = d->work.take(index);
    if (why)
        *why = photo.jpeg ? QString() : photo.why;
    return photo.jpeg.value_or(QByteArray());
}

void prepareReportPhotos(const QStringList &references, const ReportPhotoSource &source,
                         const std::shared_ptr<const std::atomic_bool> &cancelled,
                         const std::function<bool(qsizetype index, std::optional<QByteArray> jpeg)> &take)
{
    prepareReportPhotos(references, source, nullptr, cancelled, take);
}

void prepareReportPhotos(const QStringList &references, const ReportPhotoSource &source,
                         const std::shared_ptr<const FetchedReportPhotos> &fetched,
                         const std::shared_ptr<const std::atomic_bool> &cancelled,
                         const std::function<bool(qsizetype index, std::optional<QByteArray> jpeg)> &take)
{
    prepareReportPhotosExplained(references, source, fetched, cancelled,
                                 [&take](qsizetype index, PreparedReportPhoto photo) {
                                     return take(index, std::move(photo.jpeg));
                                 });
}

void prepareReportPhotosExplained(const QStringList &references, const ReportPhotoSource &source,
                                  const std::shared_ptr<const FetchedReportPhotos> &fetched,
                                  const std::shared_ptr<const std::atomic_bool> &cancelled,
                                  const std::function<bool(qsizetype index, PreparedReportPhoto photo)> &take)
{
    OrderedPhotoWork<PreparedReportPhoto> work(
        references,
        [source, fetched](const QString &reference) { return preparedPhoto(reference, source, fetched); },
        cancelled);
    for (qsizetype next = 0; next < references.size(); ++next) {
        if (!take(next, work.take(next)))
            break;
    }
}

} // namespace ostrel
