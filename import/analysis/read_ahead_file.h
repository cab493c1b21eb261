#pragma once
// A read-only file device for archive readers. A ZIP reader walks the
// central directory and the local headers with a seek and a small read for
// each record; on a plain file every one of those is a system call. This
// device reads the file in windows and serves seeks and small reads inside
// the current window from memory; reads as large as a window go straight to
// the file.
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

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    const qint64 m_windowBytes;
    QByteArray m_window;
    qint64 m_windowStart = 0; // file offset of m_window's first byte
    qint64 m_position = 0;
    qint64 m_filePosition = 0; // where m_file stands, to save a seek
};

} // namespace ostrel
