#pragma once
// Photographs as both reports embed them: found once, decoded straight at
// the size they go into the document (at most 1000 pixels on the longer
// side, EXIF orientation applied), transparency laid on white, re-encoded
// as JPEG. Many are prepared at once on every core, within a bound on the
// memory their decoding takes, and handed back in order.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// Finds the bytes of a photograph reference that is neither a data address
// nor a local file (photo-vault records, storage and web addresses). Called
// on the report's worker threads, several at once; returns nothing when it
// has none.
using ReportPhotoSource = std::function<std::optional<QByteArray>(const QString &reference)>;

inline constexpr int kReportPhotoSide = 1000;
// The most all photographs being decoded at once may hold, in megabytes.
inline constexpr int kReportDecodeBudgetMb = 384;

class FetchedReportPhotos;

// Whether `reference` names a photo file a local import wrote: an absolute
// local path of an image. Never a relative path (it would be read from the
// folder the program was started in), a share, a device or an address.
bool isLocalImportPhotoPath(const QString &reference);

// The bytes of a reference: a data address, a local import's file, then
// `source`.
std::optional<QByteArray> reportPhotoBytes(const QString &reference, const ReportPhotoSource &source);

// The megabytes decoding `bytes` (a photograph `stored` pixels large, read
// at `target`) holds at its peak, as its header tells: a progressive JPEG
// holds every coefficient of the whole photograph whatever size it is read
// at, a baseline one only a few rows; a PNG is decoded whole, 16-bit
// samples at 8 bytes a pixel; anything else whole at 4.
qint64 reportPhotoDecodeMegabytes(const QByteArray &bytes, QSize stored, QSize target);

// The image in `bytes` upright, its longer side at most `maxSide` pixels
// (decoded at that size where the format allows), opaque: transparent
// parts on white. A null image when the bytes are no image, the decoder
// reports them damaged (a truncated JPEG), or decoding them would take
// more memory than a report allows one photograph (the whole budget of
// kReportDecodeBudgetMb). Decodes running at once stay within that budget.
QImage decodeReportPhoto(const QByteArray &bytes, int maxSide = kReportPhotoSide);

// decodeReportPhoto, and when its image is null, why, in words for the
// user ("the photograph is damaged or cut short").
struct ReportPhotoDecode
{
    QImage image;
    QString why;
};
ReportPhotoDecode decodeReportPhotoExplained(const QByteArray &bytes, int maxSide = kReportPhotoSide);

// decodeReportPhoto, encoded as JPEG quality 58; nothing when it is null.
std::optional<QByteArray> optimiseReportPhoto(const QByteArray &bytes);

// A photograph prepared for a document: its JPEG, or why there is none, in
// words for the user.
struct PreparedReportPhoto
{
    std::optional<QByteArray> jpeg;
    QString why;
};
PreparedReportPhoto prepareReportPhoto(const QByteArray &bytes);

// Photographs in the order a document draws them, prepared on every core
// while its pages are painted: all of them are queued at once and prepared
// at most a few ahead of the one being drawn; each is handed out once.
class ReportPhotoFeed
{
public:
    // `cancelled` and `fetched` may be null; a reference `fetched` holds is
    // taken from it as it is.
    ReportPhotoFeed(QStringList references, ReportPhotoSource source,
                    std::shared_ptr<const std::atomic_bool> cancelled,
                    std::shared_ptr<const FetchedReportPhotos> fetched = nullptr);
    // Stops the queued work and waits for the running one.
    ~ReportPhotoFeed();
    ReportPhotoFeed(const ReportPhotoFeed &) = delete;
    ReportPhotoFeed &operator=(const ReportPhotoFeed &) = delete;

    qsizetype size() const;
    // Photograph `index` as optimiseReportPhoto's JPEG, empty when it could
    // not be loaded; waits for it. Asked for again, it is prepared again.
    // Raises TaskCancelled once `cancelled` is set. When it is empty, `why`
    // (if given) says why in words for the user.
    QByteArray take(qsizetype index, QString *why = nullptr);

private:
    struct Parts;
    std::unique_ptr<Parts> d;
};

// Finds and optimises `references` on a pool of every core, at most a few
// photographs ahead of the one being taken, and calls `take` on the calling
// thread for each in order with its JPEG (nothing when it could not be
// loaded). `take` returns false to stop early. Raises TaskCancelled when
// `cancelled` is set; nothing runs on after it returns or raises.
void prepareReportPhotos(const QStringList &references, const ReportPhotoSource &source,
                         const std::shared_ptr<const std::atomic_bool> &cancelled,
                         const std::function<bool(qsizetype index, std::optional<QByteArray> jpeg)> &take);
// The same, taking a reference `fetched` holds from it as it is.
void prepareReportPhotos(const QStringList &references, const ReportPhotoSource &source,
                         const std::shared_ptr<const FetchedReportPhotos> &fetched,
                         const std::shared_ptr<const std::atomic_bool> &cancelled,
                         const std::function<bool(qsizetype index, std::optional<QByteArray> jpeg)> &take);

// The same, handing on why a photograph has no JPEG.
void prepareReportPhotosExplained(const QStringList &references, const ReportPhotoSource &source,
                                  const std::shared_ptr<const FetchedReportPhotos> &fetched,
                                  const std::shared_ptr<const std::atomic_bool> &cancelled,
                                  const std::function<bool(qsizetype index, PreparedReportPhoto photo)> &take);

} // namespace ostrel
