// Atomic writes under names that file systems and their libraries treat
// differently, and folders filled out of sight and moved in whole.
#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

namespace {
void putFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

// A staging folder is its caller's alone, beside its target; moving it in
// gives the target every staged file, keeps what the target held under
// other names, replaces what it held under the same names, and leaves no
// staging folder behind.
TEST(AtomicFile, StagingFolderMovesInWholeOrFileByFile)
{
    struct Case
    {
        const char *what;
        bool targetThere;
        QStringList held; // files in the target before the move ("name=content")
        QStringList expected;
    };
    const Case cases[] = {
        {"no target folder", false, {}, {"a.jpg=new a", "b.jpg=new b"}},
        {"an empty target folder", true, {}, {"a.jpg=new a", "b.jpg=new b"}},
        {"a target holding files", true, {"a.jpg=old a", "keep.txt=kept"},
         {"a.jpg=new a", "b.jpg=new b", "keep.txt=kept"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("photos"));
        if (c.targetThere) {
            ASSERT_TRUE(QDir().mkdir(target));
        }
        for (const QString &h : c.held)
            putFile(target + QLatin1Char('/') + h.section(QLatin1Char('='), 0, 0), h.section(QLatin1Char('='), 1).toUtf8());

        const QString staging = makeStagingFolderBeside(target);
        ASSERT_FALSE(staging.isEmpty());
        EXPECT_EQ(QFileInfo(staging).absolutePath(), QFileInfo(target).absolutePath());
        EXPECT_TRUE(QDir(staging).isEmpty());
        // Two stagings for one target never share a folder.
        const QString other = makeStagingFolderBeside(target);
        EXPECT_NE(other, staging);
        QDir(other).removeRecursively();

        putFile(staging + QStringLiteral("/a.jpg"), "new a");
        putFile(staging + QStringLiteral("/b.jpg"), "new b");
        EXPECT_TRUE(moveStagingFolderInPlace(staging, target));

        QStringList found;
        for (const QString &name : QDir(target).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            found << name + QLatin1Char('=') + QString::fromUtf8(contentOf(target + QLatin1Char('/') + name));
        EXPECT_EQ(found, c.expected);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("photos")});
    }
}

// When nothing can be moved in (a file stands where the folder should be)
// the move says so, and neither the staged files nor the staging folder
// stay behind; the file in the way is untouched.
TEST(AtomicFile, AStagingFolderThatCannotMoveInIsRemoved)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("photos"));
    putFile(target, "a file, not a folder");
    const QString staging = makeStagingFolderBeside(target);
    ASSERT_FALSE(staging.isEmpty());
    putFile(staging + QStringLiteral("/a.jpg"), "new a");

    EXPECT_FALSE(moveStagingFolderInPlace(staging, target));
    EXPECT_EQ(contentOf(target), QByteArray("a file, not a folder"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("photos")});
    // No parent to make it in: no staging folder, and nothing made.
    EXPECT_TRUE(makeStagingFolderBeside(dir.filePath(QStringLiteral("missing/photos"))).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}
