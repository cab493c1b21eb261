#include "reporting/logic/report_pdf_embedding.h"

#include "reporting/logic/report_errors.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ostrel::pdf {

namespace {

// A stand-in is one row of 128 one-bit pixels: this mark, then the index
// of its photograph, both as 64 bits, most significant first. The mark is
// what tells the stand-ins this document made from any other one-bit image
// (a black-and-white logo), whatever its size.
constexpr quint64 kStandInMark = 0x6F7374726C5F7069ULL;
constexpr int kStandInBits = 128;
constexpr int kStandInBytes = kStandInBits / 8;

QByteArray standInBits(quint64 index)
{
    QByteArray bits(kStandInBytes, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i) {
        bits[i] = char((kStandInMark >> (56 - 8 * i)) & 0xFF);
        bits[8 + i] = char((index >> (56 - 8 * i)) & 0xFF);
    }
    return bits;
}

[[noreturn]] void notWritten()
{
    throw ReportStateError(QStringLiteral("The PDF document could not be written."));
}

bool isPdfSpace(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// A decimal number at `pos` after blanks; -1 when there is none.
qint64 numberAt(QByteArrayView text, qsizetype &pos)
{
    while (pos < text.size() && isPdfSpace(text[pos]))
        ++pos;
    const qsizetype start = pos;
    qint64 value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 15)
        value = value * 10 + (text[pos++] - '0');
    return pos == start ? -1 : value;
}

// The number after `key` ("/Width") in a dictionary; -1 when it has none.
qint64 dictionaryNumber(QByteArrayView dictionary, QByteArrayView key)
{
    for (qsizetype at = dictionary.indexOf(key); at >= 0; at = dictionary.indexOf(key, at + 1)) {
        qsizetype pos = at + key.size();
        if (pos < dictionary.size() && isPdfSpace(dictionary[pos]))
            return numberAt(dictionary, pos);
    }
    return -1;
}

// The pixel bytes of a one-bit image object's stream, inflated; nothing
// when they are not kStandInBytes long.
std::optional<QByteArray> oneRowOfBits(QByteArrayView object, QByteArrayView head)
{
    qsizetype start = head.size() + 6; // past "stream"
    if (start < object.size() && object[start] == '\r')
        ++start;
    if (start < object.size() && object[start] == '\n')
        ++start;
    const qsizetype end = object.lastIndexOf("endstream");
    if (end < start)
        return std::nullopt;
    QByteArrayView data = object.sliced(start, end - start);
    // The writer puts one line feed before "endstream"; the data itself may
    // end in any byte.
    if (data.endsWith('\n'))
        data.chop(1);
    if (!head.contains("/FlateDecode"))
        return data.size() == kStandInBytes ? std::optional<QByteArray>(data.toByteArray()) : std::nullopt;
    if (data.size() > 256) // a stand-in's row compresses to a few dozen bytes
        return std::nullopt;
    // qUncompress takes the length expected before the zlib stream.
    QByteArray framed("\0\0\0", 3);
    framed += char(kStandInBytes);
    framed += data;
    QByteArray bits = qUncompress(framed);
    if (bits.size() != kStandInBytes)
        return std::nullopt;
    return bits;
}

// The photograph an object of the document stands for, when it is one of
// the stand-ins: a one-bit image of one row whose pixels carry the mark.
std::optional<qsizetype> standInOf(QByteArrayView object, qint64 number)
{
    QByteArrayView head = object.first(std::min<qsizetype>(object.size(), 1024));
    const qsizetype stream = head.indexOf("stream");
    if (stream < 0)
        return std::nullopt;
    head = head.first(stream);
    if (!head.contains("/Subtype /Image") || !(head.contains("/BitsPerComponent 1") || head.contains("/ImageMask true")))
        return std::nullopt;
    if (dictionaryNumber(head, "/Width") != kStandInBits || dictionaryNumber(head, "/Height") != 1)
        return std::nullopt;
    std::optional<QByteArray> bits = oneRowOfBits(object, head);
    if (!bits)
        return std::nullopt;
    // The writer may store the row inverted (as a mask).
    const auto value = [&bits](int from, bool inverted) {
        quint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | quint8(uchar(bits->at(from + i)) ^ (inverted ? 0xFF : 0));
        return v;
    };
    bool inverted = false;
    if (value(0, false) != kStandInMark) {
        if (value(0, true) != kStandInMark)
            return std::nullopt;
        inverted = true;
    }
    if (!head.startsWith(QByteArray::number(number) + " 0 obj"))
        notWritten();
    const quint64 index = value(8, inverted);
    if (index > quint64(std::numeric_limits<qsizetype>::max()))
        notWritten();
    return qsizetype(index);
}

// How much of a device is read or written at once.
constexpr qint64 kPiece = 1 << 20;

// `length` bytes at `at` of `from`.
QByteArray readAt(QIODevice &from, qint64 at, qint64 length)
{
    if (at < 0 || length < 0 || !from.seek(at))
        notWritten();
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        const qint64 read = from.read(bytes.data() + got, length - got);
        if (read <= 0)
            notWritten();
        got += read;
    }
    return bytes;
}

// The document being written, and how far it has come (the offsets of its
// new cross-reference table). Small pieces are gathered before they are
// written; large ones go through a piece at a time.
class Output
{
public:
    explicit Output(QIODevice &device) : m_device(device) { m_pending.reserve(qsizetype(kPiece)); }

    qint64 written() const { return m_written; }

    void put(QByteArrayView bytes)
    {
        if (m_pending.size() + bytes.size() > kPiece)
            flush();
        if (bytes.size() >= kPiece)
            write(bytes);
        else
            m_pending.append(bytes);
        m_written += bytes.size();
    }

    // `length` bytes at `at` of `from`.
    void copy(QIODevice &from, qint64 at, qint64 length)
    {
        if (at < 0 || length < 0 || !from.seek(at))
            notWritten();
        flush();
        if (m_piece.isEmpty())
            m_piece.resize(qsizetype(kPiece));
        while (length > 0) {
            const qint64 read = from.read(m_piece.data(), std::min(length, kPiece));
            if (read <= 0)
                notWritten();
            write(QByteArrayView(m_piece.constData(), qsizetype(read)));
            m_written += read;
            length -= read;
        }
    }

    void flush()
    {
        write(m_pending);
        m_pending.clear();
    }

private:
    void write(QByteArrayView bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const qint64 n = m_device.write(bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                throw Error(QStringLiteral("The report could not be written: ") + m_device.errorString());
            done += n;
        }
    }

    QIODevice &m_device;
    qint64 m_written = 0;
    QByteArray m_pending;
    QByteArray m_piece;
};

// A stand-in's object is a dictionary and a few dozen bytes of data; one
// longer than this is never one.
constexpr qint64 kLongestStandIn = 4096;

} // namespace

std::optional<JpegFrameSegment> findJpegFrameSegment(const QByteArray &jpeg)
{
    const auto *b = reinterpret_cast<const uchar *>(jpeg.constData());
    const qsizetype n = jpeg.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return std::nullopt;
    qsizetype pos = 2;
    while (pos + 4 <= n) {
        if (b[pos] != 0xFF)
            return std::nullopt;
        const uchar marker = b[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            pos += 2;
            continue;
        }
        const int length = (b[pos + 2] << 8) | b[pos + 3];
        if (length < 2)
            return std::nullopt;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 8 || pos + 10 > n)
                return std::nullopt;
            return JpegFrameSegment{pos, marker};
        }
        if (marker == 0xDA || marker == 0xD9) // a scan or the end before any frame
            return std::nullopt;
        pos += 2 + length;
    }
    return std::nullopt;
}

std::optional<JpegFrame> jpegFrame(const QByteArray &jpeg)
{
    const std::optional<JpegFrameSegment> segment = findJpegFrameSegment(jpeg);
    // Baseline, extended or progressive Huffman coding only: lossless and
    // arithmetic coding are refused.
    if (!segment || segment->marker > 0xC2)
        return std::nullopt;
    const auto *b = reinterpret_cast<const uchar *>(jpeg.constData());
    const qsizetype pos = segment->pos;
    const int precision = b[pos + 4];
    const int height = (b[pos + 5] << 8) | b[pos + 6];
    const int width = (b[pos + 7] << 8) | b[pos + 8];
    const int components = b[pos + 9];
    if (precision != 8 || width < 1 || height < 1 || (components != 1 && components != 3))
        return std::nullopt;
    return JpegFrame{QSize(width, height), components};
}

QImage embeddingStandIn(qsizetype index)
{
    QImage image(kStandInBits, 1, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    const QByteArray bits = standInBits(quint64(index));
    std::memcpy(image.scanLine(0), bits.constData(), size_t(kStandInBytes));
    return image;
}

void writeWithPhotos(QIODevice &pdf, const std::vector<EmbeddedJpeg> &photos, QIODevice *spool, QIODevice &out)
{
    // The writer ends with "startxref", the table's offset and "%%EOF".
    const qint64 size = pdf.size();
    const qint64 tailAt = std::max<qint64>(0, size - 1024);
    const QByteArray tail = readAt(pdf, tailAt, size - tailAt);
    const qsizetype startxrefInTail = tail.lastIndexOf("startxref");
    if (startxrefInTail < 0)
        notWritten();
    const qint64 startxref = tailAt + startxrefInTail;
    qsizetype pos = startxrefInTail + 9;
    const qint64 xref = numberAt(tail, pos);
    if (xref <= 0 || xref >= startxref)
        notWritten();

    // The cross-reference table: one section from object 0, an entry of 20
    // bytes per object, then the trailer. Only the table is held, never the
    // objects.
    const QByteArray table = readAt(pdf, xref, startxref - xref);
    const QByteArrayView text(table);
    if (!text.startsWith("xref"))
        notWritten();
    pos = 4;
    const qint64 first = numberAt(text, pos);
    const qint64 count = numberAt(text, pos);
    if (first != 0 || count < 1)
        notWritten();
    while (pos < text.size() && isPdfSpace(text[pos]))
        ++pos;
    const qsizetype entries = pos;
    if (count > (text.size() - entries) / 20)
        notWritten();
    const qsizetype trailer = entries + qsizetype(count) * 20;
    if (!text.sliced(trailer).startsWith("trailer"))
        notWritten();

    struct Object
    {
        qint64 number;
        qint64 offset;
    };
    std::vector<Object> objects;
    for (qint64 i = 0; i < count; ++i) {
        const QByteArrayView e = text.sliced(entries + i * 20, 20);
        if (e[10] != ' ' || e[16] != ' ' || (e[17] != 'n' && e[17] != 'f'))
            notWritten();
        if (e[17] == 'f')
            continue;
        qsizetype at = 0;
        const qint64 offset = numberAt(e.first(10), at);
        if (offset < 0 || offset >= xref)
            notWritten();
        if (offset > 0) // the writer leaves a number it took but never wrote at 0
            objects.push_back({i, offset});
    }
    std::sort(objects.begin(), objects.end(), [](const Object &a, const Object &b) { return a.offset < b.offset; });

    Output written(out);
    written.copy(pdf, 0, objects.empty() ? xref : objects.front().offset);
    std::vector<qint64> offsets(size_t(count), -1);
    for (size_t k = 0; k < objects.size(); ++k) {
        if (k > 0 && objects[k].offset == objects[k - 1].offset)
            notWritten();
        const qint64 end = k + 1 < objects.size() ? objects[k + 1].offset : xref;
        const qint64 length = end - objects[k].offset;
        offsets[size_t(objects[k].number)] = written.written();
        std::optional<qsizetype> photo;
        if (length <= kLongestStandIn) {
            const QByteArray object = readAt(pdf, objects[k].offset, length);
            photo = standInOf(object, objects[k].number);
            if (!photo) {
                written.put(object);
                continue;
            }
        } else {
            written.copy(pdf, objects[k].offset, length);
            continue;
        }
        if (!spool || *photo >= qsizetype(photos.size()) || photos[size_t(*photo)].length <= 0)
            notWritten();
        const EmbeddedJpeg &jpeg = photos[size_t(*photo)];
        written.put(QByteArray::number(objects[k].number) + " 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Width " +
                    QByteArray::number(jpeg.frame.size.width()) + "\n/Height " +
                    QByteArray::number(jpeg.frame.size.height()) + "\n/BitsPerComponent 8\n/ColorSpace " +
                    (jpeg.frame.components == 1 ? "/DeviceGray" : "/DeviceRGB") + "\n/Length " +
                    QByteArray::number(jpeg.length) + "\n/Filter /DCTDecode\n>>\nstream\n");
        written.copy(*spool, jpeg.spoolOffset, jpeg.length);
        written.put("\nendstream\nendobj\n");
    }

    const qint64 newXref = written.written();
    QByteArray lines = "xref\n0 " + QByteArray::number(count) + "\n";
    lines.reserve(lines.size() + qsizetype(count) * 20);
    for (qint64 i = 0; i < count; ++i) {
        const QByteArrayView e = text.sliced(entries + i * 20, 20);
        if (offsets[size_t(i)] < 0) {
            lines.append(e); // a free or unwritten entry as it was
            continue;
        }
        char line[32];
        std::snprintf(line, sizeof line, "%010lld ", static_cast<long long>(offsets[size_t(i)]));
        lines.append(line, 11);
        lines.append(e.sliced(11)); // generation, kind and line end as they were
    }
    lines.append(text.sliced(trailer));
    lines += "startxref\n" + QByteArray::number(newXref) + "\n%%EOF\n";
    written.put(lines);
    written.flush();
}

} // namespace ostrel::pdf
