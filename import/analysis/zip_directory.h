#pragma once
// The central directory of an archive that QuaZip has opened, read from the
// device in a few large pieces and walked in memory. QuaZip's own walk
// (goToNextFile and unzGetCurrentFileInfo64) reads every record with a seek
// and a dozen small reads; on an archive of thousands of photos that walk
// costs more than the rest of opening it.
//
// The records come out exactly as QuaZip's walk would give them. Where this
// reader cannot vouch for that (records that do not lie where QuaZip would
// look, counts that make QuaZip walk on until it fails, a record whose extra
// field QuaZip would read in its own way), it hands the record to QuaZip or
// gives up, and the caller walks the directory with QuaZip, which also says
// what is wrong.
#include <QByteArrayView>
#include <QtEndian>
#include <QtGlobal>

#include <quazip/unzip.h>

#include <functional>

class QuaZip;

namespace ostrel {

// The ZIP format's numbers: little-endian, at any alignment.
inline quint16 zipLe16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}
inline quint32 zipLe32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}
inline quint64 zipLe64(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

struct ZipDirectoryRecord
{
    QByteArrayView name;  // raw bytes; they hold during the call only
    QByteArrayView extra; // the record's extra field, likewise
    quint32 flags = 0;    // general purpose bit flags
    quint64 uncompressedSize = 0;
    // What a reader of the entry's data needs, where the record states it
    // plainly: its method, crc and compressed size, and where its local
    // header starts in the file (bytes before the archive counted). -1 for
    // a record whose numbers QuaZip read (a Zip64 one): the entry is then
    // read through QuaZip.
    quint16 method = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    qint64 localHeaderOffset = -1;
    // What unzGetFilePos64 says on this record: where unzGoToFilePos64
    // finds it again.
    unz64_file_pos position{};
};

// Hands every record of the directory of `zip` (open for unzipping) to
// `each`, in directory order. False when the caller must walk the directory
// with QuaZip instead: what `each` was given before then is to be
// forgotten. A directory of more than `maxRecords` records is left to QuaZip
// too. QuaZip's current file is left anywhere.
bool readZipDirectory(QuaZip &zip, qint64 maxRecords, const std::function<void(const ZipDirectoryRecord &)> &each);
// The same, the records handed out in batches of consecutive records (as
// many as lie in one piece of the directory read): `each(records, count)`.
// Their views hold during the call only. A record the walk fails on ends
// it after the records before it were handed out, as above.
bool readZipDirectoryInBatches(QuaZip &zip, qint64 maxRecords,
                               const std::function<void(const ZipDirectoryRecord *, qsizetype)> &each);

} // namespace ostrel
