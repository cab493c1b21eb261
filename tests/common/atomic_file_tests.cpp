// Atomic writes under names that file systems and their libraries treat
// differently.
#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

TEST(AtomicFile, NamesWithALoneSurrogateAreWrittenAndRenamedWithoutThrowing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lone = QStringLiteral("Site ") + QChar(0xD800) + QStringLiteral(" North.csv");
    const QString path = QDir(dir.path()).filePath(lone);

    std::optional<QString> error;
    EXPECT_NO_THROW(error = writeFileAtomically(path, QByteArray("a,b\n")));
    EXPECT_FALSE(error) << error.value_or(QString()).toStdString();
    // The file is where QFile looks for that name, and nothing else is left.
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("a,b\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A failing rename gives the system's reason, not an exception.
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("gone/") + lone);
    std::optional<QString> renameError;
    EXPECT_NO_THROW(renameError = replaceFileByRename(path, missing));
    ASSERT_TRUE(renameError);
    EXPECT_FALSE(renameError->isEmpty());
    EXPECT_TRUE(QFile::exists(path));
}
