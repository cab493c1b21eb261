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

// A progressive colour JPEG (4:2:0) of `size`: one DC scan of a mid grey,
// no AC scans. A decoder keeps every coefficient of every block of a
// progressive JPEG until its end, so it holds as much memory as for any
// photograph of that size.
inline QByteArray progressiveJpeg(QSize size)
{
    using namespace large_photo_detail;
    QByteArray out("\xFF\xD8", 2);
    // Quantisation table 0, all ones.
    out += QByteArray("\xFF\xDB", 2);
    appendBe16(out, 2 + 65);
    out += char(0);
    out += QByteArray(64, char(1));
    // Progressive frame: 8-bit, three components, Y 2x2, Cb and Cr 1x1.
    out += QByteArray("\xFF\xC2", 2);
    appendBe16(out, 8 + 3 * 3);
    out += char(8);
    appendBe16(out, size.height());
    appendBe16(out, size.width());
    out += char(3);
    for (const auto &[id, factors] : {std::pair{1, 0x22}, std::pair{2, 0x11}, std::pair{3, 0x11}}) {
        out += char(id);
        out += char(factors);
        out += char(0);
    }
    // DC table 0: one code, "0", for a difference of size 0.
    out += QByteArray("\xFF\xC4", 2);
    appendBe16(out, 2 + 1 + 16 + 1);
    out += char(0x00);
    out += char(1);
    out += QByteArray(15, char(0));
    out += char(0);
    // The DC scan of all three components, every difference 0: one bit a
    // block, six blocks a 16 x 16 pixel unit.
    out += QByteArray("\xFF\xDA", 2);
    appendBe16(out, 6 + 2 * 3);
    out += char(3);
    for (int id = 1; id <= 3; ++id) {
        out += char(id);
        out += char(0x00);
    }
    out += char(0);
    out += char(0);
    out += char(0);
    const qint64 units = qint64((size.width() + 15) / 16) * ((size.height() + 15) / 16);
    const qint64 bits = units * 6;
    out += QByteArray(qsizetype(bits / 8), char(0));
    if (bits % 8)
        out += char(0xFF >> (bits % 8)); // the rest padded with ones
    out += QByteArray("\xFF\xD9", 2);
    return out;
}

// A 16-bit RGB PNG of `size` in one colour, not interlaced.
inline QByteArray png16(QSize size, QColor colour)
{
    using namespace large_photo_detail;
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBe32(header, quint32(size.width()));
    appendBe32(header, quint32(size.height()));
    header += char(16); // bits per sample
    header += char(2); // RGB
    header += QByteArray(3, char(0)); // deflate, adaptive filters, not interlaced
    appendPngChunk(out, "IHDR", header);
    // The first row in the colour, each other one "as the row above" (a
    // filter byte and zeros), compressed as runs without ever being held.
    QByteArray first(1, char(0));
    const quint16 rgb[] = {quint16(colour.red() * 257), quint16(colour.green() * 257), quint16(colour.blue() * 257)};
    for (int x = 0; x < size.width(); ++x)
        for (const quint16 sample : rgb) {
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
