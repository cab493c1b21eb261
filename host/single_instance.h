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
    // After Outcome::Failed: why, naming the folder, for the user.
    QString failure() const { return m_failure; }

    // A loaded machine may keep the first instance's event loop away for
    // seconds; a minute still tells a hung one apart.
    static constexpr std::chrono::milliseconds kHandOverBudget{60000};

    // Second instance: asks the first to come forward and waits up to
    // `budget` for its answer. One request on one connection: a first
    // instance whose event loop is busy answers when it comes round, and is
    // brought forward once. While nobody listens yet (the first has just
    // taken the lock) the socket is looked for again `retry` apart. True
    // when the first instance answered.
    bool handOver(std::chrono::milliseconds budget = kHandOverBudget,
                  std::chrono::milliseconds retry = std::chrono::milliseconds(150));

    QString socketPath() const;
    QString lockPath() const;

Q_SIGNALS:
    // First instance: another start asked this one to come forward.
    void activationRequested();

private:
    QString m_folder;
    QString m_name;
    QString m_failure;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace ostrel::host
