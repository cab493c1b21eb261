#include "common/atomic_file.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace ostrel {

namespace {

constexpr int kRandomChars = 6;

QString randomPart()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < kRandomChars; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
    return out;
}

bool isTemporaryNameOf(const QString &candidate, const QString &targetName)
{
    const QString suffix = atomicTemporarySuffix();
    if (candidate.size() != targetName.size() + kAtomicTemporaryExtraChars || !candidate.startsWith(targetName)
        || !candidate.endsWith(suffix) || candidate.at(targetName.size()) != QLatin1Char('.'))
        return false;
    for (qsizetype i = targetName.size() + 1; i < targetName.size() + 1 + kRandomChars; ++i) {
        const QChar c = candidate.at(i);
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return false;
    }
    return true;
}

} // namespace

// The temporary file as the writers see it: a write either goes in whole or
// fails with the system's reason. (A plain file device reports a write cut
// short by a full disk as a short count, without a reason.)
class AtomicFileWriter::WholeWriteDevice : public QIODevice
{
public:
    explicit WholeWriteDevice(QFile &file) : m_file(file) { QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file.size(); }
    bool seek(qint64 pos) override
    {
        if (!m_file.seek(pos)) {
            setErrorString(m_file.errorString());
            return false;
        }
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        qint64 done = 0;
        while (done < len) {
            // The retry of a short write meets the error itself, with errno set.
            const qint64 n = m_file.write(data + done, len - done);
            if (n <= 0) {
                setErrorString(m_file.errorString());
                return -1;
            }
            done += n;
        }
        return done;
    }

private:
    QFile &m_file;
};

namespace {

// The path as the file system takes it, made the way QFile makes it (so a
// rename meets the file QFile wrote). Converting from UTF-16 would throw on
// a lone surrogate; these bytes never do.
std::filesystem::path fsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    const QByteArray native = QFile::encodeName(path);
    return std::filesystem::path(std::string(native.constData(), size_t(native.size())));
#endif
}

} // namespace

std::optional<QString> replaceFileByRename(const QString &from, const QString &to)
{
    try {
        std::error_code ec;
        std::filesystem::rename(fsPath(from), fsPath(to), ec);
        if (ec)
            return QString::fromLocal8Bit(ec.message());
        return std::nullopt;
    } catch (const std::exception &e) {
        // Whatever the library refuses is a reason, never an escape.
        return QString::fromLocal8Bit(e.what());
    }
}

QString atomicTemporarySuffix()
{
    return QStringLiteral(".ostrel-tmp");
}

QString makeStagingFolderBeside(const QString &folder)
{
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = clean + QLatin1Char('.') + randomPart() + QStringLiteral(".ostrel-staging");
        // mkdir fails on a name that is there: the folder is this caller's alone.
        if (QDir().mkdir(candidate))
            return candidate;
        if (!QFileInfo::exists(candidate))
            return {}; // not a name clash: the parent is missing or not writable
    }
    return {};
}

bool moveStagingFolderInPlace(const QString &staging, const QString &folder)
{
    // A rename replaces an empty folder on POSIX systems; elsewhere the empty
    // folder goes first (rmdir never removes one that holds anything).
    if (!replaceFileByRename(staging, folder))
        return true;
    if (QDir().rmdir(folder) && !replaceFileByRename(staging, folder))
        return true;
    bool all = QDir().mkpath(folder);
    QDirIterator it(staging, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString from = it.next();
        all = !replaceFileByRename(from, folder + QLatin1Char('/') + it.fileName()) && all;
    }
    QDir(staging).removeRecursively();
    return all;
}

int removeStaleAtomicTemporaries(const QString &path)
{
    const QFileInfo target(path);
    const QString name = target.fileName();
    if (name.isEmpty())
        return 0;
    int removed = 0;
    QDirIterator it(target.absolutePath(), QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!isTemporaryNameOf(info.fileName(), name))
            continue;
        if (QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

AtomicFileWriter::AtomicFileWriter(QString path) : m_path(std::move(path)) {}

AtomicFileWriter::~AtomicFileWriter()
{
    if (!m_committed)
        cancel();
}

std::optional<QString> AtomicFileWriter::open()
{
    const QFileInfo target(m_path);
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temporaryPath = target.absolutePath() + QLatin1Char('/') + target.fileName() + QLatin1Char('.')
            + randomPart() + atomicTemporarySuffix();
        m_file = std::make_unique<QFile>(m_temporaryPath);
        // NewOnly: never write through a file or link that someone else put there.
        if (m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (target.isFile() && !target.isSymLink())
                m_file->setPermissions(target.permissions());
            return std::nullopt;
        }
        if (m_file->error() != QFileDevice::OpenError || !QFileInfo::exists(m_temporaryPath)) {
            const QString reason = m_file->errorString();
            m_file.reset();
            m_temporaryPath.clear();
            return reason;
        }
    }
    m_file.reset();
    m_temporaryPath.clear();
    return QStringLiteral("No unused temporary file name was found");
}

QIODevice &AtomicFileWriter::device()
{
    if (!m_device)
        m_device = std::make_unique<WholeWriteDevice>(*m_file);
    return *m_device;
}

std::optional<QString> AtomicFileWriter::sync()
{
    if (!m_file)
        return QStringLiteral("The file was not opened");
    if (!m_file->flush())
        return m_file->errorString();
#ifdef Q_OS_UNIX
    if (::fsync(m_file->handle()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
#endif
    return std::nullopt;
}

std::optional<QString> AtomicFileWriter::commit()
{
    if (!m_file)
        return QStringLiteral("The file was not opened");
    m_device.reset();
    // The data reach the disk before the name does; some file systems only
    // report a full disk here.
    std::optional<QString> error = sync();
    m_file->close();
    if (!error && m_file->error() != QFileDevice::NoError)
        error = m_file->errorString();
    if (!error)
        error = replaceFileByRename(m_temporaryPath, m_path);
    if (error) {
        cancel();
        return error;
    }
    m_committed = true;
    m_file.reset();
    return std::nullopt;
}

void AtomicFileWriter::cancel()
{
    m_device.reset();
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    if (!m_temporaryPath.isEmpty())
        QFile::remove(m_temporaryPath);
    m_temporaryPath.clear();
}
bool makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !makePrivateFolder(parent))
        return false;
#if defined(Q_OS_UNIX)
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && !QFileInfo(clean).isDir())
        return false;
    return QFileInfo(clean).isDir();
#else
    return QDir().mkdir(clean) || QFileInfo(clean).isDir();
#endif
}


std::optional<QString> writeFileAtomically(const QString &path,
                                           const std::function<bool(QIODevice &, QString &)> &writer)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("Could not create folder %1").arg(info.absolutePath());
    removeStaleAtomicTemporaries(path);
    AtomicFileWriter file(path);
    if (auto error = file.open())
        return error;
    QString error;
    if (!writer(file.device(), error)) {
        file.cancel();
        return error.isEmpty() ? QStringLiteral("Write was abandoned") : error;
    }
    return file.commit();
}

std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data)
{
    return writeFileAtomically(path, [&data](QIODevice &device, QString &error) {
        if (device.write(data) != data.size()) {
            error = device.errorString();
            return false;
        }
        return true;
    });
}

bool folderIsOutOfRoom(const QString &folder)
{
#if defined(Q_OS_UNIX)
    const QByteArray probe = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".ostrel-room-probe")));
    ::unlink(probe.constData()); // one an interrupted probe left
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ENOSPC || errno == EDQUOT;
    static const char block[4096] = {};
    bool full = false;
    if (::write(fd, block, sizeof block) < 0)
        full = errno == ENOSPC || errno == EDQUOT;
    else if (::fsync(fd) != 0)
        full = errno == ENOSPC || errno == EDQUOT;
    ::close(fd);
    ::unlink(probe.constData());
    return full;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

void restrictToOwner(const QString &path)
{
#if defined(Q_OS_LINUX)
    const QFileInfo info(path);
    if (info.exists() && !info.isSymLink())
        ::chmod(QFile::encodeName(path).constData(), info.isDir() ? 0700 : 0600);
#else
    Q_UNUSED(path);
#endif
}

std::optional<QString> writePrivateFileAtomically(const QString &path, const QByteArray &data)
{
    const QFileInfo info(path);
    if (!makePrivateFolder(info.absolutePath()))
        return QStringLiteral("Could not create folder %1").arg(info.absolutePath());
    AtomicFileWriter file(path);
    if (std::optional<QString> failed = file.open())
        return failed;
    // Private before the first byte is written.
    QFile::setPermissions(file.temporaryPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.device().write(data) != data.size()) {
        const QString error = file.device().errorString();
        file.cancel();
        return error;
    }
    return file.commit();
}

} // namespace ostrel
