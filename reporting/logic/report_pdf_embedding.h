#pragma once
// Photographs that go into a report PDF as the JPEG files they were prepared
// as. The PDF writer encodes every image it is given again, as JPEG, on the
// one thread that paints; for a report of a thousand photographs that is
// most of its time and loses quality a second time. So the pages draw a
// small stand-in image per photograph instead, and the finished document
// gets each stand-in's image object replaced by the photograph's own JPEG.
//
// A stand-in is a one-bit image of one row whose pixels carry a mark and
// the number of the photograph it stands for, so any other one-bit image
// (a black-and-white logo) is left as it is. The whole stand-in is always
// drawn into the photograph's place, so the image that replaces it fills
// the same place at any pixel size.
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QSize>

#include <optional>
#include <vector>

namespace ostrel::pdf {

struct JpegFrame
{
    QSize size;
    int components = 0; // 1 grey, 3 colour
};

// The size and colour components of a baseline or progressive 8-bit JPEG
// with one or three components; nothing for anything else.
std::optional<JpegFrame> jpegFrame(const QByteArray &jpeg);

// Where a JPEG's frame header stands: the offset of its marker (0xFF, then
// `marker`, one of 0xC0-0xCF but for 0xC4, 0xC8 and 0xCC), found by walking
// the segments before it. At least the precision, size and component count
// lie within the bytes. Nothing when a scan or the end comes first, or the
// bytes are not a JPEG.
struct JpegFrameSegment
{
    qsizetype pos = 0;
    int marker = 0;
};
std::optional<JpegFrameSegment> findJpegFrameSegment(const QByteArray &jpeg);

// The stand-in of photograph `index` (from 0).
QImage embeddingStandIn(qsizetype index);

// A photograph's JPEG: `length` bytes at `spoolOffset` of the spool the
// document wrote it to.
struct EmbeddedJpeg
{
    JpegFrame frame;
    qint64 spoolOffset = 0;
    qint64 length = 0;
};

// Writes `pdf` (the document as the PDF writer wrote it, on a device that
// can seek) to `out`, each stand-in image object replaced by the JPEG of
// `photos` it stands for, copied from `spool` (none when there are no
// photographs), and the cross-reference table written anew. A piece at a time, so neither document is ever held whole.
// Raises ReportStateError when the document is not laid out as expected,
// names a photograph it was not given, or the spool cannot be read, and an
// Error with the system's reason when `out` takes a write short.
void writeWithPhotos(QIODevice &pdf, const std::vector<EmbeddedJpeg> &photos, QIODevice *spool, QIODevice &out);

} // namespace ostrel::pdf
