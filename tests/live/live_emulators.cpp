// Starts and stops the database and identity emulators for the live link
// tests (a ctest fixture). `start DIR` writes DIR/state.json with their
// addresses, or with the reason they are not there; `stop DIR` ends them.
// Each emulator runs under `timeout`, so a run that never reaches `stop`
// still ends it.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

const char *kProject = "demo-ostrel";
const char *kDefaultJar = "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar";

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(500))
        return false;
    socket.write("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    socket.waitForBytesWritten(500);
    return socket.waitForReadyRead(2000);
}

bool waitForPort(quint16 port, qint64 pid, int seconds)
{
    QDeadlineTimer deadline(seconds * 1000);
    while (!deadline.hasExpired()) {
        if (answers(port))
            return true;
        if (::kill(static_cast<pid_t>(pid), 0) != 0)
            return false;
        QThread::msleep(200);
    }
    return false;
}

qint64 startDetached(const QString &program, const QStringList &args, const QString &dir, const QString &log)
{
    QProcess p;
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

void writeState(const QString &dir, const QJsonObject &state)
{
    QFile f(dir + QStringLiteral("/state.json"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QJsonDocument(state).toJson());
}

int stop(const QString &dir)
{
    QFile f(dir + QStringLiteral("/state.json"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QJsonArray pids = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("pids")).toArray();
    for (const auto &v : pids)
        ::kill(static_cast<pid_t>(v.toInteger()), SIGTERM);
    QThread::msleep(500);
    for (const auto &v : pids)
        if (::kill(static_cast<pid_t>(v.toInteger()), 0) == 0)
            ::kill(static_cast<pid_t>(v.toInteger()), SIGKILL);
    f.close();
    QFile::remove(f.fileName());
    return 0;
}

int start(const QString &dir, const QString &sourceDir)
{
    QDir().mkpath(dir);
    stop(dir); // a previous run that never stopped
    QJsonObject state;
    state[QStringLiteral("project")] = QString::fromLatin1(kProject);
    QJsonArray pids;

    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    QString jar = qEnvironmentVariable("OSTREL_FIRESTORE_EMULATOR_JAR");
    if (jar.isEmpty())
        jar = QString::fromLatin1(kDefaultJar);
    if (java.isEmpty() || !QFile::exists(jar)) {
        state[QStringLiteral("firestoreSkip")] = java.isEmpty()
            ? QStringLiteral("java is not installed")
            : QStringLiteral("the database emulator jar is missing: ") + jar;
    } else {
        QFile rules(dir + QStringLiteral("/firestore.rules"));
        rules.open(QIODevice::WriteOnly | QIODevice::Truncate);
        rules.write("rules_version = '2';\n"
                    "service cloud.firestore {\n"
                    "  match /databases/{database}/documents {\n"
                    "    match /{document=**} {\n"
                    "      allow read, write: if request.auth != null;\n"
                    "    }\n"
                    "  }\n"
                    "}\n");
        rules.close();
        const quint16 port = freePort();
        const qint64 pid = startDetached(
            java,
            {QStringLiteral("-cp"), jar, QStringLiteral("com.google.cloud.datastore.emulator.firestore.CloudFirestore"),
             QStringLiteral("start"), QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(port),
             QStringLiteral("--project_id=") + QString::fromLatin1(kProject), QStringLiteral("--single_project_mode=true"),
             QStringLiteral("--rules=") + rules.fileName()},
            dir, dir + QStringLiteral("/firestore.log"));
        if (pid > 0)
            pids.append(pid);
        if (pid > 0 && waitForPort(port, pid, 60))
            state[QStringLiteral("firestore")] = QStringLiteral("127.0.0.1:%1").arg(port);
        else
            state[QStringLiteral("firestoreSkip")] = QStringLiteral("the database emulator did not start (see ")
                                                     + dir + QStringLiteral("/firestore.log)");
    }

    const QString firebase = sourceDir + QStringLiteral("/tools/firebase-emulators/node_modules/.bin/firebase");
    if (!QFile::exists(firebase)) {
        state[QStringLiteral("authSkip")] =
            QStringLiteral("the identity emulator is not installed (run scripts/install-deps.sh)");
    } else {
        const quint16 port = freePort(), hub = freePort(), logging = freePort();
        const QJsonObject config{{QStringLiteral("emulators"),
                                  QJsonObject{{QStringLiteral("auth"), QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                                                    {QStringLiteral("port"), port}}},
                                              {QStringLiteral("hub"), QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                                                   {QStringLiteral("port"), hub}}},
                                              {QStringLiteral("logging"), QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                                                       {QStringLiteral("port"), logging}}},
                                              {QStringLiteral("ui"), QJsonObject{{QStringLiteral("enabled"), false}}}}}};
        QFile configFile(dir + QStringLiteral("/firebase.json"));
        configFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
        configFile.write(QJsonDocument(config).toJson());
        configFile.close();
        const qint64 pid = startDetached(firebase,
                                         {QStringLiteral("emulators:start"), QStringLiteral("--only"), QStringLiteral("auth"),
                                          QStringLiteral("--project"), QString::fromLatin1(kProject),
                                          QStringLiteral("--config"), configFile.fileName()},
                                         dir, dir + QStringLiteral("/auth.log"));
        if (pid > 0)
            pids.append(pid);
        if (pid > 0 && waitForPort(port, pid, 90))
            state[QStringLiteral("auth")] = QStringLiteral("127.0.0.1:%1").arg(port);
        else
            state[QStringLiteral("authSkip")] = QStringLiteral("the identity emulator did not start (see ") + dir
                                                + QStringLiteral("/auth.log)");
    }
    state[QStringLiteral("pids")] = pids;
    writeState(dir, state);
    std::printf("%s\n", QJsonDocument(state).toJson(QJsonDocument::Compact).constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("start"))
        return start(args.at(2), args.value(3));
    if (args.size() >= 3 && args.at(1) == QLatin1String("stop"))
        return stop(args.at(2));
    std::fprintf(stderr, "usage: live_emulators start|stop DIR [SOURCE_DIR]\n");
    return 2;
}
