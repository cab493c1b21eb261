// The export card's wizard: each step's texts and choices, what reaches the
// writer, the outcome and failure messages, abandoned steps and the guard
// against a second export.
#include "tests/shell/workspaces_fakes.h"

#include "exporting/views/export_card.h"
#include "exporting/views/export_choice_dialog.h"
#include "test_support.h"
#include "tests/support/test_gate.h"
#include "shell/pages/workspaces/workspaces_page.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QDialogButtonBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Polls until a visible choice dialog under root has the given title, and returns it. If waitUntil
// gives up first, it returns nullptr. A hidden dialog with the same title is passed over.
ExportChoiceDialog *waitForStep(QWidget *root, const QString &title)
{
    ExportChoiceDialog *found = nullptr;
    waitUntil([&] {
        for (ExportChoiceDialog *d : root->findChildren<ExportChoiceDialog *>()) {
            if (d->isVisible() && d->windowTitle() == title) {
                found = d;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Entry titles in row order, as the step shows them.
QStringList titlesOf(const ExportChoiceDialog *d)
{
    QStringList out;
    for (int i = 0; i < d->entryCount(); ++i)
        out.append(d->entryTitle(i));
    return out;
}

// Entry subtitles in row order, matching titlesOf.
QStringList subtitlesOf(const ExportChoiceDialog *d)
{
    QStringList out;
    for (int i = 0; i < d->entryCount(); ++i)
        out.append(d->entrySubtitle(i));
    return out;
}

// Clicks four pixels inside the row's corner so the click lands on the entry itself. If the row is
// missing, the ASSERT returns from tap only.
void tap(ExportChoiceDialog *d, int index)
{
    ASSERT_TRUE(d->entry(index));
    QTest::mouseClick(d->entry(index), Qt::LeftButton, {}, QPoint(4, 4));
}

// Waits until the wizard's task ends (at once when none started).
bool ends(const TaskHandle &wizard)
{
    // Gives the task up to 60 seconds to end. Returns false if it is still running then.
    return waitUntil([&] { return !wizard.isRunning(); }, 60s);
}

// A folder dialog that stays open until the test releases it.
class GatedFolderPicker : public FolderPicker
{
public:
    // Suspends on the gate until the test opens it, then returns answer. The parent and the dialog
    // title are not used.
    QCoro::Task<QString> pickFolder(QWidget *, QString) override
    {
        QCoro::Task<> waiting = gate.pass();
        co_await std::move(waiting);
        co_return answer;
    }
    // gate.waiting() tells the test when pickFolder is suspended.
    Gate gate;
    // The folder returned once the gate opens.
    QString answer;
};

// The window titles by which waitForStep finds each step's dialog.
const QString kStep1 = QStringLiteral("Export - Choose workspace");
const QString kStep2 = QStringLiteral("Export - Choose file / layer");
const QString kStep3 = QStringLiteral("Export - Choose format");

} // namespace

class ExportWizardTest : public ::testing::Test
{
protected:
    // Site A has three assets. The last number given to assetAt adds to the photo total of 2 that
    // step 1 shows for Site A. p3 has no file or layer.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        siteA = workspaceRecord(
            QStringLiteral("wa"), QStringLiteral("Site A"),
            {assetAt(QStringLiteral("p1"), QStringLiteral("Pump"), -33.9, 18.4, {QStringLiteral("F1")},
                     {QStringLiteral("Layer X")}, 2),
             assetAt(QStringLiteral("p2"), QStringLiteral("Valve"), -33.8, 18.5, {QStringLiteral("f1")}, {}, 0),
             assetAt(QStringLiteral("p3"), QStringLiteral("Loose"), -33.7, 18.6)});
        // Site B's one asset at longitude -0.1 lies in UTM zone 30 north, as the DXF name below
        // shows.
        siteB = workspaceRecord(QStringLiteral("wb"), QStringLiteral("Site B"),
                                {assetAt(QStringLiteral("q1"), QStringLiteral("Hydrant"), 51.5, -0.1)});
        // A workspace with no assets, so it has no file or layer to offer.
        emptySite = workspaceRecord(QStringLiteral("we"), QStringLiteral("Empty Site"));
    }

    // The card inside a real page, as the shell shows it.
    ExportCard *open(const QList<WorkspaceRecord> &list, const WorkspaceRecord &current,
                     FolderPicker *folderPicker = nullptr)
    {
        // Extensions give the page the export card factory and the fake snack bar. They also give
        // it a folder picker: the one passed in, or the recording fake.
        WorkspacesPageExtensions ext;
        ext.exportCard = makeExportCardFactory();
        ext.snackBar = &snack;
        ext.folderPicker = folderPicker ? folderPicker : &picker;
        PageContext context = contextWith(list, current, &commands.commands);
        context.tasks = &tasks;
        // Resetting page destroys any page from an earlier call, with its card. Each call starts
        // from a fresh card.
        page.reset(static_cast<WorkspacesPage *>(makeWorkspacesPage(context, nullptr, ext)));
        // The page is shown at a fixed size so the wizard's dialogs become visible for
        // waitForStep.
        page->resize(900, 800);
        page->show();
        // Returns nullptr, after a failed expectation, when the page has no ExportCard.
        auto *card = qobject_cast<ExportCard *>(page->exportCard());
        EXPECT_TRUE(card);
        return card;
    }

    // Steps 1 to 3 with the given choices (workspace row, file row, format row).
    void walk(ExportCard *card, int workspaceRow, int fileRow, int formatRow)
    {
        // An ASSERT here returns only from walk. The caller's ends() then decides whether the
        // wizard stopped.
        ExportChoiceDialog *step1 = waitForStep(card, kStep1);
        ASSERT_TRUE(step1);
        tap(step1, workspaceRow);
        step1->nextButton()->click();
        ExportChoiceDialog *step2 = waitForStep(card, kStep2);
        ASSERT_TRUE(step2);
        tap(step2, fileRow);
        step2->nextButton()->click();
        ExportChoiceDialog *step3 = waitForStep(card, kStep3);
        ASSERT_TRUE(step3);
        // The format step has no Next, so this tap also starts the folder request and the write.
        tap(step3, formatRow);
    }

    // Destination folder. It is checked in SetUp and expected to stay empty when nothing is
    // exported.
    QTemporaryDir folder;
    WorkspaceRecord siteA, siteB, emptySite;
    // Fakes that record commands, snack messages and durations, and the folder requests with their
    // titles.
    RecordingCommands commands;
    FakeSnackBar snack;
    FakeFolderPicker picker;
    TaskRunner tasks;
    // Owns the page and so the card. Resetting it is how tests leave the page.
    std::unique_ptr<WorkspacesPage> page;
};

TEST_F(ExportWizardTest, CardTexts)
{
    ExportCard *card = open({siteA}, siteA);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->wizardButton()->text(), QStringLiteral("Open Export Wizard"));
    QStringList texts;
    // All label texts are gathered, so the checks don't depend on layout order.
    for (QLabel *label : card->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Export Workspace")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Choose workspace, file/layer, export format and destination folder.")));
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "Mobile-style file export: CSV, KML, KMZ, plus CAD (DXF). Only the selected Ostrel file/layer is exported.")));
}

TEST_F(ExportWizardTest, StepsShowTheirChoicesAndTheChosenLayerIsWritten)
{
    ExportCard *card = open({siteA, siteB}, siteB);
    ASSERT_TRUE(card);
    // The folder answer has spaces around it. The file still lands in the folder itself, so the
    // answer is trimmed.
    picker.answer = QStringLiteral("  ") + folder.path() + QStringLiteral("  ");
    QTest::mouseClick(card->wizardButton(), Qt::LeftButton);

    ExportChoiceDialog *step1 = waitForStep(card, kStep1);
    ASSERT_TRUE(step1);
    EXPECT_EQ(step1->width(), 560);
    EXPECT_EQ(titlesOf(step1), (QStringList{QStringLiteral("Site A"), QStringLiteral("Site B")}));
    // "1 assets" shows the count is not made singular for one.
    EXPECT_EQ(subtitlesOf(step1),
              (QStringList{QStringLiteral("3 assets | 2 photos"), QStringLiteral("1 assets | 0 photos")}));
    EXPECT_EQ(step1->chosen(), 1); // the current workspace
    EXPECT_TRUE(step1->entry(1)->isChosen());
    tap(step1, 0);
    // Tapping another row moves the choice, and the earlier row no longer shows as chosen.
    EXPECT_EQ(step1->chosen(), 0);
    EXPECT_FALSE(step1->entry(1)->isChosen());
    step1->nextButton()->click();

    ExportChoiceDialog *step2 = waitForStep(card, kStep2);
    ASSERT_TRUE(step2);
    EXPECT_EQ(step2->heading(), QStringLiteral("Site A"));
    EXPECT_EQ(titlesOf(step2), (QStringList{QStringLiteral("Layer X"), QStringLiteral("Unfiled / No file")}));
    // Layer X counts 2 assets and the unfiled group 1, together the 3 Site A shows in step 1.
    EXPECT_EQ(subtitlesOf(step2), (QStringList{QStringLiteral("2 assets"), QStringLiteral("1 assets")}));
    EXPECT_EQ(step2->chosen(), 0);
    step2->nextButton()->click();

    ExportChoiceDialog *step3 = waitForStep(card, kStep3);
    ASSERT_TRUE(step3);
    EXPECT_EQ(titlesOf(step3), (QStringList{QStringLiteral("CSV"), QStringLiteral("KML"), QStringLiteral("KMZ"),
                                            QStringLiteral("CAD (DXF)")}));
    EXPECT_EQ(subtitlesOf(step3),
              (QStringList{QStringLiteral("Spreadsheet-friendly asset data"), QStringLiteral("Google Earth / GIS"),
                           QStringLiteral("Packaged KML mapping file"),
                           QStringLiteral("CAD-ready WGS84 / UTM coordinates in metres")}));
    // No Next in the format step: choosing a format is the last click.
    EXPECT_EQ(step3->nextButton(), nullptr);
    tap(step3, 0);

    // The snack message marks the end of the export.
    ASSERT_TRUE(waitUntil([&] { return !snack.messages.isEmpty(); }));
    // The folder request's title names the chosen workspace and layer.
    EXPECT_EQ(picker.titles, QStringList{QStringLiteral("Choose export folder - Site A - Layer X")});
    // The name joins workspace, layer and "Ostrel" with underscores, keeping spaces, and adds the
    // format's extension.
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Site A_Layer X_Ostrel.csv"));
    // Success shows the count sentence, a newline and the full path for 7000 ms.
    EXPECT_EQ(snack.messages, QStringList{QStringLiteral("2 assets exported as CSV.\n") + path});
    EXPECT_EQ(snack.durations, QList<std::chrono::milliseconds>{7000ms});
    EXPECT_TRUE(QFileInfo::exists(path));
    // Once finished, the card is no longer exporting and its button is visible again.
    EXPECT_FALSE(card->exporting());
    EXPECT_TRUE(card->wizardButton()->isVisibleTo(card));
}

TEST_F(ExportWizardTest, EachFormatReachesTheWriter)
{
    struct Case {
        int row;
        QString message;
        QString fileName;
    };
    // "/" in "Unfiled / No file" becomes "_" in the file name. The DXF case names zone 30N from
    // Site B's longitude.
    const QList<Case> cases = {
        {0, QStringLiteral("1 assets exported as CSV."), QStringLiteral("Site B_Unfiled _ No file_Ostrel.csv")},
        {1, QStringLiteral("1 assets exported as KML."), QStringLiteral("Site B_Unfiled _ No file_Ostrel.kml")},
        {2, QStringLiteral("1 assets exported as KMZ."), QStringLiteral("Site B_Unfiled _ No file_Ostrel.kmz")},
        {3, QStringLiteral("1 assets exported as CAD DXF in WGS84 / UTM Zone 30N metres."),
         QStringLiteral("Site B_Unfiled _ No file_CAD_UTM30N.dxf")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        snack.messages.clear();
        // open makes a new page and card per case, so each case's wizard starts fresh.
        ExportCard *card = open({siteB}, siteB);
        picker.answer = folder.path();
        TaskHandle wizard = card->openExportWizard();
        walk(card, 0, 0, c.row);
        ASSERT_TRUE(ends(wizard));
        const QString path = QDir(folder.path()).filePath(c.fileName);
        EXPECT_EQ(snack.messages, QStringList{c.message + QLatin1Char('\n') + path});
        // A non-empty file shows the writer for that format really ran.
        EXPECT_TRUE(QFileInfo(path).size() > 0);
    }
}

// The wizard by keyboard alone: Enter is Next in the first two steps, and in
// the format step Down then Enter exports in the format below the first
// (it used to reach Cancel and end the wizard with nothing written).
TEST_F(ExportWizardTest, TheKeyboardWalksTheWizardAndEnterNeverCancels)
{
    ExportCard *card = open({siteA, siteB}, siteB);
    picker.answer = folder.path();
    TaskHandle wizard = card->openExportWizard();
    ExportChoiceDialog *step1 = waitForStep(card, kStep1);
    ASSERT_TRUE(step1);
    // Cancel and Next stand in the platform's order for their roles, and
    // Cancel never takes Enter.
    ASSERT_TRUE(step1->cancelButton() && step1->nextButton());
    // The Next button's parent must be a QDialogButtonBox so roles can be read from it.
    auto *box = qobject_cast<QDialogButtonBox *>(step1->nextButton()->parentWidget());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->buttonRole(step1->cancelButton()), QDialogButtonBox::RejectRole);
    EXPECT_EQ(box->buttonRole(step1->nextButton()), QDialogButtonBox::AcceptRole);
    // Without auto-default, a focused Cancel does not become the button Enter presses.
    EXPECT_FALSE(step1->cancelButton()->autoDefault());
    // Focus starts on row 1, the current workspace Site B.
    ASSERT_TRUE(waitUntil([&] { return step1->focusWidget() == step1->entry(1); }));
    // Up and Down move the choice along with the focus.
    QTest::keyClick(step1->focusWidget(), Qt::Key_Up);
    EXPECT_EQ(step1->chosen(), 0);
    QTest::keyClick(step1->focusWidget(), Qt::Key_Down);
    EXPECT_EQ(step1->chosen(), 1);
    // Return on a row acts as Next.
    QTest::keyClick(step1->focusWidget(), Qt::Key_Return);
    ExportChoiceDialog *step2 = waitForStep(card, kStep2);
    ASSERT_TRUE(step2);
    EXPECT_EQ(step2->heading(), QStringLiteral("Site B"));
    ASSERT_TRUE(waitUntil([&] { return step2->focusWidget() == step2->entry(0); }));
    // The keypad's Enter works as well as Return.
    QTest::keyClick(step2->focusWidget(), Qt::Key_Enter);
    ExportChoiceDialog *step3 = waitForStep(card, kStep3);
    ASSERT_TRUE(step3);
    EXPECT_EQ(step3->nextButton(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return step3->focusWidget() == step3->entry(0); }));
    // Down moves the focus to the KML row, and Return then exports as KML.
    QTest::keyClick(step3->focusWidget(), Qt::Key_Down);
    EXPECT_EQ(step3->focusWidget(), step3->entry(1));
    QTest::keyClick(step3->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(ends(wizard));
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Site B_Unfiled _ No file_Ostrel.kml"));
    EXPECT_EQ(snack.messages, QStringList{QStringLiteral("1 assets exported as KML.\n") + path});
    EXPECT_GT(QFileInfo(path).size(), 0);
}

TEST_F(ExportWizardTest, AbandonedStepsEndTheWizardSilently)
{
    // 1-3: "Cancel" on that step; 4: closing the dialog of step 2;
    // 5: no folder chosen; 6: a blank folder.
    for (int stop = 1; stop <= 6; ++stop) {
        SCOPED_TRACE(stop);
        picker.titles.clear();
        // Stop 5 answers a null string and stop 6 only blanks. After trimming, both mean no
        // folder.
        picker.answer = stop == 6 ? QStringLiteral("   ") : QString();
        ExportCard *card = open({siteA, siteB}, siteA);
        TaskHandle wizard = card->openExportWizard();
        ExportChoiceDialog *step1 = waitForStep(card, kStep1);
        ASSERT_TRUE(step1);
        if (stop == 1) {
            step1->cancelButton()->click();
        } else {
            step1->nextButton()->click();
            ExportChoiceDialog *step2 = waitForStep(card, kStep2);
            ASSERT_TRUE(step2);
            if (stop == 2) {
                step2->cancelButton()->click();
            } else if (stop == 4) {
                // Closing the window, as opposed to pressing Cancel, must also end the wizard.
                step2->close();
            } else {
                step2->nextButton()->click();
                ExportChoiceDialog *step3 = waitForStep(card, kStep3);
                ASSERT_TRUE(step3);
                if (stop == 3)
                    step3->cancelButton()->click();
                else
                    tap(step3, 1);
            }
        }
        ASSERT_TRUE(ends(wizard));
        EXPECT_TRUE(snack.messages.isEmpty());
        // The picker is asked only in stops 5 and 6, the two that reach the folder step.
        EXPECT_EQ(picker.titles.size(), stop >= 5 ? 1 : 0);
        EXPECT_FALSE(card->exporting());
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
}

TEST_F(ExportWizardTest, NothingToExportIsReportedBeforeAnyFileStep)
{
    // With no workspaces, the wizard ends before showing any dialog. The message stays for 4000
    // ms.
    ExportCard *card = open({}, WorkspaceRecord::defaultWorkspace());
    ASSERT_TRUE(ends(card->openExportWizard()));
    EXPECT_EQ(snack.messages, QStringList{QStringLiteral("No workspaces are available to export.")});
    EXPECT_EQ(snack.durations, QList<std::chrono::milliseconds>{4000ms});
    EXPECT_TRUE(card->findChildren<ExportChoiceDialog *>().isEmpty());

    snack.messages.clear();
    // Empty Site is current, so step 1 preselects row 1. Next then ends the wizard with a message
    // naming the workspace, and the folder is never asked for.
    card = open({siteA, emptySite}, emptySite);
    TaskHandle wizard = card->openExportWizard();
    ExportChoiceDialog *step1 = waitForStep(card, kStep1);
    ASSERT_TRUE(step1);
    EXPECT_EQ(step1->chosen(), 1);
    step1->nextButton()->click();
    ASSERT_TRUE(ends(wizard));
    EXPECT_EQ(snack.messages, QStringList{QStringLiteral("Empty Site has no Ostrel files/layers available to export.")});
    EXPECT_TRUE(picker.titles.isEmpty());
}

TEST_F(ExportWizardTest, WriterFailuresReadExportFailed)
{
    // Latitude 95 is beyond 90 and longitude -181 beyond -180. Neither asset has a valid position.
    const WorkspaceRecord offMap = workspaceRecord(
        QStringLiteral("wx"), QStringLiteral("Off map"),
        {assetAt(QStringLiteral("x1"), QStringLiteral("Nowhere"), 95.0, 10.0),
         assetAt(QStringLiteral("x2"), QStringLiteral("Nowhere 2"), 10.0, -181.0)});
    struct Case {
        WorkspaceRecord workspace;
        QString folder;
        QString expected; // the whole message, or a prefix when it ends with "*"
    };
    const QList<Case> cases = {
        {offMap, folder.path(),
         QStringLiteral("Export failed: The selected file has no valid geographic assets to export.")},
        {siteB, folder.filePath(QStringLiteral("no/such/folder")), QStringLiteral("Export failed: *")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        snack.messages.clear();
        snack.durations.clear();
        ExportCard *card = open({c.workspace}, c.workspace);
        picker.answer = c.folder;
        TaskHandle wizard = card->openExportWizard();
        // Workspace row 0, file row 0, then KML.
        walk(card, 0, 0, 1);
        ASSERT_TRUE(ends(wizard));
        ASSERT_EQ(snack.messages.size(), 1);
        if (c.expected.endsWith(QLatin1Char('*'))) {
            EXPECT_TRUE(snack.messages[0].startsWith(c.expected.chopped(1))) << snack.messages[0].toStdString();
            // The message must be longer than the pattern with its "*". So at least two characters
            // follow "Export failed: ".
            EXPECT_GT(snack.messages[0].size(), c.expected.size());
        } else {
            EXPECT_EQ(snack.messages[0], c.expected);
        }
        // Failures stay 4000 ms, against 7000 ms for a success.
        EXPECT_EQ(snack.durations, QList<std::chrono::milliseconds>{4000ms});
        EXPECT_FALSE(card->exporting());
        EXPECT_TRUE(card->wizardButton()->isVisibleTo(card));
        // An empty folder shows no file or temporary survived the failure.
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
}

TEST_F(ExportWizardTest, WhileWritingTheCardOffersNoButtonAndASecondWizardDoesNothing)
{
    ExportCard *card = open({siteA}, siteA);
    picker.answer = folder.path();
    bool sawBusyCard = false;
    bool secondReturnedAtOnce = false;
    // exportingChanged(true) fires when writing starts. The handler records whether the button was
    // hidden and the progress shown at that moment, and tries a second wizard.
    QObject::connect(card, &ExportCard::exportingChanged, card, [&](bool exporting) {
        if (!exporting)
            return;
        sawBusyCard = !card->wizardButton()->isVisibleTo(card) && card->progressIndicator()->isVisibleTo(card);
        const TaskHandle second = card->openExportWizard();
        // The second wizard's handle must already have ended, so no second dialog or folder
        // request follows.
        secondReturnedAtOnce = !second.isRunning();
    });
    TaskHandle wizard = card->openExportWizard();
    walk(card, 0, 0, 0);
    ASSERT_TRUE(ends(wizard));
    EXPECT_TRUE(sawBusyCard);
    EXPECT_TRUE(secondReturnedAtOnce);
    // Only one folder request shows the second wizard did nothing.
    EXPECT_EQ(picker.titles.size(), 1);
    EXPECT_EQ(snack.messages.size(), 1);
    // The progress indicator is hidden again once the export ends.
    EXPECT_FALSE(card->progressIndicator()->isVisibleTo(card));
}

TEST_F(ExportWizardTest, LeavingThePageDuringAStepEndsTheWizard)
{
    ExportCard *card = open({siteA}, siteA);
    TaskHandle wizard = card->openExportWizard();
    ASSERT_TRUE(waitForStep(card, kStep1));
    page.reset(); // another page was selected
    // Ending with no message and no folder request shows the wizard stopped at step 1.
    ASSERT_TRUE(ends(wizard));
    EXPECT_TRUE(snack.messages.isEmpty());
    EXPECT_TRUE(picker.titles.isEmpty());
}

// Left while the folder dialog is open, the wizard stops: no file, no
// message, nothing called on the gone card.
TEST_F(ExportWizardTest, LeavingThePageBeforeTheWriteWritesNothing)
{
    // This picker holds the folder step open, so the page can be left while it waits.
    GatedFolderPicker gated;
    gated.answer = folder.path();
    ExportCard *card = open({siteA}, siteA, &gated);
    const TaskHandle wizard = card->openExportWizard();
    walk(card, 0, 0, 0);
    // One waiting caller means pickFolder is suspended on the gate.
    ASSERT_TRUE(waitUntil([&] { return gated.gate.waiting() == 1; }));
    page.reset();
    // Destroying the page cancels the wizard at once, before the folder is returned.
    EXPECT_TRUE(wizard.isCancelled());
    // Opening the gate lets pickFolder return a real folder, and the cancelled wizard must still
    // not write there.
    gated.gate.open();
    // Waiting until no task runs gives any late write or message time to appear.
    ASSERT_TRUE(waitUntil([&] { return tasks.runningCount() == 0; }));
    EXPECT_TRUE(snack.messages.isEmpty());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

// Left while the writer runs, the finished file is committed whole and
// nothing reaches the gone card.
TEST_F(ExportWizardTest, LeavingThePageWhileWritingKeepsOnlyACompleteFile)
{
    ExportCard *card = open({siteA}, siteA);
    picker.answer = folder.path();
    bool left = false;
    // Leaves the page on the first exportingChanged(true), inside the handler. left makes sure
    // this happens only once.
    QObject::connect(card, &ExportCard::exportingChanged, card, [&](bool exporting) {
        if (exporting && !left) {
            left = true;
            page.reset();
        }
    });
    const TaskHandle wizard = card->openExportWizard();
    walk(card, 0, 0, 0);
    // Waits for the handler to have run and every task to end, for up to 60 seconds.
    ASSERT_TRUE(waitUntil([&] { return left && tasks.runningCount() == 0; }, 60s));
    EXPECT_TRUE(snack.messages.isEmpty());
    // Hidden files are listed too, so a leftover temporary would be counted.
    const QStringList files = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    // At most one file may remain: the complete CSV, or nothing if the write did not commit.
    ASSERT_LE(files.size(), 1);
    for (const QString &name : files)
        EXPECT_TRUE(name.endsWith(QLatin1String(".csv"))) << name.toStdString();
}
