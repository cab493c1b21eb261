#include "common/error.h"
#include "common/preferences.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ostrel::Preferences;
using ostrel::test::await;

TEST(Preferences, ValuesSurviveARestartWithTheirKinds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/prefs.json"));
    {
        Preferences p(path);
        await(p.setString(QStringLiteral("s"), QStringLiteral("text ✓")));
        await(p.setStringList(QStringLiteral("l"), {QStringLiteral("a"), QStringLiteral("b")}));
        await(p.setBool(QStringLiteral("b"), false));
        await(p.setInt(QStringLiteral("i"), 9007199254740993LL));
        await(p.setDouble(QStringLiteral("d"), 18.0));
    }
    Preferences p(path);
    EXPECT_EQ(p.getString(QStringLiteral("s")), QStringLiteral("text ✓"));
    EXPECT_EQ(p.getStringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(p.getBool(QStringLiteral("b")), false);
    EXPECT_EQ(p.getInt(QStringLiteral("i")), 9007199254740993LL);
    EXPECT_EQ(p.getDouble(QStringLiteral("d")), 18.0);
    // A value is only read back as its own kind.
    EXPECT_FALSE(p.getString(QStringLiteral("b")).has_value());
    EXPECT_FALSE(p.getBool(QStringLiteral("s")).has_value());
    EXPECT_FALSE(p.getInt(QStringLiteral("d")).has_value());
    EXPECT_TRUE(p.recoveryNote().isEmpty());
}

TEST(Preferences, OverlappingWritesEndWithTheNewestValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    Preferences p(path);
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < 50; ++i)
        writes.push_back(p.setString(QStringLiteral("k"), QString::number(i)));
    for (auto &w : writes)
        await(std::move(w));
    EXPECT_EQ(Preferences(path).getString(QStringLiteral("k")), QStringLiteral("49"));
}

TEST(Preferences, UnreadableFileIsMovedAsideNotDeleted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    for (const QByteArray &bad : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("\xff\xfe")}) {
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bad);
        }
        Preferences p(path);
        EXPECT_FALSE(p.contains(QStringLiteral("anything")));
        EXPECT_FALSE(p.recoveryNote().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("prefs.json.unreadable-*")});
        ASSERT_FALSE(aside.isEmpty());
        QFile kept(dir.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bad);
        kept.close();
        QFile::remove(dir.filePath(aside.first()));
    }
}

TEST(Preferences, FailedWriteRaisesAndKeepsTheValueInMemory)
{
    QTemporaryDir dir;
    // The folder's place is taken by a file: the write cannot succeed.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath(QStringLiteral("blocker/prefs.json"));
    Preferences p(path);
    EXPECT_THROW(await(p.setString(QStringLiteral("k"), QStringLiteral("v"))), ostrel::Error);
    EXPECT_EQ(p.getString(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(Preferences, TextOfEveryKindSurvivesTheFileExactly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    QString awkward = QStringLiteral("quote \" backslash \\ slash / tab\t cr\r nl\n ");
    for (char16_t c = 0; c < 0x20; ++c)
        awkward.append(QChar(c));
    awkward += QStringLiteral(" é ✓ \U0001F30D \u2028 \u00a0 [\"nested\": {\"json\": 1}]");
    const QString key = QStringLiteral("key with \"quotes\" and \\");
    {
        Preferences p(path);
        await(p.setString(key, awkward));
        await(p.setStringList(QStringLiteral("list"), {awkward, QString(), QStringLiteral("x")}));
        await(p.setDouble(QStringLiteral("d"), 0.1));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const auto parsed = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "the file is valid JSON";
    Preferences again(path);
    EXPECT_EQ(again.getString(key), awkward);
    EXPECT_EQ(again.getStringList(QStringLiteral("list")), (QStringList{awkward, QString(), QStringLiteral("x")}));
    EXPECT_EQ(again.getDouble(QStringLiteral("d")), 0.1);
}
