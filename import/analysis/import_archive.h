#pragma once
// Read-only access to a KMZ or ZIP archive on disk: its file entries with
// their names decoded as the ZIP format says, and streamed reads of one
// entry. The archive is read from the file as needed, never whole.
#include "import/analysis/import_limits.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QIODevice;
struct unz_file_info64_s; // QuaZip's unz_file_info64

namespace ostrel {

class ImportArchive
{
public:
    struct Entry
    {
        QString name;              // as stored, decoded
        qint64 uncompressedSize = 0;
        int ordinal = 0;           // position in the archive's directory
        int fileIndex = -1;        // position in files()
        quint16 method = 0;        // compression method, as the directory says
        bool encrypted = false;
    };

    // Opens the archive and reads its directory. Throws ostrel::Error when the
    // file is not a readable archive or breaks one of `limits`.
    ImportArchive(const QString &path, const ImportLimits &limits);
    // The same for an archive held by `device` (not owned; it must outlive
    // this archive).
    ImportArchive(QIODevice *device, const ImportLimits &limits);
    ~ImportArchive();
    ImportArchive(const ImportArchive &) = delete;
    ImportArchive &operator=(const ImportArchive &) = delete;

    // File entries (directories dropped), in directory order.
    const QList<Entry> &files() const { return m_files; }

    // A sequential device that yields the decompressed bytes of `entry`: an
    // entry stored without compression is read from the archive file in the
    // pieces asked for, any other is inflated by QuaZip. A read the archive
    // cannot fill fails; a CRC mismatch is not reported (readEntry reports
    // it). Throws ostrel::Error when the entry cannot be opened. The device
    // lives no longer than this archive.
    std::unique_ptr<QIODevice> openEntry(const Entry &entry);
    // The bytes of `entry` when it is stored without compression in an
    // archive opened from a file: read in a few positioned reads on the
    // pool's threads, straight into one buffer, in place of the device's
    // stream. Nothing for any other entry, or when the file does not give
    // all the bytes: openEntry then reads it, and says what went wrong.
    // Like openEntry's device it checks no CRC, and it throws as openEntry
    // does when the entry cannot be found or opened.
    std::optional<QByteArray> readStoredEntry(const Entry &entry);
    // The whole decompressed content of `entry`; throws ostrel::Error when
    // more than `maxBytes` come out, whatever the entry claims its size is.
    QByteArray readEntry(const Entry &entry, qint64 maxBytes);

    // Entry name from its raw bytes: UTF-8 when general purpose flag bit 11
    // is set or an Info-ZIP Unicode Path field matches the name, else CP437.
    static QString decodeEntryName(const QByteArray &raw, quint32 flags, const QByteArray &extraField);

private:
    void readDirectory(const ImportLimits &limits);
    // Makes `entry` QuaZip's current file; throws when it cannot.
    void moveTo(const Entry &entry);
    // `sumCrc`: a stored entry's device sums its CRC as it reads.
    std::unique_ptr<QIODevice> openEntry(const Entry &entry, bool sumCrc);

    struct Private;
    std::unique_ptr<Private> d;
    QList<Entry> m_files;
};

// The name and extra field of an archive's directory records, read with the
// rest of a record in one call. The texts it gives point into its buffers:
// they hold until the next record is read.
class EntryRecordBuffers
{
public:
    // unzGetCurrentFileInfo64 on the current record of `zip` (an unzFile).
    int readCurrent(void *zip, unz_file_info64_s &info);
    QByteArray name(const unz_file_info64_s &info) const;
    QByteArray extra(const unz_file_info64_s &info) const;

private:
    QByteArray m_name;
    QByteArray m_extra;
};

// "8 GB" for whole gigabytes, "256 MB" for whole megabytes, else "<n> bytes".
QString importLimitText(qint64 bytes);

} // namespace ostrel
