#pragma once
// Small archives and files made inside the tests.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral("\", \"")).prepend(QLatin1Char('"')).append(QLatin1Char('"')).toStdString() << ']';
}

namespace ostrel::test {

struct ZipEntry
{
    QByteArray rawName;     // stored bytes of the name
    QByteArray data;
    quint16 flags = 0;      // 0x0800: the name is UTF-8
    QByteArray extra;       // central and local extra field
    qint64 declaredSize = -1; // uncompressed size written to the directory; -1: the real one
    quint16 method = 0;       // the compression method said (the data is written as given)
};

// A ZIP written byte by byte with stored entries (or data said to be
// compressed by `method`), so that names, flags and
// sizes can be anything a hostile or old tool might write.
void writeRawZip(const QString &path, const QList<ZipEntry> &entries);

// One local entry that `count` directory records all point to, each claiming
// `declaredSize` bytes: the overlapping-entry zip bomb.
void writeOverlappingZip(const QString &path, int count, qint64 declaredSize);

// A ZIP written by QuaZip (deflated), names as UTF-8 text.
void writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &entries);

void writeFile(const QString &path, const QByteArray &content);

// A KML document around the given placemark (and style) elements.
QByteArray kmlDocument(const QString &body);

// For growthRatio: `work` on `unit` repeated n times followed by `tail`. The
// text is built once per size, and freed memory is kept for reuse instead of
// going back to the system: on some machines the first touch of fresh pages
// costs more than the scan itself, and whether the allocator hands back
// fresh pages depended on the size, which made linear work look quadratic.
std::function<void(int)> onRepeatedText(const QString &unit, const QString &tail,
                                        std::function<void(const QString &)> work);

} // namespace ostrel::test
