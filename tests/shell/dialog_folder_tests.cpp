// File dialogs open where the user last went for the same purpose, also
// after the program was restarted.
#include "shell/pages/workspaces/folder_picker.h"
#include "shell/views/modal_dialog.h"

#include "common/preferences.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Polls the top-level windows until a visible QFileDialog exists, then returns it; if several are
// visible the last one found wins. It returns nullptr when waitUntil gives up, so each caller
// asserts on the result before using it.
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

// Both sides of each folder comparison pass through canonicalPath, so a temporary root reached
// through a symlink still compares equal to itself. canonicalPath gives an empty string for a
// folder that no longer exists.
QString canonical(const QString &path) { return QDir(path).canonicalPath(); }

// Points the dialog-folder store at the given Preferences for one scope and hands nullptr back on
// destruction. Each use is declared after its Preferences, so C++ destroys the override first,
// before the store it names goes away.
struct StoreOverride {
    explicit StoreOverride(Preferences *store) { useDialogFolderStore(store); }
    ~StoreOverride() { useDialogFolderStore(nullptr); }
};

} // namespace

TEST(DialogFolders, EachPurposeKeepsItsLastFolderAcrossARestart)
{
    // There are three separate temporary folders: one holds the preferences file, one the file to
    // import, and one the folder to export to. Each is deleted when its QTemporaryDir leaves
    // scope.
    QTemporaryDir store, maps, exports;
    const QString storeFile = store.filePath(QStringLiteral("preferences.json"));
    const QString map = maps.filePath(QStringLiteral("field.kml"));
    // The open dialog has to select a file that exists, so an empty field.kml is written before
    // the dialog opens.
    QFile f(map);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QWidget parent;
    {
        // This is the first run. The inner block destroys this Preferences object before the
        // second run reads the same file.
        Preferences first(storeFile);
        StoreOverride use(&first);
        // The task is not awaited yet. It runs until the dialog is shown and then waits, which
        // lets visibleFileDialog find the dialog and drive it.
        auto picking = runFileOpenDialog(&parent, false, QString(), QString(), QString::fromLatin1(kImportFolderKind));
        QFileDialog *dialog = visibleFileDialog();
        ASSERT_TRUE(dialog);
        // Switches to Qt's own dialog widget, so selectFile and accept act on a dialog the test
        // can drive.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->selectFile(map);
        static_cast<QDialog *>(dialog)->accept();
        // Accepting this dialog makes the file's folder, maps, the import purpose's remembered
        // folder. The second run checks it.
        ASSERT_EQ(test::await(std::move(picking)), QStringList{map});

        // The export purpose uses its own key, so its folder is stored separately from the import
        // one.
        DialogFolderPicker exportPicker(QString::fromLatin1(kExportFolderKind));
        auto folder = exportPicker.pickFolder(&parent, QStringLiteral("Export to"));
        dialog = visibleFileDialog();
        ASSERT_TRUE(dialog);
        dialog->selectFile(exports.path());
        static_cast<QDialog *>(dialog)->accept();
        ASSERT_EQ(test::await(std::move(folder)), exports.path());
        // Saving is asynchronous. Awaiting flush makes the file hold both folders before this
        // Preferences object is destroyed and a new one reads the file.
        test::await(first.flush());
    }

    // This is the second run. A fresh Preferences on the same file sees only what the first run
    // flushed.
    Preferences second(storeFile);
    StoreOverride use(&second);
    EXPECT_EQ(canonical(lastDialogFolder(QString::fromLatin1(kImportFolderKind))), canonical(maps.path()));
    EXPECT_EQ(canonical(lastDialogFolder(QString::fromLatin1(kExportFolderKind))), canonical(exports.path()));
    // Purposes do not share: photos never went anywhere.
    EXPECT_TRUE(lastDialogFolder(QString::fromLatin1(kPhotosFolderKind)).isEmpty());

    // The dialogs of the new run open there; a cancelled one remembers nothing.
    DialogFolderPicker exportPicker(QString::fromLatin1(kExportFolderKind));
    auto again = exportPicker.pickFolder(&parent, QStringLiteral("Export to"));
    QFileDialog *dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    // The export dialog of the new run starts in the folder remembered from the first run.
    EXPECT_EQ(canonical(dialog->directory().path()), canonical(exports.path()));
    dialog->reject();
    // A rejected dialog yields an empty result, and the remembered export folder stays as it was.
    EXPECT_TRUE(test::await(std::move(again)).isEmpty());
    EXPECT_EQ(canonical(lastDialogFolder(QString::fromLatin1(kExportFolderKind))), canonical(exports.path()));

    // A remembered folder that was removed leaves the choice to the system.
    ASSERT_TRUE(exports.remove());
    // Once the folder is gone, lastDialogFolder reports nothing rather than a path that no longer
    // exists.
    EXPECT_TRUE(lastDialogFolder(QString::fromLatin1(kExportFolderKind)).isEmpty());
}
