// The system file dialogs of the import page hand back what the user chose.
#include "import/views/import_file_dialogs.h"

#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Polls the top-level widgets until a visible file dialog shows up, which works only because
// pickFile and pickFolder return before their dialog closes. If the wait ends without one, the
// result is null, and each caller asserts against that.
QFileDialog *visibleFileDialog()
{
    QFileDialog *found = nullptr;
    test::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

} // namespace

TEST(ImportFileDialogs, ChosenFileAndFolderComeBackAfterTheDialogCloses)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("field.kmz"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QWidget parent;
    SystemImportFileDialogs dialogs;

    // pickFile hands back a pending result, not the path itself, so the test can drive the dialog
    // after the call returns and only then await the choice.
    auto picking = dialogs.pickFile(&parent);
    QFileDialog *dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->selectFile(file);
    static_cast<QDialog *>(dialog)->accept();
    // The awaited value is the full path of the accepted file, unchanged.
    EXPECT_EQ(test::await(std::move(picking)), file);

    auto cancelled = dialogs.pickFile(&parent);
    dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    // Cancelling yields an empty optional, not an empty path.
    dialog->reject();
    EXPECT_FALSE(test::await(std::move(cancelled)).has_value());

    // The folder picker is driven the same way, and its result is the selected directory's path as
    // given, dir.path() here.
    auto folder = dialogs.pickFolder(&parent);
    dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    dialog->selectFile(dir.path());
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(test::await(std::move(folder)), dir.path());
}

TEST(ImportFileDialogs, OpenInTheLastFolderAndOfferTheMapTypes)
{
    QTemporaryDir first, second;
    const QString file = first.filePath(QStringLiteral("field.kml"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QWidget parent;
    // One SystemImportFileDialogs object serves all three picks below, so the folder each dialog
    // opens in comes from the picks made before it on that object.
    SystemImportFileDialogs dialogs;

    auto picking = dialogs.pickFile(&parent);
    QFileDialog *dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    // The first name filter offers every map format in one entry.
    EXPECT_EQ(dialog->nameFilters().first(), QStringLiteral("Map files (*.kmz *.kml *.zip *.geojson *.json)"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->selectFile(file);
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(test::await(std::move(picking)), file);

    // The folder picker starts where the file was found; a folder chosen
    // there is where the next file dialog starts.
    auto folder = dialogs.pickFolder(&parent);
    dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    // Paths are compared in canonical form, so a temporary folder reached through a symlink still
    // counts as the same folder.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(first.path()).canonicalPath());
    dialog->selectFile(second.path());
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(test::await(std::move(folder)), second.path());

    auto again = dialogs.pickFile(&parent);
    dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    // The folder picked last, not the file's folder, is where the next file dialog opens.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(second.path()).canonicalPath());
    dialog->reject();
    EXPECT_FALSE(test::await(std::move(again)).has_value());
}
