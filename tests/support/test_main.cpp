// Test entry: a QApplication (offscreen in CI) so that logic, coroutine and
// widget tests share one event loop; every test binary gets a private
// preferences file and home folders.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("OSTREL_PREFERENCES_FILE", (home.path() + QStringLiteral("/preferences.json")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    // As the program does after its loop: flows still waiting on a store
    // write or a worker resume through posted events, and end here rather
    // than being left suspended when the process ends.
    QCoreApplication::sendPostedEvents();
    return code;
}
