#include "host/command_line.h"
#include "host/data_folder_lock.h"
#include "host/geolocation/geolocation_plugin.h"
#include "host/plugin_registrant.h"
#include "host/single_instance.h"

#include "engine/awaitable_channel.h"
#include "engine/engine.h"
#include "engine/plugin_channels.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGeoPositionInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#if defined(Q_OS_LINUX)
#include <unistd.h>
#endif

using namespace ostrel;

namespace {
// Only ends a hang: every wait below ends on its condition, and a loaded
// machine may take many times as long as a quiet one.
constexpr std::chrono::minutes kGuard{5};
constexpr int kGuardMs = int(std::chrono::milliseconds(kGuard).count());
} // namespace

TEST(CommandLine, ArgumentsAfterTheProgramAreUtf8OrEmpty)
{
    const char *argv[] = {"/usr/bin/ostrel_manager", "a b", "c", "caf\xc3\xa9", "bad\xff\xfe", "\xed\xa0\x80", ""};
    const QStringList args = host::readCommandLineArguments(7, argv);
    EXPECT_EQ(args, (QStringList{QStringLiteral("a b"), QStringLiteral("c"), QStringLiteral("café"), QString(),
                                 QString(), QString()}));
    EXPECT_TRUE(host::readCommandLineArguments(1, argv).isEmpty());
}

TEST(SingleInstance, SecondGuardInTheSameFolderIsRefused)
{
    QTemporaryDir dir;
    host::SingleInstanceGuard first(QStringLiteral("Guard"), dir.path());
    ASSERT_EQ(first.acquire(), host::SingleInstanceGuard::Outcome::First);
    EXPECT_EQ(QFileInfo(dir.path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    host::SingleInstanceGuard second(QStringLiteral("Guard"), dir.path());
    EXPECT_EQ(second.acquire(), host::SingleInstanceGuard::Outcome::AlreadyRunning);
    // Nobody listens under another name: the hand-over gives up.
    host::SingleInstanceGuard stranger(QStringLiteral("Other"), dir.path());
    EXPECT_FALSE(stranger.handOver(std::chrono::milliseconds(30), std::chrono::milliseconds(10)));
}

TEST(SingleInstance, HandOverToAFirstInstanceThatNeverAnswersKeepsItsBudget)
{
    QTemporaryDir dir;
    // A first instance whose socket takes connections but never answers them:
    // it runs on this thread, which the hand-over blocks, so every request
    // waits in the socket's queue until the hand-over has returned.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(QDir(dir.path()).filePath(QStringLiteral("Silent.sock"))));
    host::SingleInstanceGuard second(QStringLiteral("Silent"), dir.path());
    EXPECT_FALSE(second.handOver(std::chrono::milliseconds(200)));

    // The whole budget went to the one request: a hand-over that asked again
    // after each unanswered wait left several connections here.
    int attempts = 0;
    while (silent.waitForNewConnection(0)) {
        while (QLocalSocket *socket = silent.nextPendingConnection()) {
            ++attempts;
            delete socket;
        }
    }
    EXPECT_EQ(attempts, 1);
}

// A first instance that is busy for longer than a hand-over used to wait in
// all (about 9 s, each request given up after 2 s and made again) answers
// the one request it got when it comes round, and comes forward once.
TEST(SingleInstance, ABusyFirstInstanceIsAskedOnceAndAnswersLate)
{
    QTemporaryDir dir;
    host::SingleInstanceGuard first(QStringLiteral("Busy"), dir.path());
    ASSERT_EQ(first.acquire(), host::SingleInstanceGuard::Outcome::First);
    int activations = 0;
    QObject::connect(&first, &host::SingleInstanceGuard::activationRequested, [&activations] { ++activations; });

    std::atomic<int> handedOver{-1};
    std::thread secondStart([&] {
        host::SingleInstanceGuard second(QStringLiteral("Busy"), dir.path());
        handedOver = second.handOver() ? 1 : 0;
    });
    // The first instance's thread is kept from its event loop, as a long
    // step on a loaded machine would: this sleep is the load, not a wait
    // for anything.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const bool ended = test::waitUntil([&] { return handedOver != -1; }, kGuard);
    secondStart.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(handedOver, 1);
    // Requests still queued would be answered now.
    test::drainEvents();
    EXPECT_EQ(activations, 1);
}

TEST(HostPlugins, GeolocationSendsAnUnknownAccuracyAsNotANumber)
{
    QGeoPositionInfo info(QGeoCoordinate(-33.9, 18.4), QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC));
    auto accuracyOf = [](const engine::EncodableMap &message) {
        // value() answers a copy: keep it while its double is read.
        const engine::EncodableValue accuracy = engine::EncodableValue(message).value(QStringLiteral("accuracy"));
        const double *value = accuracy.tryAs<double>();
        return value ? *value : 0.0;
    };
    engine::EncodableMap message = host::positionMessage(info);
    EXPECT_TRUE(std::isnan(accuracyOf(message))) << accuracyOf(message);
    ASSERT_TRUE(engine::EncodableValue(message).value(QStringLiteral("latitude")).tryAs<double>());

    info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 12.5);
    EXPECT_DOUBLE_EQ(accuracyOf(host::positionMessage(info)), 12.5);
    info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 0.0);
    EXPECT_DOUBLE_EQ(accuracyOf(host::positionMessage(info)), 0.0) << "a known zero stays zero";
}

TEST(HostPlugins, RegisteredInOrderAndCoreInitialisesTheDefaultApp)
{
    engine::Engine eng;
    host::registerHostPlugins(&eng);
    EXPECT_EQ(eng.registeredPlugins(),
              (QStringList{QString::fromUtf8(host::kIdentityPluginName), QString::fromUtf8(host::kCorePluginName),
                           QString::fromUtf8(host::kGeolocationPluginName)}));
    engine::MethodChannel core(eng.appMessenger(), QString::fromUtf8(engine::channels::kFirebaseCore));
    const auto options = engine::makeMap({{"apiKey", engine::EncodableValue("k")}, {"projectId", engine::EncodableValue("p")}});
    const auto init = test::await(engine::invokeAwaitable(
        core, QString::fromUtf8(engine::channels::kInitializeApp),
        engine::EncodableValue(engine::makeMap({{"appName", engine::EncodableValue("[DEFAULT]")},
                                                {"options", engine::EncodableValue(options)}}))));
    ASSERT_EQ(init.kind, engine::MethodOutcome::Success);
    EXPECT_EQ(init.value.value(QStringLiteral("name")).toString(), QStringLiteral("[DEFAULT]"));
    const auto apps = test::await(engine::invokeAwaitable(core, QString::fromUtf8(engine::channels::kInitializeCore),
                                                          engine::EncodableValue()));
    ASSERT_EQ(apps.kind, engine::MethodOutcome::Success);
    EXPECT_EQ(apps.value.as<engine::EncodableList>().size(), 1u);
    const auto bad = test::await(engine::invokeAwaitable(
        core, QString::fromUtf8(engine::channels::kInitializeApp),
        engine::EncodableValue(engine::makeMap({{"options", engine::EncodableValue(std::int32_t(3))}}))));
    EXPECT_EQ(bad.kind, engine::MethodOutcome::Error);
}

// Two real program processes: the second hands over to the first and exits 0.
TEST(HostProgram, SecondStartHandsOverToTheFirstAndExitsZero)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("OSTREL_INSTANCE_FOLDER"), dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("OSTREL_PREFERENCES_FILE"), dir.filePath(QStringLiteral("prefs.json")));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(OSTREL_HOST_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    const QString socket = dir.filePath(QStringLiteral("run/OstrelManagerDesktop_SingleInstance.sock"));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(socket); }, kGuard))
        << first.readAllStandardError().constData();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(OSTREL_HOST_BINARY), {QStringLiteral("ignored argument")});
    ASSERT_TRUE(second.waitForFinished(kGuardMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("handed over"));

    QByteArray firstSaid;
    EXPECT_TRUE(test::waitUntil([&] {
        firstSaid += first.readAllStandardError();
        return firstSaid.contains("activated by another start") || first.state() != QProcess::Running;
    }, kGuard)) << firstSaid.constData();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    first.waitForFinished(kGuardMs);
}

// A second start whose hand-over got no answer says so and ends non-zero: a
// launcher or a test never takes it for a hand-over that happened. Here the
// first instance is this test, which takes the request and closes the
// connection without answering; one that never answers at all keeps the
// second waiting for its budget (SingleInstance tests above).
TEST(HostProgram, ASecondStartTheFirstDoesNotAnswerEndsNonZero)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("OSTREL_INSTANCE_FOLDER"), dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("OSTREL_PREFERENCES_FILE"), dir.filePath(QStringLiteral("prefs.json")));
    const host::SingleInstanceGuard names(QStringLiteral("OstrelManagerDesktop_SingleInstance"),
                                          dir.filePath(QStringLiteral("run")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("run"))));
    QLockFile lock(names.lockPath());
    ASSERT_TRUE(lock.tryLock(0));
    QLocalServer first;
    ASSERT_TRUE(first.listen(names.socketPath()));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(OSTREL_HOST_BINARY), {});
    ASSERT_TRUE(first.waitForNewConnection(kGuardMs));
    std::unique_ptr<QLocalSocket> request(first.nextPendingConnection());
    ASSERT_TRUE(request);
    while (!request->canReadLine() && request->waitForReadyRead(kGuardMs)) {
    }
    EXPECT_EQ(request->readLine(), QByteArray("activate\n"));
    request->abort();

    ASSERT_TRUE(second.waitForFinished(kGuardMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("did not answer"));
    // The request was made once.
    EXPECT_FALSE(first.waitForNewConnection(0));
}

// Two programs with their own runtime folders on one data folder: the second
// is refused with a message and the first keeps running.
TEST(HostProgram, ASecondProgramOnTheSameDataFolderIsRefused)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("OSTREL_PREFERENCES_FILE"), dir.filePath(QStringLiteral("data/prefs.json")));
    QProcessEnvironment firstEnv = env;
    firstEnv.insert(QStringLiteral("OSTREL_INSTANCE_FOLDER"), dir.filePath(QStringLiteral("run1")));
    QProcess first;
    first.setProcessEnvironment(firstEnv);
    first.start(QStringLiteral(OSTREL_HOST_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    const QString socket = dir.filePath(QStringLiteral("run1/OstrelManagerDesktop_SingleInstance.sock"));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(socket); }, kGuard))
        << first.readAllStandardError().constData();
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(dir.filePath(QStringLiteral("data/ostrel-manager.lock"))); },
                                kGuard));

    QProcessEnvironment secondEnv = env;
    secondEnv.insert(QStringLiteral("OSTREL_INSTANCE_FOLDER"), dir.filePath(QStringLiteral("run2")));
    QProcess second;
    second.setProcessEnvironment(secondEnv);
    second.start(QStringLiteral(OSTREL_HOST_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(kGuardMs));
    EXPECT_EQ(second.exitCode(), 2);
    const QByteArray said = second.readAllStandardError();
    EXPECT_TRUE(said.contains("already running with the data folder")) << said.constData();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    first.waitForFinished(kGuardMs);

    // Two holders in one process: the second is refused, and gets the
    // folder once the first lets go.
    auto holder = std::make_unique<host::DataFolderLock>(dir.filePath(QStringLiteral("data")));
    ASSERT_TRUE(holder->acquire());
    host::DataFolderLock other(dir.filePath(QStringLiteral("data")));
    EXPECT_FALSE(other.acquire());
    EXPECT_FALSE(other.message().isEmpty());
    holder.reset();
    EXPECT_TRUE(other.acquire());
}

#if defined(Q_OS_LINUX)
// A data folder nobody can write (a read-only medium: permissions do not
// stop root) or on a disk that is full (a small file system filled to the
// brim) is opened read-only instead of refusing to start, and says why.
TEST(HostProgram, ADataFolderThatCannotBeWrittenOpensReadOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a folder";
    const struct {
        const char *what;
        const char *mount; // run by sh with the folder as $0
        const char *said;
    } cases[] = {
        {"read-only medium", "mount -o bind,ro \"$0\" \"$0\"",
         "(it is on a medium that cannot be written): it is opened read-only"},
        {"full disk",
         "mount -t tmpfs -o size=1m tmpfs \"$0\" && { dd if=/dev/zero of=\"$0/fill\" bs=4096 2>/dev/null; true; }",
         "(the disk is full): it is opened read-only"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(data));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("OSTREL_INSTANCE_FOLDER"), dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("OSTREL_PREFERENCES_FILE"), data + QStringLiteral("/prefs.json"));
        env.insert(QStringLiteral("OSTREL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                            QString::fromLatin1(c.mount) + QStringLiteral(" && exec \"$@\""), data,
                                            QStringLiteral(OSTREL_HOST_BINARY)});
        ASSERT_TRUE(p.waitForFinished(kGuardMs));
        const QByteArray said = p.readAllStandardError();
        if (p.exitCode() != 0 && said.contains("mount"))
            GTEST_SKIP() << "no mount here: " << said.constData();
        EXPECT_EQ(p.exitCode(), 0) << said.constData();
        EXPECT_TRUE(said.contains(c.said)) << said.constData();
        EXPECT_TRUE(said.contains("first frame")) << said.constData();
        EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/ostrel-manager.lock")));
    }
}
#endif

// An instance folder that cannot be used: the program says which, and why.
TEST(HostProgram, AnInstanceFolderThatCannotBeUsedIsNamed)
{
    QTemporaryDir dir;
    // A file where the folder should be.
    const QString blocked = dir.filePath(QStringLiteral("run"));
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("OSTREL_INSTANCE_FOLDER"), blocked);
    env.insert(QStringLiteral("OSTREL_PREFERENCES_FILE"), dir.filePath(QStringLiteral("prefs.json")));
    env.insert(QStringLiteral("OSTREL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(OSTREL_HOST_BINARY), {});
    ASSERT_TRUE(p.waitForFinished(kGuardMs));
    EXPECT_EQ(p.exitCode(), 1);
    const QByteArray said = p.readAllStandardError();
    EXPECT_TRUE(said.contains("The instance folder " + QDir::toNativeSeparators(blocked).toUtf8() + " cannot be used"))
        << said.constData();
}

TEST(HostProgram, StartsAndDrawsItsFirstFrame)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("OSTREL_INSTANCE_FOLDER"), dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("OSTREL_PREFERENCES_FILE"), dir.filePath(QStringLiteral("prefs.json")));
    env.insert(QStringLiteral("OSTREL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(OSTREL_HOST_BINARY), {});
    ASSERT_TRUE(p.waitForFinished(kGuardMs));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardError().contains("first frame"));
}
