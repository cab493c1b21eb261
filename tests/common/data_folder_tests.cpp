/*
 * Checks where the program keeps its data: APPDATA if it holds a non-blank value, otherwise
 * LOCALAPPDATA, otherwise the per-user generic data location, each with /OstrelManager appended.
 * It also checks that the preferences store follows APPDATA but keeps using a store found only at
 * the earlier per-user place. Env saves each variable before changing it and restores them all
 * when it is destroyed, so a case cannot leak into the next case or a later test.
 */
#include "common/data_folder.h"
#include "common/preferences.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace ostrel {
namespace {

// Sets or unsets environment variables for one scope and restores them.
class Env
{
public:
    // The earlier state is saved, whether set or unset, before the change, so the destructor can
    // return to it.
    void set(const char *name, std::optional<QByteArray> value)
    {
        m_saved.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~Env()
    {
        // Restoring in reverse order means a variable set twice in one scope ends with the value
        // it had before the first set.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

TEST(DataFolder, AppDataThenLocalAppDataThenThePerUserDataFolder)
{
    const QString perUser = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    struct Case {
        std::optional<QByteArray> appData, localAppData;
        QString base;
    };
    // The second case shows a trailing slash being dropped from the base.
    const Case cases[] = {
        {QByteArray("/tmp/roaming"), QByteArray("/tmp/local"), "/tmp/roaming"},
        {QByteArray("/tmp/roaming/"), std::nullopt, "/tmp/roaming"},
        {std::nullopt, QByteArray("/tmp/local"), "/tmp/local"},
        // Empty or blank values count as absent: never the file-system root.
        {QByteArray(""), QByteArray("/tmp/local"), "/tmp/local"},
        {QByteArray("  "), QByteArray(""), perUser},
        {std::nullopt, std::nullopt, perUser},
    };
    // The current folder never takes part.
    QTemporaryDir elsewhere;
    const QString previous = QDir::currentPath();
    // The current folder moves to an empty temporary one, so a relative or empty value resolved
    // against it would show up as a wrong base.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    for (const Case &c : cases) {
        Env env;
        env.set("APPDATA", c.appData);
        env.set("LOCALAPPDATA", c.localAppData);
        EXPECT_EQ(ostrelDataBaseFolder(), c.base) << c.appData.value_or("<unset>").constData();
        EXPECT_EQ(ostrelDataFolder(), c.base + QStringLiteral("/OstrelManager"));
    }
    QDir::setCurrent(previous);
    EXPECT_FALSE(perUser.isEmpty());
}

TEST(DataFolder, ThePreferencesStoreFollowsItAndKeepsAnEarlierStore)
{
    QTemporaryDir appData;
    Env env;
    // Unset so that only APPDATA and the stores already on disk decide the path.
    env.set("OSTREL_PREFERENCES_FILE", std::nullopt);
    env.set("APPDATA", appData.path().toUtf8());
    const QString place = QStringLiteral("/Ostrel/Ostrel Manager/preferences.json");
    EXPECT_EQ(Preferences::defaultFilePath(), appData.path() + place);

    // A store only at the earlier place (the per-user data folder) is used there.
    const QString earlier = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + place;
    // The earlier place is the real per-user data location, not a temporary folder, so it is
    // removed at the end.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(earlier).path()));
    {
        // Only the database file is made at the earlier place; its presence is enough to keep that
        // place.
        QFile f(Preferences::databasePathFor(earlier));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(Preferences::defaultFilePath(), earlier);
    // Once the new place holds a store, it wins.
    ASSERT_TRUE(QDir().mkpath(appData.path() + QStringLiteral("/Ostrel/Ostrel Manager")));
    {
        // This file has the JSON name at the new place, not the database name, and it is still
        // enough for the new place to win.
        QFile f(appData.path() + place);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(Preferences::defaultFilePath(), appData.path() + place);
    // Removes what the test made in the real per-user data folder.
    QDir(QFileInfo(earlier).path()).removeRecursively();
}

} // namespace
} // namespace ostrel
