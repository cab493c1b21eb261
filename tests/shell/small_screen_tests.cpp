// The program's window on a 1024x640 screen (the offscreen platform with one
// screen of that size): at start with the default placement and with one
// stored on a 1920x1080 screen, the window lies inside the screen and the
// top bar and the Dashboard's stat cards are all on it. Grabs go to
// OSTREL_SCREENSHOT_DIR when set.
#include "shell_fixture.h"

#include "app/shell_extensions.h"
#include "shell/views/ostrel_manager_app.h"
#include "shell/views/top_bar.h"
#include "shell/views/window_placement.h"
#include "tests/support/test_app_context.h"

#include <QDataStream>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <QScreen>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Chosen before the test entry makes the application; ':' separates the
// platform's options, so the path must have none.
const bool kSmallScreen = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" OSTREL_SMALL_SCREEN_CONFIG);
    return true;
}();

// A placement as QWidget::saveGeometry writes it (version 3) on a screen
// `screenWidth` wide.
QByteArray savedPlacement(const QRect &geometry, int screenWidth, bool maximised = false)
{
    QByteArray saved;
    QDataStream stream(&saved, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    const QRect frame = geometry.marginsAdded(QMargins(1, 30, 1, 1));
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << geometry << qint32(0)
           << quint8(maximised ? 1 : 0) << quint8(0) << qint32(screenWidth) << geometry;
    return saved;
}

// The program's root as the app library builds it, with fakes behind it.
struct ProgramWindow
{
    explicit ProgramWindow(Preferences &prefs) : context(prefs)
    {
        root = std::make_unique<OstrelManagerApp>(prefs, context.display, *context.app.tasks, [this](OstrelManagerApp *app) {
            auto *made = new OstrelManagerShell(*context.app.preferences, *context.app.tasks, app->darkMode(),
                                                makeShellExtensions(context.app, services), app);
            wireShell(*made, context.app, *services);
            shell = made;
            return static_cast<QWidget *>(made);
        });
    }
    ~ProgramWindow() { services->release(); }

    TestAppContext context;
    std::shared_ptr<AppServices> services = std::make_shared<AppServices>();
    OstrelManagerShell *shell = nullptr;
    std::unique_ptr<OstrelManagerApp> root;
};

QRect onScreen(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The window, the whole top bar and every stat card lie inside the screen's
// available area.
void expectAllOnScreen(ProgramWindow &program, const QString &where)
{
    SCOPED_TRACE(where.toStdString());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(available.size(), QSize(1024, 640)) << "the offscreen platform did not take the screen's size";
    OstrelManagerApp &root = *program.root;
    EXPECT_TRUE(available.contains(root.frameGeometry())) << "window " << root.frameGeometry().width() << "x"
                                                          << root.frameGeometry().height();
    auto *topBar = program.shell->findChild<TopBar *>();
    ASSERT_TRUE(topBar);
    EXPECT_TRUE(available.contains(onScreen(topBar)));
    for (QWidget *part : topBar->findChildren<QWidget *>())
        if (part->isVisibleTo(topBar)) {
            EXPECT_TRUE(available.contains(onScreen(part))) << part->objectName().toStdString();
        }
    EXPECT_TRUE(available.contains(onScreen(topBar->searchField())));
    const QList<QWidget *> cards = program.shell->findChildren<QWidget *>(QStringLiteral("metricCard"));
    ASSERT_FALSE(cards.isEmpty());
    for (QWidget *card : cards) {
        EXPECT_TRUE(card->isVisible());
        EXPECT_TRUE(available.contains(onScreen(card))) << "stat card at " << onScreen(card).x() << ","
                                                        << onScreen(card).y();
    }
    const QString shots = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        root.grab().save(QDir(shots).filePath(where + QStringLiteral(".png")));
    }
}

// Shows the program's window where the host puts it before a placement is
// known, and waits for the Dashboard to be laid out.
void startAtTheHostsDefault(ProgramWindow &program)
{
    program.root->setGeometry(10, 10, 1280, 720);
    program.root->show();
    ASSERT_TRUE(program.shell);
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        const QList<QWidget *> cards = program.shell->findChildren<QWidget *>(QStringLiteral("metricCard"));
        return !program.shell->state().loading() && !cards.isEmpty() && cards.first()->isVisible()
               && program.root->windowHandle() && program.root->windowHandle()->isExposed();
    })) << "the Dashboard did not show its stat cards";
    // Layouts settle through queued events: the window fits once they are done.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return available.contains(program.root->frameGeometry());
    })) << "the window stays " << program.root->frameGeometry().width() << "x"
        << program.root->frameGeometry().height() << " on a screen of " << available.width() << "x"
        << available.height();
}

std::unique_ptr<Preferences> storedWorkspace()
{
    QList<WorkspaceAsset> assets;
    for (int i = 0; i < 12; ++i)
        assets << makeAsset(QString::number(i), {}, {}, i % 4 == 0);
    return storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("Substation inspections 2026"), assets)},
                     QStringLiteral("w1"));
}

} // namespace

TEST(SmallScreen, TheWindowAtItsDefaultPlaceFitsTheScreen)
{
    auto prefs = storedWorkspace();
    ProgramWindow program(*prefs);
    startAtTheHostsDefault(program);
    EXPECT_LE(program.root->minimumSizeHint().width(), 1024);
    EXPECT_LE(program.root->minimumSizeHint().height(), 640);
    expectAllOnScreen(program, QStringLiteral("1024x640_default_placement"));
}

TEST(SmallScreen, APlacementStoredOnALargerScreenIsFittedNotRefused)
{
    const struct
    {
        const char *name;
        QRect stored;
        bool maximised;
    } cases[] = {
        {"1024x640_stored_1600x900_at_1920x1080", QRect(160, 90, 1600, 900), false},
        {"1024x640_stored_right_edge_of_1920x1080", QRect(1300, 640, 600, 400), false},
        {"1024x640_stored_maximised_at_1920x1080", QRect(0, 30, 1920, 1050), true},
    };
    for (const auto &c : cases) {
        auto prefs = storedWorkspace();
        await(prefs->setString(QString::fromLatin1(WindowPlacement::kGeometryKey),
                               QString::fromLatin1(savedPlacement(c.stored, 1920, c.maximised).toBase64())));
        ProgramWindow program(*prefs);
        if (c.maximised) {
            // The platform sizes a maximised window; what is ours is the
            // state and the place it comes back to, inside the screen.
            program.root->setGeometry(10, 10, 1280, 720);
            program.root->show();
            EXPECT_TRUE(program.root->isMaximized()) << c.name;
            EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(program.root->normalGeometry()))
                << c.name;
            continue;
        }
        // Its size may grow to the window's minimum, which layouts settle.
        startAtTheHostsDefault(program);
        expectAllOnScreen(program, QLatin1String(c.name));
    }
}

// However narrow it is made, the window at its least size lies inside the
// screen and the Dashboard shows every stat card whole, two or more to a row,
// also with a count of ten digits. Five cards in one column made the least
// height 686 px, more than the screen has.
TEST(SmallScreen, TheWindowAtItsLeastSizeFitsTheScreenAtEveryWidth)
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("w1");
    f.name = QStringLiteral("Substation inspections 2026");
    for (int i = 0; i < 12; ++i)
        f.assets << makeAsset(QString::number(i), {}, {}, i % 4 == 0);
    f.reports = 1234567890;
    auto prefs = storeWith({WorkspaceRecord(f)}, QStringLiteral("w1"));
    ProgramWindow program(*prefs);
    startAtTheHostsDefault(program);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (int width : {1020, 900, 800, 700, 600, 500, 400, 1}) {
        SCOPED_TRACE(width);
        // Qt keeps the window at its least size; what follows from the new
        // width (cards in other rows, a least size raised) is done once the
        // events it set off are.
        program.root->resize(width, 1);
        test::drainEvents();
        QWidget &root = *program.root;
        EXPECT_LE(root.minimumSizeHint().height(), 640) << "least height " << root.minimumSizeHint().height();
        EXPECT_TRUE(available.contains(root.frameGeometry()))
            << "window " << root.frameGeometry().width() << "x" << root.frameGeometry().height() << " at "
            << root.frameGeometry().x() << "," << root.frameGeometry().y();
        const QList<QWidget *> cards = program.shell->findChildren<QWidget *>(QStringLiteral("metricCard"));
        ASSERT_EQ(cards.size(), 5);
        QSet<int> rows;
        for (QWidget *card : cards) {
            EXPECT_TRUE(card->isVisible());
            EXPECT_TRUE(available.contains(onScreen(card)))
                << "stat card at " << onScreen(card).x() << "," << onScreen(card).y();
            rows.insert(card->y());
            for (QLabel *text : card->findChildren<QLabel *>())
                if (!text->text().isEmpty()) {
                    EXPECT_GE(text->width(), text->sizeHint().width()) << text->text().toStdString() << " is cut";
                }
        }
        EXPECT_LE(rows.size(), 3) << "the stat cards fell to one column";
    }
    const QList<QLabel *> values = program.shell->findChildren<QLabel *>(QStringLiteral("metricValue"));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(),
                            [](const QLabel *v) { return v->text() == QLatin1String("1234567890"); }));
}

TEST(SmallScreen, APlacementIsMovedAndShrunkIntoTheAvailableArea)
{
    const QRect area(0, 0, 1024, 640);
    const QMargins frame(2, 30, 2, 2);
    const struct
    {
        QRect geometry;
        QSize minimum;
        QRect fitted;
    } cases[] = {
        {QRect(10, 10, 1280, 720), QSize(), QRect(2, 30, 1020, 608)},        // the host's default: shrunk
        {QRect(100, 80, 600, 400), QSize(), QRect(100, 80, 600, 400)},       // already inside: kept
        {QRect(900, 500, 600, 400), QSize(), QRect(422, 238, 600, 400)},     // hanging off: moved back
        {QRect(-300, -50, 600, 400), QSize(), QRect(2, 30, 600, 400)},       // off the top left
        {QRect(10, 10, 1280, 720), QSize(1100, 500), QRect(2, 30, 1100, 608)} // a minimum above the screen wins
    };
    for (const auto &c : cases)
        EXPECT_EQ(fittedToArea(c.geometry, frame, area, c.minimum), c.fitted)
            << c.geometry.x() << "," << c.geometry.y() << " " << c.geometry.width() << "x" << c.geometry.height();
    // Written by Qt itself, read back by us.
    QWidget window;
    window.setGeometry(40, 50, 300, 200);
    const std::optional<StoredPlacement> read = readStoredPlacement(window.saveGeometry());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->geometry, QRect(40, 50, 300, 200));
    EXPECT_FALSE(read->maximised);
    EXPECT_FALSE(readStoredPlacement(QByteArray("%%%")));
}
