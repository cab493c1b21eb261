/*
 * Tests the reporting hub page and its generated-reports drawer. The fixture points APPDATA at a
 * temporary directory before working out the workspace's report folder. It writes small PDF files
 * there with chosen modification times, and builds a shown page with a fake desktop opener and the
 * test task runner. The tests cover listing and opening, reloading when refreshReports raises the
 * drawer revision, deleting through a confirmation dialog, and an asset report route that raises
 * the revision once a report is generated and again when it finishes. Dialogs are looked up among
 * the top-level widgets by object name, waiting until one is visible.
 */
#include "reporting/views/reporting_hub_page.h"

#include "reporting/logic/report_folder.h"
#include "shell/views/desktop_open.h"
#include "tests/support/fake_desktop_opener.h"
#include "tests/support/test_support.h"
#include <QClipboard>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Polls the top-level widgets until a visible QDialog with this object name shows up. It returns
// nullptr if waitUntil gives up, and the last match if several exist.
QDialog *visibleDialog(const char *name)
{
    QDialog *found = nullptr;
    test::waitUntil([&]() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

class ReportingHubTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old value is saved so TearDown can put it back.
        m_oldApp = qgetenv("APPDATA");
        // Set before managerReportDirectoryFor is called, so the report folder is worked out after
        // the override.
        qputenv("APPDATA", m_base.path().toUtf8());
        WorkspaceRecord::Fields f;
        f.id = QStringLiteral("local-1");
        f.name = QStringLiteral("North Site");
        f.remoteWorkspaceId = QStringLiteral("LIVE1");
        m_workspace = WorkspaceRecord(f);
        m_folder = managerReportDirectoryFor(m_workspace);
    }
    void TearDown() override
    {
        qputenv("APPDATA", m_oldApp);
    }

    QString write(const QString &name, int secondsAgo)
    {
        // Creates the report folder on first use.
        QDir().mkpath(m_folder);
        QFile f(m_folder + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4");
        // Flushed first, so the bytes are on disk before the time is set; a later write would move
        // the time again.
        f.flush();
        // Backdates the file by secondsAgo, which sets the newest-first order the drawer lists in.
        f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
        return f.fileName();
    }

    std::unique_ptr<ReportingHubPage> makePage()
    {
        // Given its workspace before the opener is set, then sized and shown, so clicks reach
        // visible widgets.
        auto page = std::make_unique<ReportingHubPage>();
        PageContext context;
        context.workspace = m_workspace;
        context.colors = ShellColors::forTheme(true);
        context.tasks = &ostrel::test::testTaskRunner();
        page->update(context);
        page->setDesktopOpener(&m_desktop);
        page->resize(900, 800);
        page->show();
        return page;
    }

    // Declared first, so it is destroyed after every member that uses paths inside it.
    QTemporaryDir m_base;
    QByteArray m_oldApp;
    WorkspaceRecord m_workspace;
    QString m_folder;
    // Records opened URLs in place of the real desktop; its opens flag decides whether an open
    // succeeds.
    test::FakeDesktopOpener m_desktop;
};

// The drawer starts collapsed with a zero count, and its empty label is looked up once expanded.
// The page's fixed labels are also checked, along with the absence of build markers.
TEST_F(ReportingHubTest, EmptyFolderShowsTheEmptyDrawer)
{
    auto page = makePage();
    GeneratedReportsDrawer *drawer = page->drawer();
    ASSERT_TRUE(drawer);
    EXPECT_FALSE(drawer->isExpanded());
    EXPECT_EQ(drawer->headerTitle(), QStringLiteral("Generated Reports (0)"));
    EXPECT_EQ(drawer->headerSubtitle(), QStringLiteral("No generated reports yet"));
    drawer->setExpanded(true);
    auto *empty = drawer->findChild<QLabel *>(QStringLiteral("drawerEmpty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), QStringLiteral("Generated Asset and Operations reports will appear here."));
    // The page's fixed texts.
    QStringList texts;
    for (QLabel *label : page->findChildren<QLabel *>())
        texts << label->text();
    for (const char *expected : {"Reports", "Asset Assessment Report", "Operations Report", "V2"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    // No build markers meant for developers.
    for (const QString &text : texts)
        EXPECT_FALSE(text.contains(QStringLiteral("_BUILD_"))) << text.toStdString();
}

// Only .pdf files are listed, so "notes.pdf.txt" is left out, and the newest modification time
// comes first. Clicking a row opens it through the fake opener.
TEST_F(ReportingHubTest, ListsOpensAndRefreshesOnRevision)
{
    write(QStringLiteral("Ostrel_Asset_Assessment_A.pdf"), 100);
    const QString newest = write(QStringLiteral("Ostrel_Operations_B.pdf"), 5);
    write(QStringLiteral("notes.pdf.txt"), 0);
    auto page = makePage();
    GeneratedReportsDrawer *drawer = page->drawer();
    ASSERT_EQ(drawer->files().size(), 2);
    EXPECT_EQ(drawer->files().first().absoluteFilePath(), newest);
    EXPECT_EQ(drawer->headerSubtitle(), QStringLiteral("Stored inside Ostrel Manager \u2022 click a report to open"));
    drawer->setExpanded(true);
    QList<QFrame *> rows = drawer->findChildren<QFrame *>(QStringLiteral("reportRow"));
    ASSERT_EQ(rows.size(), 2);
    // (20, 10) lies inside the first row, which is the newest file.
    QTest::mouseClick(rows.first(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(m_desktop.opened, QList<QUrl>{QUrl::fromLocalFile(newest)});

    // A report written meanwhile appears only when the hub's revision rises.
    write(QStringLiteral("Ostrel_Asset_Assessment_C.pdf"), 1);
    // The drawer does not watch the folder; only refreshReports picks up the new file.
    EXPECT_EQ(page->drawer()->files().size(), 2);
    page->refreshReports();
    EXPECT_EQ(page->drawerRevision(), 1);
    EXPECT_EQ(page->drawer()->files().size(), 3);

    // A file removed by another program: the list reloads and says so.
    QFile::remove(newest);
    // Opening a file that has gone makes the drawer reload and set the page message.
    page->drawer()->open(QFileInfo(newest));
    EXPECT_EQ(page->drawer()->files().size(), 2);
    EXPECT_EQ(page->currentMessage(), QStringLiteral("This report file is no longer available."));

    // A viewer that cannot be started is reported, with the path to copy.
    m_desktop.opens = false;
    const QFileInfo remaining = page->drawer()->files().first();
    page->drawer()->open(remaining);
    QDialog *said = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(kPageNotOpenedDialog)
                                                      && d->isVisible())
                said = d;
        return said != nullptr;
    }));
    EXPECT_EQ(said->windowTitle(), QStringLiteral("The file could not be opened"));
    const QString native = QDir::toNativeSeparators(remaining.absoluteFilePath());
    // The label may break long words with zero-width spaces.
    const QString text = said->findChild<QLabel *>(QStringLiteral("dialogText"))->text().remove(QChar(0x200B));
    EXPECT_TRUE(text.contains(native)) << text.toStdString();
    // Copying puts the native path on the clipboard and then closes the dialog.
    said->findChild<QPushButton *>(QStringLiteral("copyAddressButton"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), native);
    EXPECT_TRUE(test::waitUntil([&] { return !said->isVisible(); }));
}

// remove() asks first and returns a TaskHandle that ends when the question is answered.
TEST_F(ReportingHubTest, DeleteAsksAndRemoves)
{
    const QString path = write(QStringLiteral("Ostrel_Asset_Assessment_A.pdf"), 10);
    auto page = makePage();
    GeneratedReportsDrawer *drawer = page->drawer();
    ASSERT_EQ(drawer->files().size(), 1);

    // Cancel keeps the file.
    TaskHandle task = drawer->remove(QFileInfo(path));
    QDialog *dialog = visibleDialog("deleteReportDialog");
    ASSERT_TRUE(dialog);
    QStringList labels;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Remove Ostrel_Asset_Assessment_A.pdf from Ostrel Manager?")));
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    EXPECT_TRUE(test::waitUntil([&]() { return !task.isRunning(); }));
    EXPECT_TRUE(QFile::exists(path));

    // Delete removes it, also when another program removed it first.
    for (bool removedFirst : {false, true}) {
        if (removedFirst)
            write(QStringLiteral("Ostrel_Asset_Assessment_A.pdf"), 10);
        // Refreshed so the drawer lists the file again; the drawer pointer is then fetched anew.
        page->refreshReports();
        drawer = page->drawer();
        task = drawer->remove(QFileInfo(path));
        dialog = visibleDialog("deleteReportDialog");
        ASSERT_TRUE(dialog);
        if (removedFirst)
            QFile::remove(path);
        dialog->findChild<QPushButton *>(QStringLiteral("deleteButton"))->click();
        EXPECT_TRUE(test::waitUntil([&]() { return !task.isRunning(); }));
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(drawer->files().isEmpty());
        EXPECT_EQ(page->currentMessage(), QStringLiteral("Report deleted."));
    }
}

// A drawer gone while its delete question is open deletes nothing.
TEST_F(ReportingHubTest, ADrawerGoneBeforeTheAnswerDeletesNothing)
{
    const QString path = write(QStringLiteral("Ostrel_Asset_Assessment_B.pdf"), 10);
    auto page = makePage();
    const TaskHandle task = page->drawer()->remove(QFileInfo(path));
    QDialog *dialog = visibleDialog("deleteReportDialog");
    ASSERT_TRUE(dialog);
    // Deleting the drawer cancels the task at once. A later click on Delete then removes nothing
    // and sets no message.
    delete page->drawer();
    EXPECT_TRUE(task.isCancelled());
    dialog->findChild<QPushButton *>(QStringLiteral("deleteButton"))->click();
    EXPECT_TRUE(test::waitUntil([&]() { return !task.isRunning(); }));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_NE(page->currentMessage(), QStringLiteral("Report deleted."));
}

// Swaps in a factory that keeps the onGenerated callback and returns a bare ReportRoute. This
// drives the route's two steps, generated and then finished, by hand.
TEST_F(ReportingHubTest, ReportRouteEndsWithARefreshedDrawer)
{
    auto page = makePage();
    // A QPointer, so the test can see when the route has been destroyed.
    QPointer<ReportRoute> route;
    std::function<void()> generated;
    page->setAssetReportFactory([&](const WorkspaceRecord &ws, const ShellColors &, std::function<void()> onGenerated,
                                    QWidget *parent) {
        EXPECT_EQ(ws.id(), m_workspace.id());
        generated = onGenerated;
        route = new ReportRoute(parent);
        return route.data();
    });
    page->openAssetReport();
    ASSERT_TRUE(route);
    EXPECT_EQ(page->currentRoute(), route.data());
    const QString written = write(QStringLiteral("Ostrel_Asset_Assessment_Z.pdf"), 0);
    // Each generated report raises the drawer revision by one.
    generated();
    EXPECT_EQ(page->drawerRevision(), 1);
    // The report just written opens through the page's desktop opener, also
    // once the route has gone; a file that is not there opens nothing.
    ReportOpener opener = route->reportOpener();
    // Finishing raises the revision again, lists the new file and clears the current route.
    emit route->finished();
    EXPECT_EQ(page->drawerRevision(), 2);
    EXPECT_EQ(page->drawer()->files().size(), 1);
    EXPECT_FALSE(page->currentRoute());
    // The route is destroyed after finished, not necessarily at once, so the test waits.
    ASSERT_TRUE(test::waitUntil([&]() { return !route; }));
    // The opener outlives the route. A missing file opens nothing, so only the written report
    // reaches the fake opener.
    ReportRoute::openGeneratedReport(opener, m_folder + QStringLiteral("/missing.pdf"));
    ReportRoute::openGeneratedReport(opener, written);
    ASSERT_TRUE(test::waitUntil([&]() { return !m_desktop.opened.isEmpty(); }));
    EXPECT_EQ(m_desktop.opened, QList<QUrl>{QUrl::fromLocalFile(written)});
}

} // namespace
} // namespace ostrel
