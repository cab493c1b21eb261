#pragma once
// Photographs of 24 and 48 megapixels written in a moment: their headers
// and the memory their decoding needs are those of real ones, their
// pictures a single colour, so a test needs no large files and no seconds
// of encoding.
#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <span>

namespace ostrel::test {

namespace large_photo_detail {

inline void appendBe16(QByteArray &out, int value)
{
    out += char((value >> 8) & 0xFF);
    out += char(value & 0xFF);
}

inline void appendBe32(QByteArray &out, quint32 value)
{
    out += char(value >> 24);
    out += char((value >> 16) & 0xFF);
    out += char((value >> 8) & 0xFF);
    out += char(value & 0xFF);
}

inline quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void appendPngChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    appendBe32(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out += typed;
    appendBe32(out, crc32(typed));
}

// A deflate stream with the fixed codes, written bit by bit.
class FixedDeflate
{
public:
    FixedDeflate()
    {
        put(1, 1); // the last block
        put(1, 2); // fixed codes
    }
    void literal(int value) { value < 144 ? code(0x30 + value, 8) : code(0x190 + value - 144, 9); }
    // `length` (3 to 258) bytes again from `distance` 1 back.
    void repeatLast(int length)
    {
        static constexpr int base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        int i = 28;
        while (base[i] > length)
            --i;
        symbol(257 + i);
        put(quint32(length - base[i]), extra[i]);
        code(0, 5); // distance 1
    }
    QByteArray finish()
    {
        symbol(256);
        if (m_count > 0)
            m_out += char(m_bits & 0xFF);
        m_bits = 0;
        m_count = 0;
        return m_out;
    }

private:
    void symbol(int value) { value < 280 ? code(value - 256, 7) : code(0xC0 + value - 280, 8); }
    void code(quint32 value, int length) // Huffman codes go most significant bit first
    {
        quint32 reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((value >> i) & 1) << (length - 1 - i);
        put(reversed, length);
    }
    void put(quint32 value, int length)
    {
        m_bits |= quint64(value) << m_count;
        m_count += length;
        while (m_count >= 8) {
            m_out += char(m_bits & 0xFF);
            m_bits >>= 8;
            m_count -= 8;
        }
    }

    QByteArray m_out;
    quint64 m_bits = 0;
    int m_count = 0;
};

} // namespace large_photo_detail

// A progressive JPEG of `size`: colour (4:2:0), or with `cmyk` four
// full-size components as a CMYK photograph has; one DC scan of a mid
// grey, no AC scans. A decoder keeps every coefficient of every block of a
// progressive JPEG until its end, so it holds as much memory as for any
// photograph of that size.
inline QByteArray progressiveJpeg(QSize size, bool cmyk = false)
{
    using namespace large_photo_detail;
    QByteArray out("\xFF\xD8", 2);
    const int components = cmyk ? 4 : 3;
    if (cmyk) {
        // Adobe's marker: CMYK stored as it is.
        out += QByteArray("\xFF\xEE", 2);
        appendBe16(out, 2 + 12);
        out += QByteArray("Adobe", 5);
        appendBe16(out, 100);
        appendBe16(out, 0);
        appendBe16(out, 0);
        out += char(0);
    }
    // Quantisation table 0, all ones.
    out += QByteArray("\xFF\xDB", 2);
    appendBe16(out, 2 + 65);
    out += char(0);
    out += QByteArray(64, char(1));
    // Progressive frame: 8-bit; Y 2x2, Cb and Cr 1x1, or four 1x1.
    out += QByteArray("\xFF\xC2", 2);
    appendBe16(out, 8 + 3 * components);
    out += char(8);
    appendBe16(out, size.height());
    appendBe16(out, size.width());
    out += char(components);
    for (int id = 1; id <= components; ++id) {
        out += char(id);
        out += char(!cmyk && id == 1 ? 0x22 : 0x11);
        out += char(0);
    }
    // DC table 0: one code, "0", for a difference of size 0.
    out += QByteArray("\xFF\xC4", 2);
    appendBe16(out, 2 + 1 + 16 + 1);
    out += char(0x00);
    out += char(1);
    out += QByteArray(15, char(0));
    out += char(0);
    // The DC scan of all components, every difference 0: one bit a block,
    // six blocks a 16 x 16 unit (colour) or four an 8 x 8 one (CMYK).
    out += QByteArray("\xFF\xDA", 2);
    appendBe16(out, 6 + 2 * components);
    out += char(components);
    for (int id = 1; id <= components; ++id) {
        out += char(id);
        out += char(0x00);
    }
    out += char(0);
    out += char(0);
    out += char(0);
    const int unit = cmyk ? 8 : 16;
    const qint64 units = qint64((size.width() + unit - 1) / unit) * ((size.height() + unit - 1) / unit);
    const qint64 bits = units * (cmyk ? 4 : 6);
    out += QByteArray(qsizetype(bits / 8), char(0));
    if (bits % 8)
        out += char(0xFF >> (bits % 8)); // the rest padded with ones
    out += QByteArray("\xFF\xD9", 2);
    return out;
}

// A 16-bit RGB PNG of `size` in one colour (with an alpha channel, the
// colour's own alpha, when `alpha`), not interlaced.
inline QByteArray png16(QSize size, QColor colour, bool alpha = false)
{
    using namespace large_photo_detail;
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBe32(header, quint32(size.width()));
    appendBe32(header, quint32(size.height()));
    header += char(16); // bits per sample
    header += char(alpha ? 6 : 2); // RGB, or RGB and alpha
    header += QByteArray(3, char(0)); // deflate, adaptive filters, not interlaced
    appendPngChunk(out, "IHDR", header);
    // The first row in the colour, each other one "as the row above" (a
    // filter byte and zeros), compressed as runs without ever being held.
    QByteArray first(1, char(0));
    const quint16 rgba[] = {quint16(colour.red() * 257), quint16(colour.green() * 257), quint16(colour.blue() * 257),
                            quint16(colour.alpha() * 257)};
    const auto samples = std::span<const quint16>(rgba, alpha ? 4 : 3);
    for (int x = 0; x < size.width(); ++x)
        for (const quint16 sample : samples) {
            first += char(sample >> 8);
            first += char(sample & 0xFF);
        }
    constexpr quint64 kAdler = 65521;
    quint64 s1 = 1;
    quint64 s2 = 0;
    FixedDeflate deflate;
    for (const char b : first) {
        deflate.literal(quint8(b));
        s1 = (s1 + quint8(b)) % kAdler;
        s2 = (s2 + s1) % kAdler;
    }
    const qint64 zeros = first.size() - 1;
    for (int y = 1; y < size.height(); ++y) {
        deflate.literal(2); // filter "up"
        deflate.literal(0);
        for (qint64 left = zeros - 1; left > 0;) {
            // Never leave fewer than three, the shortest run.
            qint64 run = std::min<qint64>(left, 258);
            if (left - run > 0 && left - run < 3)
                run -= 3;
            if (run < 3) {
                for (; left > 0; --left)
                    deflate.literal(0);
                break;
            }
            deflate.repeatLast(int(run));
            left -= run;
        }
        s1 = (s1 + 2) % kAdler;
        s2 = (s2 + s1) % kAdler;
        s2 = (s2 + quint64(zeros) % kAdler * s1) % kAdler;
    }
    QByteArray compressed("\x78\x01", 2);
    compressed += deflate.finish();
    appendBe32(compressed, quint32((s2 << 16) | s1));
    appendPngChunk(out, "IDAT", compressed);
    appendPngChunk(out, "IEND", {});
    return out;
}

} // namespace ostrel::test
