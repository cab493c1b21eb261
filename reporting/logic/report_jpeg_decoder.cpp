#include "reporting/logic/report_jpeg_decoder.h"

#include <QtEndian>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t first

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace ostrel {

namespace {

struct DecoderErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf failed;
    int damage = 0;
};

[[noreturn]] void stopDecoding(j_common_ptr decoder)
{
    std::longjmp(reinterpret_cast<DecoderErrors *>(decoder->err)->failed, 1);
}

void printNothing(j_common_ptr) {}

// libjpeg goes on past corrupt or missing data with a warning; each one
// about the image data is damage. Notes on the header (an unknown JFIF
// revision or Adobe transform, a bad ICC profile) spoil no pixel.
void countDamage(j_common_ptr decoder, int level)
{
    if (level >= 0)
        return; // trace messages
    auto *errors = reinterpret_cast<DecoderErrors *>(decoder->err);
    switch (errors->manager.msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
        return;
    default:
        ++errors->damage;
    }
}

unsigned int scaleDenominator(const jpeg_decompress_struct &decoder, QSize atLeast)
{
    if (!atLeast.isValid())
        return 1;
    for (unsigned int denominator : {8u, 4u, 2u}) {
        const unsigned int width = (decoder.image_width + denominator - 1) / denominator;
        const unsigned int height = (decoder.image_height + denominator - 1) / denominator;
        if (width >= unsigned(atLeast.width()) && height >= unsigned(atLeast.height()))
            return denominator;
    }
    return 1;
}

// Adobe's CMYK as libjpeg gives it (inverted), four bytes a pixel in the
// rows of `image`, made RGB in place.
void cmykToRgb(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        auto *out = reinterpret_cast<QRgb *>(row);
        for (int x = 0; x < image.width(); ++x) {
            const uchar *in = row + 4 * x;
            const int k = in[3];
            out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
        }
    }
}

// Kept free of anything with a destructor: libjpeg leaves its calls by a
// long jump back to the setjmp below when it fails.
bool runDecoder(const QByteArray &bytes, QSize atLeast, QImage *image, int *damage, bool *cmyk)
{
    jpeg_decompress_struct decoder{}; // destroying it is safe before it is made
    DecoderErrors errors;
    decoder.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = stopDecoding;
    errors.manager.output_message = printNothing;
    errors.manager.emit_message = countDamage;
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&decoder);
        *damage = errors.damage;
        return false;
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&decoder, TRUE);
    decoder.scale_num = 1;
    decoder.scale_denom = scaleDenominator(decoder, atLeast);
    *cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const J_COLOR_SPACE rgb32 = JCS_EXT_BGRX;
#else
    const J_COLOR_SPACE rgb32 = JCS_EXT_XRGB;
#endif
    decoder.out_color_space = *cmyk ? JCS_CMYK : rgb32;
    jpeg_start_decompress(&decoder);
    *image = QImage(int(decoder.output_width), int(decoder.output_height), QImage::Format_RGB32);
    if (image->isNull() || decoder.output_components != 4) {
        jpeg_destroy_decompress(&decoder);
        *damage = errors.damage;
        return false;
    }
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = image->scanLine(int(decoder.output_scanline));
        if (jpeg_read_scanlines(&decoder, &row, 1) != 1)
            break;
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    *damage = errors.damage;
    return true;
}

} // namespace

bool looksLikeJpeg(const QByteArray &bytes)
{
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF;
}

ReportJpegDecode decodeReportJpeg(const QByteArray &bytes, QSize atLeast)
{
    ReportJpegDecode result;
    if (!looksLikeJpeg(bytes))
        return result;
    QImage image;
    int damage = 0;
    bool cmyk = false;
    const bool decoded = runDecoder(bytes, atLeast, &image, &damage, &cmyk);
    result.damaged = damage > 0;
    if (!decoded || result.damaged)
        return result; // a damaged picture is not the photograph
    if (cmyk)
        cmykToRgb(image);
    result.image = std::move(image);
    return result;
}

} // namespace ostrel
