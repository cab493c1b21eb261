#pragma once
// JPEG photographs decoded with libjpeg itself: scaled while decoding, and
// told damaged by the decoder's own warnings for that one image (corrupt
// scan data, a premature end), never by anything it logs, which a user's
// logging rules can silence.
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace ostrel {

struct ReportJpegDecode
{
    QImage image;         // Format_RGB32, as stored (not turned upright); null when it could not be decoded
    bool damaged = false; // the decoder warned of lost or broken image data
};

// Whether `bytes` begin as a JPEG does.
bool looksLikeJpeg(const QByteArray &bytes);

// Decodes the JPEG `bytes` at the smallest of 1/8, 1/4, 1/2 or the whole of
// its size that is at least `atLeast` on both sides (the whole size when
// `atLeast` is not valid). CMYK photographs come out as RGB.
ReportJpegDecode decodeReportJpeg(const QByteArray &bytes, QSize atLeast);

} // namespace ostrel
