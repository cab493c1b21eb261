// The import page, its report and browsers, offscreen.
#include "import_fixtures.h"
#include "import_page_fakes.h"
#include "test_support.h"

#include "import/views/import_browsers.h"
#include "import/views/import_file_dialogs.h"
#include "import/views/import_page.h"
#include "import/views/import_page_wiring.h"
#include "import/workspace_from_import/workspace_from_import.h"
#include "workspace/logic/shell_state.h"
#include "test_gate.h"
#include "import/views/import_report.h"
#include "import/views/import_report_rules.h"
#include "import/views/import_widgets.h"

#include "common/error.h"
#include "common/preferences.h"

#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <deque>

using namespace ostrel;
using namespace ostrel::importview;
using namespace ostrel::test;

namespace {

class FakeImportDialogs : public ImportFileDialogs
{
public:
    QCoro::Task<std::optional<QString>> pickFile(QWidget *) override
    {
        // The call is counted before the throw, so refused calls are counted too.
        ++fileCalls;
        // The throw happens inside the coroutine body, so the error reaches the page when it
        // awaits the task, not at the call.
        if (throwOnOpen)
            throw Error(QStringLiteral("no display"));
        // Answers are consumed in queue order, one per click. An empty queue answers as if the
        // picker were cancelled.
        std::optional<QString> answer = files.empty() ? std::nullopt : files.front();
        if (!files.empty())
            files.pop_front();
        co_return answer;
    }
    QCoro::Task<QString> pickFolder(QWidget *) override
    {
        if (throwOnOpen)
            throw Error(QStringLiteral("no display"));
        // Every folder pick returns the same path until the test changes it.
        co_return folder;
    }
    std::deque<std::optional<QString>> files;
    QString folder;
    bool throwOnOpen = false;
    int fileCalls = 0;
};

// KML writes a point as longitude, latitude and altitude. The default gives longitude 28.05 and
// latitude -26.2.
QString placemark(const QString &name, const QString &description, const QString &coords = QStringLiteral("28.05,-26.2,0"))
{
    return QStringLiteral("<Placemark><name>%1</name><description><![CDATA[%2]]></description>"
                          "<Point><coordinates>%3</coordinates></Point></Placemark>")
        .arg(name, description, coords);
}

// The picker message the page shows whenever no other message is pending.
const QString kSupported = QStringLiteral(
    "Supported: KMZ, KML, ZIP, GeoJSON and JSON. You can import one file or a folder containing multiple export files.");

// Members are destroyed in reverse order, so the page goes before the runner, dialogs and store it
// was given.
struct PageFixture
{
    Preferences store;
    FakeImportDialogs dialogs;
    QList<std::pair<QString, QString>> createCalls; // suggested name, given name
    QList<QString> addCalls;
    std::function<QCoro::Task<bool>(ImportResult, QString)> create;
    std::function<QCoro::Task<>()> addToExisting;
    TaskRunner runner;
    std::unique_ptr<ImportPage> page;
    QTemporaryDir dir;

    explicit PageFixture(bool withAdd = true, QStringList recent = {}, Preferences *useStore = nullptr)
    {
        // The list is written before the page exists, so the page reads it while being built.
        if (!recent.isEmpty())
            ostrel::test::await(store.setStringList(QString::fromLatin1(kRecentImportsKey), recent));
        ImportPageCallbacks callbacks;
        // Records the suggested and given names before delegating to the test's create hook, or
        // succeeding when none is set. The TaskControl argument is ignored.
        callbacks.onCreateWorkspace = [this](ImportResult result, QString name, TaskControl) -> QCoro::Task<bool> {
            createCalls.append({result.suggestedWorkspaceName(), name});
            return create ? create(std::move(result), std::move(name)) : succeed();
        };
        // Without this callback the page hides its add-to-existing button.
        if (withAdd)
            callbacks.onAddToExistingWorkspace = [this](ImportResult result) -> QCoro::Task<> {
                addCalls << result.fileName();
                return addToExisting ? addToExisting() : nothing();
            };
        ImportPageServices services;
        services.fileDialogs = &dialogs;
        // With useStore the page writes elsewhere, but storedRecent still reads the fixture's own
        // store.
        services.store = useStore ? useStore : &store;
        services.tasks = &runner;
        page = std::make_unique<ImportPage>(ShellColors::forTheme(true), std::move(callbacks), services);
        // The page is shown so that isVisible checks reflect the real layout.
        page->resize(1100, 900);
        page->show();
    }
    static QCoro::Task<bool> succeed() { co_return true; }
    static QCoro::Task<> nothing() { co_return; }

    QString kmz(const QString &name, int pins = 2)
    {
        QString body;
        // Each pin references IMG_i.jpg, but only IMG_1.jpg goes into the archive. Two pins
        // therefore give one photo ready and one missing reference.
        for (int i = 1; i <= pins; ++i)
            body += placemark(QStringLiteral("Valve %1").arg(i), QStringLiteral("IMG_%1.jpg").arg(i));
        const QString path = dir.filePath(name);
        writeZip(path, {{QStringLiteral("doc.kml"), kmlDocument(body)}, {QStringLiteral("files/IMG_1.jpg"), jpegBytes()}});
        return path;
    }
    void waitIdle()
    {
        // A failed ASSERT here returns from this helper only; the calling test keeps running.
        ASSERT_TRUE(waitUntil([&] { return !page->state().analysing; }));
    }
    QStringList storedRecent() const
    {
        // Gives an empty list when the key was never written.
        return store.getStringList(QString::fromLatin1(kRecentImportsKey)).value_or(QStringList());
    }
};

// Waits until the page's task ends (at once when none started).
void finish(const TaskHandle &task)
{
    ASSERT_TRUE(waitUntil([&] { return !task.isRunning(); }));
}

// Holds every thread of the global pool until it goes out of scope, so work
// handed to the pool waits meanwhile. No events may be processed while it
// holds them: the raster paint engine draws with the same pool.
class PoolBlocker
{
public:
    PoolBlocker()
    {
        // One job is queued per pool thread, and each one blocks on the semaphore until release.
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        for (int i = 0; i < threads; ++i)
            m_jobs << QtConcurrent::run([this] { m_release.acquire(); });
    }
    ~PoolBlocker()
    {
        // Releases one permit per job, then waits for all of them, so the pool is free again when
        // this returns.
        m_release.release(int(m_jobs.size()));
        for (QFuture<void> &job : m_jobs)
            job.waitForFinished();
    }

private:
    QSemaphore m_release;
    QList<QFuture<void>> m_jobs;
};

ImportPinPreview pinAt(int index, const QString &name, std::optional<double> lat, std::optional<double> lng,
                       QStringList missing = {}, QString description = QStringLiteral("ok"), QString folder = {})
{
    ImportPinPreview::Data d;
    d.index = index;
    d.name = name;
    d.latitude = lat;
    d.longitude = lng;
    d.descriptionText = description;
    d.missingPhotoReferences = missing;
    // Every missing reference is also listed as one of the pin's photo references.
    d.photoReferences = missing;
    d.folderPath = folder;
    return ImportPinPreview(d);
}

} // namespace

TEST(ImportPageRules, ConfidenceLabelsColoursAndRecentList)
{
    struct Case { int score; const char *label; QColor color; };
    // Labels and colours change at different scores. 74 and 69 share a label but not a colour, as
    // do 54 and 49, while 89 and 74 share a colour but not a label.
    const QList<Case> cases = {{90, "Excellent", colors::green}, {89, "Good", colors::lightBlue},
                               {74, "Needs review", colors::lightBlue}, {69, "Needs review", colors::orange},
                               {54, "Low confidence", colors::orange}, {49, "Low confidence", colors::red}};
    for (const Case &c : cases) {
        EXPECT_EQ(confidenceLabel(c.score), QString::fromLatin1(c.label)) << c.score;
        EXPECT_EQ(confidenceColor(c.score), c.color) << c.score;
    }

    QStringList recent;
    // Nine paths are added and the list keeps the newest eight, newest first, so f1 drops off.
    for (int i = 1; i <= 9; ++i)
        recent = recentImportsWith(recent, QStringLiteral("/data/f%1.kmz").arg(i));
    EXPECT_EQ(recent.size(), 8);
    EXPECT_EQ(recent.first(), QStringLiteral("/data/f9.kmz"));
    EXPECT_FALSE(recent.contains(QStringLiteral("/data/f1.kmz")));
    // Adding a path already in the list moves it to the top without a duplicate.
    recent = recentImportsWith(recent, QStringLiteral("/data/f5.kmz"));
    EXPECT_EQ(recent.first(), QStringLiteral("/data/f5.kmz"));
    EXPECT_EQ(recent.count(QStringLiteral("/data/f5.kmz")), 1);
    // Paths differing only in case are kept as separate entries.
    recent = recentImportsWith(recent, QStringLiteral("/data/F5.kmz"));
    EXPECT_EQ(recent.mid(0, 2), QStringList({"/data/F5.kmz", "/data/f5.kmz"}));
    // The display name is the last path component with either separator; a trailing slash is
    // skipped.
    EXPECT_EQ(recentImportDisplayName(QStringLiteral("C:\\Survey\\Site A.kmz")), QStringLiteral("Site A.kmz"));
    EXPECT_EQ(recentImportDisplayName(QStringLiteral("/data/folder/")), QStringLiteral("folder"));
    // The extension check ignores case.
    EXPECT_TRUE(isSupportedImportFile(QStringLiteral("survey.KMZ")));
    EXPECT_FALSE(isSupportedImportFile(QStringLiteral("survey.csv")));
}

TEST(ImportPage, ChooseFileChecksThePickerAnswer)
{
    PageFixture f;
    // The first state of the page: default message, no action bar, the empty-state widget, and no
    // recent panel while the list is empty.
    EXPECT_EQ(f.page->pickerMessageLabel()->text(), kSupported);
    EXPECT_FALSE(f.page->actionBar()->isVisible());
    EXPECT_TRUE(f.page->emptyStateWidget()->isVisible());
    EXPECT_FALSE(f.page->recentPanel()->isVisible());

    struct Case { std::optional<QString> answer; QString message; };
    const QList<Case> cases = {
        {std::nullopt, kSupported},
        {QStringLiteral("   "), QStringLiteral("No readable file path was returned. Please try again.")},
        {f.dir.filePath("points.csv"), QStringLiteral("Unsupported file type. Please select KMZ, KML, ZIP, GeoJSON or JSON.")},
    };
    for (const Case &c : cases) {
        // Queues exactly one picker answer for the click that follows.
        f.dialogs.files.push_back(c.answer);
        f.page->chooseFileButton()->click();
        EXPECT_EQ(f.page->pickerMessageLabel()->text(), c.message);
        // None of these answers starts an analysis.
        EXPECT_FALSE(f.page->state().analysis.has_value());
    }
    // Rejected answers are never remembered as recent imports.
    EXPECT_TRUE(f.storedRecent().isEmpty());

    f.dialogs.throwOnOpen = true;
    f.page->chooseFileButton()->click();
    // A thrown picker error is shown after a prefix naming the picker.
    EXPECT_EQ(f.page->pickerMessageLabel()->text(), QStringLiteral("Could not open file picker: no display"));
    f.page->chooseFolderButton()->click();
    EXPECT_EQ(f.page->pickerMessageLabel()->text(), QStringLiteral("Could not open folder picker: no display"));
    // A failed picker leaves the page ready for another attempt.
    EXPECT_TRUE(f.page->chooseFileButton()->isEnabled());
}

TEST(ImportPage, AnalysisRunsOffTheUiThreadAndShowsTheReport)
{
    PageFixture f;
    const QString path = f.kmz(QStringLiteral("survey.KMZ"));
    f.dialogs.files.push_back(path);
    {
        // Every worker of the pool is held busy, so an analysis that runs on
        // a worker cannot have finished when the click returns; one that ran
        // on the UI thread would have.
        PoolBlocker blocked;
        f.page->chooseFileButton()->click();
        // The click has returned while the worker is still held, so the page must be in its
        // analysing state.
        ASSERT_TRUE(f.page->state().analysing);
        EXPECT_FALSE(f.page->state().analysis.has_value());
        EXPECT_FALSE(f.page->chooseFileButton()->isEnabled());
        EXPECT_FALSE(f.page->chooseFolderButton()->isEnabled());
        EXPECT_EQ(f.page->pickerMessageLabel()->text(),
                  QStringLiteral("Reading file, extracting pins, coordinates, descriptions, media and photo references..."));
    }
    // The blocker's destructor released the pool, so the analysis can now run to completion.
    f.waitIdle();

    ASSERT_TRUE(f.page->state().analysis.has_value());
    EXPECT_EQ(f.page->pickerMessageLabel()->text(), kSupported);
    EXPECT_TRUE(f.page->chooseFileButton()->isEnabled());
    EXPECT_TRUE(f.page->actionBar()->isVisible());
    EXPECT_EQ(f.page->actionBarTitle()->text(), QStringLiteral("Analysis ready to create workspace"));
    // "Survey" comes from the file name, and only IMG_1.jpg exists, so one photo is ready.
    EXPECT_EQ(f.page->actionBarLine()->text(), QStringLiteral("Survey  |  2 pins  |  1 photos ready"));
    EXPECT_TRUE(f.page->createWorkspaceButton()->isEnabled());
    EXPECT_TRUE(f.page->addToExistingButton()->isEnabled());
    EXPECT_TRUE(f.page->closeAnalysisButton()->isEnabled());
    ASSERT_NE(f.page->report(), nullptr);
    EXPECT_FALSE(f.page->emptyStateWidget()->isVisible());
    // The path is remembered once its analysis succeeds.
    EXPECT_EQ(f.storedRecent(), QStringList{path});
    ASSERT_EQ(f.page->recentRows().size(), 1);
    EXPECT_TRUE(f.page->recentPanel()->isVisible());

    f.page->addToExistingButton()->click();
    // The callback gets the analysed file's name, and the analysis stays open afterwards.
    EXPECT_EQ(f.addCalls, QStringList{"survey.KMZ"});
    EXPECT_TRUE(f.page->state().analysis.has_value());

    f.page->closeAnalysisButton()->click();
    EXPECT_FALSE(f.page->state().analysis.has_value());
    EXPECT_FALSE(f.page->actionBar()->isVisible());
    EXPECT_TRUE(f.page->emptyStateWidget()->isVisible());

    // A folder goes through the folder analysis.
    f.dialogs.folder = f.dir.path();
    {
        PoolBlocker blocked;
        f.page->chooseFolderButton()->click();
        ASSERT_TRUE(f.page->state().analysing);
        EXPECT_EQ(f.page->pickerMessageLabel()->text(),
                  QStringLiteral("Scanning folder, grouping supported files and recording excluded files..."));
    }
    f.waitIdle();
    ASSERT_TRUE(f.page->state().analysis.has_value());
    EXPECT_TRUE(f.page->state().analysis->sourceType().startsWith(QStringLiteral("Folder")));
    // The folder goes to the top of the recent list, ahead of the file.
    EXPECT_EQ(f.storedRecent(), QStringList({f.dir.path(), path}));
}

TEST(ImportPage, DroppedFilesAndFoldersAreAnalysedAsIfPicked)
{
    PageFixture f;
    const QString text = f.dir.filePath(QStringLiteral("notes.txt"));
    writeFile(text, "not a map");
    // openPath reports the path as handled even for an unsupported file; it shows the message and
    // analyses nothing.
    EXPECT_TRUE(f.page->openPath(text));
    EXPECT_FALSE(f.page->state().analysing);
    EXPECT_EQ(f.page->pickerMessageLabel()->text(),
              QStringLiteral("Unsupported file type. Please select KMZ, KML, ZIP, GeoJSON or JSON."));

    const QString path = f.kmz(QStringLiteral("dropped.kmz"));
    EXPECT_TRUE(f.page->openPath(path));
    f.waitIdle();
    ASSERT_TRUE(f.page->state().analysis.has_value());
    EXPECT_EQ(f.storedRecent(), QStringList{path});

    // A directory path takes the folder analysis, just as the folder picker does.
    EXPECT_TRUE(f.page->openPath(f.dir.path()));
    f.waitIdle();
    ASSERT_TRUE(f.page->state().analysis.has_value());
    EXPECT_TRUE(f.page->state().analysis->sourceType().startsWith(QStringLiteral("Folder")));
}

TEST(ImportPage, RecentImportsOpenRemoveAndClear)
{
    QTemporaryDir folder;
    writeFile(folder.filePath("a.geojson"), R"({"type":"FeatureCollection","features":[]})");
    // Two missing files that differ only in case, with an existing folder between them.
    PageFixture f(true, {QStringLiteral("/gone/missing.kmz"), folder.path(), QStringLiteral("/gone/Missing.kmz")});
    ASSERT_EQ(f.page->recentRows().size(), 3);
    EXPECT_EQ(f.page->recentRows().at(0)->findChild<ElidedLabel *>("recentName")->text(), QStringLiteral("missing.kmz"));

    // A remembered folder is analysed as a folder and moves to the top.
    // The pool is held so the analysis is still running when the buttons
    // are looked at.
    {
        PoolBlocker held;
        f.page->recentRows().at(1)->findChild<QPushButton *>("openRecent")->click();
        // Row 0's open button is disabled while the analysis runs.
        EXPECT_FALSE(f.page->recentRows().at(0)->findChild<QPushButton *>("openRecent")->isEnabled());
    }
    f.waitIdle();
    EXPECT_TRUE(f.page->state().analysis->sourceType().startsWith(QStringLiteral("Folder")));
    EXPECT_EQ(f.storedRecent().first(), folder.path());

    // A deleted file gives "File not found." and also moves to the top.
    f.page->recentRows().at(2)->findChild<QPushButton *>("openRecent")->click();
    f.waitIdle();
    EXPECT_EQ(f.page->state().analysis->errors(), QStringList{"File not found."});
    EXPECT_EQ(f.page->actionBarTitle()->text(), QStringLiteral("Analysis needs review"));
    EXPECT_FALSE(f.page->createWorkspaceButton()->isEnabled());
    EXPECT_FALSE(f.page->addToExistingButton()->isEnabled());
    // The missing file also moves to the top even though its analysis failed.
    EXPECT_EQ(f.storedRecent(), QStringList({"/gone/Missing.kmz", folder.path(), "/gone/missing.kmz"}));

    auto *remove = f.page->recentRows().at(0)->findChild<QToolButton *>("removeRecent");
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove from recent imports"));
    remove->click();
    // The store write finishes later, so the test waits for the page's list to shrink.
    ASSERT_TRUE(waitUntil([&] { return f.page->state().recentImports.size() == 2; }));
    EXPECT_EQ(f.storedRecent(), QStringList({folder.path(), "/gone/missing.kmz"}));

    f.page->clearRecentButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.page->state().recentImports.isEmpty(); }));
    EXPECT_TRUE(f.storedRecent().isEmpty());
    EXPECT_FALSE(f.page->recentPanel()->isVisible());
}

TEST(ImportPage, AFinishedAnalysisSurvivesARecentListThatCannotBeWritten)
{
    QTemporaryDir dir;
    // The store's folder is taken by a file: no write can succeed.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences unwritable(dir.filePath(QStringLiteral("blocker/prefs.json")));
    PageFixture f(true, {}, &unwritable);
    const QString path = f.kmz(QStringLiteral("survey.kmz"));
    f.dialogs.files.push_back(path);
    f.page->chooseFileButton()->click();
    f.waitIdle();

    ASSERT_TRUE(f.page->state().analysis.has_value());
    EXPECT_EQ(f.page->state().analysis->fileName(), QStringLiteral("survey.kmz"));
    EXPECT_TRUE(f.page->actionBar()->isVisible());
    EXPECT_TRUE(f.page->createWorkspaceButton()->isEnabled());
    EXPECT_TRUE(f.page->pickerMessageLabel()->text().startsWith(
        QStringLiteral("The recent imports list could not be saved: ")))
        << f.page->pickerMessageLabel()->text().toStdString();
    // For this run the list holds the path, as the store does.
    EXPECT_EQ(f.page->state().recentImports, QStringList{path});

    // Removing from the list and clearing it say so too.
    f.page->clearAnalysis();
    f.page->recentRows().at(0)->findChild<QToolButton *>("removeRecent")->click();
    ASSERT_TRUE(waitUntil([&] { return f.page->state().pickerMessage.has_value(); }));
    EXPECT_TRUE(f.page->state().pickerMessage->startsWith(QStringLiteral("The recent imports list could not be saved: ")));
    // The removal still empties the in-memory list even though the write failed.
    EXPECT_TRUE(f.page->state().recentImports.isEmpty());
}

TEST(ImportPage, FailuresOfDetachedFlowsAreShown)
{
    PageFixture f;
    finish(f.page->analysePath(f.kmz(QStringLiteral("site.kmz"))));
    // The failure comes one turn after the click has returned, so the page has to report it from
    // the detached flow.
    f.addToExisting = []() -> QCoro::Task<> {
        co_await ostrel::test::nextTurn();
        throw Error(QStringLiteral("The live workspace could not be read."));
    };
    f.page->addToExistingButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.page->state().pickerMessage.has_value(); }));
    EXPECT_EQ(f.page->pickerMessageLabel()->text(),
              QStringLiteral("Could not add to the existing workspace: The live workspace could not be read."));
    EXPECT_TRUE(f.page->state().analysis.has_value());
}

TEST(ImportPage, NameDialogAndCreation)
{
    PageFixture f;
    finish(f.page->analysePath(f.kmz(QStringLiteral("site_a.kmz"))));

    // Waits for the name dialog, checks its title, and sets the text unless it is a null QString,
    // which keeps the suggestion. Then it clicks confirm or cancel.
    auto answerDialog = [&](const QString &text, bool confirm) {
        ASSERT_TRUE(waitUntil([&] { return f.page->nameDialog() && f.page->nameDialog()->isVisible(); }));
        QDialog *dialog = f.page->nameDialog();
        auto *field = dialog->findChild<QLineEdit *>("workspaceNameField");
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create Workspace"));
        if (!text.isNull())
            field->setText(text);
        dialog->findChild<QPushButton *>(confirm ? "confirmButton" : "cancelButton")->click();
    };

    // Cancel, and a blank name, create nothing.
    f.page->createWorkspaceButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.page->nameDialog() != nullptr; }));
    // "site_a.kmz" gives the suggested name "Site A".
    EXPECT_EQ(f.page->nameDialog()->findChild<QLineEdit *>("workspaceNameField")->text(), QStringLiteral("Site A"));
    answerDialog(QString(), false);
    {
        // createWorkspace returns a handle, so the test can wait for the whole flow after a blank
        // name.
        const TaskHandle flow = f.page->createWorkspace();
        answerDialog(QStringLiteral("   "), true);
        finish(flow);
    }
    // Neither a cancel nor a blank name ever reaches the create callback.
    EXPECT_TRUE(f.createCalls.isEmpty());
    EXPECT_FALSE(f.page->state().creating);

    // A creation that is held open shows the creating state.
    QPromise<void> gate;
    gate.start();
    f.create = [&](ImportResult, QString) -> QCoro::Task<bool> {
        QFuture<void> done = gate.future();
        // The future is passed as an argument, so it lives in the coroutine frame. A capture by
        // the returned lambda would be gone by the time the task resumes.
        return [](QFuture<void> wait) -> QCoro::Task<bool> {
            co_await wait;
            co_return true;
        }(done);
    };
    f.page->createWorkspaceButton()->click();
    answerDialog(QStringLiteral("  North Field  "), true);
    ASSERT_TRUE(waitUntil([&] { return f.page->state().creating; }));
    // The name reaches the callback trimmed.
    EXPECT_EQ(f.createCalls.last().second, QStringLiteral("North Field"));
    EXPECT_EQ(f.page->createWorkspaceButton()->text(), QStringLiteral("Creating..."));
    EXPECT_FALSE(f.page->createWorkspaceButton()->isEnabled());
    EXPECT_FALSE(f.page->closeAnalysisButton()->isEnabled());
    EXPECT_FALSE(f.page->addToExistingButton()->isEnabled());
    EXPECT_FALSE(f.page->report()->createButton()->isEnabled());
    EXPECT_EQ(f.page->report()->createButton()->text(), QStringLiteral("Creating..."));
    EXPECT_TRUE(f.page->creatingProgress()->isVisible());
    EXPECT_EQ(f.page->creatingLine()->text(),
              QStringLiteral("Creating workspace from pins and photo references. Photos will load on demand when opened."));
    EXPECT_EQ(f.page->report()->createMessage()->text(),
              QStringLiteral("Creating workspace... Large photo imports can take a moment."));
    EXPECT_TRUE(f.page->chooseFileButton()->isEnabled()); // a new file may be chosen meanwhile
    gate.finish();
    ASSERT_TRUE(waitUntil([&] { return !f.page->state().creating; }));
    // A successful creation clears the analysis and leaves a success message.
    EXPECT_FALSE(f.page->state().analysis.has_value());
    EXPECT_EQ(f.page->state().createMessage, QStringLiteral("Workspace created successfully. Opening dashboard..."));

    // A failure keeps the analysis and shows the error in the preview panel.
    finish(f.page->analysePath(f.kmz(QStringLiteral("site_b.kmz"))));
    f.create = [](ImportResult, QString) -> QCoro::Task<bool> {
        return []() -> QCoro::Task<bool> {
            // The co_return below is never reached, but it makes this lambda a coroutine, so the
            // throw lands in the task rather than at the call.
            throw Error(QStringLiteral("disk full"));
            co_return false;
        }();
    };
    // The report's own create button opens the same name dialog.
    f.page->report()->createButton()->click();
    answerDialog(QString(), true);
    ASSERT_TRUE(waitUntil([&] { return !f.page->state().creating && f.page->state().createMessage
                                       && f.page->state().createMessage->startsWith("Could not"); }));
    EXPECT_EQ(f.page->report()->createMessage()->text(), QStringLiteral("Could not create workspace: disk full"));
    EXPECT_TRUE(f.page->state().analysis.has_value());
    EXPECT_TRUE(f.page->createWorkspaceButton()->isEnabled());

    // A declined replacement makes nothing: the page stays as it was.
    f.create = [](ImportResult, QString) -> QCoro::Task<bool> { return []() -> QCoro::Task<bool> { co_return false; }(); };
    {
        const TaskHandle flow = f.page->createWorkspace();
        answerDialog(QString(), true);
        finish(flow);
    }
    // Three calls were made: North Field, the failing site_b and this declined one.
    EXPECT_EQ(f.createCalls.size(), 3);
    EXPECT_FALSE(f.page->state().creating);
    EXPECT_TRUE(f.page->state().analysis.has_value());
    EXPECT_EQ(f.page->state().createMessage, QStringLiteral("Could not create workspace: disk full"));
}

// The first creation is held at its gate while a second analysis replaces the first. Finishing the
// old creation must leave the new analysis in place.
TEST(ImportPage, FinishingAnOlderCreationNeverClearsANewerAnalysis)
{
    PageFixture f;
    finish(f.page->analysePath(f.kmz(QStringLiteral("first.kmz"))));
    QPromise<void> gate;
    gate.start();
    f.create = [&](ImportResult, QString) -> QCoro::Task<bool> {
        QFuture<void> done = gate.future();
        return [](QFuture<void> wait) -> QCoro::Task<bool> {
            co_await wait;
            co_return true;
        }(done);
    };
    f.page->createWorkspaceButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.page->nameDialog() && f.page->nameDialog()->isVisible(); }));
    f.page->nameDialog()->findChild<QPushButton *>("confirmButton")->click();
    ASSERT_TRUE(waitUntil([&] { return f.page->state().creating; }));

    const QString second = f.kmz(QStringLiteral("second.kmz"), 3);
    finish(f.page->analysePath(second));
    ASSERT_EQ(f.page->state().analysis->fileName(), QStringLiteral("second.kmz"));
    gate.finish();
    ASSERT_TRUE(waitUntil([&] { return !f.page->state().creating; }));
    ASSERT_TRUE(f.page->state().analysis.has_value());
    EXPECT_EQ(f.page->state().analysis->fileName(), QStringLiteral("second.kmz"));
    EXPECT_TRUE(f.page->createWorkspaceButton()->isEnabled());
}

TEST(ImportPage, NameDialogOffersADefaultForABlankSuggestion)
{
    PageFixture f(false);
    // Without an add-to-existing callback the button stays hidden within the page.
    EXPECT_FALSE(f.page->addToExistingButton()->isVisibleTo(f.page.get()));
    // A suggestion that is blank after trimming is replaced by "Imported Workspace".
    auto ask = f.page->askWorkspaceName(QStringLiteral("   "));
    ASSERT_TRUE(waitUntil([&] { return f.page->nameDialog() && f.page->nameDialog()->isVisible(); }));
    auto *field = f.page->nameDialog()->findChild<QLineEdit *>("workspaceNameField");
    EXPECT_EQ(field->text(), QStringLiteral("Imported Workspace"));
    EXPECT_TRUE(field->hasFocus() || f.page->nameDialog()->focusWidget() == field);
    field->setText(QStringLiteral("  Typed  "));
    // Return confirms the dialog, and the typed name comes back trimmed.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(ostrel::test::await(std::move(ask)), QStringLiteral("Typed"));
}

TEST(ImportReport, TilesAndSectionsForAKmz)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("fixture.kmz");
    // The folder "Zone A" holds two placemarks with the same name. The second references gone.jpg
    // and has coordinates "abc", so only one pin has coordinates and one reference is missing.
    writeZip(path, {{"doc.kml", kmlDocument("<Folder><name>Zone A</name>" + placemark("Valve 1", "IMG_1.jpg")
                                            + placemark("Valve 1", "gone.jpg", "abc") + "</Folder>")},
                    {"files/IMG_1.jpg", jpegBytes()},
                    {"files/orphan.png", pngBytes()},
                    {"docs/report.pdf", "%PDF-1.4"},
                    {"data.bin", "x"}});
    ImportService service;
    const ImportResult result = service.analyseFileSync(path);
    AnalysisReport report(result, ShellColors::forTheme(false));

    QStringList tiles;
    for (QFrame *tile : report.summaryTiles())
        tiles << tile->property("tileLabel").toString() + '=' + tile->property("tileValue").toString()
                + (tile->width() == 360 || tile->minimumWidth() == 360 ? "/wide" : "");
    // The archive has five entries: one map data file, two images (IMG_1.jpg and the unreferenced
    // orphan.png), one document and one other file.
    EXPECT_EQ(tiles, QStringList({"File=fixture.kmz/wide", "Suggested workspace=Fixture/wide", "Detected=KMZ",
                                  "File size=" + result.fileSizeLabel(), "Archive files=5", "Map data files=1",
                                  "Primary data=doc.kml/wide", "Folders=1", "Pins=2", "Coordinates=1",
                                  "Descriptions=2", "Images=2", "Documents=1", "Other files=1", "Matched=1",
                                  "Photo refs=1/2", "Orphans=1", "Missing=1"}));
    EXPECT_EQ(report.statusChip()->text(), result.statusLabel());
    EXPECT_EQ(report.confidenceChip()->text(),
              QString::number(result.confidenceScore()) + "% " + confidenceLabel(result.confidenceScore()));
    ASSERT_NE(report.foldersPanel(), nullptr);
    ASSERT_NE(report.issuesPanel(), nullptr);
    EXPECT_EQ(report.issuesPanel()->findChild<QLabel *>("issuesTitle")->text(), QStringLiteral("Warnings"));
    EXPECT_EQ(report.headerIcon()->property("iconKind").toString(), QStringLiteral("check"));
    // The check icon is orange because the result has warnings.
    EXPECT_EQ(report.headerIcon()->property("iconColor").toString(), colors::orange.name().toUpper());
    EXPECT_NE(report.pinBrowser(), nullptr);
    EXPECT_NE(report.photoMatchPanel(), nullptr);
    EXPECT_NE(report.mediaBrowser(), nullptr);
    ASSERT_NE(report.photoProblemsPanel(), nullptr);
    EXPECT_EQ(report.photoProblemsPanel()->findChild<QLabel *>("missingLine")->text(), QStringLiteral("Missing references: gone.jpg"));
    // A single file analysis has no source files panel.
    EXPECT_EQ(report.sourceFilesPanel(), nullptr);
    QStringList preview;
    for (QFrame *tile : report.previewTiles())
        preview << tile->property("tileLabel").toString() + '=' + tile->property("tileValue").toString();
    // One pin is importable and the pin without coordinates is the one to review.
    EXPECT_EQ(preview, QStringList({"Workspace name=Fixture", "Importable pins=1", "Pins to review=1",
                                    "Photos ready=1", "Photos review=2",
                                    "Confidence=" + QString::number(result.confidenceScore()) + "%"}));
    EXPECT_TRUE(report.createButton()->isEnabled());
    EXPECT_EQ(report.previewChip()->text(), QStringLiteral("Preview ready"));
}

TEST(ImportReport, ErrorsOrphansAndLongLists)
{
    ImportResult::Data d;
    d.fileName = QStringLiteral("bad.kmz");
    d.parsed = false;
    d.errors = {QStringLiteral("E1")};
    d.warnings = {QStringLiteral("W1")};
    // The 61 folder names become 60 chips.
    for (int i = 0; i < 61; ++i)
        d.folderNames << QStringLiteral("F%1").arg(i);
    // Nine missing references give a line listing only the first eight.
    for (int i = 0; i < 9; ++i)
        d.missingReferences << QStringLiteral("m%1.jpg").arg(i);
    AnalysisReport bad{ImportResult(d), ShellColors::forTheme(true)};
    EXPECT_EQ(bad.headerIcon()->property("iconKind").toString(), QStringLiteral("error"));
    EXPECT_EQ(bad.headerIcon()->property("iconColor").toString(), colors::red.name().toUpper());
    EXPECT_EQ(bad.issuesPanel()->findChild<QLabel *>("issuesTitle")->text(), QStringLiteral("Errors and warnings"));
    QStringList lines;
    for (QLabel *l : bad.issuesPanel()->findChildren<QLabel *>("issueLine"))
        lines << l->text();
    EXPECT_EQ(lines, QStringList({"E1", "W1"}));
    EXPECT_FALSE(bad.createButton()->isEnabled());
    EXPECT_EQ(bad.createHint()->text(), QStringLiteral("Fix analysis errors before creating a workspace."));
    EXPECT_EQ(bad.foldersPanel()->findChildren<QLabel *>("chip").size(), 60);
    EXPECT_EQ(bad.photoProblemsPanel()->findChild<QLabel *>("missingLine")->text(),
              QStringLiteral("Missing references: m0.jpg, m1.jpg, m2.jpg, m3.jpg, m4.jpg, m5.jpg, m6.jpg, m7.jpg"));
    // Tile 6 is the primary data tile, which shows "None" for an unparsed file.
    EXPECT_EQ(bad.summaryTiles().at(6)->property("tileValue").toString(), QStringLiteral("None"));
    // A result with no pins has no pin browser.
    EXPECT_EQ(bad.pinBrowser(), nullptr);

    // Only an orphan image: orange check icon, no issues panel.
    ImportResult::Data o;
    o.parsed = true;
    o.pinCount = 1;
    o.pinsWithCoordinates = 1;
    o.orphanImageCount = 1;
    // Only the orphan counter is set. The status carries a warning, yet there is no issues panel
    // and no photo problems panel.
    AnalysisReport orphan{ImportResult(o), ShellColors::forTheme(true)};
    EXPECT_EQ(orphan.issuesPanel(), nullptr);
    EXPECT_EQ(orphan.headerIcon()->property("iconColor").toString(), colors::orange.name().toUpper());
    EXPECT_EQ(orphan.statusChip()->text(), QStringLiteral("Ready with warnings"));
    EXPECT_EQ(orphan.photoProblemsPanel(), nullptr);
    EXPECT_EQ(orphan.pinBrowser(), nullptr);
}

TEST(ImportBrowsers, PinSearchFilterLimitAndDetails)
{
    ImportResult::Data d;
    for (int i = 1; i <= 150; ++i)
        d.pins << pinAt(i, QStringLiteral("Pin %1").arg(i), -26.2041 - i * 0.001, 28.0473);
    d.pins << pinAt(151, QStringLiteral("<b>Tee</b> & co"), std::nullopt, 28.0, {}, QString(), QStringLiteral("Zone"));
    d.pins << pinAt(152, QStringLiteral("Photo gap"), -25.0, 27.0, {QStringLiteral("IMG_9.jpg")});
    d.pins << pinAt(153, QStringLiteral("No text"), -25.0, 27.0, {}, QStringLiteral("  "));
    d.pins << pinAt(154, QStringLiteral("Other"), -25.0, 27.0, {}, QStringLiteral("near the tee junction"));
    PinBrowser browser(ImportResult(d), ShellColors::forTheme(true));
    browser.resize(900, 600);
    browser.show();
    // Only 120 rows are shown, but the count and the limit note refer to all 154 pins.
    EXPECT_EQ(browser.rowCount(), 120);
    EXPECT_EQ(browser.countLabel()->text(), QStringLiteral("154 of 154"));
    EXPECT_TRUE(browser.limitNote()->isVisibleTo(&browser));

    // Typing filters once the keys pause, not on every key.
    QSignalSpy applied(&browser, &PinBrowser::filterApplied);
    // The search is trimmed and ignores case. "TEE" matches the name "<b>Tee</b> & co" and the
    // description "near the tee junction", which gives 2 rows.
    QTest::keyClicks(browser.searchField(), QStringLiteral("  TEE "));
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(browser.rowCount(), 120);
    EXPECT_TRUE(browser.clearButton()->isVisibleTo(&browser));
    ASSERT_TRUE(waitUntil([&] { return applied.count() > 0; }));
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(browser.rowCount(), 2);
    EXPECT_FALSE(browser.limitNote()->isVisibleTo(&browser));
    // Coordinates are searched as their labels. Only pin 1's "-26.205100" contains "-26.205",
    // since pin 2 is already at -26.2061.
    browser.searchField()->setText(QStringLiteral("-26.205"));
    // Applies the pending text at once instead of waiting for the typing pause.
    browser.applyPendingSearch();
    EXPECT_EQ(browser.visiblePins().size(), 1);
    EXPECT_EQ(browser.visiblePins().first().name(), QStringLiteral("Pin 1"));
    // The clear button and the chip act at once.
    browser.clearButton()->click();
    EXPECT_TRUE(browser.searchField()->text().isEmpty());
    EXPECT_EQ(browser.visiblePins().size(), 154);

    // With the issues chip on and no search, the list narrows to these two pins.
    browser.issuesOnlyChip()->click();
    QStringList names;
    for (const ImportPinPreview &p : browser.visiblePins())
        names << p.name();
    EXPECT_EQ(names, QStringList({"<b>Tee</b> & co", "Photo gap"}));
    browser.searchField()->setText(QStringLiteral("nothing like this"));
    browser.applyPendingSearch();
    EXPECT_TRUE(browser.emptyLabel()->isVisibleTo(&browser));
    EXPECT_EQ(browser.emptyLabel()->text(), QStringLiteral("No pins match the current filter."));
    browser.searchField()->clear();

    // Details: imported text stays plain text.
    QTest::mouseClick(browser.listView()->viewport(), Qt::LeftButton, {}, browser.rowRect(0).center());
    ASSERT_NE(browser.openDetails(), nullptr);
    QDialog *details = browser.openDetails();
    EXPECT_EQ(details->windowTitle(), QStringLiteral("<b>Tee</b> & co"));
    QStringList texts;
    for (QLabel *l : details->findChildren<QLabel *>()) {
        // Each label must be plain text, so the imported name is shown as written and not rendered
        // as HTML.
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
        texts << l->text();
    }
    EXPECT_TRUE(texts.contains("No coordinates"));
    EXPECT_TRUE(texts.contains("Zone"));
    EXPECT_TRUE(texts.contains("No description found."));
    EXPECT_TRUE(texts.contains("No matched photos for this pin."));
    EXPECT_TRUE(texts.contains("No missing photo references for this pin."));
    details->findChild<QPushButton *>("closeButton")->click();
}

TEST(ImportBrowsers, PhotoMatchFilters)
{
    ImportResult::Data d;
    // Six matched links with falling confidence and one unmatched link are followed by 130 default
    // links, for 137 references with 6 matched.
    const QList<std::pair<int, bool>> links = {{100, true}, {94, true}, {88, true}, {84, true},
                                               {78, true}, {74, true}, {0, false}};
    int index = 0;
    for (const auto &[confidence, matched] : links) {
        ImportPhotoLink::Data l;
        l.index = ++index;
        l.pinName = QStringLiteral("P");
        l.reference = QStringLiteral("r%1.jpg").arg(index);
        l.matched = matched;
        l.confidence = confidence;
        l.method = matched ? QStringLiteral("Filename") : QStringLiteral("No match");
        l.matchedFileName = matched ? l.reference : QString();
        d.photoLinks << ImportPhotoLink(l);
    }
    for (int i = 0; i < 130; ++i) {
        ImportPhotoLink::Data l;
        l.index = ++index;
        d.photoLinks << ImportPhotoLink(l);
    }
    PhotoMatchPanel panel(ImportResult(d), ShellColors::forTheme(true));
    EXPECT_EQ(panel.headerCount()->text(), QStringLiteral("6/137 refs matched"));
    EXPECT_EQ(panel.rows().size(), 120);
    EXPECT_TRUE(panel.limitNote()->isVisibleTo(&panel));
    auto confidences = [&] {
        QList<int> out;
        for (const ImportPhotoLink &l : panel.links())
            out << l.confidence();
        return out;
    };
    // The Review chip keeps the links at 84, 78 and 74 and leaves out 88 and above.
    panel.chips().at(3)->click(); // Review
    EXPECT_EQ(panel.filter(), QStringLiteral("Review"));
    EXPECT_EQ(confidences(), QList<int>({84, 78, 74}));
    EXPECT_TRUE(panel.chips().at(3)->isChecked());
    // The chips act as one exclusive group, and clicking the current chip keeps it selected.
    panel.chips().at(3)->click(); // selecting the selected chip keeps it
    EXPECT_TRUE(panel.chips().at(3)->isChecked());
    EXPECT_FALSE(panel.chips().at(0)->isChecked());
    panel.chips().at(1)->click();
    EXPECT_EQ(confidences(), QList<int>({100, 94, 88, 84, 78, 74}));
    EXPECT_EQ(panel.rows().first()->findChild<QLabel *>("linkMethod")->text(), QStringLiteral("Filename 100%"));
    // The unmatched chip lists the 130 default links plus the one explicit unmatched link, 131 in
    // all.
    panel.chips().at(2)->click();
    EXPECT_EQ(panel.links().size(), 131);
    EXPECT_EQ(panel.rows().first()->findChild<QLabel *>("linkMethod")->text(), QStringLiteral("No match"));
}

TEST(ImportBrowsers, MediaFiltersAndDetails)
{
    ImportResult::Data d;
    // Each item gets the next index and a path under files/. Linked items get a filename match at
    // 88%.
    auto media = [&](const QString &name, const QString &type, bool linked, QStringList pins = {}) {
        ImportMediaPreview::Data m;
        m.index = int(d.media.size()) + 1;
        m.fileName = name;
        m.path = QStringLiteral("files/") + name;
        m.mediaType = type;
        m.linked = linked;
        m.linkedPinNames = pins;
        m.matchMethod = linked ? QStringLiteral("Filename") : QString();
        m.confidence = linked ? 88 : 0;
        m.sizeBytes = 2048;
        d.media << ImportMediaPreview(m);
    };
    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << QStringLiteral("Pin %1").arg(i);
    media("linked.jpg", "Image", true, ten);
    media("orphan.jpg", "Image", false);
    media("report.pdf", "Document", false);
    media("data.bin", "Other", false);
    MediaBrowser browser(ImportResult(d), ShellColors::forTheme(true));
    EXPECT_EQ(browser.countLabel()->text(), QStringLiteral("4 of 4"));
    const QList<std::pair<int, QStringList>> filters = {
        {1, {"linked.jpg", "orphan.jpg"}}, {2, {"orphan.jpg"}}, {3, {"report.pdf"}}, {4, {"data.bin"}}};
    for (const auto &[chipIndex, expected] : filters) {
        browser.chips().at(chipIndex)->click();
        QStringList names;
        for (const ImportMediaPreview &m : browser.media())
            names << m.fileName();
        EXPECT_EQ(names, expected) << chipIndex;
    }
    browser.chips().at(0)->click();
    EXPECT_EQ(browser.rows().at(1)->findChild<QLabel *>("mediaStatus")->text(), QStringLiteral("Orphan"));
    QTest::mouseClick(browser.rows().first(), Qt::LeftButton);
    ASSERT_NE(browser.openDetails(), nullptr);
    // Ten linked pin names are shortened to the first eight.
    EXPECT_EQ(browser.openDetails()->findChild<QLabel *>("referencedByText")->text(),
              QStringLiteral("Referenced by: Pin 1, Pin 2, Pin 3, Pin 4, Pin 5, Pin 6, Pin 7, Pin 8"));
    QStringList texts;
    for (QLabel *l : browser.openDetails()->findChildren<QLabel *>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Filename • 88%")));
    // showMedia opens the details for the unlinked document directly.
    browser.showMedia(d.media.at(2));
    EXPECT_EQ(browser.openDetails()->findChild<QLabel *>("referencedByText")->text(),
              QStringLiteral("This file is not linked to a pin yet."));
}

// Left while the worker reads, or cancelled from the page, the analysis
// shows nothing and remembers nothing.
TEST(ImportPage, LeavingOrCancellingAnAnalysisWritesNothing)
{
    for (const bool leave : {true, false}) {
        SCOPED_TRACE(leave ? "page left" : "cancelled");
        TaskRunner runner;
        PageFixture f;
        PageContext context;
        context.tasks = &runner;
        // Giving the page the test's runner lets runningCount show when its flow has ended.
        f.page->update(context);
        f.dialogs.files.push_back(f.kmz(QStringLiteral("survey.kmz")));
        EXPECT_FALSE(f.page->cancelAnalysisButton()->isVisibleTo(f.page.get()));
        {
            PoolBlocker blocked;
            f.page->chooseFileButton()->click();
            ASSERT_TRUE(f.page->state().analysing);
            ASSERT_TRUE(f.page->cancelAnalysisButton()->isVisibleTo(f.page.get()));
            // Destroying the page while the worker is held must end the analysis without writing
            // anything.
            if (leave)
                f.page.reset();
            else
                f.page->cancelAnalysisButton()->click();
        }
        // The flow ends only after the blocker releases the pool.
        ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
        EXPECT_TRUE(f.storedRecent().isEmpty());
        if (!leave) {
            EXPECT_FALSE(f.page->state().analysing);
            EXPECT_FALSE(f.page->state().analysis.has_value());
            EXPECT_EQ(f.page->pickerMessageLabel()->text(), QStringLiteral("Analysis cancelled."));
            EXPECT_TRUE(f.page->chooseFileButton()->isEnabled());
        }
    }
}

// The page embedded elsewhere (no update from the shell) runs its flows on
// the program's runner, so quitting cancels them; it keeps no runner of its
// own.
TEST(ImportPage, AnEmbeddedPageRunsItsFlowsOnTheProgramsRunner)
{
    TaskRunner runner;
    PageFixture f;
    PageContext context;
    context.colors = ShellColors::forTheme(true);
    context.tasks = &runner;
    ImportPageServices services;
    services.store = &f.store;
    services.fileDialogs = &f.dialogs;
    // The fixture supplies only the store and the dialogs; its own page plays no part here.
    std::unique_ptr<QWidget> widget(makeImportPageWidget(context, nullptr, ImportPageCallbacks{}, services));
    auto *page = qobject_cast<ImportPage *>(widget.get());
    ASSERT_TRUE(page);
    // The page must not make a TaskRunner of its own.
    EXPECT_TRUE(page->findChildren<TaskRunner *>().isEmpty());
    const QString path = f.kmz(QStringLiteral("embedded.kmz"));
    // The analysis waits for its worker until the event loop runs again.
    const TaskHandle analysing = page->analysePath(path);
    // The analysis has started on the program's runner but cannot finish before events run.
    EXPECT_EQ(runner.runningCount(), 1);
    runner.cancelAll(); // the program quits
    // The flow's handle reports it as cancelled.
    EXPECT_EQ(ostrel::test::await(analysing.finished()).first, TaskOutcome::cancelled);
    EXPECT_FALSE(page->state().analysis.has_value());
    EXPECT_TRUE(f.storedRecent().isEmpty());
}

namespace {
// Confirms the replacement of a same-named workspace only once the gate
// opens: the creation is held there, after the name and before any write.
class GatedDialogs : public ScriptedDialogs
{
public:
    QCoro::Task<bool> confirm(const QString &title, const QString &text, const QString &actionLabel) override
    {
        // The caller's strings may be gone once this suspends (the program's
        // dialogs read them before their first wait): keep copies.
        const QString titleCopy = title, textCopy = text, actionCopy = actionLabel;
        // The test counts callers held here through gate.waiting() and lets them on with
        // gate.open().
        QCoro::Task<> passing = gate.pass();
        co_await std::move(passing);
        // Once the gate opens, ScriptedDialogs records the question and answers yes.
        QCoro::Task<bool> answer = ScriptedDialogs::confirm(titleCopy, textCopy, actionCopy);
        co_return co_await std::move(answer);
    }
    Gate gate;
};
} // namespace

// The real creation flow held mid-way: leaving the page, or its Cancel,
// ends it without a workspace, a photo or a store write, then or later.
TEST(ImportPage, LeavingOrCancellingACreationWritesNothing)
{
    for (const bool leave : {true, false}) {
        SCOPED_TRACE(leave ? "page left" : "cancelled");
        Preferences shellStore;
        RecordingToaster toaster;
        GatedDialogs dialogs;
        OstrelManagerShellState shell{shellStore, toaster, dialogs};
        ostrel::test::await(shell.loadWorkspaces());
        QTemporaryDir data;
        // The real import service works against the shell state and writes under a temporary data
        // folder.
        auto service = std::make_shared<WorkspaceFromImportService>(shell, &dialogs);
        service->setDataDirectory(data.path());

        TaskRunner runner;
        PageFixture f;
        ImportPageServices pageServices;
        pageServices.store = &shellStore;
        pageServices.tasks = &runner;
        // Replaces the fixture's page with one wired to the real service and to the shell's store.
        f.page = std::make_unique<ImportPage>(ShellColors::forTheme(true), importPageCallbacks(service), pageServices);
        PageContext context;
        context.tasks = &runner;
        f.page->update(context);
        finish(f.page->analysePath(f.kmz(QStringLiteral("site.kmz"))));

        // A workspace of the same name makes the creation ask first.
        const ImportResult first = *f.page->state().analysis;
        // No workspace named "Site" exists yet, so this direct creation never asks, as the gate's
        // zero count shows.
        ASSERT_TRUE(ostrel::test::await(service->createWorkspaceFromImport(first, QStringLiteral("Site"))));
        ASSERT_EQ(dialogs.gate.waiting(), 0);
        // Removing the data folder means any folder found there later was written by the held
        // creation.
        QDir(data.path()).removeRecursively(); // the first workspace's photos
        const QList<WorkspaceRecord> before = shell.workspaces();
        int writes = 0;
        // Only writes after this point are counted.
        QObject::connect(&shellStore, &Preferences::writeFinished, [&] { ++writes; });

        const TaskHandle ask = f.page->createWorkspace();
        ASSERT_TRUE(waitUntil([&] { return f.page->nameDialog() && f.page->nameDialog()->isVisible(); }));
        f.page->nameDialog()->findChild<QLineEdit *>("workspaceNameField")->setText(QStringLiteral("Site"));
        f.page->nameDialog()->findChild<QPushButton *>("confirmButton")->click();
        // The ask flow ends once the name is given; the creation runs on and stops at the
        // replacement question.
        finish(ask);
        ASSERT_TRUE(waitUntil([&] { return dialogs.gate.waiting() == 1; }));
        ASSERT_TRUE(f.page->state().creating);
        ASSERT_TRUE(f.page->cancelCreationButton()->isVisibleTo(f.page.get()));

        if (leave)
            f.page.reset();
        else
            f.page->cancelCreationButton()->click();
        // The question is answered yes only after the leave or cancel, so the creation must
        // already be over by then.
        dialogs.gate.open();
        ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
        // Lets late events run, so that any delayed write would show up in the checks below.
        drainEvents();

        EXPECT_EQ(shell.workspaces().size(), before.size());
        // The workspace made directly above is still the first one, not replaced.
        EXPECT_EQ(shell.workspaces().first().id(), before.first().id());
        EXPECT_EQ(writes, 0);
        EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("workspaces"))));
        if (!leave) {
            EXPECT_FALSE(f.page->state().creating);
            EXPECT_TRUE(f.page->state().analysis.has_value());
            EXPECT_EQ(f.page->state().createMessage, QStringLiteral("Workspace creation cancelled."));
            EXPECT_FALSE(f.page->cancelCreationButton()->isVisibleTo(f.page.get()));
            EXPECT_TRUE(f.page->createWorkspaceButton()->isEnabled());
        }
    }
}

// The folder analysis stops at its next file once its flag is set.
TEST(ImportService, ACancelledFolderAnalysisStops)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a.geojson"), R"({"type":"FeatureCollection","features":[]})");
    ImportService service;
    // The flag is already set, so the analysis stops before it reads any file.
    service.setCancelFlag(std::make_shared<std::atomic_bool>(true));
    EXPECT_THROW(service.analyseFolderSync(dir.path()), TaskCancelled);
}
