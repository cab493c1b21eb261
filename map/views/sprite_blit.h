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

// Whether the blit can be used: on x86-64 processors with AVX2, while not
// switched off. Elsewhere QPainter does the same as fast or faster.
bool spriteBlitAvailable();
// Off: spriteBlitAvailable() answers false, as on a processor without AVX2
// (for tests and measurements); on by default.
void setSpriteBlitEnabled(bool on);

// Draws `part` of `source` (Format_ARGB32_Premultiplied) with its corner at
// `at`; an empty `part` draws the whole image. `rowSpans`, when given, holds
// per source row the columns [x0, x1) outside which its pixels are clear;
// they are then not looked at. Only where the processor has AVX2.
void blitSourceOver(const PixelRows &target, QPoint at, const QImage &source, QRect part = {},
                    const std::array<int, 2> *rowSpans = nullptr);

} // namespace ostrel
