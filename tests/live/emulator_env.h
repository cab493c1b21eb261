/*
 * Reads the JSON state file named by OSTREL_LIVE_EMULATOR_STATE into each emulator's host:port,
 * its skip reason and the project id. It also makes short random codes that keep test data apart.
 */
#pragma once
// Where the emulators started by the live_emulators fixture listen, or why
// they are not there.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include "test_support.h"

namespace ostrel::test {

struct EmulatorEnv
{
    QString firestoreHost; // host:port, or empty with firestoreSkip
    QString firestoreSkip;
    QString authHost;
    QString authSkip;
    QString project;
};

inline EmulatorEnv emulatorEnv()
{
    EmulatorEnv env;
    QFile f(qEnvironmentVariable("OSTREL_LIVE_EMULATOR_STATE"));
    // Without the file both hosts stay empty and share one skip reason.
    if (!f.open(QIODevice::ReadOnly)) {
        env.firestoreSkip = env.authSkip =
            QStringLiteral("emulator state not found (run through ctest, which starts the live_emulators fixture)");
        return env;
    }
    // Text that is not a JSON object leaves every field empty, skip reasons included.
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    env.firestoreHost = o.value(QStringLiteral("firestore")).toString();
    env.firestoreSkip = o.value(QStringLiteral("firestoreSkip")).toString();
    env.authHost = o.value(QStringLiteral("auth")).toString();
    env.authSkip = o.value(QStringLiteral("authSkip")).toString();
    env.project = o.value(QStringLiteral("project")).toString();
    return env;
}

inline QString uniqueCode()
{
    // Id128 gives 32 hex digits with no braces or dashes; the first 12 are kept and upper-cased.
    return QUuid::createUuid().toString(QUuid::Id128).left(12).toUpper();
}

} // namespace ostrel::test
