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

qint64 lengthOf(const EmbeddedJpeg &photo) { return photo.bytes.isEmpty() ? photo.length : photo.bytes.size(); }

void appendImage(QByteArray &out, qint64 number, const EmbeddedJpeg &photo, QIODevice *spool)
{
    const qint64 length = lengthOf(photo);
    out += QByteArray::number(number) + " 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Width " +
           QByteArray::number(photo.frame.size.width()) + "\n/Height " + QByteArray::number(photo.frame.size.height()) +
           "\n/BitsPerComponent 8\n/ColorSpace " + (photo.frame.components == 1 ? "/DeviceGray" : "/DeviceRGB") +
           "\n/Length " + QByteArray::number(length) + "\n/Filter /DCTDecode\n>>\nstream\n";
    if (!photo.bytes.isEmpty()) {
        out += photo.bytes;
    } else {
        // Read straight into the document's own buffer.
        if (!spool || photo.spoolOffset < 0 || !spool->seek(photo.spoolOffset))
            notWritten();
        const qsizetype at = out.size();
        out.resize(at + qsizetype(length));
        qint64 got = 0;
        while (got < length) {
            const qint64 read = spool->read(out.data() + at + got, length - got);
            if (read <= 0)
                notWritten();
            got += read;
        }
    }
    out += "\nendstream\nendobj\n";
}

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

QByteArray replaceStandIns(const QByteArray &pdf, std::vector<EmbeddedJpeg> &photos, QIODevice *spool)
{
    const QByteArrayView text(pdf);
    // The cross-reference table the writer ends with: one section from
    // object 0, an entry of 20 bytes per object, then the trailer.
    const qsizetype startxref = text.lastIndexOf("startxref");
    if (startxref < 0)
        notWritten();
    qsizetype pos = startxref + 9;
    const qint64 xref = numberAt(text, pos);
    if (xref <= 0 || xref >= startxref || !text.sliced(xref).startsWith("xref"))
        notWritten();
    pos = xref + 4;
    const qint64 first = numberAt(text, pos);
    const qint64 count = numberAt(text, pos);
    if (first != 0 || count < 1)
        notWritten();
    while (pos < text.size() && isPdfSpace(text[pos]))
        ++pos;
    const qsizetype entries = pos;
    const qsizetype trailer = entries + count * 20;
    if (trailer > startxref || !text.sliced(trailer).startsWith("trailer"))
        notWritten();

    struct Object
    {
        qint64 number;
        qint64 offset;
        std::optional<qsizetype> photo;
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
            objects.push_back({i, offset, std::nullopt});
    }
    std::sort(objects.begin(), objects.end(), [](const Object &a, const Object &b) { return a.offset < b.offset; });

    // Which objects are stand-ins, and how often each photograph is named,
    // so each JPEG is let go after it was copied for the last time.
    auto extent = [&](size_t k) {
        const qint64 end = k + 1 < objects.size() ? objects[k + 1].offset : xref;
        return text.sliced(objects[k].offset, end - objects[k].offset);
    };
    std::vector<int> named(photos.size(), 0);
    qsizetype room = pdf.size();
    for (size_t k = 0; k < objects.size(); ++k) {
        if (k > 0 && objects[k].offset == objects[k - 1].offset)
            notWritten();
        objects[k].photo = standInOf(extent(k), objects[k].number);
        if (!objects[k].photo)
            continue;
        const qsizetype photo = *objects[k].photo;
        if (photo >= qsizetype(photos.size()) || lengthOf(photos[size_t(photo)]) <= 0)
            notWritten();
        ++named[size_t(photo)];
        room += lengthOf(photos[size_t(photo)]) + 256;
    }

    QByteArray out;
    out.reserve(room);
    out.append(pdf.constData(), objects.empty() ? xref : objects.front().offset);
    std::vector<qint64> offsets(size_t(count), -1);
    for (size_t k = 0; k < objects.size(); ++k) {
        offsets[size_t(objects[k].number)] = out.size();
        if (!objects[k].photo) {
            out.append(extent(k));
            continue;
        }
        EmbeddedJpeg &photo = photos[size_t(*objects[k].photo)];
        appendImage(out, objects[k].number, photo, spool);
        if (--named[size_t(*objects[k].photo)] == 0)
            photo.bytes = QByteArray();
    }
    const qint64 newXref = out.size();
    out += "xref\n0 " + QByteArray::number(count) + "\n";
    for (qint64 i = 0; i < count; ++i) {
        const QByteArrayView e = text.sliced(entries + i * 20, 20);
        if (offsets[size_t(i)] < 0) {
            out.append(e); // a free or unwritten entry as it was
            continue;
        }
        char line[32];
        std::snprintf(line, sizeof line, "%010lld ", static_cast<long long>(offsets[size_t(i)]));
        out.append(line, 11);
        out.append(e.sliced(11)); // generation, kind and line end as they were
    }
    out.append(text.sliced(trailer, startxref - trailer));
    out += "startxref\n" + QByteArray::number(newXref) + "\n%%EOF\n";
    return out;
}

} // namespace ostrel::pdf
