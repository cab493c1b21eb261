#include "map/views/sprite_blit.h"

#include <algorithm>
#include <atomic>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define OSTREL_BLIT_AVX2 1
#endif

namespace ostrel {

namespace {

#if defined(OSTREL_BLIT_AVX2)
// x * a / 255 per channel, rounded as QPainter's raster engine does it.
inline quint32 byteMul(quint32 x, quint32 a)
{
    quint32 t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

// Every pixel: d = s + d * (255 - alpha of s) / 255. Where s is opaque that
// is s, where it is clear (all zero, as premultiplied pixels are) d stays;
// groups of such pixels are spared the arithmetic.
inline void blendOne(quint32 *dst, quint32 s)
{
    const quint32 alpha = s >> 24;
    if (alpha == 255)
        *dst = s;
    else if (alpha)
        *dst = s + byteMul(*dst, 255 - alpha);
}

// The rows of one drawing: `count` source pixels from column `x` of every
// row (narrowed to the row's span where spans are given) onto the target.
struct RowsJob
{
    uchar *to;         // where source column x of the first row lands
    qsizetype toStride;
    const uchar *from; // the first source row
    qsizetype fromStride;
    int rows;
    int x;
    int count;
    const std::array<int, 2> *spans; // from the first row, or null
};

// Eight pixels at a time.
__attribute__((target("avx2"), always_inline)) inline void blendEight(quint32 *dst, const quint32 *src)
{
    const __m256i alphaMask = _mm256_set1_epi32(int(0xff000000));
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
    const __m256i alpha = _mm256_and_si256(s, alphaMask);
    if (_mm256_testz_si256(alpha, alpha))
        return;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, alphaMask)) == -1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), s);
        return;
    }
    const __m256i colorMask = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dst));
    __m256i inverse = _mm256_srli_epi32(_mm256_xor_si256(s, _mm256_set1_epi32(-1)), 24);
    inverse = _mm256_or_si256(inverse, _mm256_slli_epi32(inverse, 16));
    __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(d, 8), inverse);
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(d, colorMask), inverse);
    rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half), 8);
    ag = _mm256_andnot_si256(colorMask, _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_add_epi8(s, _mm256_or_si256(rb, ag)));
}

__attribute__((target("avx2"))) void blendRowsAvx2(const RowsJob &job)
{
    if (!job.spans && job.count % 8 == 0) {
        // Whole vectors to every row (a marker sprite is made so): no
        // span to look up, no odd pixels at the end.
        uchar *to = job.to;
        const uchar *from = job.from + qsizetype(job.x) * 4;
        for (int r = 0; r < job.rows; ++r) {
            for (int x = 0; x < job.count; x += 8)
                blendEight(reinterpret_cast<quint32 *>(to) + x, reinterpret_cast<const quint32 *>(from) + x);
            to += job.toStride;
            from += job.fromStride;
        }
        return;
    }
    // (The row loop is written out: a lambda here would not be built for
    // this processor.)
    uchar *to = job.to;
    const uchar *from = job.from;
    for (int r = 0; r < job.rows; ++r, to += job.toStride, from += job.fromStride) {
        int x0 = job.x, x1 = job.x + job.count;
        if (job.spans) {
            x0 = std::max(x0, job.spans[r][0]);
            x1 = std::min(x1, job.spans[r][1]);
        }
        auto *dst = reinterpret_cast<quint32 *>(to) + (x0 - job.x);
        const auto *src = reinterpret_cast<const quint32 *>(from) + x0;
        const int count = x1 - x0;
        int x = 0;
        for (; x + 8 <= count; x += 8)
            blendEight(dst + x, src + x);
        for (; x < count; ++x)
            blendOne(dst + x, src[x]);
    }
}
#endif

std::atomic<bool> enabled{true};

bool processorHasWideVectors()
{
#if defined(OSTREL_BLIT_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

} // namespace

bool spriteBlitAvailable()
{
    return processorHasWideVectors() && enabled.load(std::memory_order_relaxed);
}

void setSpriteBlitEnabled(bool on)
{
    enabled.store(on, std::memory_order_relaxed);
}

void blitSourceOver(const PixelRows &target, QPoint at, const QImage &source, QRect part,
                    const std::array<int, 2> *rowSpans)
{
    Q_ASSERT(source.format() == QImage::Format_ARGB32_Premultiplied);
    Q_ASSERT(processorHasWideVectors());
#if defined(OSTREL_BLIT_AVX2)
    const int sourceWidth = source.width(), sourceHeight = source.height();
    int px = 0, py = 0, pw = sourceWidth, ph = sourceHeight;
    if (!part.isEmpty()) {
        px = std::max(part.x(), 0);
        py = std::max(part.y(), 0);
        pw = std::min(part.x() + part.width(), sourceWidth) - px;
        ph = std::min(part.y() + part.height(), sourceHeight) - py;
        at += QPoint(px - part.x(), py - part.y());
    }
    // Where the part lands, clipped to the target; then the source pixels
    // that land there.
    const int left = std::max(at.x(), 0), top = std::max(at.y(), 0);
    const int right = std::min(at.x() + pw, target.width), bottom = std::min(at.y() + ph, target.height);
    if (right <= left || bottom <= top)
        return;
    const int sx = px + left - at.x();
    const int sy = py + top - at.y();
    RowsJob job;
    job.fromStride = source.bytesPerLine();
    job.from = source.constBits() + qsizetype(sy) * job.fromStride;
    job.toStride = target.stride;
    job.to = target.bits + qsizetype(top) * target.stride + qsizetype(left) * 4;
    job.rows = bottom - top;
    job.x = sx;
    job.count = right - left;
    job.spans = rowSpans ? rowSpans + sy : nullptr;
    // Whole rows of whole vectors go faster without spans: the clear pixels
    // change nothing.
    if (job.spans && job.x == 0 && job.count == sourceWidth && sourceWidth % 8 == 0)
        job.spans = nullptr;
    blendRowsAvx2(job);
#else
    Q_UNUSED(target);
    Q_UNUSED(at);
    Q_UNUSED(source);
    Q_UNUSED(part);
    Q_UNUSED(rowSpans);
#endif
}

} // namespace ostrel
