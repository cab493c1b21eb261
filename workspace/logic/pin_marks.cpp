/*
 * Writes and reads the small binary mark stored for each pin. Each value is little-endian: a form
 * byte, a flags byte, latitude and longitude as doubles, a photo count, the colour text, then the
 * file count and the file texts, with every text stored as its UTF-8 byte length followed by its
 * bytes. PinMarkReader checks each whole value before it takes anything from it. It then stores
 * each colour and each file list once and sums the counts, and finish hands over the result and
 * resets the reader for the next workspace.
 */
#include "workspace/logic/pin_marks.h"

#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostrel {

namespace {

// The form's first byte: a mark in another form is not read (its pins are
// then shown once they are read).
constexpr char kMarkForm = 1;
// One bit of the flags byte; add tests it with "&", so any other bits set in that byte are
// ignored.
constexpr quint8 kIssueOpen = 1;

void putU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putDouble(QByteArray &out, double v)
{
    quint64 bits;
    // The double's bit pattern is copied unchanged and written little-endian; Cursor::real
    // reverses both steps, so the value comes back exactly.
    std::memcpy(&bits, &v, sizeof bits);
    char b[8];
    qToLittleEndian(bits, b);
    out.append(b, 8);
}

void putText(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The prefix counts UTF-8 bytes, not QString units: "é" is one unit but is stored as length 2.
    putU32(out, quint32(utf8.size()));
    out.append(utf8);
}

// Reads a stored mark; every read is checked against the end.
class Cursor
{
public:
    Cursor(const char *data, qsizetype size) : m_at(data), m_end(data + size) {}

    bool u8(quint8 &v)
    {
        if (m_end - m_at < 1)
            return false;
        v = quint8(*m_at++);
        return true;
    }
    bool u32(quint32 &v)
    {
        if (m_end - m_at < 4)
            return false;
        v = qFromLittleEndian<quint32>(m_at);
        m_at += 4;
        return true;
    }
    bool real(double &v)
    {
        if (m_end - m_at < 8)
            return false;
        const quint64 bits = qFromLittleEndian<quint64>(m_at);
        std::memcpy(&v, &bits, sizeof v);
        m_at += 8;
        return true;
    }
    // The bytes of a text, where they lie.
    bool bytes(const char *&data, qsizetype &size)
    {
        quint32 n;
        // The comparison is made in 64 bits, so a length larger than the bytes left fails. For
        // example, with 10 bytes left, n = 12 is rejected.
        if (!u32(n) || quint64(m_end - m_at) < n)
            return false;
        data = m_at;
        size = qsizetype(n);
        m_at += n;
        return true;
    }
    const char *at() const { return m_at; }
    bool atEnd() const { return m_at == m_end; }

private:
    const char *m_at;
    const char *m_end;
};

} // namespace

void MarksShown::open()
{
    {
        std::lock_guard hold(m_lock);
        // The flag is set under the lock and waiters are woken after it is released. The predicate
        // in waitOpen rechecks the flag, so an open that happens before the wait is still seen.
        m_open = true;
    }
    m_opened.notify_all();
}

bool MarksShown::waitOpen(std::chrono::milliseconds timeout)
{
    std::unique_lock hold(m_lock);
    // Gives the predicate's final value: true when opened before the timeout ran out, false
    // otherwise.
    return m_opened.wait_for(hold, timeout, [this] { return m_open; });
}

std::shared_ptr<const PinMarks> StoredListPreview::pinsOf(const WorkspaceRecord &record) const
{
    // Records and marks are paired by position, so the loop stops at the shorter of the two lists.
    for (qsizetype i = 0; i < records.size() && i < pins.size(); ++i) {
        if (records[i].sameData(record))
            return pins[i];
    }
    return nullptr;
}

QByteArray encodePinMark(const WorkspaceAsset &asset)
{
    QByteArray out;
    out.reserve(48 + asset.colorHex().size());
    out.append(kMarkForm);
    out.append(char(asset.issueOpen() ? kIssueOpen : 0));
    putDouble(out, asset.lat());
    putDouble(out, asset.lng());
    putU32(out, quint32(asset.photoReferenceCount()));
    putText(out, asset.colorHex());
    const QStringList &files = asset.fileReferences();
    putU32(out, quint32(files.size()));
    for (const QString &file : files)
        putText(out, file);
    return out;
}

PinMarkReader::PinMarkReader(qsizetype expected) : m_marks(std::make_shared<PinMarks>())
{
    m_marks->points.reserve(size_t(expected));
}

bool PinMarkReader::add(const char *data, qsizetype size)
{
    // Every field and every file text is checked, and trailing bytes are rejected, before anything
    // is stored; a false return therefore leaves the reader unchanged.
    Cursor in(data, size);
    quint8 form, flags;
    quint32 photos, fileCount;
    PinMarks::Point point;
    const char *colour;
    qsizetype colourSize;
    if (!in.u8(form) || form != quint8(kMarkForm) || !in.u8(flags) || !in.real(point.lat) || !in.real(point.lng)
        || !in.u32(photos) || !in.bytes(colour, colourSize) || !in.u32(fileCount))
        return false;
    // These raw bytes of the file list serve as its key, so an identical list seen again is
    // recognised without decoding it.
    const char *filesStart = in.at();
    for (quint32 i = 0; i < fileCount; ++i) {
        const char *text;
        qsizetype n;
        if (!in.bytes(text, n))
            return false;
    }
    if (!in.atEnd())
        return false;

    // Looked up where they lie; copied only when first seen.
    const QByteArray colourKey = QByteArray::fromRawData(colour, colourSize);
    auto c = m_colours.constFind(colourKey);
    if (c == m_colours.cend()) {
        // The colour's index is its position in PinMarks::colours: the first new colour gets 0 and
        // the next one 1. The stored key is a real copy, because `colour` only points into the
        // caller's data.
        c = m_colours.insert(QByteArray(colour, colourSize), int(m_marks->colours.size()));
        m_marks->colours.append(QString::fromUtf8(colour, colourSize));
    }
    const qsizetype filesSize = qsizetype(in.at() - filesStart);
    const QByteArray filesKey = QByteArray::fromRawData(filesStart, filesSize);
    if (fileCount > 0 && !m_fileLists.contains(filesKey)) {
        m_fileLists.insert(QByteArray(filesStart, filesSize));
        Cursor names(filesStart, filesSize);
        for (quint32 i = 0; i < fileCount; ++i) {
            const char *text = nullptr;
            qsizetype n = 0;
            // The return value is not needed here, because the first pass already checked these
            // same bytes.
            names.bytes(text, n);
            const QString name = QString::fromUtf8(text, n).trimmed();
            if (!name.isEmpty())
                m_fileNames.insert(name);
        }
    }
    point.colour = *c;
    point.issueOpen = flags & kIssueOpen;
    m_marks->issues += point.issueOpen ? 1 : 0;
    m_photos += photos;
    m_marks->points.push_back(point);
    return true;
}

std::shared_ptr<PinMarks> PinMarkReader::finish()
{
    // The total is kept in 64 bits and capped when handed over: two marks of 2^31-1 photos each
    // give INT_MAX.
    m_marks->photos = int(std::min<qint64>(m_photos, std::numeric_limits<int>::max()));
    m_marks->files = int(m_fileNames.size());
    std::shared_ptr<PinMarks> done = std::move(m_marks);
    m_marks = std::make_shared<PinMarks>();
    m_photos = 0;
    m_colours.clear();
    m_fileLists.clear();
    m_fileNames.clear();
    return done;
}

} // namespace ostrel
