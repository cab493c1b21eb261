// Starts and stops the database and identity emulators for the live link
// tests (a ctest fixture). `start DIR` writes DIR/state.json with their
// addresses, or with the reason they are not there; `stop DIR` ends them.
#include "tools/live_emulators/live_emulator_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <utility>

using namespace ostrel::emulators;

namespace {

const char *kProject = "demo-ostrel";

// The same switch as the tests' (tests/support): CI sets OSTREL_REQUIRE_PEERS=1.
bool peersRequired()
{
    const QByteArray value = qgetenv("OSTREL_REQUIRE_PEERS").trimmed();
    return !value.isEmpty() && value != "0";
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
    QList<qint64> list;
    for (const auto &v : pids)
        list.append(v.toInteger());
    stopProcesses(list);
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
    const StartedEmulator firestore = startFirestoreEmulator(dir, QString::fromLatin1(kProject), rules.fileName());
    if (firestore.pid > 0)
        pids.append(firestore.pid);
    if (!firestore.host.isEmpty())
        state[QStringLiteral("firestore")] = firestore.host;
    else
        state[QStringLiteral("firestoreSkip")] = firestore.skipReason;

    const StartedEmulator auth = startAuthEmulator(dir, sourceDir, QString::fromLatin1(kProject));
    if (auth.pid > 0)
        pids.append(auth.pid);
    if (!auth.host.isEmpty())
        state[QStringLiteral("auth")] = auth.host;
    else
        state[QStringLiteral("authSkip")] = auth.skipReason;

    state[QStringLiteral("pids")] = pids;
    writeState(dir, state);
    std::printf("%s\n", QJsonDocument(state).toJson(QJsonDocument::Compact).constData());
    // An emulator that is installed but does not come up is a fault of this
    // machine's set-up, never a reason to skip; one that is not installed
    // fails the run when peers are required (CI), so the tests that need it
    // cannot quietly skip.
    int failed = 0;
    for (const auto &[name, started] : {std::pair{"the database emulator", &firestore}, std::pair{"the identity emulator", &auth}}) {
        if (!started->host.isEmpty())
            continue;
        if (started->pid > 0 || peersRequired()) {
            std::fprintf(stderr, "FAIL: %s: %s\n", name, qPrintable(started->skipReason));
            failed = 1;
        } else {
            std::fprintf(stderr, "missing peer %s (its tests skip): %s\n", name, qPrintable(started->skipReason));
        }
    }
    return failed;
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
