#pragma once
// Starting the database and identity emulators on loopback, for the live
// tests' fixture and the live benchmark alike. Each emulator runs detached
// under `timeout`, so a run that never stops it still ends it.
#include <QString>
#include <QStringList>

namespace ostrel::emulators {

struct StartedEmulator {
    QString host;       // "127.0.0.1:PORT" once it answers, else empty
    qint64 pid = 0;     // the process to stop, 0 when none was started
    QString skipReason; // why `host` is empty
};

// A free TCP port on 127.0.0.1.
quint16 freeLoopbackPort();
// Something on 127.0.0.1:`port` answers an HTTP request.
bool answersOnLoopback(quint16 port);

// The database emulator for `project`, logging to DIR/firestore.log. With
// `rulesFile` the emulator enforces those rules; without, it allows all.
StartedEmulator startFirestoreEmulator(const QString &dir, const QString &project, const QString &rulesFile,
                                       int waitSeconds = 240);

// The identity emulator of the pinned firebase-tools under
// SOURCE_DIR/tools/firebase-emulators, logging to DIR/auth.log.
StartedEmulator startAuthEmulator(const QString &dir, const QString &sourceDir, const QString &project,
                                  int waitSeconds = 240);

// Ends the processes (SIGTERM, then SIGKILL for those still there).
void stopProcesses(const QList<qint64> &pids);

} // namespace ostrel::emulators
