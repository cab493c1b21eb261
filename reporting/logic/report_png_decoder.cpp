#include "reporting/logic/report_png_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

namespace ostrel {

namespace {

struct PngSource
{
    const png_byte *data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

struct PngErrors
{
    std::jmp_buf failed;
};

[[noreturn]] void stopDecoding(png_structp png, png_const_charp)
{
    std::longjmp(static_cast<PngErrors *>(png_get_error_ptr(png))->failed, 1);
}

// Warnings are about ancillary chunks (a bad profile, surplus data): no
// pixel is spoiled by them.
void ignoreWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, size_t count)
{
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    if (count > source->size - source->at)
        png_error(png, "cut short");
    std::memcpy(out, source->data + source->at, count);
    source->at += count;
}

// What the decode works in, made before libpng can jump back out of it.
struct PngWork
{
    std::vector<png_byte> pixels;  // one row, or every row of an interlaced image
    std::vector<png_bytep> rows;   // into `pixels`, for an interlaced image
    std::vector<quint64> sums;     // red, green and blue of each pixel of the row being made
    std::vector<quint32> counts;   // source pixels in each of them
    std::vector<int> column;       // the target column of each source column
    QImage image;
};

// Kept free of anything with a destructor: libpng leaves its calls by a
// long jump back to the setjmp below when it fails.
bool runDecoder(const QByteArray &bytes, QSize target, PngWork *work)
{
    PngErrors errors;
    PngSource source{reinterpret_cast<const png_byte *>(bytes.constData()), size_t(bytes.size()), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, stopDecoding, ignoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(errors.failed)) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, readFromMemory);
    png_read_info(png, info);
    png_set_expand(png); // palette and low-bit grey to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const quint32 width = png_get_image_width(png, info);
    const quint32 height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (width < 1 || height < 1 || (channels != 3 && channels != 4) || rowBytes < size_t(width) * size_t(channels))
        png_error(png, "unexpected layout");
    if (!target.isValid() || quint32(target.width()) > width || quint32(target.height()) > height)
        target = QSize(int(width), int(height));
    const int tw = target.width();
    const int th = target.height();
    work->image = QImage(tw, th, QImage::Format_RGB32);
    if (work->image.isNull())
        png_error(png, "no memory");
    work->sums.assign(size_t(tw) * 3, 0);
    work->counts.assign(size_t(tw), 0);
    work->column.resize(width);
    for (quint32 x = 0; x < width; ++x)
        work->column[x] = int(quint64(x) * quint64(tw) / width);
    if (passes > 1) {
        if (rowBytes > SIZE_MAX / height)
            png_error(png, "too large");
        work->pixels.resize(rowBytes * height);
        work->rows.resize(height);
        for (quint32 y = 0; y < height; ++y)
            work->rows[y] = work->pixels.data() + rowBytes * y;
        png_read_image(png, work->rows.data());
    } else {
        work->pixels.resize(rowBytes);
    }
    int made = 0; // the target row being summed
    auto flush = [work, tw](int targetRow) {
        auto *out = reinterpret_cast<QRgb *>(work->image.scanLine(targetRow));
        for (int x = 0; x < tw; ++x) {
            const quint64 n = std::max<quint32>(work->counts[size_t(x)], 1);
            const quint64 *s = &work->sums[size_t(x) * 3];
            out[x] = qRgb(int((s[0] + n / 2) / n), int((s[1] + n / 2) / n), int((s[2] + n / 2) / n));
        }
        std::fill(work->sums.begin(), work->sums.end(), 0);
        std::fill(work->counts.begin(), work->counts.end(), 0);
    };
    for (quint32 y = 0; y < height; ++y) {
        const png_byte *row = passes > 1 ? work->rows[y] : work->pixels.data();
        if (passes == 1)
            png_read_row(png, work->pixels.data(), nullptr);
        const int targetRow = int(quint64(y) * quint64(th) / height);
        if (targetRow != made) {
            flush(made);
            made = targetRow;
        }
        for (quint32 x = 0; x < width; ++x) {
            const png_byte *p = row + size_t(x) * size_t(channels);
            quint64 *s = &work->sums[size_t(work->column[x]) * 3];
            if (channels == 4) {
                // Laid on white.
                const quint32 a = p[3];
                s[0] += (p[0] * a + 255 * (255 - a) + 127) / 255;
                s[1] += (p[1] * a + 255 * (255 - a) + 127) / 255;
                s[2] += (p[2] * a + 255 * (255 - a) + 127) / 255;
            } else {
                s[0] += p[0];
                s[1] += p[1];
                s[2] += p[2];
            }
            ++work->counts[size_t(work->column[x])];
        }
    }
    flush(made);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

bool looksLikePng(const QByteArray &bytes)
{
    return bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8));
}

ReportPngDecode decodeReportPng(const QByteArray &bytes, QSize target)
{
    ReportPngDecode result;
    if (!looksLikePng(bytes))
        return result;
    PngWork work;
    if (!runDecoder(bytes, target, &work)) {
        result.damaged = true;
        return result;
    }
    result.image = std::move(work.image);
    return result;
}

} // namespace ostrel
