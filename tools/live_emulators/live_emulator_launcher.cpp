/*
 * Starts the local database and identity emulators as detached child processes, each bound to a
 * free loopback port. A start function returns `host` once the port answers; otherwise it sets
 * `skipReason`, either before launching anything or after the start attempt. `startDetached` and
 * `waitForPort` are shared by both emulators, and `answersOnLoopback` is the readiness probe.
 * Callers collect each returned `pid` and later pass the list to `stopProcesses`.
 */
#include "tools/live_emulators/live_emulator_launcher.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

namespace ostrel::emulators {

namespace {

// Used only when `OSTREL_FIRESTORE_EMULATOR_JAR` is unset or empty.
const char *kDefaultJar = "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar";

// Polls every 200 ms until the port answers, the deadline passes, or the process is gone. `kill`
// with signal 0 sends nothing and only tests that the pid exists, so an emulator that exits early
// ends the wait at once. With 30 seconds this is at most about 150 sleeps, plus the time each
// probe takes.
bool waitForPort(quint16 port, qint64 pid, int seconds)
{
    QDeadlineTimer deadline(seconds * 1000);
    while (!deadline.hasExpired()) {
        if (answersOnLoopback(port))
            return true;
        if (::kill(static_cast<pid_t>(pid), 0) != 0)
            return false;
        QThread::msleep(200);
    }
    return false;
}

// Runs the program under `timeout 1800`, so the child is ended after 1800 seconds even if
// `stopProcesses` is never called. The pid returned is that of the `timeout` process. Stdout
// truncates the log and stderr appends to it, so both streams land in one file. Stdin is the null
// device, and a failed start returns 0.
qint64 startDetached(const QString &program, const QStringList &args, const QString &dir, const QString &log,
                     const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral("timeout"));
    p.setArguments(QStringList{QStringLiteral("1800"), program} + args);
    p.setWorkingDirectory(dir);
    p.setStandardOutputFile(log);
    p.setStandardErrorFile(log, QIODevice::Append);
    p.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!p.startDetached(&pid))
        return 0;
    return pid;
}

} // namespace

// Listening on port 0 lets the OS choose a port. `probe` releases it when it is destroyed on
// return, leaving it free for the emulator to bind. If listening fails, `serverPort` returns 0.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool answersOnLoopback(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(500))
        return false;
    socket.write("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    socket.waitForBytesWritten(500);
    return socket.waitForReadyRead(2000);
}

StartedEmulator startFirestoreEmulator(const QString &dir, const QString &project, const QString &rulesFile,
                                       int waitSeconds)
{
    StartedEmulator started;
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    QString jar = qEnvironmentVariable("OSTREL_FIRESTORE_EMULATOR_JAR");
    if (jar.isEmpty())
        jar = QString::fromLatin1(kDefaultJar);
    // These checks return with `skipReason` set before any process is launched.
    if (java.isEmpty()) {
        started.skipReason = QStringLiteral("java is not installed");
        return started;
    }
    if (!QFile::exists(jar)) {
        started.skipReason = QStringLiteral("the database emulator jar is missing: ") + jar;
        return started;
    }
    const quint16 port = freeLoopbackPort();
    QStringList args{QStringLiteral("-cp"), jar, QStringLiteral("com.google.cloud.datastore.emulator.firestore.CloudFirestore"),
                     QStringLiteral("start"), QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(port),
                     QStringLiteral("--project_id=") + project, QStringLiteral("--single_project_mode=true")};
    // An empty `rulesFile` leaves the `--rules` flag out entirely.
    if (!rulesFile.isEmpty())
        args << QStringLiteral("--rules=") + rulesFile;
    const QString log = dir + QStringLiteral("/firestore.log");
    started.pid = startDetached(java, args, dir, log);
    // `host` is set only when the launch gave a pid and the port answered in time. On a timeout
    // `pid` keeps its value, so the caller can still stop a process that started but never
    // answered.
    if (started.pid > 0 && waitForPort(port, started.pid, waitSeconds))
        started.host = QStringLiteral("127.0.0.1:%1").arg(port);
    else
        started.skipReason = QStringLiteral("the database emulator did not start (see ") + log + QLatin1Char(')');
    return started;
}

StartedEmulator startAuthEmulator(const QString &dir, const QString &sourceDir, const QString &project, int waitSeconds)
{
    StartedEmulator started;
    const QString firebase = sourceDir + QStringLiteral("/tools/firebase-emulators/node_modules/.bin/firebase");
    if (!QFile::exists(firebase)) {
        started.skipReason = QStringLiteral("the identity emulator is not installed (run scripts/install-deps.sh)");
        return started;
    }
    // Three separately probed ports, one each for the auth, hub and logging entries in the config
    // below.
    const quint16 port = freeLoopbackPort(), hub = freeLoopbackPort(), logging = freeLoopbackPort();
    const auto loopback = [](quint16 p) {
        return QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), p}};
    };
    const QJsonObject config{{QStringLiteral("emulators"),
                              QJsonObject{{QStringLiteral("auth"), loopback(port)},
                                          {QStringLiteral("hub"), loopback(hub)},
                                          {QStringLiteral("logging"), loopback(logging)},
                                          {QStringLiteral("ui"), QJsonObject{{QStringLiteral("enabled"), false}}}}}};
    QFile configFile(dir + QStringLiteral("/firebase.json"));
    // `Truncate` replaces any config left by a previous run in the same directory.
    configFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    configFile.write(QJsonDocument(config).toJson());
    configFile.close();
    // Where this system's Node is older than the pinned emulator needs,
    // scripts/install-deps.sh puts a newer one from the npm registry beside
    // it; the emulator's launcher finds `node` on PATH.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString runtime = sourceDir + QStringLiteral("/tools/firebase-emulators/runtime/node_modules/.bin");
    // Prepends the runtime directory with a `:` separator so its `node` is found before the system
    // one. This happens only when that `node` file exists.
    if (QFile::exists(runtime + QStringLiteral("/node")))
        env.insert(QStringLiteral("PATH"), runtime + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    const QString log = dir + QStringLiteral("/auth.log");
    started.pid = startDetached(firebase,
                                {QStringLiteral("emulators:start"), QStringLiteral("--only"), QStringLiteral("auth"),
                                 QStringLiteral("--project"), project, QStringLiteral("--config"), configFile.fileName()},
                                dir, log, env);
    // Readiness is judged on the auth port alone; the hub and logging ports are never probed.
    if (started.pid > 0 && waitForPort(port, started.pid, waitSeconds))
        started.host = QStringLiteral("127.0.0.1:%1").arg(port);
    else
        started.skipReason = QStringLiteral("the identity emulator did not start (see ") + log + QLatin1Char(')');
    return started;
}

// Sends SIGTERM to every pid first, then waits a single 500 ms grace period shared by all of them.
// After that, SIGKILL goes to any pid that still exists, so two pids wait 500 ms in total, not
// 1000.
void stopProcesses(const QList<qint64> &pids)
{
    for (qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    QThread::msleep(500);
    for (qint64 pid : pids) {
        if (::kill(static_cast<pid_t>(pid), 0) == 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

} // namespace ostrel::emulators
