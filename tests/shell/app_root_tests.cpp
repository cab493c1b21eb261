/*
 * Checks how the app root picks, shows and stores its light or dark theme, when it starts the
 * update check, and when it reads the map display choices. Each case builds Preferences, then
 * ManagerMapDisplayPreferences over them, then OstrelManagerApp, because each takes the ones
 * before it. A Preferences given a file path is opened again from the same path to see what was
 * kept. Theme writes are awaited through their task handle before anything is checked.
 */
#include "shell/views/ostrel_manager_app.h"

#include "common/preferences.h"
#include "common/task_runner.h"
#include "workspace/logic/map_display_preferences.h"

#include "test_support.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrel;

namespace {
// The root's own dark-mode key, so a test can write a choice before the root exists or read it
// back afterwards.
const QString kKey = QString::fromUtf8(OstrelManagerApp::kDarkModeKey);

// What the user sees of a theme: a dark or a light window, with text that
// stands out from it.
void expectLooksDark(const QWidget &w, bool dark)
{
    const QPalette p = w.palette();
    // QColor lightness runs from 0 to 1, so 0.25 and 0.75 are fractions of that range.
    const double window = p.color(QPalette::Window).lightnessF();
    const double text = p.color(QPalette::WindowText).lightnessF();
    if (dark) {
        EXPECT_LT(window, 0.25) << "a dark window";
    } else {
        EXPECT_GT(window, 0.75) << "a light window";
    }
    // The text must differ from the window by over half the range: a window at 0.1 with text at
    // 0.9 gives 0.8 and passes.
    EXPECT_GT(std::abs(text - window), 0.5) << "text that stands out from the window";
}
} // namespace

TEST(AppRoot, DarkByDefaultAndAStoredChoiceFollows)
{
    Preferences empty;
    ManagerMapDisplayPreferences emptyDisplay(empty);
    OstrelManagerApp fresh(empty, emptyDisplay, ostrel::test::testTaskRunner());
    EXPECT_TRUE(fresh.darkMode());
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Ostrel Manager"));
    expectLooksDark(fresh, true);

    Preferences stored;
    test::await(stored.setBool(kKey, false));
    ManagerMapDisplayPreferences storedDisplay(stored);
    OstrelManagerApp light(stored, storedDisplay, ostrel::test::testTaskRunner());
    // Runs pending events before the checks, so anything the root queued while it was built has
    // been handled.
    QCoreApplication::processEvents();
    EXPECT_FALSE(light.darkMode());
    expectLooksDark(light, false);
}

TEST(AppRoot, SwitchingTheThemeIsStoredAtOnceAndSurvivesARestart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    {
        Preferences prefs(path);
        ManagerMapDisplayPreferences display(prefs);
        OstrelManagerApp app(prefs, display, ostrel::test::testTaskRunner());
        expectLooksDark(app, true);
        // Awaiting the write means the file holds the choice before this scope destroys the root
        // and its preferences.
        test::await(app.setDarkMode(false).finished());
        EXPECT_FALSE(app.darkMode());
        expectLooksDark(app, false); // at once, without a restart
    }
    // A new Preferences on the same path stands for the next start of the program.
    Preferences again(path);
    EXPECT_EQ(again.getBool(kKey), false);
    ManagerMapDisplayPreferences againDisplay(again);
    OstrelManagerApp restarted(again, againDisplay, ostrel::test::testTaskRunner());
    EXPECT_FALSE(restarted.darkMode());
    expectLooksDark(restarted, false);
}

// The theme's write runs on the program's runner: a write that fails is a
// failed task (the command that asked tells the user), never a success, and
// a root that goes while it runs is not touched again.
TEST(AppRoot, AThemeChoiceThatCannotBeStoredIsSaidAndTheRootMayGoMeanwhile)
{
    QTemporaryDir dir;
    // The store's folder is taken by a file: no write can succeed.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store's parent folder is a plain file here, so the store can never create it.
    Preferences unwritable(dir.filePath(QStringLiteral("blocker/prefs.json")));
    ManagerMapDisplayPreferences display(unwritable);
    // A runner of the test's own, so the running count at the end covers only these tasks.
    TaskRunner tasks;
    {
        OstrelManagerApp app(unwritable, display, tasks);
        const TaskHandle storing = app.setDarkMode(false);
        EXPECT_FALSE(app.darkMode());
        expectLooksDark(app, false); // at once, whatever the store says
        // The handle gives back the outcome and a failure message.
        const auto [outcome, failure] = test::await(storing.finished());
        EXPECT_EQ(outcome, TaskOutcome::failed);
        EXPECT_FALSE(failure.isEmpty());
    }
    auto *app = new OstrelManagerApp(unwritable, display, tasks);
    const TaskHandle storing = app->setDarkMode(true);
    // The root is deleted while its write is still pending on the runner.
    delete app;
    const auto ended = test::await(storing.finished());
    // Any outcome but done passes: the write fails whether or not the root still exists.
    EXPECT_NE(ended.first, TaskOutcome::done);
    EXPECT_EQ(tasks.runningCount(), 0);
}

TEST(AppRoot, UpdateCheckStartsOnlyAfterTheFirstFrameAndOnce)
{
    Preferences prefs;
    ManagerMapDisplayPreferences display(prefs);
    int started = 0;
    {
        // Destroyed before any frame is drawn, so the check must never start.
        OstrelManagerApp closedEarly(prefs, display, ostrel::test::testTaskRunner(), {}, [&](OstrelManagerApp *) { ++started; });
    }
    EXPECT_EQ(started, 0);
    OstrelManagerApp app(prefs, display, ostrel::test::testTaskRunner(), {}, [&](OstrelManagerApp *) { ++started; });
    app.firstFrameDrawn();
    // A second first frame must not start another check.
    app.firstFrameDrawn();
    EXPECT_EQ(started, 1);
}

TEST(AppRoot, StoredMapDisplayChoicesAreReadBeforeTheHomeIsMade)
{
    Preferences stored;
    // The spaces around the style are kept on purpose: the display preferences hand back "street"
    // without them.
    test::await(stored.setString(QString::fromUtf8(ManagerMapDisplayPreferences::kMapStyleKey), QStringLiteral(" street ")));
    test::await(stored.setBool(QString::fromUtf8(ManagerMapDisplayPreferences::kHeatmapKey), true));
    test::await(stored.setBool(QString::fromUtf8(ManagerMapDisplayPreferences::kShowLabelsKey), true));
    test::await(stored.setString(QString::fromUtf8(ManagerMapDisplayPreferences::kLabelModeKey), QStringLiteral("number")));
    ManagerMapDisplayPreferences display(stored);

    QString styleWhenHomeMade;
    {
        // The factory records the style at the moment the home is made, which proves the stored
        // choices were read first.
        OstrelManagerApp root(stored, display, ostrel::test::testTaskRunner(), [&](OstrelManagerApp *app) {
            styleWhenHomeMade = display.mapStyle();
            return new QWidget(app);
        });
        EXPECT_EQ(styleWhenHomeMade, QStringLiteral("street"));
        EXPECT_TRUE(display.heatmap());
        EXPECT_TRUE(display.showLabels());
        EXPECT_EQ(display.labelMode(), QStringLiteral("number"));
    }

    // The next start of a program without stored choices has the defaults.
    Preferences empty;
    ManagerMapDisplayPreferences freshDisplay(empty);
    OstrelManagerApp fresh(empty, freshDisplay, ostrel::test::testTaskRunner());
    // With nothing stored, the style falls back to satellite and the heatmap stays off.
    EXPECT_EQ(freshDisplay.mapStyle(), QStringLiteral("satellite"));
    EXPECT_FALSE(freshDisplay.heatmap());
}
