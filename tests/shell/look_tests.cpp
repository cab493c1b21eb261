// The program's look at the window sizes people use: every built page (with
// both report pages and the selected-pin panel) in both themes at 800x600,
// 1024x640, 1280x720 and 1920x1080, the opened Help Centre and Settings
// sections and every dialog at 1024x640 and 1920x1080, grabbed offscreen (written to
// OSTREL_SCREENSHOT_DIR when set), with no text cut short of its widget or
// of its height, no label over another, no missing glyph, and icons all
// from the icon font.
#include "shell_fixture.h"
#include "page_dialog_openers.h"

#include "app/shell_extensions.h"
#include "tests/support/test_app_context.h"

#include "exporting/views/export_wizard_steps.h"
#include "live/sync/views/live_sync_dialogs.h"
#include "map/views/workspace_map.h"
#include "pins/views/pin_command_dialogs.h"
#include "pins/views/pin_creation.h"
#include "pins/views/pin_dialogs.h"
#include "pins/views/pin_edit_dialog.h"
#include "pins/views/pin_panel_services.h"
#include "reporting/views/reporting_hub_page.h"
#include "send/views/send_dialogs.h"
#include "send/views/single_file_add_dialogs.h"
#include "settings/views/help_centre_page.h"
#include "settings/views/settings_elements.h"
#include "settings/views/settings_page.h"

#include "shell/views/app_theme.h"
#include "shell/views/checklist_dialog.h"
#include "shell/views/elided_label.h"
#include "shell/views/icon_font.h"
#include "shell/views/live_task_banner.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_feedback.h"
#include "shell/views/side_navigation.h"
#include "tests/shell/text_fit_checks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScopeGuard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Layouts settle through queued events: wait until `shown` holds, then check.
// False when it never did: the checks that follow would judge a half-built
// layout, so callers stop there.
[[nodiscard]] bool settleUntil(const std::function<bool()> &shown)
{
    // Each poll processes pending events before asking `shown`, so queued layout requests are
    // handled first.
    const bool settled = waitUntil([&] {
        QCoreApplication::processEvents();
        return shown();
    });
    // One more pass after success lets the layout set off by the last change finish before the
    // caller checks text.
    QCoreApplication::processEvents();
    return settled;
}

// The Dashboard with a pin selected: the selected-pin panel beside the map.
void expectPinPanelFits(OstrelManagerShell &shell, const WorkspaceAsset &asset, const QString &where)
{
    // Takes the first WorkspaceMap under the shell. The Dashboard page has to have been built, or
    // this assertion stops the helper.
    auto *map = shell.findChild<WorkspaceMap *>();
    ASSERT_TRUE(map) << where.toStdString();
    // Selecting an asset opens the panel through queued events, which settleUntil waits for.
    map->selectAsset(asset);
    ASSERT_TRUE(settleUntil([&] { return map->selectedPanel() && map->selectedPanel()->isVisible(); }))
        << where.toStdString() << ": the pin panel was not shown";
    expectTextFits(&shell, where + QStringLiteral(" pin panel"));
    // Clears the selection, so the pages and sizes checked afterwards are judged without the
    // panel.
    map->clearSelection();
}

// Both report pages the Reports page opens, each closed again after.
void expectReportPagesFit(OstrelManagerShell &shell, const QString &where)
{
    auto *hub = shell.findChild<ReportingHubPage *>();
    ASSERT_TRUE(hub) << where.toStdString();
    // Each entry pairs a ReportingHubPage member-function pointer with a label. Both report pages
    // then go through the same open, check and close steps.
    const std::pair<void (ReportingHubPage::*)(), const char *> routes[] = {
        {&ReportingHubPage::openAssetReport, " asset report"},
        {&ReportingHubPage::openOperationsReport, " operations report"}};
    for (const auto &[open, name] : routes) {
        (hub->*open)();
        // Opening a report sets the hub's current route. The wait ends only when that route exists
        // and is visible.
        ASSERT_TRUE(settleUntil([&] { return hub->currentRoute() && hub->currentRoute()->isVisible(); }))
            << where.toStdString() << name << ": the report page was not shown";
        // The route is kept before the text checks, so finished can be emitted on the same object
        // afterwards.
        ReportRoute *route = hub->currentRoute();
        expectTextFits(&shell, where + QLatin1String(name));
        // Emitting the route's finished signal makes the hub drop it. The following wait requires
        // currentRoute to become null before the next report opens.
        Q_EMIT route->finished();
        ASSERT_TRUE(settleUntil([&] { return !hub->currentRoute(); })) << where.toStdString() << name
                                                                        << ": the report page did not close";
    }
}

} // namespace


TEST(Look, EveryIconNameHasItsGlyphInTheIconFont)
{
    // When the font cannot be loaded, the glyph checks below cannot run. The skip passes along the
    // message that names the package to install.
    if (!icons::loadIconFont())
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the icon font"), icons::missingIconFontMessage());
    // Point size 24 only sets up the metrics. inFontUcs4 asks whether the font holds a glyph for a
    // code point at all.
    const QFontMetrics metrics(icons::iconFont(24));
    // The font package's SCSS variables list each icon name with its hex code point. If the file
    // cannot be opened, `table` stays empty and only glyph presence is checked.
    QFile scss(QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
    const QString table = scss.open(QIODevice::ReadOnly) ? QString::fromUtf8(scss.readAll()) : QString();
    for (const QString &name : icons::knownIconNames()) {
        const char32_t cp = icons::codePoint(name);
        EXPECT_TRUE(metrics.inFontUcs4(uint(cp))) << name.toStdString();
        if (!table.isEmpty()) {
            // Builds a pattern for a row of the form "name": hexdigits, capturing the lowercase
            // hex digits that follow the quoted name.
            const QRegularExpression row(QStringLiteral("\"%1\":\\s*([0-9a-f]+),").arg(name));
            const auto match = row.match(table);
            ASSERT_TRUE(match.hasMatch()) << name.toStdString();
            // The captured digits, read in base 16, must equal the code point the program's own
            // table gives for the name.
            EXPECT_EQ(match.captured(1).toUInt(nullptr, 16), uint(cp)) << name.toStdString();
        }
    }
    // An unknown name maps to code point 0 and gives empty text, so nothing is drawn for it.
    EXPECT_EQ(icons::codePoint(u"no_such_icon"), 0u);
    EXPECT_TRUE(icons::iconText(u"no_such_icon").isEmpty());
}

TEST(Look, EveryPageInBothThemesAtEverySizeShowsItsTextWhole)
{
    // An 85-character company name, used to push cards and headers past their widths.
    const QString longCompany = QStringLiteral("Northern Cape Provincial Electricity Distribution and Maintenance Services (Pty) Ltd");
    WorkspaceRecord::Fields f = makeWorkspace(QStringLiteral("w1"), QStringLiteral("Substation inspections 2026")).fields();
    f.companyName = longCompany;
    QList<WorkspaceAsset> assets;
    // Builds 176 assets across three layers, with i % 3 giving 0, 1, 2. The fourth argument is
    // true for every fifth index (0, 5, …, 175), which is 36 assets.
    for (int i = 0; i < 176; ++i)
        assets << makeAsset(QString::number(i), {QStringLiteral("Layer %1").arg(i % 3)}, {}, i % 5 == 0);
    f.assets = assets;
    // My Workspaces also shows a linked workspace's card with its sync status.
    const WorkspaceRecord linked =
        makeWorkspace(QStringLiteral("w2"), longCompany, {}, QStringLiteral("AB12CD34"))
            .copyWith({.syncStatus = QStringLiteral("Read-only Firestore pull could not complete: permission blocked "
                                                    "the read of workspaces/AB12CD34/pins/")
                                     + QStringLiteral("a1b2c3d4").repeated(12)});
    // storeWith builds the preferences every shell below loads from: the long-named workspace with
    // its assets, and the linked one.
    auto prefs = storeWith({WorkspaceRecord(f), linked}, QStringLiteral("w1"));
    // The map asks for tiles: only a closed loopback port answers here.
    for (const char *name : {"OSTREL_STREET_TILE_URL", "OSTREL_IMAGERY_TILE_URL", "OSTREL_REFERENCE_TILE_URL",
                             "OSTREL_KEYED_SATELLITE_TILE_URL", "OSTREL_GEOCODER_URL"})
        qputenv(name, "http://127.0.0.1:9");
    // Screenshots are written only when this variable names a folder; an empty value writes
    // nothing.
    const QString shots = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    const ManagerPage pages[] = {ManagerPage::workspace, ManagerPage::workspaces, ManagerPage::importWizard,
                                 ManagerPage::assetList, ManagerPage::reports,    ManagerPage::photos,
                                 ManagerPage::team,      ManagerPage::help,       ManagerPage::settings};
    // Dark runs first, then light. Within each theme, 1280x720 comes first, then the smaller and
    // the larger sizes.
    for (const bool dark : {true, false}) {
        for (const QSize size : {QSize(1280, 720), QSize(800, 600), QSize(1024, 640), QSize(1920, 1080)}) {
            // Each theme and size gets a fresh context, services and shell, so no window growth or
            // page state carries over from a previous size.
            test::TestAppContext context(*prefs);
            auto services = std::make_shared<AppServices>();
            auto shell = loadedShell(prefs.get(), size, makeShellExtensions(context.app, services));
            wireShell(*shell, context.app, *services);
            // The first layout may have grown the window to the wide
            // navigation's needs; a user's window is then made smaller.
            shell->resize(size);
            // The theme is switched after the resize, and it applies to every page visited in this
            // loop.
            shell->setDarkMode(dark);
            for (const ManagerPage page : pages) {
                // Switching the page queues its layout, so the sizes are read only after the wait
                // below.
                shell->state().setPage(page);
                // The page appears as its enum number, as in "dark 800x600 page 3". The same label
                // names the screenshot file and every failure message.
                const QString where = QStringLiteral("%1 %2x%3 page %4")
                                          .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(int(page));
                // Layouts settle through queued events, later on a loaded
                // machine: the window is given the time to take its size.
                ASSERT_TRUE(waitUntil([&] {
                    QCoreApplication::processEvents();
                    // Resizing on every poll undoes any growth the new page's minimum size caused.
                    // The page passes only once a grab comes out exactly at the requested size,
                    // which means the page fits.
                    shell->resize(size);
                    QCoreApplication::processEvents();
                    return shell->grab().size() == size;
                })) << where.toStdString() << ": the page does not fit the window ("
                    << shell->grab().width() << "x" << shell->grab().height() << ")";
                // QWidget::grab renders the shell into a pixmap, which needs no visible screen.
                const QImage image = shell->grab().toImage();
                if (!shots.isEmpty()) {
                    QDir().mkpath(shots);
                    // Whitespace is collapsed and spaces become underscores, so "dark 800x600 page
                    // 3" is saved as dark_800x600_page_3.png.
                    image.save(QDir(shots).filePath(where.simplified().replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".png")));
                }
                expectTextFits(shell.get(), where);
                // Only the Dashboard and Reports pages get extra checks: the pin panel on the
                // first, and both report pages on the second.
                if (page == ManagerPage::workspace)
                    expectPinPanelFits(*shell, assets.first(), where);
                if (page == ManagerPage::reports)
                    expectReportPagesFit(*shell, where);
            }
            // release is called while the shell still exists. Shell, services and context are then
            // destroyed in reverse order of declaration as the loop body ends.
            services->release();
        }
    }
}

namespace {

// Names files the same way as the page test, and writes nothing when the variable is unset.
void saveShot(const QImage &image, const QString &where)
{
    const QString shots = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (shots.isEmpty())
        return;
    QDir().mkpath(shots);
    image.save(QDir(shots).filePath(where.simplified().replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".png")));
}

// Every wrapped label as tall as its text needs: layouts settle through
// queued events, so this waits for it. False (and the label named) when one
// never got its height.
[[nodiscard]] ::testing::AssertionResult settle(QWidget *root)
{
    // shortLabel is cleared on each poll, so a failure names the label that was still short at the
    // last poll, not an earlier one.
    QLabel *shortLabel = nullptr;
    const bool settled = waitUntil([&] {
        QCoreApplication::processEvents();
        shortLabel = nullptr;
        // Only visible word-wrapped labels are checked, and one pixel of slack is allowed. A label
        // of height 39 passes against a heightForWidth of 40, while 38 keeps the wait going.
        for (QLabel *label : root->findChildren<QLabel *>())
            if (label->isVisibleTo(root) && label->wordWrap()
                && label->height() + 1 < label->heightForWidth(label->width())) {
                shortLabel = label;
                // Returning false ends this poll at the first short label; waitUntil then polls
                // again until its limit.
                return false;
            }
        return true;
    });
    if (settled)
        return ::testing::AssertionSuccess();
    // The label text is cut to 80 characters, so a 10,000-character label does not flood the
    // failure output.
    return ::testing::AssertionFailure() << "a wrapped label stays shorter than its text: \""
                                         << (shortLabel ? shortLabel->text().left(80).toStdString() : std::string())
                                         << "\"";
}

} // namespace

TEST(Look, OpenedHelpAndSettingsSectionsShowTheirTextWholeAndGrowWithTheWindow)
{
    auto prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("Substation inspections 2026"))},
                           QStringLiteral("w1"));
    for (const bool dark : {true, false}) {
        for (const QSize size : {QSize(1024, 640), QSize(1920, 1080)}) {
            // Each theme and size gets fresh context, services and shell, as in the page test.
            test::TestAppContext context(*prefs);
            auto services = std::make_shared<AppServices>();
            auto shell = loadedShell(prefs.get(), size, makeShellExtensions(context.app, services));
            wireShell(*shell, context.app, *services);
            shell->resize(size);
            shell->setDarkMode(dark);
            for (const ManagerPage page : {ManagerPage::help, ManagerPage::settings}) {
                shell->state().setPage(page);
                QList<CollapsibleSection *> sections;
                ASSERT_TRUE(waitUntil([&] {
                    QCoreApplication::processEvents();
                    auto *help = shell->findChild<HelpCentrePage *>();
                    auto *settings = shell->findChild<SettingsPage *>();
                    // Keeps the previous list while the wanted page is not built yet. The wait
                    // ends only when the current page's own sections exist and the first one is
                    // visible.
                    sections = page == ManagerPage::help ? (help ? help->sections() : sections)
                                                         : (settings ? settings->sections() : sections);
                    return !sections.isEmpty() && sections.first()->isVisible();
                }));
                // Every section is expanded, so all of its text is laid out and checked, not only
                // the headers.
                for (CollapsibleSection *section : sections)
                    section->setExpanded(true);
                // Expanding can grow the window to fit the content. Resizing again brings it back
                // to the size under test.
                shell->resize(size);
                // Waits until every wrapped label has the height its text needs before the grab
                // and the checks.
                ASSERT_TRUE(settle(shell.get()));
                const QString where = QStringLiteral("%1 %2x%3 opened %4")
                                          .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(page == ManagerPage::help ? QStringLiteral("help") : QStringLiteral("settings"));
                saveShot(shell->grab().toImage(), where);
                expectTextFits(shell.get(), where);
                // The sections and what they hold take the page's width.
                for (CollapsibleSection *section : sections) {
                    const QWidget *column = section->parentWidget();
                    // A section may be up to 60 px narrower than its column, and a tile up to 40
                    // px narrower than its section. In a 1000 px column, a 940 px section passes
                    // and a 939 px one fails.
                    EXPECT_GE(section->width(), column->width() - 60) << where.toStdString();
                    for (QFrame *tile : section->findChildren<QFrame *>(QStringLiteral("settingTile")))
                        EXPECT_GE(tile->width(), section->width() - 40) << where.toStdString();
                }
            }
            services->release();
        }
    }
}

TEST(Look, DialogsShareOneStyleAndTheRenameFieldShowsTheWholeName)
{
    QWidget parent;
    parent.resize(1280, 720);
    parent.show();
    WidgetShellDialogs dialogs(&parent);
    const QString name = QStringLiteral("Northern Cape substation and transformer inspections 2026");
    // Not awaited yet: the task stays suspended while the dialog is open, so the test can inspect
    // the dialog.
    auto asking = dialogs.textDialog(QStringLiteral("Rename workspace"), QStringLiteral("Workspace name"), name);
    QDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Takes the first QDialog under the parent, which is the rename dialog because nothing
        // else is open.
        dialog = parent.findChild<QDialog *>();
        return dialog && dialog->isVisible();
    }));
    // One more event pass finishes the shown dialog's layout before its sizes are read.
    QCoreApplication::processEvents();
    // The program's shared dialog styling sets this dynamic property; a dialog built without it
    // fails here.
    EXPECT_TRUE(dialog->property("ostrelDialogStyled").toBool());
    EXPECT_GE(dialog->width(), kDialogMinimumWidth);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("dialogField"));
    ASSERT_NE(field, nullptr);
    // The field must be at least as wide as the whole name's advance in the field's own font, so
    // none of the name is scrolled out of view.
    EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(name));
    expectTextFits(dialog, QStringLiteral("rename dialog"));
    // The buttons stand in the platform's order for their roles.
    QPushButton *cancel = nullptr, *save = nullptr;
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        (b->text() == QLatin1String("Cancel") ? cancel : save) = b;
    ASSERT_TRUE(cancel && save);
    auto *box = qobject_cast<QDialogButtonBox *>(save->parentWidget());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->buttonRole(cancel), QDialogButtonBox::RejectRole);
    EXPECT_EQ(box->buttonRole(save), QDialogButtonBox::AcceptRole);
    // Rejecting the dialog makes textDialog yield std::nullopt rather than any text.
    dialog->reject();
    EXPECT_EQ(await(std::move(asking)), std::nullopt);
}

namespace {

// The one visible dialog under `parent`, once it is shown.
QDialog *shownDialog(QWidget *parent)
{
    // Polls until a visible dialog exists under the parent. If several are visible the last one
    // found wins, and nullptr is returned when none appears.
    QDialog *found = nullptr;
    waitUntil([&] {
        for (QDialog *d : parent->findChildren<QDialog *>())
            if (d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

} // namespace

// Every dialog (exporting, sending, adding, live workspaces, the pin
// dialogs, confirmations) with long names, long lists and a
// 10,000-character title: the text wraps inside the dialog, a long list
// scrolls, the dialog fits the window and its buttons keep their size.
TEST(Look, DialogsWithLongTextsWrapOrScrollAndKeepTheirButtons)
{
    // 11 letters repeated 910 times gives 10,010 characters with no space at which to wrap.
    const QString unbroken = QStringLiteral("Transformer").repeated(910);
    const QString longName = QStringLiteral("Northern Cape Provincial Electricity Distribution and Maintenance "
                                            "Services substation inspections 2026");
    QStringList paths;
    // Builds 30 long paths, each with its index inserted twice, so every entry differs and no
    // entry fits a dialog's width.
    for (int i = 0; i < 30; ++i)
        paths << QStringLiteral("C:/Users/field.engineer/Documents/Inspections/2026/Northern_Cape/Substation_%1/"
                                "photographs/IMG_%1_before_maintenance.heic (not a JPEG, PNG or WebP file)")
                     .arg(i);
    // The confirmation gets the first 12 paths as one list and all 30 as another.
    SendConfirmation confirmation{longName, longName, QStringLiteral("AB12CD"), 1766, 12, 1754, 900, 3, 880, 8, 4,
                                  paths.mid(0, 12), paths};
    SendPreview preview{longName, unbroken, QStringLiteral("AB12CD"), 1766, 900, 4, 12, 3,
                        QStringLiteral("Target workspace found."), true, paths};
    CreateLivePinQuestion create{QStringLiteral("This will create a new pin in live workspace ") + longName,
                                 unbroken,
                                 {QStringLiteral("Pin ID: ") + unbroken.left(400), QStringLiteral("Coordinates: 1, 2")},
                                 QStringLiteral("Manager will save a local desktop copy first.")};
    LiveEditQuestion push{QStringLiteral("You are about to update this pin inside live workspace ") + longName,
                          unbroken,
                          {QStringLiteral("| Title: ") + unbroken, QStringLiteral("| Description: ") + unbroken},
                          QStringLiteral("The local copy is kept either way.")};
    QList<WorkspaceRecord> workspaces{makeWorkspace(QStringLiteral("w1"), longName),
                                      makeWorkspace(QStringLiteral("w2"), unbroken.left(300))};
    QList<SingleFileDestination> destinations{{longName, QStringLiteral("AB12CD")},
                                              {unbroken.left(300), QStringLiteral("EF34GH")}};

    // A local struct holding only a name and an opener: these dialogs are checked for layout, not
    // keys, so no flags are needed.
    struct Opener {
        const char *name;
        std::function<QCoro::Task<>(QWidget *)> open;
    };
    // Each names its task before awaiting it (temporaries inside a
    // co_await expression are miscompiled by GCC 12).
    SendTargetQuestion target;
    target.sourceName = longName;
    target.knownWorkspaces = {{unbroken.left(300), QStringLiteral("AB12CD")}};
    // All 30 paths joined by newlines, followed by the 10,010-character word, give the
    // confirmation a long, many-line text.
    const QString addText = paths.join(QLatin1Char('\n')) + unbroken;
    // Starts from a made asset and then overwrites its name and description, so the pin dialogs
    // get long texts.
    WorkspaceAsset::Fields pinFields = makeAsset(QStringLiteral("manager_17"), {longName}).fields();
    pinFields.name = longName;
    // The description spans three lines: the title, 400 unbroken characters, and all 30 paths
    // joined by spaces.
    pinFields.description = QStringLiteral("Title: ") + longName + QStringLiteral("\nSurface: ") + unbroken.left(400)
                            + QStringLiteral("\nWork note: ") + paths.join(QLatin1Char(' '));
    const WorkspaceAsset pinWithLongTexts(pinFields);
    WorkspaceUser::Fields userFields;
    userFields.id = QStringLiteral("user_2");
    userFields.displayName = longName;
    // The email has 120 unbroken characters before its domain, so it cannot wrap at a space.
    userFields.email = unbroken.left(120) + QStringLiteral("@example.org");
    const WorkspaceUser user(userFields);
    Preferences store;
    LocalEditTargetQuestion localEdit{longName + QLatin1Char(' ') + unbroken,
                                      unbroken.left(400),
                                      {longName + QStringLiteral(": AB12CD34"), unbroken.left(300)},
                                      {QStringLiteral("| Title: ") + unbroken, QStringLiteral("| Work note: ") + longName}};
    const QList<Opener> openers{
        {"export workspace step", [&](QWidget *p) -> QCoro::Task<> {
             auto t = chooseExportWorkspace(p, workspaces, QString());
             co_await std::move(t);
         }},
        {"export format step", [](QWidget *p) -> QCoro::Task<> {
             auto t = chooseExportFormat(p);
             co_await std::move(t);
         }},
        {"locked target", [&](QWidget *p) -> QCoro::Task<> {
             WidgetSendDialogs dialogs(p);
             auto t = dialogs.confirmLockedTarget(confirmation);
             co_await std::move(t);
         }},
        {"send preview", [&](QWidget *p) -> QCoro::Task<> {
             WidgetSendDialogs dialogs(p);
             auto t = dialogs.showSendPreview(preview);
             co_await std::move(t);
         }},
        {"send target", [&](QWidget *p) -> QCoro::Task<> {
             WidgetSendDialogs dialogs(p);
             auto t = dialogs.askSendTarget(target);
             co_await std::move(t);
         }},
        {"add destination", [&](QWidget *p) -> QCoro::Task<> {
             WidgetSingleFileAddDialogs dialogs(p);
             auto t = dialogs.askDestination(destinations);
             co_await std::move(t);
         }},
        {"add confirmation", [&](QWidget *p) -> QCoro::Task<> {
             WidgetSingleFileAddDialogs dialogs(p);
             auto t = dialogs.confirm(QStringLiteral("Add pins?"), addText, QStringLiteral("Add 1,754 pins"));
             co_await std::move(t);
         }},
        {"create live pin", [&](QWidget *p) -> QCoro::Task<> {
             WidgetPinCommandDialogs dialogs(p);
             auto t = dialogs.confirmCreateLivePin(create);
             co_await std::move(t);
         }},
        {"push live edit", [&](QWidget *p) -> QCoro::Task<> {
             WidgetPinCommandDialogs dialogs(p);
             auto t = dialogs.confirmLivePinEdit(push);
             co_await std::move(t);
         }},
        {"delete pin", [&](QWidget *p) -> QCoro::Task<> {
             WidgetPinCommandDialogs dialogs(p);
             auto t = dialogs.confirmDeletePin({unbroken.left(300), longName, QStringLiteral("Cannot be undone.")});
             co_await std::move(t);
         }},
        {"remove attachment", [&](QWidget *p) -> QCoro::Task<> {
             WidgetPinPanelDialogs dialogs;
             auto t = dialogs.confirmRemoveAttachment(p, paths.first());
             co_await std::move(t);
         }},
        {"delete confirmation", [&](QWidget *p) -> QCoro::Task<> {
             WidgetShellDialogs dialogs(p);
             auto t = dialogs.confirm(QStringLiteral("Delete workspace?"), longName + QLatin1Char(' ') + unbroken,
                                      QStringLiteral("Delete"));
             co_await std::move(t);
         }},
        {"rename", [&](QWidget *p) -> QCoro::Task<> {
             WidgetShellDialogs dialogs(p);
             auto t = dialogs.textDialog(QStringLiteral("Rename workspace"), QStringLiteral("Workspace name"), longName);
             co_await std::move(t);
         }},
        {"file checklist", [&](QWidget *p) -> QCoro::Task<> {
             auto t = runFileChecklistDialog(p, "checklist", paths, {paths.first()});
             co_await std::move(t);
         }},
        {"connect live workspace", [](QWidget *p) -> QCoro::Task<> {
             WidgetLiveSyncDialogs dialogs(p);
             auto t = dialogs.askLiveWorkspaceCode();
             co_await std::move(t);
         }},
        {"create live workspace", [&](QWidget *p) -> QCoro::Task<> {
             WidgetLiveSyncDialogs dialogs(p);
             auto t = dialogs.askNewLiveWorkspaceName(longName, 1766);
             co_await std::move(t);
         }},
        {"manager edit", [&](QWidget *p) -> QCoro::Task<> {
             auto t = showPinEditDialog(p, pinWithLongTexts, nullptr, PinPanelColors{});
             co_await std::move(t);
         }},
        {"pin history", [&](QWidget *p) -> QCoro::Task<> {
             auto *dialog = new PinHistoryDialog(pinWithLongTexts, PinPanelColors{}, p);
             auto t = runModal(dialog);
             co_await std::move(t);
         }},
        {"add pin", [](QWidget *p) -> QCoro::Task<> {
             auto t = runModal(new AddPinChoiceDialog(p));
             co_await std::move(t);
         }},
        {"edit preview", editPreviewOpener(pinWithLongTexts, longName + QLatin1Char(' ') + unbroken.left(400))},
        {"push local edit to live", [&](QWidget *p) -> QCoro::Task<> {
             WidgetLiveSyncDialogs dialogs(p);
             auto t = dialogs.askLiveTargetForLocalEdit(localEdit);
             co_await std::move(t);
         }},
        {"workspace user", workspaceUserOpener(user)},
        {"remove workspace user", workspaceUserRemovalOpener(user)},
        {"import name", importNameOpener(longName + QLatin1Char(' ') + unbroken.left(200), &store)},
        {"report period", reportPeriodOpener(workspaces.first())},
        {"delete report", deleteReportOpener(workspaces.first(), QStringLiteral("Ostrel_Operations_") + unbroken.left(200)
                                                                     + QStringLiteral(".pdf"))},
        {"pin coordinates", [](QWidget *p) -> QCoro::Task<> {
             auto t = runModal(new PinCoordinatesDialog(MapLatLng{-33.924868, 18.424055}, p));
             co_await std::move(t);
         }},
        {"create pin", [&](QWidget *p) -> QCoro::Task<> {
             auto t = runModal(new CreatePinDialog(workspaces.first(), MapLatLng{-33.924868, 18.424055}, p));
             co_await std::move(t);
         }},
    };
    // Dialogs are windows of their own: they take the theme from the
    // application's palette, as the program sets it.
    const QPalette applicationPalette = QApplication::palette();
    // Puts back the original palette when the test ends, including an early return from a failed
    // ASSERT, so later tests see it unchanged.
    const auto restorePalette = qScopeGuard([&] { QApplication::setPalette(applicationPalette); });
    for (const bool dark : {true, false}) {
        // The palette is set once per theme, before both sizes, from the same seed the parent gets
        // below.
        QApplication::setPalette(paletteFor(dark ? darkThemeSeed() : lightThemeSeed()));
        for (const QSize size : {QSize(1024, 640), QSize(1920, 1080)}) {
            QWidget parent;
            // The parent gets the same palette as the application, so the parent and its dialogs
            // share one theme.
            parent.setPalette(paletteFor(dark ? darkThemeSeed() : lightThemeSeed()));
            parent.resize(size);
            parent.show();
            for (const Opener &opener : openers) {
                const QString where = QStringLiteral("%1 %2x%3 %4")
                                          .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(QLatin1String(opener.name));
                SCOPED_TRACE(where.toStdString());
                // The opener runs until its dialog is shown and then waits. The task is awaited
                // only after the dialog is rejected.
                QCoro::Task<> shown = opener.open(&parent);
                QDialog *dialog = shownDialog(&parent);
                ASSERT_TRUE(dialog);
                // Waits until every wrapped label in the dialog has its height, so the grab and
                // text checks see a settled layout.
                ASSERT_TRUE(settle(dialog));
                saveShot(dialog->grab().toImage(), where);
                expectTextFits(dialog, where);
                // The dialog must fit within the window size under test, even with its longest
                // texts.
                EXPECT_LE(dialog->width(), size.width());
                EXPECT_LE(dialog->height(), size.height());
                // Every visible button must keep at least its minimumSizeHint height, so long text
                // above it never squeezes it.
                for (QPushButton *button : dialog->findChildren<QPushButton *>())
                    if (button->isVisibleTo(dialog)) {
                        EXPECT_GE(button->height(), button->minimumSizeHint().height()) << button->text().toStdString();
                    }
                // Rejecting ends the opener's task. Awaiting it before the next opener leaves no
                // dialog open under the parent.
                dialog->reject();
                await(std::move(shown));
            }
        }
    }
}

// A failed send's message of any length is cut in the banner, whole in its
// tooltip, and never widens the window.
TEST(Look, ALongLiveTaskMessageNeverWidensTheWindow)
{
    auto prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("Site"))}, QStringLiteral("w1"));
    test::TestAppContext context(*prefs);
    auto services = std::make_shared<AppServices>();
    const QSize size(1024, 640);
    auto shell = loadedShell(prefs.get(), size, makeShellExtensions(context.app, services));
    wireShell(*shell, context.app, *services);
    shell->resize(size);
    // A message about 550 characters long whose middle is 480 characters with no space. It can
    // only be elided, never wrapped.
    const QString failure = QStringLiteral("Upload failed: Network request to http://127.0.0.1:9199/v0/b/ostrel.appspot.com/o/"
                                           "photo_vault%2FAB12%2F") + QStringLiteral("a1b2c3d4").repeated(60)
                            + QStringLiteral("/chunks failed: connection refused");
    // Puts the failure into the shell state; the wait below requires the banner to appear.
    shell->state().setLiveTask(true, false, failure);
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return shell->findChild<LiveTaskBanner *>() && shell->findChild<LiveTaskBanner *>()->isVisible();
    })) << "the banner was not shown";
    // Resizes on every poll and passes once the window keeps the requested width. It fails when
    // the banner's size keeps widening the window.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        shell->resize(size);
        QCoreApplication::processEvents();
        return shell->width() == size.width();
    })) << "the banner widened the window to " << shell->width();
    // The shell's minimum width must fit too, so the user could still make the window this small
    // again.
    EXPECT_LE(shell->minimumSizeHint().width(), size.width());
    auto *text = shell->findChild<ElidedLabel *>(QStringLiteral("liveTaskText"));
    ASSERT_TRUE(text);
    // The label shows the message cut short but still holds all of it.
    EXPECT_EQ(text->fullText(), failure);
    expectTextFits(shell.get(), QStringLiteral("failed send banner"));
    // Releases the services while the shell still exists, as the other shell tests do, before
    // everything goes out of scope.
    services->release();
}
