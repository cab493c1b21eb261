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
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder))
        return Outcome::Failed;
    // Only the user may reach the folder that holds the lock and the socket.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_lock = std::make_unique<QLockFile>(lockPath());
    m_lock->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return Outcome::AlreadyRunning;
        return Outcome::Failed;
    }
    // The lock is ours, so any socket file left here belongs to a dead run.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath()))
        return Outcome::Failed;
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

bool SingleInstanceGuard::handOver(int tries, std::chrono::milliseconds interval)
{
    // The whole hand-over keeps within the time of `tries` looks `interval`
    // apart (about 9 s by default), however long a first instance that does
    // not answer keeps each attempt waiting.
    const QDeadlineTimer deadline(interval * tries);
    const auto within = [&deadline](int limitMs) {
        return int(std::clamp<qint64>(deadline.remainingTime(), 0, limitMs));
    };
    for (int attempt = 0; attempt < tries && !deadline.hasExpired(); ++attempt) {
        if (attempt > 0)
            QThread::msleep(static_cast<unsigned long>(within(int(interval.count()))));
        if (deadline.hasExpired())
            break;
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(within(500)))
            continue;
        socket.write(kActivate);
        if (!socket.waitForBytesWritten(within(500)))
            continue;
        if (socket.waitForReadyRead(within(1000)) && socket.readLine(64) == kAcknowledge)
            return true;
    }
    return false;
}

} // namespace ostrel::host
