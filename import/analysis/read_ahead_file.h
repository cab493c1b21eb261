#pragma once
// A read-only file device for archive readers. A ZIP reader walks the
// central directory and the local headers with a seek and a small read for
// each record; on a plain file every one of those is a system call. This
// device reads the file in windows and serves seeks and small reads inside
// a window from memory; reads as large as a window go straight to the file.
// It keeps two windows, the one used last and the one before: extracting
// entries alternates between the directory at the end of the file and each
// entry's data, and each of those two walks keeps its own window.
#include <QByteArray>
#include <QFile>
#include <QIODevice>

namespace ostrel {

class ReadAheadFile : public QIODevice
{
public:
    explicit ReadAheadFile(const QString &path, qint64 windowBytes = 64 * 1024);
    ~ReadAheadFile() override;

    // Only for reading; the device keeps no buffer of QIODevice's own.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;
    // Reads that went to the file: what the windows saved is seen here.
    qint64 fileReads() const { return m_fileReads; }

    // Whether readAt can read this file.
    bool readsAt() const;
    // Reads `bytes` from `pos` straight from the file, past the windows and
    // without moving this device's position: any number of threads may do
    // so at once, on different parts of the file. False when the file
    // could not give them all.
    bool readAt(qint64 pos, char *into, qint64 bytes) const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Window
    {
        QByteArray bytes;
        qint64 start = 0; // file offset of the first byte
        bool holds(qint64 pos) const { return pos >= start && pos < start + bytes.size(); }
    };

    qint64 fileRead(char *into, qint64 bytes);

    QFile m_file;
    const qint64 m_windowBytes;
    Window m_windows[2]; // [0] is the one used last
    qint64 m_position = 0;
    qint64 m_filePosition = 0; // where m_file stands, to save a seek
    qint64 m_fileReads = 0;
};

} // namespace ostrel
