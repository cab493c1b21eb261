// The "Manager Edit" dialog: its starting values, the description it
// writes (keeping the labelled values it does not edit), the issue flag and
// colour rules, the preview, and Save / Discard / Escape.
#include "pins/views/pin_edit_dialog.h"
#include "pins/views/pin_command_dialogs.h"
#include "workspace/logic/workspace_store_codec.h"

#include "common/error.h"
#include "common/task_runner.h"
#include "test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// A fixed pin: id p7, type Hydrant and one attachment. The description, colour and name can be
// varied.
WorkspaceAsset pinWith(const QString &description, const QString &colour = QStringLiteral("2196F3"),
                       const QString &name = QStringLiteral("Valve 7"))
{
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("p7");
    f.name = name;
    f.type = QStringLiteral("Hydrant");
    f.description = description;
    f.colorHex = colour;
    f.attachmentPaths = {QStringLiteral("C:/a.pdf")};
    return WorkspaceAsset(f);
}

// Searches top-level widgets only. It returns the last visible match, or nullptr once waitUntil
// stops.
QDialog *openDialog(const char *name)
{
    QDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Sets text in either a single-line or a multi-line field. Any other widget type is left
// unchanged.
void setText(QWidget *field, const QString &text)
{
    if (auto *line = qobject_cast<QLineEdit *>(field))
        line->setText(text);
    else if (auto *area = qobject_cast<QPlainTextEdit *>(field))
        area->setPlainText(text);
}

TEST(PinEditDraft, UntouchedPinIsStoredAsItWas)
{
    // Defaults ("Open", "Working") would set the issue flag and rewrite the
    // description if an untouched pin were rebuilt from its fields.
    const WorkspaceAsset a = pinWith(QStringLiteral("Imported from field survey"), QStringLiteral("#4DA3FF"));
    // Feeding the initial values straight back must give an asset that encodes byte for byte like
    // the original, with no preview lines.
    const WorkspaceAsset edited = pinEditUpdatedAsset(a, initialPinEditValues(a));
    EXPECT_EQ(WorkspaceStoreCodec::encodeAsset(edited), WorkspaceStoreCodec::encodeAsset(a));
    EXPECT_TRUE(pinEditPreviewLines(a, initialPinEditValues(a)).isEmpty());

    // Changing only a note rewrites the description, nothing else.
    PinEditValues v = initialPinEditValues(a);
    // Only the work note changes: the description gains the note line, while colour, issue flag
    // and name stay as stored.
    v.workNote = QStringLiteral("check seal");
    const WorkspaceAsset noted = pinEditUpdatedAsset(a, v);
    EXPECT_TRUE(noted.description().contains(QStringLiteral("Work note: check seal")));
    EXPECT_EQ(noted.colorHex(), QStringLiteral("#4DA3FF"));
    EXPECT_FALSE(noted.issueOpen());
    EXPECT_EQ(noted.name(), a.name());

    // Changing only the colour keeps the description.
    v = initialPinEditValues(a);
    // Choosing Green writes 4CAF50 and leaves the description exactly as it was.
    v.colourName = QStringLiteral("Green");
    const WorkspaceAsset green = pinEditUpdatedAsset(a, v);
    EXPECT_EQ(green.colorHex(), QStringLiteral("4CAF50"));
    EXPECT_EQ(green.description(), a.description());
}

TEST(PinEditDraft, KeepsTheLabelledValuesItDoesNotEdit)
{
    // The dialog has no field for most of these labels, so they must come through the rewrite
    // untouched.
    const WorkspaceAsset a = pinWith(QStringLiteral(
        "Date: 2024-05-01\nTime: 10:15\nCoordinates: -33.9, 18.4\nTitle: Valve 7\nAudit information: checked by J\n"
        "Surface: Grass\nAudit photos: a1.jpg, a2.jpg\nManager note: first pass\nMessages: call me\nWork status: Done"));
    PinEditValues v = initialPinEditValues(a);
    v.surface = QStringLiteral("Tar");
    const QString d = pinEditDescription(a, v);
    const QStringList lines = d.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Surface: Tar")));
    for (const char *kept : {"Date: 2024-05-01", "Time: 10:15", "Coordinates: -33.9, 18.4",
                             "Audit information: checked by J", "Audit photos: a1.jpg, a2.jpg",
                             "Manager note: first pass", "Messages: call me"})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(kept))) << kept << "\n" << d.toStdString();
    // Nothing else is added, moved or reformatted.
    EXPECT_EQ(d, QString(a.description()).replace(QStringLiteral("Surface: Grass"), QStringLiteral("Surface: Tar")));

    // A new manager note replaces the old one.
    v.managerNote = QStringLiteral(" second pass ");
    // The manager note is trimmed and replaces the old one. The preview shows each change as
    // quoted old -> new, and the manager note as a history note to add later.
    const QStringList withNote = pinEditDescription(a, v).split(QLatin1Char('\n'));
    EXPECT_TRUE(withNote.contains(QStringLiteral("Manager note: second pass")));
    EXPECT_FALSE(withNote.contains(QStringLiteral("Manager note: first pass")));
    EXPECT_EQ(pinEditPreviewLines(a, v),
              QStringList({"Surface: \"Grass\" -> \"Tar\"", "Manager history note to add later: \"second pass\""}));
}

TEST(PinEditDraft, AnEditKeepsEveryPartOfAnImportedDescriptionItDidNotChange)
{
    using Edit = void (*)(PinEditValues &);
    struct Case {
        const char *what;
        const char *stored;
        Edit edit;
        const char *expected;
    };
    // Each row is one edit to an imported description. Free text and unknown labels stay in place,
    // and a new field goes at the end, after a <br> in HTML. Markup typed into a value is stripped
    // to its words. A changed value over two lines keeps its line break. A cleared field loses its
    // line. An empty label is filled in place. With repeated labels, the last one is edited. A
    // trailing newline is not doubled.
    const Case cases[] = {
        {"free text only", "Leaking valve near the gate.\nCall the caretaker first.",
         [](PinEditValues &v) { v.workStatus = QStringLiteral("Done"); },
         "Leaking valve near the gate.\nCall the caretaker first.\nWork status: Done"},
        {"labels only", "Title: Valve 7\nAsset Type: Hydrant\nSurface: Grass\nWork status: Open",
         [](PinEditValues &v) { v.surface = QStringLiteral("Tar"); },
         "Title: Valve 7\nAsset Type: Hydrant\nSurface: Tar\nWork status: Open"},
        {"free text before and between labels",
         "Found during the March survey.\nSurface: Grass\nNear the north fence.\n\nWork status: Open",
         [](PinEditValues &v) { v.workStatus = QStringLiteral("Done"); },
         "Found during the March survey.\nSurface: Grass\nNear the north fence.\n\nWork status: Done"},
        {"unknown labels", "Inspector: J. Dlamini\nWork status: Open\nPressure: 4 bar\nSurface: Grass",
         [](PinEditValues &v) { v.surface = QStringLiteral("Tar"); },
         "Inspector: J. Dlamini\nWork status: Open\nPressure: 4 bar\nSurface: Tar"},
        {"HTML, the value replaced",
         "<b>Asset Type:</b> Hydrant<br><b>Surface:</b> Grass<br><b>Work status:</b> Open",
         [](PinEditValues &v) { v.workStatus = QStringLiteral("Done"); },
         "<b>Asset Type:</b> Hydrant<br><b>Surface:</b> Grass<br><b>Work status:</b> Done"},
        {"HTML, only the word edited", "<p><b>Surface:</b> Grass</p><p><b>Work status:</b> Open</p>",
         [](PinEditValues &v) { v.surface = QStringLiteral("</b> Paving</p><p><b>"); },
         "<p><b>Surface:</b> Paving</p><p><b>Work status:</b> Open</p>"},
        {"HTML, a new field", "<b>Surface:</b> Grass",
         [](PinEditValues &v) { v.functionality = QStringLiteral("Not working"); },
         "<b>Surface:</b> Grass<br>Functionality: Not working"},
        {"one word of a value over two lines", "Work note: Pipe leaks\nat the joint\nWork status: Open",
         [](PinEditValues &v) { v.workNote = QStringLiteral("Pipe leaks badly at the joint"); },
         "Work note: Pipe leaks badly\nat the joint\nWork status: Open"},
        {"a cleared field goes with its label", "Surface: Grass\nWork status: Open\nChecked twice.",
         [](PinEditValues &v) { v.surface.clear(); }, "Work status: Open\nChecked twice."},
        {"the last field cleared", "Intro.\nWork status: Open\nSurface: Grass",
         [](PinEditValues &v) { v.surface = QStringLiteral(" "); }, "Intro.\nWork status: Open"},
        {"another label for the field keeps its name", "Note: bring a ladder\nType: Gate valve",
         [](PinEditValues &v) { v.workNote = QStringLiteral("bring the long ladder"); },
         "Note: bring the long ladder\nType: Gate valve"},
        {"a label without a value is filled where it stands", "Surface:\nWork status: Open",
         [](PinEditValues &v) { v.surface = QStringLiteral("Tar"); }, "Surface: Tar\nWork status: Open"},
        {"the occurrence the reader shows is the one edited", "Work status: Open\nRechecked\nWork status: In Progress",
         [](PinEditValues &v) { v.workStatus = QStringLiteral("Done"); },
         "Work status: Open\nRechecked\nWork status: Done"},
        {"a trailing line break stays single", "Surface: Grass\n",
         [](PinEditValues &v) { v.auditNote = QStringLiteral("seen"); }, "Surface: Grass\nAudit note: seen"},
    };
    // Each case starts from the initial values, so the case's own edit is the only difference.
    for (const Case &c : cases) {
        const WorkspaceAsset a = pinWith(QString::fromUtf8(c.stored));
        PinEditValues v = initialPinEditValues(a);
        c.edit(v);
        EXPECT_EQ(pinEditUpdatedAsset(a, v).description().toStdString(), c.expected) << c.what;
    }
}

TEST(PinEditDraft, IssueFlagColoursAndBlankTitle)
{
    // A stored colour with an alpha byte in front of the green value still reads as Green.
    const WorkspaceAsset a = pinWith(QString(), QStringLiteral("#804CAF50"));
    PinEditValues v = initialPinEditValues(a);
    EXPECT_EQ(v.colourName, QStringLiteral("Green"));
    struct Named {
        const char *stored, *name;
    };
    // An unknown word and an unknown six-digit hex are kept as given, trimmed. Empty or blank text
    // reads as Orange, and so do two different orange hex forms.
    for (const Named &n : {Named{"teal", "teal"}, Named{" #4DA3FF ", "#4DA3FF"}, Named{"", "Orange"},
                           Named{"   ", "Orange"}, Named{"FF9800", "Orange"}, Named{"#ffa500", "Orange"},
                           Named{"FFFF0000", "Red"}, Named{"ff00ff00", "Green"}, Named{"#123456", "#123456"}})
        EXPECT_EQ(colorNameFromHex(QString::fromLatin1(n.stored)), QString::fromLatin1(n.name)) << n.stored;
    struct Case {
        const char *status, *functionality;
        bool open;
    };
    // The issue is open when the status is open in any letter case, or when the functionality is
    // not working. Only Done with Working closes it.
    for (const Case &c : {Case{"OPEN", "Working", true}, Case{"Done", "Working", false}, Case{"Done", "Not working", true},
                          Case{"", "needs Review", true}}) {
        v.workStatus = QString::fromLatin1(c.status);
        v.functionality = QString::fromLatin1(c.functionality);
        EXPECT_EQ(pinEditUpdatedAsset(a, v).issueOpen(), c.open) << c.status << "/" << c.functionality;
    }
    // Choosing Orange writes FF5722, even though FF9800 also reads back as Orange.
    v.colourName = QStringLiteral("Orange");
    EXPECT_EQ(pinEditUpdatedAsset(a, v).colorHex(), QStringLiteral("FF5722"));
    // A blank title keeps the stored name, and no Title line is written into the empty
    // description.
    v.title = QStringLiteral("  ");
    const WorkspaceAsset blank = pinEditUpdatedAsset(a, v);
    EXPECT_EQ(blank.name(), QStringLiteral("Valve 7"));
    EXPECT_FALSE(blank.description().contains(QStringLiteral("Title:")));
}

// The save callback only records the edited asset. done is set when the dialog's task ends,
// whether the user saved or not.
QCoro::Task<> openEdit(QWidget *parent, WorkspaceAsset asset, QList<WorkspaceAsset> *saved, bool *done)
{
    auto task = showPinEditDialog(parent, asset, [saved](WorkspaceAsset e) -> QCoro::Task<> {
        saved->append(e);
        co_return;
    }, PinPanelColors{});
    co_await std::move(task);
    *done = true;
}

TEST(PinEditDialogView, FieldsPreviewAndSave)
{
    QWidget host;
    host.show();
    QList<WorkspaceAsset> saved;
    bool done = false;
    // A surface stored as "Not recorded" opens as an empty field, so the default text is not
    // offered back as a value.
    auto run = openEdit(&host, pinWith(QStringLiteral("Title: Valve 7 Surface: Not recorded Work note: old")), &saved, &done);
    auto *dialog = qobject_cast<PinEditDialog *>(openDialog("managerEditDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(qobject_cast<QLineEdit *>(dialog->field("Pin title"))->text(), QStringLiteral("Valve 7"));
    EXPECT_EQ(qobject_cast<QLineEdit *>(dialog->field("Surface"))->text(), QString());
    EXPECT_EQ(qobject_cast<QLineEdit *>(dialog->field("Specification"))->placeholderText(),
              QStringLiteral("Generic component/detail/spec"));
    EXPECT_EQ(qobject_cast<QPlainTextEdit *>(dialog->field("Work note"))->toPlainText(), QStringLiteral("old"));
    // The stored 2196F3 is shown as Blue in the picker.
    EXPECT_EQ(dialog->colourPicker()->currentText(), QStringLiteral("Blue"));

    // Preview without edits, then with one.
    dialog->previewButton()->click();
    QDialog *preview = openDialog("editPreviewDialog");
    ASSERT_NE(preview, nullptr);
    QStringList texts;
    for (QLabel *l : preview->findChildren<QLabel *>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("No changes were entered. Nothing would be saved.")));
    // Closing the preview returns to the edit dialog, which stays open.
    preview->findChild<QPushButton *>(QStringLiteral("closePreview"))->click();
    EXPECT_TRUE(dialog->isVisible());

    setText(dialog->field("Work note"), QStringLiteral("new"));
    dialog->colourPicker()->setCurrentText(QStringLiteral("Red"));
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(saved.size(), 1);
    // Picking Red writes F44336, and the new work note reaches the description.
    EXPECT_EQ(saved[0].colorHex(), QStringLiteral("F44336"));
    EXPECT_TRUE(saved[0].description().contains(QStringLiteral("Work note: new")));
}

TEST(PinEditDialogView, SaveWithoutChangeStoresThePinByteForByte)
{
    QWidget host;
    host.show();
    // Every form a stored colour takes: named, six digits known and unknown,
    // with an alpha byte, KML's aabbggrr, a colour word, blank.
    for (const char *colour : {"2196F3", "#4caf50", "#4DA3FF", "4DA3FF", "#FF9800", "#804CAF50", "ff0000ff", "ff3c14dc",
                               "teal", "", "  "}) {
        // Eleven colours times two issue flags give 22 runs. In each one, Save without any change
        // must encode exactly like the stored pin.
        for (const bool issueOpen : {false, true}) {
            WorkspaceAsset::Fields f = pinWith(QStringLiteral("Pump house near gate\nSurface: Grass"),
                                               QString::fromLatin1(colour))
                                           .fields();
            f.issueOpen = issueOpen;
            const WorkspaceAsset pin(f);
            QList<WorkspaceAsset> saved;
            bool done = false;
            auto run = openEdit(&host, pin, &saved, &done);
            auto *dialog = qobject_cast<PinEditDialog *>(openDialog("managerEditDialog"));
            ASSERT_NE(dialog, nullptr);
            dialog->saveButton()->click();
            ASSERT_TRUE(waitUntil([&] { return done; }));
            ASSERT_EQ(saved.size(), 1);
            EXPECT_EQ(WorkspaceStoreCodec::encodeAsset(saved[0]), WorkspaceStoreCodec::encodeAsset(pin))
                << "colour \"" << colour << "\" issue " << issueOpen;
        }
    }
}

TEST(PinEditDialogView, UnnamedColourIsOfferedAsStoredAndCanBeReplaced)
{
    QWidget host;
    host.show();
    QList<WorkspaceAsset> saved;
    bool done = false;
    auto run = openEdit(&host, pinWith(QString(), QStringLiteral("#4DA3FF")), &saved, &done);
    auto *dialog = qobject_cast<PinEditDialog *>(openDialog("managerEditDialog"));
    ASSERT_NE(dialog, nullptr);
    // A colour outside the named list is offered as its stored text, as one extra item after the
    // named colours.
    EXPECT_EQ(dialog->colourPicker()->currentText(), QStringLiteral("#4DA3FF"));
    EXPECT_EQ(dialog->colourPicker()->count(), pinEditColourNames().size() + 1);
    dialog->colourPicker()->setCurrentText(QStringLiteral("Orange"));
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].colorHex(), QStringLiteral("FF5722"));
}

TEST(PinEditDialogView, DiscardAndEscapeSaveNothing)
{
    QWidget host;
    host.show();
    // Both Discard and Escape, after the title has changed, must end the task without calling
    // save.
    for (const bool escape : {false, true}) {
        QList<WorkspaceAsset> saved;
        bool done = false;
        auto run = openEdit(&host, pinWith(QString()), &saved, &done);
        auto *dialog = qobject_cast<PinEditDialog *>(openDialog("managerEditDialog"));
        ASSERT_NE(dialog, nullptr);
        setText(dialog->field("Pin title"), QStringLiteral("Changed"));
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->discardButton()->click();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_TRUE(saved.isEmpty());
    }
}

// The panel's edit hook runs on the page's runner: a save that fails reaches
// the user, and a panel that goes away with its dialog open saves nothing.
TEST(PinEditDialogView, TheHookReportsAFailedSaveAndSavesNothingForAGonePanel)
{
    TaskRunner runner;
    QStringList reported;
    // The reporter collects failure messages, so the test can count them.
    runner.setFailureReporter([&](const QString &, const QString &message) { reported << message; });
    const PinEditDialogHook hook = pinEditDialogHook(runner);
    int saves = 0;
    // Counts each call and then throws Error. The co_return makes the lambda a coroutine, so the
    // throw happens inside the save task.
    const PinSaveCallback failing = [&saves](WorkspaceAsset) -> QCoro::Task<> {
        ++saves;
        throw Error(QStringLiteral("The store could not be written."));
        co_return;
    };

    QWidget host;
    host.show();
    hook(&host, pinWith(QString()), failing);
    auto *dialog = qobject_cast<PinEditDialog *>(openDialog("managerEditDialog"));
    ASSERT_NE(dialog, nullptr);
    setText(dialog->field("Work note"), QStringLiteral("new"));
    dialog->saveButton()->click();
    // When the runner has nothing running, the hook's task is over. There was one save attempt,
    // and its message was reported exactly once.
    ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(reported, QStringList{QStringLiteral("The store could not be written.")});

    // Second round: the parent panel is destroyed while the dialog is open.
    auto panel = std::make_unique<QWidget>();
    panel->show();
    hook(panel.get(), pinWith(QString()), failing);
    ASSERT_NE(openDialog("managerEditDialog"), nullptr);
    // After the panel goes, the save count and the report count must not change.
    panel.reset();
    ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(reported.size(), 1);
}

// Builds a question with one change line and awaits the push confirmation. The answer is stored
// before done is set.
QCoro::Task<> askPush(WidgetPinCommandDialogs *dialogs, std::optional<bool> *answer, bool *done)
{
    LiveEditQuestion q = liveEditQuestion(WorkspaceAsset(), {QStringLiteral("Title: \"a\" -> \"b\"")}, QStringLiteral("AB12"));
    auto task = dialogs->confirmLivePinEdit(q);
    *answer = co_await std::move(task);
    *done = true;
}

TEST(PinCommandDialogView, PushAnswersYesNoAndDismissed)
{
    QWidget host;
    host.show();
    WidgetPinCommandDialogs dialogs(&host);
    for (const char *action : {"yesButton", "noButton", "escape"}) {
        // The answer starts as true, so the No and Escape cases prove that it is overwritten.
        std::optional<bool> answer = true;
        bool done = false;
        auto run = askPush(&dialogs, &answer, &done);
        QDialog *d = openDialog(WidgetPinCommandDialogs::kPushDialog);
        ASSERT_NE(d, nullptr);
        if (QLatin1String(action) == QLatin1String("escape"))
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->findChild<QPushButton *>(QString::fromLatin1(action))->click();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // Yes gives true and No gives false. Escape gives nullopt, which keeps a dismissed dialog
        // apart from a No.
        if (QLatin1String(action) == QLatin1String("yesButton")) {
            EXPECT_EQ(answer, std::optional<bool>(true));
        } else if (QLatin1String(action) == QLatin1String("noButton")) {
            EXPECT_EQ(answer, std::optional<bool>(false));
        } else {
            EXPECT_EQ(answer, std::nullopt);
        }
    }
}

} // namespace
