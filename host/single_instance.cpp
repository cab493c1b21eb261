#include "host/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <limits>

namespace ostrel::host {

namespace {
const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kAcknowledge = QByteArrayLiteral("ok\n");
}

SingleInstanceGuard::SingleInstanceGuard(const QString &name, const QString &folder)
    : m_folder(folder), m_name(name)
{
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_server)
        m_server->close();
}

QString SingleInstanceGuard::socketPath() const { return QDir(m_folder).filePath(m_name + QStringLiteral(".sock")); }
QString SingleInstanceGuard::lockPath() const { return QDir(m_folder).filePath(m_name + QStringLiteral(".lock")); }

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire()
{
    const auto failed = [this](const QString &why) {
        m_failure = QStringLiteral("The instance folder %1 cannot be used: %2. Ostrel Manager keeps its "
                                   "single-instance lock there (set OSTREL_INSTANCE_FOLDER to another folder).")
                        .arg(QDir::toNativeSeparators(m_folder), why);
        return Outcome::Failed;
    };
    if (m_folder.isEmpty()) {
        m_failure = QStringLiteral("No instance folder is known for this user (the runtime folder is not set); "
                                   "set OSTREL_INSTANCE_FOLDER to a folder this user can write.");
        return Outcome::Failed;
    }
    if (!QDir().mkpath(m_folder))
        return failed(QStringLiteral("it could not be created"));
    // Only the user may reach the folder that holds the lock and the socket.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_lock = std::make_unique<QLockFile>(lockPath());
    m_lock->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return Outcome::AlreadyRunning;
        return failed(m_lock->error() == QLockFile::PermissionError
                          ? QStringLiteral("its lock file cannot be written (no permission, or a read-only disk)")
                          : QStringLiteral("its lock file could not be written"));
    }
    // The lock is ours, so any socket file left here belongs to a dead run.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath()))
        return failed(QStringLiteral("its socket could not be opened (%1)").arg(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, [this]() {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine(64);
                if (line == kActivate) {
                    socket->write(kAcknowledge);
                    socket->flush();
                    Q_EMIT activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return Outcome::First;
}

bool SingleInstanceGuard::handOver(std::chrono::milliseconds budget, std::chrono::milliseconds retry)
{
    const QDeadlineTimer deadline(budget);
    const auto left = [&deadline](qint64 limitMs = std::numeric_limits<int>::max()) {
        return int(std::clamp<qint64>(deadline.remainingTime(), 0, limitMs));
    };
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(left()))
            break;
        // No socket yet, or one its run left behind: the first instance may
        // still be starting.
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(left(retry.count())));
        if (deadline.hasExpired())
            return false;
    }
    // Asked once and never again: each request that reaches the first
    // instance brings its window forward.
    socket.write(kActivate);
    socket.flush();
    while (!socket.canReadLine() && !deadline.hasExpired()) {
        // Ends early when the first instance closes the connection without
        // an answer: it will not give one.
        if (!socket.waitForReadyRead(left()))
            break;
    }
    return socket.canReadLine() && socket.readLine(64) == kAcknowledge;
}

} // namespace ostrel::host
