#pragma once
// The application root: owns the theme (dark by default, remembered between
// runs), loads the map display preferences, shows the shell as its only
// screen and starts the automatic update check once the first frame is on
// screen.
#include "common/task_runner.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedLayout;
class QTimer;

namespace ostrel {

class ManagerMapDisplayPreferences;
class Preferences;

class OstrelManagerApp : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *kDarkModeKey = "ostrel_manager_dark_mode_v1";
    static constexpr const char *kTitle = "Ostrel Manager";

    // Builds the home screen for the root (the shell).
    using HomeFactory = std::function<QWidget *(OstrelManagerApp *root)>;
    // Starts the automatic update check; called once after the first frame.
    using UpdateCheckStarter = std::function<void(OstrelManagerApp *root)>;

    // `preferences`, `mapDisplay` and `tasks` (the program's task runner)
    // must outlive the root.
    OstrelManagerApp(Preferences &preferences, ManagerMapDisplayPreferences &mapDisplay, TaskRunner &tasks,
                     HomeFactory home = {}, UpdateCheckStarter updateCheck = {}, QWidget *parent = nullptr);
    ~OstrelManagerApp() override;

    bool darkMode() const { return m_darkMode; }
    // The program's task runner.
    TaskRunner &tasks() const { return m_tasks; }
    // Switches the theme at once, then stores the choice on the task
    // runner; the task fails when the choice could not be stored.
    TaskHandle setDarkMode(bool dark);
    // Reads the stored theme choice; nothing stored keeps the dark theme.
    void loadDarkModePreference();
    // Reads the map display preferences (style, heat view, labels,
    // label mode); the root starts it before the first map frame.
    TaskHandle loadMapDisplayPreferences();

    // Called by the engine after the first frame has been drawn.
    void firstFrameDrawn();

    // The pending automatic update check (owned; may be set by the checker).
    void setUpdateCheckTimer(QTimer *timer);

Q_SIGNALS:
    void darkModeChanged(bool dark);

protected:
    void closeEvent(QCloseEvent *event) override;
    // The first show puts the window back where it was last left.
    void showEvent(QShowEvent *event) override;

private:
    void applyTheme();
    // Loads the icon font; without it, warns once the window is up.
    void reportMissingIconFont();

    Preferences &m_preferences;
    ManagerMapDisplayPreferences &m_mapDisplay;
    TaskRunner &m_tasks;
    bool m_darkMode = true;
    bool m_firstFrameSeen = false;
    UpdateCheckStarter m_updateCheck;
    QPointer<QTimer> m_updateCheckTimer;
    QStackedLayout *m_stack = nullptr;
};

// A centred busy indicator, shown until the workspace store has been read.
QWidget *makeLoadingIndicator(QWidget *parent = nullptr);

// The screen shown instead of the root when the program cannot start.
QWidget *makeStartupErrorScreen(const QString &reason, QWidget *parent = nullptr);

} // namespace ostrel
