// The program's look at the window sizes people use: every built page in
// both themes at 1280x720 and 800x600, the opened Help Centre and Settings
// sections at 1024x640 and 1920x1080, grabbed offscreen (written to
// OSTREL_SCREENSHOT_DIR when set), with no text cut short of its widget or
// of its height, no label over another, no missing glyph, and icons all
// from the icon font.
#include "shell_fixture.h"

#include "app/shell_extensions.h"

#include "settings/views/help_centre_page.h"
#include "settings/views/settings_elements.h"
#include "settings/views/settings_page.h"

#include "shell/views/elided_label.h"
#include "shell/views/icon_font.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_feedback.h"
#include "shell/views/side_navigation.h"
#include "tests/shell/text_fit_checks.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;


TEST(Look, EveryIconNameHasItsGlyphInTheIconFont)
{
    if (!icons::loadIconFont())
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the icon font"), icons::missingIconFontMessage());
    const QFontMetrics metrics(icons::iconFont(24));
    QFile scss(QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
    const QString table = scss.open(QIODevice::ReadOnly) ? QString::fromUtf8(scss.readAll()) : QString();
    for (const QString &name : icons::knownIconNames()) {
        const char32_t cp = icons::codePoint(name);
        EXPECT_TRUE(metrics.inFontUcs4(uint(cp))) << name.toStdString();
        if (!table.isEmpty()) {
            const QRegularExpression row(QStringLiteral("\"%1\":\\s*([0-9a-f]+),").arg(name));
            const auto match = row.match(table);
            ASSERT_TRUE(match.hasMatch()) << name.toStdString();
            EXPECT_EQ(match.captured(1).toUInt(nullptr, 16), uint(cp)) << name.toStdString();
        }
    }
    EXPECT_EQ(icons::codePoint(u"no_such_icon"), 0u);
    EXPECT_TRUE(icons::iconText(u"no_such_icon").isEmpty());
}

TEST(Look, EveryPageInBothThemesAtBothSizesShowsItsTextWhole)
{
    const QString longCompany = QStringLiteral("Northern Cape Provincial Electricity Distribution and Maintenance Services (Pty) Ltd");
    WorkspaceRecord::Fields f = makeWorkspace(QStringLiteral("w1"), QStringLiteral("Substation inspections 2026")).fields();
    f.companyName = longCompany;
    QList<WorkspaceAsset> assets;
    for (int i = 0; i < 176; ++i)
        assets << makeAsset(QString::number(i), {QStringLiteral("Layer %1").arg(i % 3)}, {}, i % 5 == 0);
    f.assets = assets;
    auto prefs = storeWith({WorkspaceRecord(f)}, QStringLiteral("w1"));
    // The map asks for tiles: only a closed loopback port answers here.
    for (const char *name : {"OSTREL_STREET_TILE_URL", "OSTREL_IMAGERY_TILE_URL", "OSTREL_REFERENCE_TILE_URL",
                             "OSTREL_KEYED_SATELLITE_TILE_URL", "OSTREL_GEOCODER_URL"})
        qputenv(name, "http://127.0.0.1:9");
    const QString shots = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    const ManagerPage pages[] = {ManagerPage::workspace, ManagerPage::workspaces, ManagerPage::importWizard,
                                 ManagerPage::assetList, ManagerPage::reports,    ManagerPage::photos,
                                 ManagerPage::team,      ManagerPage::help,       ManagerPage::settings};
    for (const bool dark : {true, false}) {
        for (const QSize size : {QSize(1280, 720), QSize(800, 600)}) {
            auto services = std::make_shared<AppServices>();
            auto shell = loadedShell(prefs.get(), size, makeShellExtensions(services));
            wireShell(*shell, *services);
            // The first layout may have grown the window to the wide
            // navigation's needs; a user's window is then made smaller.
            shell->resize(size);
            shell->setDarkMode(dark);
            for (const ManagerPage page : pages) {
                shell->state().setPage(page);
                // Layouts settle through queued events, later on a loaded
                // machine: the window is given the time to take its size.
                waitUntil(
                    [&] {
                        QCoreApplication::processEvents();
                        shell->resize(size);
                        QCoreApplication::processEvents();
                        return shell->grab().size() == size;
                    },
                    std::chrono::seconds(3));
                const QString where = QStringLiteral("%1 %2x%3 page %4")
                                          .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(int(page));
                const QImage image = shell->grab().toImage();
                EXPECT_EQ(image.size(), size) << where.toStdString() << ": the page does not fit the window";
                if (!shots.isEmpty()) {
                    QDir().mkpath(shots);
                    image.save(QDir(shots).filePath(where.simplified().replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".png")));
                }
                expectTextFits(shell.get(), where);
            }
            services->release();
        }
    }
}

namespace {

void saveShot(const QImage &image, const QString &where)
{
    const QString shots = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (shots.isEmpty())
        return;
    QDir().mkpath(shots);
    image.save(QDir(shots).filePath(where.simplified().replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".png")));
}

// Every wrapped label as tall as its text needs: layouts settle through
// queued events, so this waits for it (and then the checks tell what is not).
void settle(QWidget *root)
{
    waitUntil(
        [&] {
            QCoreApplication::processEvents();
            for (QLabel *label : root->findChildren<QLabel *>())
                if (label->isVisibleTo(root) && label->wordWrap()
                    && label->height() + 1 < label->heightForWidth(label->width()))
                    return false;
            return true;
        },
        std::chrono::seconds(2));
}

} // namespace

TEST(Look, OpenedHelpAndSettingsSectionsShowTheirTextWholeAndGrowWithTheWindow)
{
    auto prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("Substation inspections 2026"))},
                           QStringLiteral("w1"));
    for (const bool dark : {true, false}) {
        for (const QSize size : {QSize(1024, 640), QSize(1920, 1080)}) {
            auto services = std::make_shared<AppServices>();
            auto shell = loadedShell(prefs.get(), size, makeShellExtensions(services));
            wireShell(*shell, *services);
            shell->resize(size);
            shell->setDarkMode(dark);
            for (const ManagerPage page : {ManagerPage::help, ManagerPage::settings}) {
                shell->state().setPage(page);
                QList<CollapsibleSection *> sections;
                ASSERT_TRUE(waitUntil([&] {
                    QCoreApplication::processEvents();
                    auto *help = shell->findChild<HelpCentrePage *>();
                    auto *settings = shell->findChild<SettingsPage *>();
                    sections = page == ManagerPage::help ? (help ? help->sections() : sections)
                                                         : (settings ? settings->sections() : sections);
                    return !sections.isEmpty() && sections.first()->isVisible();
                }));
                for (CollapsibleSection *section : sections)
                    section->setExpanded(true);
                shell->resize(size);
                settle(shell.get());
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
    auto asking = dialogs.textDialog(QStringLiteral("Rename workspace"), QStringLiteral("Workspace name"), name);
    QDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = parent.findChild<QDialog *>();
        return dialog && dialog->isVisible();
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->property("ostrelDialogStyled").toBool());
    EXPECT_GE(dialog->width(), kDialogMinimumWidth);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("dialogField"));
    ASSERT_NE(field, nullptr);
    EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(name));
    expectTextFits(dialog, QStringLiteral("rename dialog"));
    dialog->reject();
    EXPECT_EQ(await(std::move(asking)), std::nullopt);
}
