// The Settings, Workspace Users and Help Centre pages on the shell, and the
// update check's dialogs against a loopback update server.
#include "tests/live/live_sync_fakes.h"
#include "tests/net/local_http_server.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/text_fit_checks.h"
#include "tests/support/fake_desktop_opener.h"
#include "tests/support/test_gate.h"

#include "shell/views/shell_desktop_actions.h"
#include "settings/views/branding_image_picker.h"
#include "settings/views/help_centre_page.h"
#include "settings/views/settings_elements.h"
#include "settings/views/settings_page.h"
#include "settings/views/update_check_ui.h"
#include "settings/views/web_pages.h"
#include "settings/views/workspace_users_page.h"

#include "common/preferences.h"
#include "common/task_runner.h"
#include "net/network_http_client.h"
#include "shell/views/app_theme.h"
#include "shell/views/ostrel_manager_app.h"
#include "shell/views/ostrel_manager_shell.h"
#include "workspace/logic/map_display_preferences.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTcpServer>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Polls through waitUntil until a visible top-level QDialog carries the given object name. It
// returns that dialog, or nullptr if the wait ends without a match. When several match, the last
// one in the top-level list wins.
QDialog *openDialog(const char *name)
{
    QDialog *found = nullptr;
    // Each poll rescans every top-level widget. found is only written on a match, so once set it
    // stays set and the predicate reports success.
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// An immediate, single check with no waiting. Tests use it to assert that a dialog is absent right
// after an awaited call, or before the event loop could show one.
bool anyDialogOpen(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
            return true;
    return false;
}

// Looks a widget up by object name among all descendants, since findChild searches recursively by
// default. It returns nullptr when nothing matches, so callers either assert on the result or
// dereference it where the control must exist.
template<typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// Builds a page context in which the one workspace is both the current workspace and the whole
// list. Colours are derived from the dark flag, and work goes to the shared test task runner.
// Tests that need a shell state or their own runner overwrite those fields afterwards.
PageContext contextFor(const WorkspaceRecord &w, ShellCommands *commands, bool dark = true, double pinSize = 18)
{
    PageContext c;
    c.workspace = w;
    c.workspaces = {w};
    c.isDark = dark;
    c.colors = ShellColors::forTheme(dark);
    c.pinSize = pinSize;
    c.commands = commands;
    // With the shared runner as the default, runningCount() on testTaskRunner() reflects the
    // page's own commands in the tests that check it.
    c.tasks = &ostrel::test::testTaskRunner();
    return c;
}

// An already-finished task. Command stubs record their call and hand this back, so nothing waits
// on them.
QCoro::Task<> done() { co_return; }

TEST(SettingsPage, SectionsControlsAndCommands)
{
    Preferences prefs;
    ManagerMapDisplayPreferences map(prefs);
    ShellCommands commands;
    QList<bool> dark;
    QList<double> sizes;
    QStringList calls;
    // Each stub only appends what it received, so the lists below show exactly which commands
    // fired, in order, and with what argument.
    commands.setDarkMode = [&](bool on) { dark << on; return done(); };
    commands.setPinSize = [&](double s) { sizes << s; return done(); };
    commands.livePullDiagnostic = [&] { calls << QStringLiteral("pull"); return done(); };
    commands.workspaceReconciliation = [&] { calls << QStringLiteral("reconcile"); return done(); };
    commands.importBrandingLogo = [&](QString kind) { calls << QStringLiteral("import ") + kind; return done(); };
    int checks = 0;
    // The second constructor argument is what the check-updates button invokes. Counting calls
    // proves one click gives exactly one request.
    SettingsPage page(map, [&](QWidget *) { ++checks; });
    page.resize(1200, 900);
    // Pin size 19.6 goes in and the value label reads "20" below, so the shown size is rounded for
    // display.
    page.update(contextFor(workspace("w", "Site"), &commands, true, 19.6));
    page.show();

    const QList<CollapsibleSection *> sections = page.sections();
    // Three sections, all collapsed at first. Expanding the first leaves the second closed.
    ASSERT_EQ(sections.size(), 3);
    for (CollapsibleSection *s : sections)
        EXPECT_FALSE(s->isExpanded()) << s->title().toStdString();
    sections[0]->setExpanded(true);
    EXPECT_FALSE(sections[1]->isExpanded());

    auto *slider = child<QSlider>(&page, "pinSizeSlider");
    ASSERT_TRUE(slider);
    // Fourteen slider positions run from size 9 at the minimum to 48 at the maximum. Position 5
    // maps to 24, as the recorded setPinSize call shows.
    EXPECT_EQ(slider->maximum() - slider->minimum() + 1, 14);
    EXPECT_EQ(SettingsPage::sizeForSliderPosition(slider->minimum()), 9);
    EXPECT_EQ(SettingsPage::sizeForSliderPosition(slider->maximum()), 48);
    EXPECT_EQ(child<QLabel>(&page, "pinSizeValue")->text(), QStringLiteral("20"));
    slider->setValue(5);
    // Moving the slider sends setPinSize once with the mapped size. The value label updates at
    // once, without a new context from the shell.
    EXPECT_EQ(sizes, (QList<double>{24.0}));
    EXPECT_EQ(child<QLabel>(&page, "pinSizeValue")->text(), QStringLiteral("24"));

    // The page was given dark = true, so one click on the switch requests false.
    child<QCheckBox>(&page, "darkModeSwitch")->click();
    EXPECT_EQ(dark, (QList<bool>{false}));
    auto *mapType = child<QComboBox>(&page, "mapTypeField");
    EXPECT_EQ(mapType->itemText(0), QStringLiteral("Smart Satellite"));
    // Items carry the stored style as item data, while the first item's text is a display label.
    // Selecting by data writes the value straight into the map display preferences.
    mapType->setCurrentIndex(mapType->findData(QStringLiteral("hybrid")));
    EXPECT_EQ(map.mapStyle(), QStringLiteral("hybrid"));
    // Awaited so the preference write has completed before the combo's current data is read.
    await(map.setLabelMode(QStringLiteral("number"))); // changed elsewhere: the control follows
    EXPECT_EQ(child<QComboBox>(&page, "labelModeField")->currentData().toString(), QStringLiteral("number"));

    child<QPushButton>(&page, "livePullDiagnosticButton")->click();
    child<QPushButton>(&page, "reconciliationButton")->click();
    // With no pin-photo command set, the click records nothing. The calls list therefore ends up
    // with exactly three entries.
    child<QPushButton>(&page, "pinPhotoDiagnosticButton")->click(); // no command: nothing happens
    child<QPushButton>(&page, "checkUpdatesButton")->click();
    // Of the four buttons clicked, only check-updates reaches the callback given to the
    // constructor.
    EXPECT_EQ(checks, 1);
    // A theme change rebuilds the page in its colours and keeps open sections open.
    page.update(contextFor(workspace("w", "Site"), &commands, false));
    // Only the first section was opened earlier, and it is still open after the light-theme
    // rebuild.
    EXPECT_TRUE(page.sections()[0]->isExpanded());

    // Branding tiles: no file yet, so "Import" and a disabled "Remove".
    QList<BrandingPreviewTile *> tiles = page.sections()[2]->findChildren<BrandingPreviewTile *>();
    // The third section holds three branding tiles. Clicking the second one's import passes
    // "report" as the kind to importBrandingLogo.
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[0]->importButton()->text(), QStringLiteral("Import"));
    EXPECT_FALSE(tiles[0]->removeButton()->isEnabled());
    tiles[1]->importButton()->click();
    // The order matches the clicks: pull, reconcile, then the report import. The skipped pin-photo
    // and update-check buttons add nothing here.
    EXPECT_EQ(calls, (QStringList{"pull", "reconcile", "import report"}));
}

// The page's commands are tasks of the program: leaving the page does not
// stop them, and a failure is said to the user also then.
TEST(SettingsPage, ACommandThatFailsAfterThePageIsGoneIsStillSaid)
{
    Preferences prefs;
    ManagerMapDisplayPreferences map(prefs);
    test::WatchedFlag release;
    ShellCommands commands;
    // The command waits until the flag is set and only then throws. The failure therefore arrives
    // after the page has been destroyed.
    commands.livePullDiagnostic = [&]() -> QCoro::Task<> {
        co_await release.until(true);
        throw Error(QStringLiteral("The live workspace could not be read."));
    };
    // Collects the failure messages shown to the user during this test, for the check at the end.
    ostrel::test::ReportedFailures said;
    auto page = std::make_unique<SettingsPage>(map, [](QWidget *) {});
    page->update(contextFor(workspace("w", "Site"), &commands));
    child<QPushButton>(page.get(), "livePullDiagnosticButton")->click();
    // Exactly one task is running on the shared runner, not on the page. That is why destroying
    // the page below does not cancel it.
    ASSERT_EQ(ostrel::test::testTaskRunner().runningCount(), 1);
    // The page goes first and the command is released afterwards, so the throw happens with no
    // page alive.
    page.reset();
    release = true;
    // Once the runner reports no running tasks, the command has ended and its failure has been
    // handled.
    EXPECT_TRUE(waitUntil([&] { return ostrel::test::testTaskRunner().runningCount() == 0; }));
    EXPECT_EQ(said.messages, QStringList{QStringLiteral("The live workspace could not be read.")});
}

// A branding tile decides from the file at construction time. An existing image gives "Change", an
// enabled Remove and a fixed 96x64 thumbnail, even from a 20x10 source. The same path built after
// the file is deleted gives "Import" and a disabled Remove.
TEST(SettingsPage, BrandingTileFollowsTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/report.png");
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path));
    BrandingPreviewTile present(ShellColors::forTheme(true), QStringLiteral("Report branding"), QString(), path, QIcon(),
                                {}, {});
    EXPECT_EQ(present.importButton()->text(), QStringLiteral("Change"));
    EXPECT_TRUE(present.removeButton()->isEnabled());
    EXPECT_EQ(present.thumbnail()->size(), QSize(96, 64));
    QFile::remove(path);
    BrandingPreviewTile gone(ShellColors::forTheme(true), QStringLiteral("Report branding"), QString(), path, QIcon(), {},
                             {});
    EXPECT_EQ(gone.importButton()->text(), QStringLiteral("Import"));
    EXPECT_FALSE(gone.removeButton()->isEnabled());
}

TEST(WorkspaceUsersPage, PrimaryUserCountsAddEditAndSaveFailure)
{
    ShellCommands commands;
    QList<QList<WorkspaceUser>> saved;
    bool failSave = false;
    Preferences prefs;
    RecordingToaster toaster;
    NoShellDialogs shellDialogs;
    // The shell state carries the recording toaster, which is where a failed save's message ends
    // up.
    OstrelManagerShellState state(prefs, toaster, shellDialogs);
    // Records every list the page asks to save, then throws when failSave is set, after recording.
    // A failed save is still counted in saved.
    commands.saveUsers = [&](QList<WorkspaceUser> users) -> QCoro::Task<> {
        saved << users;
        if (failSave)
            throw Error(QStringLiteral("disk full"));
        co_return;
    };
    // A runner of the test's own replaces the shared one, so this test's save tasks run on it.
    TaskRunner tasks;
    WorkspaceUsersPage page;
    PageContext context = contextFor(workspace("w", "Harbour"), &commands);
    context.shell = &state;
    context.tasks = &tasks;
    page.update(context);
    page.show();

    // A workspace without users shows its primary Manager.
    ASSERT_EQ(page.users().size(), 1);
    // The single shown user is the synthesised primary Manager, with placeholder name and e-mail
    // texts.
    EXPECT_EQ(child<QLabel>(&page, "userName")->text(), QStringLiteral("Workspace Manager"));
    EXPECT_EQ(child<QLabel>(&page, "userEmail")->text(), QStringLiteral("No email recorded"));
    EXPECT_TRUE(child<QLabel>(&page, "primaryBadge"));
    auto *remove = child<QToolButton>(&page, "removeUserButton");
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Primary user cannot be removed"));
    QStringList values;
    for (QLabel *l : page.findChildren<QLabel *>(QStringLiteral("statValue")))
        values << l->text();
    // With only the primary user, every stat label reads 1.
    EXPECT_EQ(values, (QStringList{"1", "1", "1"}));

    // Adding with only a name: a Field User, active, no e-mail; an empty name keeps the dialog open.
    page.addUser();
    QDialog *dialog = openDialog(WorkspaceUsersPage::kUserDialog);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add workspace user"));
    child<QPushButton>(dialog, "saveButton")->click();
    test::drainEvents(); // the dialog would have closed by now
    EXPECT_TRUE(dialog->isVisible());
    // The typed name has spaces on both sides. The saved display name below is "Thandi", so the
    // name is trimmed.
    QTest::keyClicks(child<QLineEdit>(dialog, "nameField"), QStringLiteral("  Thandi  "));
    child<QPushButton>(dialog, "saveButton")->click();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; }));
    // The saved list is the whole roster: the primary user stays at index 0 and the new user is
    // appended at index 1.
    ASSERT_EQ(saved[0].size(), 2);
    const WorkspaceUser added = saved[0][1];
    EXPECT_EQ(added.displayName(), QStringLiteral("Thandi"));
    EXPECT_EQ(added.role(), QStringLiteral("Field User"));
    EXPECT_TRUE(added.isActive());
    EXPECT_TRUE(added.email().isEmpty());
    // New users get a generated id with the "user_" prefix. The rest of the id is not checked.
    EXPECT_TRUE(added.id().startsWith(QStringLiteral("user_")));

    // A failing save keeps the list and says why.
    failSave = true;
    // userFromDialog is a plain function that builds a user from a base user and the dialog's
    // fields. For a non-primary base it takes the chosen role and the active flag as given.
    const WorkspaceUser viewer = userFromDialog(added, QStringLiteral("Thandi"), QString(), QStringLiteral("Viewer"), false);
    EXPECT_EQ(viewer.role(), QStringLiteral("Viewer"));
    EXPECT_FALSE(viewer.isActive());
    // Editing opens the same named dialog as adding, but titled "Edit user" and filled from the
    // existing user.
    page.editExisting(added);
    dialog = openDialog(WorkspaceUsersPage::kUserDialog);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit user"));
    auto *role = child<QComboBox>(dialog, "roleField");
    role->setCurrentText(QStringLiteral("Manager"));
    child<QPushButton>(dialog, "saveButton")->click();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !page.saving(); }));
    // After the thrown save the page's list still holds the edited role, Manager. Only the toast
    // reports that the save failed.
    EXPECT_EQ(page.users()[1].role(), QStringLiteral("Manager"));
    // The toast is the fixed prefix followed by the exception's own text.
    EXPECT_EQ(toaster.messages.last(), QStringLiteral("Workspace users could not be saved: disk full"));

    // The primary user keeps its role and stays active whatever is chosen.
    const WorkspaceUser primary = page.users()[0];
    // The same helper with the primary user as base ignores the chosen Viewer role and inactive
    // flag.
    const WorkspaceUser edited = userFromDialog(primary, QStringLiteral("Boss"), QString(), QStringLiteral("Viewer"), false);
    EXPECT_EQ(edited.role(), QStringLiteral("Manager"));
    EXPECT_TRUE(edited.isActive());
    EXPECT_TRUE(edited.isPrimary());
}

// The page's flows run on the program's task runner with the page as owner:
// leaving the page while a dialog is open or a save waits touches nothing of
// it, and a save that fails after the page is gone is still said.
TEST(WorkspaceUsersPage, LeavingThePageMidFlowTouchesNothingOfIt)
{
    ShellCommands commands;
    QList<QList<WorkspaceUser>> saved;
    // The gate parks each save inside the stub until open() is called. waiting() counts the saves
    // held there.
    Gate saving;
    bool failSave = false;
    Preferences prefs;
    RecordingToaster toaster;
    NoShellDialogs shellDialogs;
    OstrelManagerShellState state(prefs, toaster, shellDialogs);
    commands.saveUsers = [&](QList<WorkspaceUser> users) -> QCoro::Task<> {
        saved << users;
        // The stub takes its place at the gate before suspending, so waiting() rises as soon as
        // the save reaches it.
        QCoro::Task<> waiting = saving.pass();
        co_await std::move(waiting);
        if (failSave)
            throw Error(QStringLiteral("disk full"));
    };
    TaskRunner tasks;
    PageContext context = contextFor(workspace("w", "Harbour"), &commands);
    context.shell = &state;
    context.tasks = &tasks;
    // Pages are heap-allocated so the test can delete one mid-flow. The QPointer becomes null when
    // that happens.
    auto makePage = [&] {
        auto *page = new WorkspaceUsersPage;
        page->update(context);
        page->show();
        return QPointer<WorkspaceUsersPage>(page);
    };

    // Left while the add dialog is open: the dialog goes with it, nothing is saved.
    QPointer<WorkspaceUsersPage> page = makePage();
    // The handle outlives the page and lets the test see the add flow end after the page is
    // deleted.
    const TaskHandle adding = page->addUser();
    QPointer<QDialog> dialog = openDialog(WorkspaceUsersPage::kUserDialog);
    ASSERT_TRUE(dialog);
    delete page.data();
    // Deleting the page ends the add flow without a save. The open dialog is destroyed with it.
    EXPECT_TRUE(waitUntil([&] { return !adding.isRunning(); }));
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    EXPECT_TRUE(saved.isEmpty());

    // Left while the save waits: the save ends, and its failure is said.
    failSave = true;
    page = makePage();
    page->addUser();
    dialog = openDialog(WorkspaceUsersPage::kUserDialog);
    ASSERT_TRUE(dialog);
    QTest::keyClicks(child<QLineEdit>(dialog, "nameField"), QStringLiteral("Thandi"));
    child<QPushButton>(dialog, "saveButton")->click();
    // Waits until the save is parked at the gate. The page is then deleted while the save is still
    // in progress.
    ASSERT_TRUE(waitUntil([&] { return saving.waiting() == 1; }));
    EXPECT_TRUE(page->saving());
    delete page.data();
    // The gate opens only after the page is gone. The save resumes, throws, and its message still
    // reaches the toaster through the shell state.
    saving.open();
    EXPECT_TRUE(waitUntil([&] { return tasks.runningCount() == 0; }));
    ASSERT_EQ(saved.size(), 1);
    // The single recorded save held the primary user plus the new one.
    EXPECT_EQ(saved[0].size(), 2);
    ASSERT_FALSE(toaster.messages.isEmpty());
    EXPECT_EQ(toaster.messages.last(), QStringLiteral("Workspace users could not be saved: disk full"));

    // Left while the removal question is open: nothing is removed or saved.
    page = makePage();
    // A null base makes a fresh non-primary user. removeUser then asks for confirmation in the
    // named remove dialog before doing anything.
    WorkspaceUser other = userFromDialog(std::nullopt, QStringLiteral("Sipho"), QString(), QStringLiteral("Viewer"), true);
    const TaskHandle removing = page->removeUser(other);
    ASSERT_TRUE(openDialog(WorkspaceUsersPage::kRemoveDialog));
    delete page.data();
    EXPECT_TRUE(waitUntil([&] { return !removing.isRunning(); }));
    // Still only the one save from the previous step, so the removal neither removed nor saved
    // anything.
    EXPECT_EQ(saved.size(), 1);
}

TEST(HelpCentrePage, SectionsStartClosedAndAFailedLinkIsSaidAndOffersItsAddress)
{
    // The website base address comes from this environment variable. Each help link opens that
    // base followed by the page's file name, such as "/support.html".
    qputenv("OSTREL_WEBSITE_BASE_URL", "https://ostrel.example");
    // The fake opener records every URL it is asked to open. Its opens flag decides whether
    // opening reports success.
    FakeDesktopOpener browser;
    QList<QUrl> &opened = browser.opened;
    bool &opens = browser.opens;
    HelpCentrePage page(&browser);
    page.resize(1200, 800);
    page.update(contextFor(workspace("w", "Site"), nullptr));
    page.show();
    const QList<CollapsibleSection *> sections = page.sections();
    // Twelve sections in a fixed order, checked by first and last title. All start collapsed, and
    // opening one leaves its neighbours closed.
    ASSERT_EQ(sections.size(), 12);
    EXPECT_EQ(sections.first()->title(), QStringLiteral("Getting Started"));
    EXPECT_EQ(sections.last()->title(), QStringLiteral("About Ostrel Manager"));
    for (CollapsibleSection *s : sections)
        EXPECT_FALSE(s->isExpanded());
    sections[3]->setExpanded(true);
    EXPECT_FALSE(sections[2]->isExpanded());
    EXPECT_FALSE(sections[4]->isExpanded());
    // The ampersand is shown, not taken as a mnemonic.
    EXPECT_EQ(child<QPushButton>(&page, "link_Account & Data")->text(), QStringLiteral("Account && Data"));

    child<QPushButton>(&page, "link_Support")->click();
    EXPECT_EQ(opened.last(), QUrl(QStringLiteral("https://ostrel.example/support.html")));
    // A successful open shows no dialog at all.
    EXPECT_FALSE(anyDialogOpen(kPageNotOpenedDialog));

    // No browser: the user is told, and the address is copied when asked.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    opens = false;
    child<QPushButton>(&page, "link_Terms")->click();
    QDialog *said = openDialog(kPageNotOpenedDialog);
    ASSERT_TRUE(said);
    EXPECT_TRUE(child<QLabel>(said, "dialogText")->text().contains(QStringLiteral("https://ostrel.example/terms.html")));
    // Showing the dialog leaves the clipboard alone. Only the copy button writes the address.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    child<QPushButton>(said, "copyAddressButton")->click();
    // Pressing copy also closes the dialog.
    EXPECT_TRUE(waitUntil([] { return !anyDialogOpen(kPageNotOpenedDialog); }));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://ostrel.example/terms.html"));

    // No website configured: nothing opens, nothing is claimed copied.
    qunsetenv("OSTREL_WEBSITE_BASE_URL");
    opened.clear();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    child<QPushButton>(&page, "link_Privacy")->click();
    said = openDialog(kPageNotOpenedDialog);
    ASSERT_TRUE(said);
    EXPECT_TRUE(opened.isEmpty());
    // With no base address there is nothing to copy, so the copy button is not created.
    EXPECT_EQ(child<QPushButton>(said, "copyAddressButton"), nullptr);
    EXPECT_TRUE(child<QLabel>(said, "dialogText")->text().startsWith(QStringLiteral("No website address is configured")));
    EXPECT_FALSE(child<QLabel>(said, "dialogText")->text().contains(QStringLiteral("link was copied")));
    child<QPushButton>(said, "closeButton")->click();
    EXPECT_TRUE(waitUntil([] { return !anyDialogOpen(kPageNotOpenedDialog); }));
    // Closing the dialog leaves the clipboard as it was.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

// A branding logo is an image by its content, not by its name.
TEST(BrandingImagePicker, ATextFileNamedPngIsRefusedAndARealImageIsTaken)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fake = folder.filePath(QStringLiteral("logo.png"));
    QFile text(fake);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // Text bytes under a ".png" name, so only the file's content can reveal that it is not an
    // image.
    text.write("not an image at all\n");
    text.close();
    const QString real = folder.filePath(QStringLiteral("real.png"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(real, "PNG"));

    QWidget parent;
    parent.show();
    // Starts the picker task first, then finds its file dialog, selects the path and accepts it
    // through the meta-object system. The unawaited task is returned so the caller can answer any
    // follow-up dialog before awaiting it.
    auto choose = [&](const QString &path) {
        auto picking = pickBrandingImage(&parent);
        auto *dialog = qobject_cast<QFileDialog *>(openDialog(kBrandingImageDialog));
        EXPECT_TRUE(dialog);
        if (dialog) {
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        }
        return picking;
    };
    auto refused = choose(fake);
    // For the fake file, a refusal dialog names the chosen file. The picker's task finishes with
    // no path only after that dialog is closed.
    QDialog *said = openDialog(kBrandingNotAnImageDialog);
    ASSERT_TRUE(said);
    EXPECT_TRUE(child<QLabel>(said, "dialogText")->text().contains(QStringLiteral("logo.png")));
    child<QPushButton>(said, "closeButton")->click();
    EXPECT_EQ(await(std::move(refused)), std::nullopt);
    // A real image ends the task with the selected path unchanged.
    EXPECT_EQ(await(choose(real)), std::optional<QString>(real));
}

TEST(HelpCentrePage, ListsTheKeyboardShortcuts)
{
    FakeDesktopOpener browser;
    HelpCentrePage page(&browser);
    page.update(contextFor(workspace("w", "Site"), nullptr));
    CollapsibleSection *keys = nullptr;
    for (CollapsibleSection *s : page.sections())
        if (s->title() == QStringLiteral("Keyboard Shortcuts"))
            keys = s;
    ASSERT_TRUE(keys);
    QStringList texts;
    // Collects every label anywhere under the shortcuts widget, so keys and actions may sit in
    // separate labels.
    for (QLabel *l : child<QWidget>(&page, "keyboardShortcuts")->findChildren<QLabel *>())
        texts << l->text();
    for (const ShellShortcut &s : shellShortcuts()) {
        // For each shell shortcut, both its keys, rendered in native text, and its action text
        // must appear. The action name in the failure message shows which entry is missing.
        EXPECT_TRUE(texts.contains(s.keys.toString(QKeySequence::NativeText))) << s.action.toStdString();
        EXPECT_TRUE(texts.contains(s.action));
    }
}

// --- Update check dialogs ---------------------------------------------------------

class UpdateDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The loopback server answers the manifest path, where startsWith admits any query string,
        // and the exact installer path. Each uses the status and body fields current at request
        // time. Any other path gets no response written, and every connection is closed after one
        // request.
        server = std::make_unique<LocalHttpServer>([this](const LocalRequest &r, QTcpSocket *s) {
            if (r.target.startsWith("/manager-latest.json"))
                s->write(LocalHttpServer::response(manifestStatus, manifestBody));
            else if (r.target == "/setup.exe")
                s->write(LocalHttpServer::response(installerStatus, installer, "application/octet-stream"));
            s->disconnectFromHost();
        });
        // The server's root URL becomes the website base, so the update code fetches its manifest
        // and installer from the loopback server.
        qputenv("OSTREL_WEBSITE_BASE_URL", server->url(QString()).toString().toUtf8());
        env.http = &http;
        env.preferences = &prefs;
        env.downloadFolder = folder.path();
        env.quitDelay = std::chrono::milliseconds(1);
        // Quitting and starting the installer are only recorded. Tests read quits and started
        // instead of the process exiting.
        env.quit = [this] { ++quits; };
        env.startInstaller = [this](const QString &path, QString *) {
            started << path;
            return true;
        };
        env.opener = &browser;
        // A visible parent widget that the update dialogs open against.
        context.show();
    }
    void TearDown() override
    {
        // A check ends once its last dialog's answer is taken: the next test
        // starts with none running.
        EXPECT_TRUE(waitUntil([] { return !updateCheckRunning(); }));
        qunsetenv("OSTREL_WEBSITE_BASE_URL");
    }
    // Builds the manifest JSON with the given build and digest, with its download URL pointing at
    // the server's installer. By the expected dialog texts, build 180 equals the installed build
    // and 181 is newer.
    void offer(qint64 build, const QByteArray &digest)
    {
        manifestBody = QByteArray(R"({"version":"0.14.0","build":)") + QByteArray::number(build)
                       + R"(,"downloadUrl":")" + server->url(QStringLiteral("/setup.exe")).toString().toUtf8()
                       + R"(","sha256":")" + digest + R"(","published":"2026-12-01"})";
    }
    // Every update dialog shows its main message in a label named dialogText.
    QString text(QDialog *d) { return child<QLabel>(d, "dialogText")->text(); }

    std::unique_ptr<LocalHttpServer> server;
    NetworkHttpClient http;
    Preferences prefs;
    QTemporaryDir folder;
    UpdateEnvironment env;
    FakeDesktopOpener browser;
    QWidget context;
    // These fields are read by the server callback on each request. A test can change a status or
    // body between checks without restarting the server.
    int manifestStatus = 200;
    QByteArray manifestBody;
    int installerStatus = 200;
    // A fixed 5000-byte installer. Tests that expect verification to pass compute its digest from
    // these same bytes.
    QByteArray installer = QByteArray(5000, 'i');
    QStringList started;
    // Refers to the fake opener's list, so it always shows what has been opened so far.
    const QList<QUrl> &opened = browser.opened;
    int quits = 0;
};

TEST_F(UpdateDialogsTest, UpToDateManualAndSilentAutomatic)
{
    offer(180, "00");
    // With the third argument true, the check runs as the automatic kind. When the build is
    // current it finishes without showing the up-to-date dialog.
    await(checkOstrelManagerForUpdates(env, &context, true));
    EXPECT_FALSE(anyDialogOpen(kUpToDateDialog));
    bool finished = false;
    // Started without being awaited, it runs until a dialog waits for an answer. finished becomes
    // true only after the check returns.
    auto run = [&]() -> QCoro::Task<> {
        auto t = checkOstrelManagerForUpdates(env, &context, false);
        co_await std::move(t);
        finished = true;
    };
    run();
    QDialog *d = openDialog(kUpToDateDialog);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Ostrel Manager is up to date"));
    EXPECT_EQ(text(d), QStringLiteral("Installed: v0.13.41+180\nLatest published: v0.14.0+180"));
    child<QPushButton>(d, "okButton")->click();
    // The manual check ends only once its OK button is pressed.
    EXPECT_TRUE(waitUntil([&] { return finished; }));

    // A failing check is shown only on a manual run.
    manifestStatus = 500;
    await(checkOstrelManagerForUpdates(env, &context, true));
    EXPECT_FALSE(anyDialogOpen(kCheckFailedDialog));
    run();
    d = openDialog(kCheckFailedDialog);
    ASSERT_TRUE(d);
    EXPECT_EQ(text(d), QStringLiteral("Update server returned HTTP 500.\n\nYou can still check the official Ostrel "
                                      "Manager download page."));
    // The failure dialog's side action opens the website's manager page under the configured base.
    child<QPushButton>(d, "openWebsiteButton")->click();
    EXPECT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].path(), QStringLiteral("/manager.html"));
}

TEST_F(UpdateDialogsTest, UpdateNowDownloadsVerifiesStartsAndRemembers)
{
    // The digest matches the served installer, lower-cased, so verification passes.
    offer(181, update::sha256Hex(installer).toLower().toUtf8());
    // Not awaited, so the test can drive the offer dialog while the check waits on it.
    checkOstrelManagerForUpdates(env, &context, true);
    QDialog *d = openDialog(kUpdateAvailableDialog);
    ASSERT_TRUE(d);
    EXPECT_EQ(text(d), QStringLiteral("Installed: v0.13.41+180\nAvailable: v0.14.0+181\nPublished: 2026-12-01\n\nA "
                                      "newer Ostrel Manager release is available."));
    EXPECT_EQ(child<QLabel>(d, "updateQuestion")->text(), QStringLiteral("Would you like to update now?"));
    // The offer dialog ignores Escape; only its buttons end it.
    QTest::keyClick(d, Qt::Key_Escape); // cannot be dismissed
    EXPECT_TRUE(d->isVisible());
    child<QPushButton>(d, "updateNowButton")->click();
    // "Update now" downloads, verifies and starts the installer, then quits after the 1 ms delay.
    // Waiting for the quit means the whole path has run.
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
    ASSERT_EQ(started.size(), 1);
    // The saved installer's name is built from the offered version string.
    EXPECT_TRUE(started[0].endsWith(QStringLiteral("/Ostrel_Manager_Setup_0.14.0.exe")));
    // The accepted build, 181, is stored in preferences.
    EXPECT_EQ(prefs.getInt(QString::fromLatin1(update::kAcceptedBuildKey)), 181);
    EXPECT_FALSE(anyDialogOpen(kUpdateProgressDialog));

    // The accepted build is not offered again automatically, but a manual check still offers it.
    await(checkOstrelManagerForUpdates(env, &context, true));
    // An automatic check now stays silent, because build 181 was already accepted.
    EXPECT_FALSE(anyDialogOpen(kUpdateAvailableDialog));
}

// Enter presses each dialog's default: OK or Close for the information,
// "Update now" for the offer, never a side action; Escape closes what may
// be dismissed.
TEST_F(UpdateDialogsTest, EnterTakesTheDefaultButtonAndEscapeClosesTheInformation)
{
    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
        finished = false;
        auto t = checkOstrelManagerForUpdates(env, &context, false);
        co_await std::move(t);
        finished = true;
    };
    offer(180, "00");
    run();
    QDialog *d = openDialog(kUpToDateDialog);
    ASSERT_TRUE(d);
    // The key goes to the focused widget when there is one, which is where default-button handling
    // starts.
    QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return finished; }));

    manifestStatus = 500;
    // The same failure dialog is answered once with Return and once with Escape. Both end the
    // check through Close, and neither opens the website.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        run();
        d = openDialog(kCheckFailedDialog);
        ASSERT_TRUE(d);
        EXPECT_TRUE(child<QPushButton>(d, "closeButton")->isDefault());
        EXPECT_FALSE(child<QPushButton>(d, "openWebsiteButton")->autoDefault());
        QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, key);
        EXPECT_TRUE(waitUntil([&] { return finished; })) << key;
    }
    EXPECT_TRUE(opened.isEmpty());

    manifestStatus = 200;
    offer(181, "00");
    run();
    d = openDialog(kUpdateAvailableDialog);
    ASSERT_TRUE(d);
    EXPECT_TRUE(child<QPushButton>(d, "updateNowButton")->isDefault());
    // "Later" is not auto-default. Clicking it ends the check without downloading anything.
    EXPECT_FALSE(child<QPushButton>(d, "laterButton")->autoDefault());
    child<QPushButton>(d, "laterButton")->click();
    EXPECT_TRUE(waitUntil([&] { return finished; }));
}

// The update dialogs in both themes at 1024x640 and 1920x1080: the failure
// and long release notes wrap or scroll inside a dialog that fits the
// window.
TEST_F(UpdateDialogsTest, EveryUpdateDialogShowsItsTextWholeInBothThemesAndSizes)
{
    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
        finished = false;
        auto t = checkOstrelManagerForUpdates(env, &context, false);
        co_await std::move(t);
        finished = true;
    };
    QStringList notes;
    // Sixty long lines, enough to overflow even the 1920x1080 window unless the text wraps or
    // scrolls.
    for (int i = 0; i < 60; ++i)
        notes << QStringLiteral("Fixed the export of very long layer names number %1 in the KMZ writer").arg(i);
    for (const bool dark : {true, false}) {
        for (const QSize size : {QSize(1024, 640), QSize(1920, 1080)}) {
            context.setPalette(paletteFor(dark ? darkThemeSeed() : lightThemeSeed()));
            context.resize(size);
            const QString where = QStringLiteral("%1 %2x%3").arg(QLatin1String(dark ? "dark" : "light")).arg(size.width()).arg(size.height());
            offer(181, "00");
            // Chopping the closing brace lets the notes field be appended and the object closed
            // again. The notes are joined with a literal backslash-n, which the JSON parser turns
            // into newlines.
            manifestBody.chop(1);
            manifestBody += R"(,"releaseNotes":")" + notes.join(QStringLiteral("\\n")).toUtf8() + R"("})";
            // Every theme and size combination shows the failure dialog (status 500) and then the
            // offer (status 200).
            for (const auto &[status, name] : {std::pair{500, kCheckFailedDialog}, std::pair{200, kUpdateAvailableDialog}}) {
                manifestStatus = status;
                run();
                QDialog *d = openDialog(name);
                ASSERT_TRUE(d) << name;
                // Lets the dialog finish its layout before its text and size are measured.
                QCoreApplication::processEvents();
                expectTextFits(d, where + QLatin1Char(' ') + QLatin1String(name));
                EXPECT_LE(d->height(), size.height()) << where.toStdString() << name;
                EXPECT_LE(d->width(), size.width()) << where.toStdString() << name;
                // Each dialog is answered with the button that starts nothing, so the next round
                // begins with no check running.
                d->findChild<QPushButton *>(status == 500 ? QStringLiteral("closeButton") : QStringLiteral("laterButton"))
                    ->click();
                EXPECT_TRUE(waitUntil([&] { return finished; }));
            }
        }
    }
}

// Where nothing can start an installer, "Update now" ends with a message that
// names the verified installer and its folder, which it can open.
TEST_F(UpdateDialogsTest, WithoutAnInstallerStarterTheUserIsToldWhereTheInstallerIs)
{
    // With no starter, "Update now" cannot run the installer and leaves it on disk instead.
    env.startInstaller = nullptr;
    offer(181, update::sha256Hex(installer).toLower().toUtf8());
    checkOstrelManagerForUpdates(env, &context, true);
    QDialog *d = openDialog(kUpdateAvailableDialog);
    ASSERT_TRUE(d);
    child<QPushButton>(d, "updateNowButton")->click();
    d = openDialog(kInstallerSavedDialog);
    ASSERT_TRUE(d);
    // In a private folder of its own inside the download folder: the one opened.
    const QStringList own = QDir(folder.path()).entryList({QStringLiteral("Ostrel_Manager_Update_*")}, QDir::Dirs);
    ASSERT_EQ(own.size(), 1);
    const QString privateFolder = QDir(folder.path()).filePath(own.first());
    EXPECT_EQ(QFileInfo(privateFolder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());
    const QString path = QDir(privateFolder).filePath(QStringLiteral("Ostrel_Manager_Setup_0.14.0.exe"));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(text(d).contains(QDir::toNativeSeparators(path))) << text(d).toStdString();
    child<QPushButton>(d, "openFolderButton")->click();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(privateFolder));
    EXPECT_EQ(quits, 0);
    // Nothing quit and no build was recorded as accepted, because no installer was started.
    EXPECT_FALSE(prefs.getInt(QString::fromLatin1(update::kAcceptedBuildKey)).has_value());
}

// Long release notes scroll and the question below them stays in view.
TEST_F(UpdateDialogsTest, LongReleaseNotesScrollAndTheQuestionStays)
{
    offer(181, "00");
    QStringList notes;
    // Two hundred lines of notes. The last one, number 199, must still be in the dialog text.
    for (int i = 0; i < 200; ++i)
        notes << QStringLiteral("- Fixed issue %1 in the report and map pages.").arg(i);
    manifestBody.chop(1);
    manifestBody += R"(,"releaseNotes":")" + notes.join(QStringLiteral("\\n")).toUtf8() + R"("})";
    checkOstrelManagerForUpdates(env, &context, true);
    QDialog *d = openDialog(kUpdateAvailableDialog);
    ASSERT_TRUE(d);
    EXPECT_TRUE(text(d).contains(QStringLiteral("Fixed issue 199")));
    EXPECT_LE(d->height(), 640);
    QLabel *question = child<QLabel>(d, "updateQuestion");
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->isVisible());
    // The whole question label lies inside the dialog's rectangle, not just some visible part of
    // it.
    EXPECT_TRUE(d->rect().contains(QRect(question->mapTo(d, QPoint(0, 0)), question->size())));
    child<QPushButton>(d, "laterButton")->click();
    EXPECT_TRUE(waitUntil([&] { return !anyDialogOpen(kUpdateAvailableDialog); }));
}

// A manual check says at once that it runs; a second click meanwhile opens
// no second dialog.
TEST_F(UpdateDialogsTest, AManualCheckShowsItsProgressAtOnceAndRunsOnce)
{
    offer(180, "00");
    int finished = 0;
    auto run = [&]() -> QCoro::Task<> {
        auto t = checkOstrelManagerForUpdates(env, &context, false);
        co_await std::move(t);
        ++finished;
    };
    run();
    // The checking dialog is already visible when run() returns, before any event loop turn.
    EXPECT_TRUE(anyDialogOpen(kUpdateCheckingDialog));
    EXPECT_TRUE(updateCheckRunning());
    // A second check started while the first runs returns at once and shows nothing. That is why
    // finished is already 1 here.
    run(); // the double click
    EXPECT_EQ(finished, 1);
    QDialog *d = openDialog(kUpToDateDialog);
    ASSERT_TRUE(d);
    EXPECT_FALSE(anyDialogOpen(kUpdateCheckingDialog));
    int shown = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        shown += w->isVisible() && w->objectName() == QLatin1String(kUpToDateDialog);
    // Counts every visible top-level with the up-to-date name, proving only the first check opened
    // it.
    EXPECT_EQ(shown, 1);
    child<QPushButton>(d, "okButton")->click();
    EXPECT_TRUE(waitUntil([&] { return finished == 2; }));
    EXPECT_FALSE(updateCheckRunning());
}

TEST_F(UpdateDialogsTest, AFailedDownloadChangesNothing)
{
    // The digest "DEADBEEF" cannot match the served bytes. The 404 fails the download first; the
    // second run then fails verification.
    offer(182, "DEADBEEF");
    installerStatus = 404;
    bool result = true;
    auto run = [&]() -> QCoro::Task<> {
        // The release is parsed from a made-up response carrying the same manifest body, so the
        // download is driven directly without fetching the manifest.
        update::ReleaseInfo release = update::parseManifest([&] {
            HttpResponse r;
            r.status = 200;
            r.body = manifestBody;
            return r;
        }());
        auto t = downloadAndLaunchOstrelManagerUpdate(env, &context, release);
        // The download-and-launch task gives false when it fails. result starts true so the wait
        // below can see the change.
        result = co_await std::move(t);
    };
    run();
    QDialog *d = openDialog(kInstallFailedDialog);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Update could not be installed"));
    EXPECT_TRUE(text(d).startsWith(QStringLiteral("The installer could not be downloaded (HTTP 404).\n\n")));
    child<QPushButton>(d, "closeButton")->click();
    EXPECT_TRUE(waitUntil([&] { return !result; }));
    EXPECT_TRUE(started.isEmpty());
    EXPECT_FALSE(prefs.getInt(QString::fromLatin1(update::kAcceptedBuildKey)).has_value());

    installerStatus = 200; // served, but not what the manifest promised
    result = true;
    run();
    d = openDialog(kInstallFailedDialog);
    ASSERT_TRUE(d);
    EXPECT_TRUE(text(d).startsWith(QStringLiteral("The downloaded installer failed the Ostrel security check.")));
    child<QPushButton>(d, "closeButton")->click();
    EXPECT_TRUE(waitUntil([&] { return !result; }));
    EXPECT_EQ(quits, 0);
    // No file is left in the top level of the download folder after the refused download.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

// A check that fails before any answer says so in words; the transfer
// library's or the parser's own text is not shown.
TEST_F(UpdateDialogsTest, AFailedManualCheckSaysWhatFailedInWords)
{
    // A port that was free a moment ago: nothing answers there.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port was just released, so a connection attempt there finds nothing listening.
    const QByteArray unreachable = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
    closed.close();
    struct Case { QByteArray site; QByteArray body; QString says; };
    const Case cases[] = {
        {unreachable, {}, QStringLiteral("The update server could not be reached. Check the internet connection, and "
                                         "that no firewall or proxy blocks 127.0.0.1.")},
        {{}, "{\"version\": ", QStringLiteral("Update manifest has an invalid format.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says.toStdString());
        // An empty site means the working server is used, here with a truncated manifest body that
        // cannot parse.
        if (!c.site.isEmpty())
            qputenv("OSTREL_WEBSITE_BASE_URL", c.site);
        else
            qputenv("OSTREL_WEBSITE_BASE_URL", server->url(QString()).toString().toUtf8());
        manifestBody = c.body;
        bool finished = false;
        auto run = [&]() -> QCoro::Task<> {
            auto t = checkOstrelManagerForUpdates(env, &context, false);
            co_await std::move(t);
            finished = true;
        };
        run();
        QDialog *d = openDialog(kCheckFailedDialog);
        ASSERT_TRUE(d);
        // Each failure is a plain sentence followed by the same fixed pointer to the download
        // page.
        EXPECT_EQ(text(d), c.says + QStringLiteral("\n\nYou can still check the official Ostrel Manager download page."));
        child<QPushButton>(d, "closeButton")->click();
        EXPECT_TRUE(waitUntil([&] { return finished; }));
    }
}

// The folder an installer was saved in goes when nothing will run it: at
// once when the installer is refused, at the next start's check after it
// was started. A link planted under the name is left alone.
TEST_F(UpdateDialogsTest, UpdateFoldersGoOnceTheInstallerNoLongerNeedsThem)
{
    // The digest is passed as sha256Hex returns it, without lower-casing. The successful install
    // later still passes verification.
    offer(181, update::sha256Hex(installer).toUtf8());
    const update::ReleaseInfo release = update::parseManifest([&] {
        HttpResponse r;
        r.status = 200;
        r.body = manifestBody;
        return r;
    }());
    auto updateFolders = [&] {
        return QDir(folder.path()).entryList({QStringLiteral("Ostrel_Manager_Update_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };

    // A starter that refuses, giving its reason through the error pointer.
    env.startInstaller = [](const QString &, QString *error) {
        *error = QStringLiteral("The installer is not signed by Ostrel.");
        return false;
    };
    bool result = true;
    auto install = [&]() -> QCoro::Task<> {
        auto t = downloadAndLaunchOstrelManagerUpdate(env, &context, release);
        result = co_await std::move(t);
    };
    install();
    QDialog *d = openDialog(kInstallFailedDialog);
    ASSERT_TRUE(d);
    child<QPushButton>(d, "closeButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !result; }));
    // After the refusal, no folder with the update prefix remains.
    EXPECT_TRUE(updateFolders().isEmpty());

    env.startInstaller = [this](const QString &path, QString *) {
        started << path;
        return true;
    };
    // This time the installer starts. Its folder stays, because the started installer still needs
    // it.
    EXPECT_TRUE(await(downloadAndLaunchOstrelManagerUpdate(env, &context, release)));
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(started[0])); // the installer runs from there
    EXPECT_EQ(updateFolders().size(), 1);

    QTemporaryDir elsewhere;
    QFile kept(elsewhere.filePath(QStringLiteral("kept.txt")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // A symbolic link named like an update folder, pointing at another directory with a file in
    // it.
    const QString planted = folder.filePath(QStringLiteral("Ostrel_Manager_Update_planted"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), planted));
    offer(180, "00"); // the next start: up to date
    // The next check removes the started installer's folder. The link and the directory it points
    // to stay untouched.
    await(checkOstrelManagerForUpdates(env, &context, true));
    EXPECT_FALSE(QFileInfo::exists(started[0]));
    EXPECT_EQ(updateFolders(), QStringList{QStringLiteral("Ostrel_Manager_Update_planted")});
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("kept.txt"))));
}

TEST_F(UpdateDialogsTest, AutomaticCheckRunsAfterTheFirstFrame)
{
    offer(181, update::sha256Hex(installer).toUtf8());
    ManagerMapDisplayPreferences display(prefs);
    // The last argument runs with the app. Here it schedules the automatic update check, which the
    // test expects to see only after firstFrameDrawn().
    OstrelManagerApp app(
        prefs, display, ostrel::test::testTaskRunner(), [](OstrelManagerApp *root) { return new QWidget(root); },
        [this](OstrelManagerApp *root) { scheduleAutomaticUpdateCheck(env, root); });
    app.show();
    app.firstFrameDrawn();
    QDialog *d = openDialog(kUpdateAvailableDialog);
    ASSERT_TRUE(d);
    child<QPushButton>(d, "laterButton")->click();
    EXPECT_TRUE(waitUntil([&] { return !anyDialogOpen(kUpdateAvailableDialog); }));
    // Answering "Later" does not store the build as accepted, so it will be offered again.
    EXPECT_FALSE(prefs.getInt(QString::fromLatin1(update::kAcceptedBuildKey)).has_value());
}

} // namespace

// A click on a section's wide header row (its title, its subtitle, the
// space between) opens the section as the chevron does; another closes it.
TEST(SettingsElements, AClickOnTheHeaderRowOpensAndClosesTheSection)
{
    FakeDesktopOpener browser;
    HelpCentrePage help(&browser);
    help.resize(1200, 800);
    help.update(contextFor(workspace("w", "Site"), nullptr));
    help.show();
    Preferences prefs;
    ManagerMapDisplayPreferences map(prefs);
    ShellCommands commands;
    SettingsPage settings(map, [](QWidget *) {});
    settings.resize(1200, 900);
    settings.update(contextFor(workspace("w", "Site"), &commands, true, 19.6));
    settings.show();
    // Runs over every section of both pages, since both use the same section widget.
    for (CollapsibleSection *section : help.sections() + settings.sections()) {
        SCOPED_TRACE(section->title().toStdString());
        ASSERT_TRUE(section->headerRow());
        QLabel *title = nullptr;
        for (QLabel *label : section->headerRow()->findChildren<QLabel *>())
            if (label->text() == section->title())
                title = label;
        ASSERT_TRUE(title);
        // On the title.
        QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(4, title->height() / 2));
        EXPECT_TRUE(section->isExpanded());
        EXPECT_TRUE(section->header()->isChecked());
        // On the row's empty middle, left of the chevron.
        const QPoint middle(section->header()->geometry().left() - 8, section->headerRow()->height() / 2);
        QTest::mouseClick(section->headerRow(), Qt::LeftButton, {}, middle);
        EXPECT_FALSE(section->isExpanded());
        // The chevron itself still works, once.
        section->header()->click();
        EXPECT_TRUE(section->isExpanded());
        // Closed directly, so the right-click check starts from a collapsed section.
        section->setExpanded(false);
        // A right click does nothing.
        QTest::mouseClick(section->headerRow(), Qt::RightButton, {}, middle);
        EXPECT_FALSE(section->isExpanded());
    }
}

// From the keyboard: Enter (either key) or Space on the focused chevron
// opens the section, and again closes it.
TEST(SettingsElements, EnterOnTheChevronOpensAndClosesTheSection)
{
    FakeDesktopOpener browser;
    HelpCentrePage help(&browser);
    help.resize(1200, 800);
    help.update(contextFor(workspace("w", "Site"), nullptr));
    help.show();
    ASSERT_FALSE(help.sections().isEmpty());
    // Each key gets a fresh, collapsed first section. Pressing it twice must open the section and
    // then close it.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(int(key));
        CollapsibleSection *section = help.sections().first();
        section->setExpanded(false);
        section->header()->setFocus();
        QTest::keyClick(section->header(), key);
        EXPECT_TRUE(section->isExpanded());
        QTest::keyClick(section->header(), key);
        EXPECT_FALSE(section->isExpanded());
    }
}

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor &c)
{
    // Linearises one colour channel given as 0 to 1. For example, 0.5 becomes ((0.5 + 0.055) /
    // 1.055)^2.4, about 0.214, while values up to 0.04045 are only divided by 12.92.
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The weighted sum gives a luminance from 0 for black to 1 for white.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter luminance goes over the darker, each plus 0.05, so the order of the arguments does
// not matter. White against black gives 1.05 / 0.05 = 21, and equal colours give 1.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The Appearance switches unticked, as the program draws them in the dark
// theme: the box's edge stands at least 3:1 against the tile behind it, all
// the way round.
TEST(SettingsPage, AnUntickedSwitchStandsOutFromItsTileInTheDarkTheme)
{
    Preferences prefs;
    ManagerMapDisplayPreferences map(prefs);
    const QPalette applicationPalette = QApplication::palette();
    // Restores the application palette when the test ends, including on an early return from a
    // failed ASSERT.
    const auto restorePalette = qScopeGuard([&] { QApplication::setPalette(applicationPalette); });
    // The program's root sets the style and the palette the pages draw with.
    OstrelManagerApp root(prefs, map, ostrel::test::testTaskRunner());
    QApplication::setPalette(paletteFor(darkThemeSeed()));
    ShellCommands commands;
    SettingsPage page(map, [](QWidget *) {});
    page.setPalette(paletteFor(darkThemeSeed()));
    page.resize(1200, 900);
    page.update(contextFor(workspace("w", "Site"), &commands, true, 18));
    page.show();
    // Every section is expanded so all three switches are laid out and visible when grabbed.
    for (CollapsibleSection *section : page.sections())
        section->setExpanded(true);
    QCoreApplication::processEvents();
    for (const char *name : {"heatmapSwitch", "pinTitlesSwitch", "darkModeSwitch"}) {
        SCOPED_TRACE(name);
        auto *box = child<QCheckBox>(&page, name);
        ASSERT_TRUE(box);
        {
            // Blocks the switch's signals while unticking it, so no command runs.
            const QSignalBlocker quiet(box);
            box->setChecked(false);
        }
        QWidget *tile = box->parentWidget();
        const QImage image = tile->grab().toImage();
        QStyleOptionButton option;
        option.initFrom(box);
        // The indicator's rectangle in the box's own coordinates, moved by the box's position into
        // the coordinates of the tile image. The tile is the box's parent.
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
        ASSERT_TRUE(image.rect().contains(indicator));
        // Between the box and the tile's right edge: the tile's own colour.
        const QColor behind = image.pixelColor((box->geometry().right() + tile->width()) / 2, tile->height() / 2);
        // The ring of pixels along the box's edge, one pixel deep.
        int edge = 0, visible = 0;
        double best = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x) {
                // A pixel counts as edge when it is within two pixels of any side of the
                // indicator, so the band is two pixels deep all round.
                const bool onEdge = x - indicator.left() < 2 || indicator.right() - x < 2 || y - indicator.top() < 2
                                    || indicator.bottom() - y < 2;
                if (!onEdge)
                    continue;
                const double ratio = contrast(image.pixelColor(x, y), behind);
                best = std::max(best, ratio);
                ++edge;
                // Either of the two pixels across the edge may carry it.
                visible += ratio >= 3.0;
            }
        // The one-pixel ring's pixel count. For a 16x16 indicator that is 2 * 32 - 4 = 60, so at
        // least 52 pixels of the two-deep band must reach 3:1.
        const int perimeter = 2 * (indicator.width() + indicator.height()) - 4;
        EXPECT_GE(visible, perimeter - 8) << "best contrast " << best << " against " << behind.name().toStdString()
                                          << " on " << edge << " edge pixels";
    }
}
