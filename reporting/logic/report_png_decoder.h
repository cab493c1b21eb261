#pragma once
// PNG photographs decoded with libpng itself, a row at a time and shrunk
// while they are read, so a large one never lies whole in memory (but for
// an interlaced one, whose rows come in passes); told damaged by the
// decoder's own errors for that image.
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace ostrel {

struct ReportPngDecode
{
    QImage image;         // Format_RGB32, transparency laid on white, as stored (not turned upright); null when not decoded
    bool damaged = false; // the decoder stopped on broken or missing image data
};

// Whether `bytes` begin as a PNG does.
bool looksLikePng(const QByteArray &bytes);

// Decodes the PNG `bytes` at `target` (averaging the pixels each of its
// pixels covers; the whole size when `target` is not valid or larger).
ReportPngDecode decodeReportPng(const QByteArray &bytes, QSize target);

} // namespace ostrel
