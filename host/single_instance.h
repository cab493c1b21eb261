#pragma once
// One running program per user: a lock file in the user's runtime folder
// (reachable only by that user) and a local socket beside it through which a
// second start hands over to the first.
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLockFile;

namespace ostrel::host {

class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { First, AlreadyRunning, Failed };

    // `folder` empty: the user's runtime folder.
    explicit SingleInstanceGuard(const QString &name, const QString &folder = QString());
    ~SingleInstanceGuard() override;

    Outcome acquire();

    // Second instance: asks the first to come forward, trying up to `tries`
    // times `interval` apart and never longer than `tries` x `interval` in
    // all. True when the first instance answered.
    bool handOver(int tries = 60, std::chrono::milliseconds interval = std::chrono::milliseconds(150));

    QString socketPath() const;
    QString lockPath() const;

Q_SIGNALS:
    // First instance: another start asked this one to come forward.
    void activationRequested();

private:
    QString m_folder;
    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace ostrel::host
