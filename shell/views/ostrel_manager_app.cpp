#include "shell/views/ostrel_manager_app.h"

#include "shell/views/app_theme.h"
#include "shell/views/icon_font.h"
#include "shell/views/window_placement.h"

#include "common/error.h"
#include "common/preferences.h"
#include "workspace/logic/map_display_preferences.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStackedLayout>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel {

OstrelManagerApp::OstrelManagerApp(Preferences &preferences, ManagerMapDisplayPreferences &mapDisplay,
                                   TaskRunner &tasks, HomeFactory home, UpdateCheckStarter updateCheck,
                                   QWidget *parent)
    : QWidget(parent), m_preferences(preferences), m_mapDisplay(mapDisplay), m_tasks(tasks),
      m_updateCheck(std::move(updateCheck))
{
    setObjectName(QStringLiteral("ostrelManagerApp"));
    // Before any widget is made: a style change later would polish them all again.
    installContrastingCheckBoxes();
    setWindowTitle(QString::fromUtf8(kTitle));
    setAutoFillBackground(true);
    reportMissingIconFont();
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Neither load is awaited. The map's display choices are read before the
    // home (and with it the map) is made, so its first frame shows them; the
    // first frame shows the dark theme until the stored choice is read.
    loadMapDisplayPreferences();
    QWidget *homeWidget = home ? home(this) : makeLoadingIndicator(this);
    m_stack->addWidget(homeWidget);
    applyTheme();
    installKeyboardFocusRing();
    loadDarkModePreference();
}

void OstrelManagerApp::reportMissingIconFont()
{
    if (icons::loadIconFont())
        return;
    const QString message = icons::missingIconFontMessage();
    qWarning("%s", qPrintable(message));
    // Shown once the window is up; it does not hold the start back.
    QTimer::singleShot(0, this, [this, message] {
        auto *box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kTitle), message, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("missingIconFontMessage"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

TaskHandle OstrelManagerApp::loadMapDisplayPreferences()
{
    TaskCallbacks<void> callbacks;
    // The defaults stay; the map draws with them.
    callbacks.failed = [](const QString &error) {
        qWarning("Map display preferences not read: %s", qUtf8Printable(error));
    };
    return m_tasks.start(
        this, QStringLiteral("Read map display preferences"),
        [display = &m_mapDisplay](TaskControl) { return display->load(); }, std::move(callbacks));
}

void OstrelManagerApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window may be the host's, which this root fills.
    WindowPlacement::attach(window(), m_preferences, m_tasks);
}

OstrelManagerApp::~OstrelManagerApp()
{
    if (m_updateCheckTimer)
        m_updateCheckTimer->stop();
}

void OstrelManagerApp::applyTheme()
{
    const ThemeSeed seed = m_darkMode ? darkThemeSeed() : lightThemeSeed();
    const QPalette palette = paletteFor(seed);
    setPalette(palette);
    QFont f = font();
    f.setFamily(themeFontFamily());
    setFont(f);
    // Dialogs and pop-ups are top-level widgets: they take the theme from
    // the application.
    if (qApp) {
        QApplication::setPalette(palette);
        QApplication::setFont(f);
    }
}

void OstrelManagerApp::loadDarkModePreference()
{
    const std::optional<bool> stored = m_preferences.getBool(QString::fromUtf8(kDarkModeKey));
    if (!stored)
        return;
    if (*stored != m_darkMode) {
        m_darkMode = *stored;
        applyTheme();
        Q_EMIT darkModeChanged(m_darkMode);
    }
}

TaskHandle OstrelManagerApp::setDarkMode(bool dark)
{
    m_darkMode = dark;
    applyTheme();
    Q_EMIT darkModeChanged(dark);
    // A failed write keeps the new theme on screen for this run; the stored
    // choice comes back at the next start. The caller says so to the user.
    TaskCallbacks<void> callbacks;
    callbacks.failed = [](const QString &error) {
        qWarning("The theme choice was not saved: %s", qUtf8Printable(error));
    };
    return m_tasks.start(
        this, QStringLiteral("Save the theme choice"),
        [preferences = &m_preferences, dark](TaskControl) {
            return preferences->setBool(QString::fromUtf8(kDarkModeKey), dark);
        },
        std::move(callbacks));
}

void OstrelManagerApp::firstFrameDrawn()
{
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    if (m_updateCheck)
        m_updateCheck(this);
}

void OstrelManagerApp::setUpdateCheckTimer(QTimer *timer)
{
    if (m_updateCheckTimer && m_updateCheckTimer != timer)
        m_updateCheckTimer->deleteLater();
    m_updateCheckTimer = timer;
    if (timer)
        timer->setParent(this);
}

void OstrelManagerApp::closeEvent(QCloseEvent *event)
{
    if (m_updateCheckTimer)
        m_updateCheckTimer->stop();
    QWidget::closeEvent(event);
}

QWidget *makeLoadingIndicator(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("loadingIndicator"));
    auto *layout = new QVBoxLayout(box);
    auto *bar = new QProgressBar(box);
    bar->setRange(0, 0); // busy
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    layout->addStretch();
    layout->addWidget(bar, 0, Qt::AlignCenter);
    layout->addStretch();
    return box;
}

QWidget *makeStartupErrorScreen(const QString &reason, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("startupError"));
    box->setAutoFillBackground(true);
    box->setPalette(paletteFor(darkThemeSeed()));
    auto *layout = new QVBoxLayout(box);
    auto *title = new QLabel(QStringLiteral("Ostrel Manager could not start"), box);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    title->setFont(f);
    auto *detail = new QLabel(reason, box);
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignCenter);
    layout->addWidget(detail, 0, Qt::AlignCenter);
    layout->addStretch();
    return box;
}

} // namespace ostrel
