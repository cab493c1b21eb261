// The system file dialogs of the import page hand back what the user chose.
#include "import/views/import_file_dialogs.h"

#include "test_support.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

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

    auto picking = dialogs.pickFile(&parent);
    QFileDialog *dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->selectFile(file);
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(test::await(std::move(picking)), file);

    auto cancelled = dialogs.pickFile(&parent);
    dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    dialog->reject();
    EXPECT_FALSE(test::await(std::move(cancelled)).has_value());

    auto folder = dialogs.pickFolder(&parent);
    dialog = visibleFileDialog();
    ASSERT_TRUE(dialog);
    dialog->selectFile(dir.path());
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(test::await(std::move(folder)), dir.path());
}
