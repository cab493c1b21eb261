#pragma once
// Source-over of a premultiplied ARGB32 image (or a part of it) onto a
// premultiplied ARGB32 target at a whole-pixel position, clipped to the
// target: the pixels QPainter gives for the same drawing at full opacity,
// without its cost per call, which dominates for thousands of small sprites.
#include <QImage>
#include <QPoint>
#include <QRect>

#include <array>

namespace ostrel {

// Rows of premultiplied ARGB32 pixels to draw into.
struct PixelRows
{
    uchar *bits = nullptr;
    qsizetype stride = 0; // bytes from one row to the next
    int width = 0;
    int height = 0;
};

// Draws `part` of `source` (Format_ARGB32_Premultiplied) with its corner at
// `at`; an empty `part` draws the whole image. `rowSpans`, when given, holds
// per source row the columns [x0, x1) outside which its pixels are clear;
// they are then not looked at.
void blitSourceOver(const PixelRows &target, QPoint at, const QImage &source, QRect part = {},
                    const std::array<int, 2> *rowSpans = nullptr);

// Off: the blit keeps to the vectors every x86-64 processor has, as on one
// without AVX2 (for tests); on by default.
void setSpriteBlitWideVectors(bool on);

} // namespace ostrel
