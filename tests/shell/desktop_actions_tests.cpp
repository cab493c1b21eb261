// Habits of a desktop program at window level: files and folders dropped on
// the window go to the Import page, shortcuts run the main actions, and the
// window comes back where it was left.
#include "app/app_context.h"
#include "app/shell_extensions.h"
#include "import/views/import_page.h"
#include "shell/views/ostrel_manager_app.h"
#include "workspace/logic/map_display_preferences.h"
#include "shell/views/page_host.h"
#include "shell/views/shell_desktop_actions.h"
#include "shell/views/shell_feedback.h"
#include "shell/views/top_bar.h"
#include "shell/views/window_placement.h"

#include "shell_fixture.h"
#include "tests/support/test_app_context.h"
#include "tests/support/test_gate.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// A page that records what the window hands it.
class RecordingPage : public ShellPage
{
public:
    RecordingPage(QStringList *paths, QList<PageAction> *actions, QWidget *parent)
        : ShellPage(parent), m_paths(paths), m_actions(actions)
    {
    }
    void update(const PageContext &) override {}
    bool openPath(const QString &path) override
    {
        if (!m_paths)
            return false;
        m_paths->append(path);
        return true;
    }
    bool runAction(PageAction action) override
    {
        if (!m_actions)
            return false;
        m_actions->append(action);
        return true;
    }

private:
    QStringList *m_paths;
    QList<PageAction> *m_actions;
};

struct DesktopFixture : ::testing::Test
{
    // The Import page is the one the program registers; the map is a
    // stand-in that records the actions it is handed.
    std::unique_ptr<OstrelManagerShell> makeShell()
    {
        prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("North Depot"))}, QStringLiteral("w1"));
        context = std::make_unique<TestAppContext>(*prefs);
        services = std::make_shared<AppServices>();
        ShellExtensions ext;
        ext.pages[ManagerPage::importWizard] =
            makeShellExtensions(context->app, services).pages.at(ManagerPage::importWizard);
        ext.workspaceMap = [this](const PageContext &, QWidget *parent) -> ShellPage * {
            return new RecordingPage(nullptr, &mapActions, parent);
        };
        return loadedShell(prefs.get(), QSize(1400, 800), ext);
    }

    void TearDown() override
    {
        if (services)
            services->release();
    }

    // The paths the Import page analysed, newest first, once it has
    // finished with what it was handed.
    // The Import page the shell shows (one left for another page may still
    // wait for its deletion).
    static ImportPage *shownImportPage(OstrelManagerShell &shell)
    {
        ShellPage *current = shell.pageHost()->currentPage();
        return current ? current->findChild<ImportPage *>() : nullptr;
    }

    QStringList analysed(OstrelManagerShell &shell)
    {
        auto *page = shownImportPage(shell);
        if (!page)
            return {};
        EXPECT_TRUE(waitUntil([&] { return !page->state().analysing; }));
        return page->state().recentImports;
    }

    // What the Import page says under its buttons.
    std::string pickerMessage(OstrelManagerShell &shell)
    {
        auto *page = shownImportPage(shell);
        return page ? page->state().pickerMessage.value_or(QString()).toStdString() : std::string();
    }

    // A small KML file of one placemark at `path`.
    static void writeKml(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><name>Valve 1</name>"
                   "<Point><coordinates>18.42,-33.92,0</coordinates></Point></Placemark></Document></kml>\n");
    }

    // Drags `urls` over the shell and drops them: whether the drag was
    // taken, and whether the drop was.
    std::pair<bool, bool> dragAndDrop(QWidget &target, const QList<QUrl> &urls, bool withText = false)
    {
        QMimeData mime;
        mime.setUrls(urls);
        // File managers add the paths as plain text, which text fields take.
        if (withText) {
            QStringList paths;
            for (const QUrl &url : urls)
                paths << url.toLocalFile();
            mime.setText(paths.join(QLatin1Char('\n')));
        }
        const QPoint at(target.width() / 2, target.height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &drop);
        return {enter.isAccepted(), drop.isAccepted()};
    }

    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<TestAppContext> context;
    std::shared_ptr<AppServices> services;
    QList<PageAction> mapActions;
};

} // namespace

// Through the Import page the program registers: a dropped file or folder
// is analysed there.
TEST_F(DesktopFixture, DroppedFilesAndFoldersAreAnalysedByTheImportPage)
{
    auto shell = makeShell();
    QTemporaryDir dir;
    const QString kml = dir.filePath(QStringLiteral("Survey.kml"));
    writeKml(kml);

    // Addresses that are not local files are not taken.
    EXPECT_EQ(dragAndDrop(*shell, {QUrl(QStringLiteral("https://example.org/a.kmz"))}), std::make_pair(false, false));
    EXPECT_EQ(dragAndDrop(*shell, {QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.kml")))}),
              std::make_pair(false, false));
    EXPECT_EQ(shell->state().page(), ManagerPage::workspace);
    EXPECT_TRUE(analysed(*shell).isEmpty());

    EXPECT_EQ(dragAndDrop(*shell, {QUrl::fromLocalFile(kml)}), std::make_pair(true, true));
    EXPECT_EQ(shell->state().page(), ManagerPage::importWizard);
    EXPECT_FALSE(shell->toaster()->currentMessage().startsWith(QStringLiteral("Import is not available")));
    EXPECT_EQ(analysed(*shell), QStringList{kml});
    auto *page = shownImportPage(*shell);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->state().analysis.has_value());
    EXPECT_EQ(page->state().analysis->pinCount(), 1);

    // A folder, dropped on a widget inside the window, from another page.
    shell->state().setPage(ManagerPage::settings);
    EXPECT_EQ(dragAndDrop(*shell->topBar(), {QUrl::fromLocalFile(dir.path())}).second, true);
    EXPECT_EQ(shell->state().page(), ManagerPage::importWizard);
    EXPECT_EQ(analysed(*shell).value(0), dir.path()) << pickerMessage(*shell);

    // Several at once: the first is imported and the rest is said.
    EXPECT_TRUE(dragAndDrop(*shell, {QUrl::fromLocalFile(kml), QUrl::fromLocalFile(dir.path())}).second);
    EXPECT_TRUE(shell->toaster()->currentMessage().contains(QStringLiteral("one file or folder at a time")));
    EXPECT_EQ(analysed(*shell).value(0), kml);
}

// A map file dropped on a text field (the search box) is imported, not
// typed into the field; another file stays the field's to take as text.
TEST_F(DesktopFixture, AMapFileDroppedOnTheSearchBoxStartsTheImport)
{
    auto shell = makeShell();
    QTemporaryDir dir;
    const QString kml = dir.filePath(QStringLiteral("Survey.kml"));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    writeKml(kml);
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QLineEdit *search = shell->topBar()->searchField();
    ASSERT_TRUE(search->acceptDrops());

    EXPECT_EQ(dragAndDrop(*search, {QUrl::fromLocalFile(kml)}, true), std::make_pair(true, true));
    EXPECT_EQ(shell->state().page(), ManagerPage::importWizard);
    EXPECT_EQ(analysed(*shell), QStringList{kml});
    EXPECT_TRUE(search->text().isEmpty());

    // A folder too, from another page.
    shell->state().setPage(ManagerPage::settings);
    EXPECT_EQ(dragAndDrop(*search, {QUrl::fromLocalFile(dir.path())}, true), std::make_pair(true, true));
    EXPECT_EQ(shell->state().page(), ManagerPage::importWizard);
    EXPECT_EQ(analysed(*shell).value(0), dir.path()) << pickerMessage(*shell);

    // Not a map file: the field takes it as text, nothing is imported.
    shell->state().setPage(ManagerPage::settings);
    dragAndDrop(*search, {QUrl::fromLocalFile(notes)}, true);
    EXPECT_EQ(shell->state().page(), ManagerPage::settings);
}

// On a small screen, with a long pin list below: while a workspace is being
// created, its progress bar and Cancel stay in view.
TEST(ImportPageInTheWindow, TheCreationsProgressStaysInView)
{
    Preferences prefs;
    Gate creation;
    ImportPageCallbacks callbacks;
    callbacks.onCreateWorkspace = [&creation](ImportResult, QString, TaskControl) -> QCoro::Task<bool> {
        auto passing = creation.pass();
        co_await std::move(passing);
        co_return true;
    };
    ImportPageServices services;
    services.store = &prefs;
    PageContext context;
    context.tasks = &ostrel::test::testTaskRunner();
    std::unique_ptr<ShellPage> page(makeImportPage(context, nullptr, callbacks, services));
    page->resize(1024, 560);
    page->show();
    auto *importPage = page->findChild<ImportPage *>();
    ASSERT_NE(importPage, nullptr);
    auto *scroll = page->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(scroll, nullptr);

    QTemporaryDir dir;
    const QString kml = dir.filePath(QStringLiteral("Long.kml"));
    {
        QFile file(kml);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>");
        for (int i = 0; i < 300; ++i)
            file.write(QStringLiteral("<Placemark><name>Valve %1</name><Point><coordinates>%2,-33.9,0</coordinates>"
                                      "</Point></Placemark>")
                           .arg(i)
                           .arg(18.4 + i * 0.001)
                           .toUtf8());
        file.write("</Document></kml>\n");
    }
    importPage->analysePath(kml);
    ASSERT_TRUE(waitUntil([&] { return importPage->state().analysis.has_value(); }));
    QApplication::processEvents();

    page->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == page->window(); }));
    QPushButton *create = importPage->createWorkspaceButton();
    create->setFocus();
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return importPage->nameDialog() && importPage->nameDialog()->isVisible(); }));
    auto *confirm = importPage->nameDialog()->findChild<QPushButton *>(QStringLiteral("confirmButton"));
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return importPage->state().creating && importPage->cancelCreationButton()->isVisible(); }));
    auto inView = [&](QWidget *w) {
        const QRect shown(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        return scroll->viewport()->rect().contains(shown);
    };
    EXPECT_TRUE(waitUntil([&] { return inView(importPage->creatingProgress()) && inView(importPage->cancelCreationButton()); }));
    // Settled: nothing scrolls it away afterwards.
    ostrel::test::drainEvents();
    EXPECT_TRUE(inView(importPage->creatingProgress()));
    EXPECT_TRUE(inView(importPage->cancelCreationButton()));
    creation.open();
    EXPECT_TRUE(waitUntil([&] { return !importPage->state().creating; }));
}

TEST_F(DesktopFixture, ADropWithoutAnImportPageIsSaid)
{
    auto prefs = storeWith({}, QString());
    auto shell = loadedShell(prefs.get());
    QTemporaryDir dir;
    EXPECT_TRUE(dragAndDrop(*shell, {QUrl::fromLocalFile(dir.path())}).second);
    EXPECT_TRUE(shell->toaster()->currentMessage().startsWith(QStringLiteral("Import is not available")));
}

TEST_F(DesktopFixture, ShortcutsRunTheMainActions)
{
    auto shell = makeShell();
    int refreshes = 0;
    shell->commands().refresh = [&refreshes]() -> QCoro::Task<> {
        ++refreshes;
        co_return;
    };
    shell->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return shell->windowHandle() && shell->windowHandle()->isActive(); }));

    QTest::keyClick(shell.get(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(shell->state().page(), ManagerPage::importWizard);
    QTest::keyClick(shell.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(shell->state().page(), ManagerPage::settings);

    // Ctrl+F from anywhere puts the cursor in the search box.
    shell->topBar()->searchField()->setText(QStringLiteral("old"));
    QTest::keyClick(shell.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(shell->topBar()->searchField()->hasFocus());
    EXPECT_EQ(shell->topBar()->searchField()->selectedText(), QStringLiteral("old"));

    // F5 on another page runs the refresh command; on the Dashboard its
    // own Refresh Now.
    QTest::keyClick(shell->topBar()->searchField(), Qt::Key_F5);
    EXPECT_TRUE(waitUntil([&] { return refreshes == 1; }));
    shell->state().setPage(ManagerPage::workspace);
    QTest::keyClick(shell.get(), Qt::Key_F5);
    EXPECT_TRUE(waitUntil([&] { return refreshes == 2; }));

    // Ctrl+N shows the Dashboard and starts a new pin on its map.
    shell->state().setPage(ManagerPage::help);
    QTest::keyClick(shell.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(shell->state().page(), ManagerPage::workspace);
    EXPECT_EQ(mapActions, QList<PageAction>{PageAction::newPin});

    // The Help Centre's list names every one of them.
    QStringList keys;
    for (const ShellShortcut &s : shellShortcuts())
        keys << s.keys.toString();
    EXPECT_EQ(keys, QStringList({"Ctrl+I", "Ctrl+F", "F5", "Ctrl+N", "Ctrl+,", "Esc"}));
}

TEST(WindowPlacementTest, TheWindowComesBackWhereItWasLeft)
{
    Preferences prefs;
    ManagerMapDisplayPreferences display(prefs);
    QRect left;
    {
        OstrelManagerApp first(prefs, display, ostrel::test::testTaskRunner());
        first.show();
        first.setGeometry(60, 40, 640, 480);
        ASSERT_TRUE(waitUntil([&] { return first.geometry() == QRect(60, 40, 640, 480); }));
        left = first.geometry();
        first.close();
    }
    ASSERT_TRUE(prefs.getString(QString::fromLatin1(WindowPlacement::kGeometryKey)).has_value());
    OstrelManagerApp second(prefs, display, ostrel::test::testTaskRunner());
    second.show();
    EXPECT_EQ(second.geometry(), left);

    // A stored placement that cannot be read leaves the default alone.
    Preferences broken;
    ostrel::test::await(broken.setString(QString::fromLatin1(WindowPlacement::kGeometryKey), QStringLiteral("%%%")));
    ManagerMapDisplayPreferences brokenDisplay(broken);
    OstrelManagerApp third(broken, brokenDisplay, ostrel::test::testTaskRunner());
    third.resize(500, 400);
    third.show();
    EXPECT_EQ(third.size(), QSize(500, 400));
}
