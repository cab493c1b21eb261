#include "common/atomic_file.h"
#include "common/config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel::config;

TEST(Config, OnlyHttpsOrLoopbackHttpIsAllowed)
{
    const struct {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://firestore.googleapis.com/v1", true},
        {"http://127.0.0.1:8080/v1", true},
        {"http://localhost:9099", true},
        {"http://[::1]:8080", true},
        {"http://127.5.0.1:1", true},
        {"http://example.com", false},
        {"http://10.0.0.1", false},
        {"ftp://127.0.0.1", false},
        {"file:///etc/passwd", false},
        {"https://", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isAllowedServiceUrl(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;
}

TEST(Config, EmulatorVariablesSwitchTheServiceAddresses)
{
    qputenv("FIRESTORE_EMULATOR_HOST", "127.0.0.1:8181");
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", "localhost:9099");
    EXPECT_EQ(firestoreBaseUrl(), QStringLiteral("http://127.0.0.1:8181/v1"));
    EXPECT_EQ(identityBaseUrl(), QStringLiteral("http://localhost:9099/identitytoolkit.googleapis.com"));
    EXPECT_EQ(secureTokenBaseUrl(), QStringLiteral("http://localhost:9099/securetoken.googleapis.com"));
    qunsetenv("FIRESTORE_EMULATOR_HOST");
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    EXPECT_EQ(firestoreBaseUrl(), QStringLiteral("https://firestore.googleapis.com/v1"));
    qputenv("OSTREL_FIREBASE_PROJECT_ID", "demo-project");
    EXPECT_EQ(firebaseOptions().projectId, QStringLiteral("demo-project"));
    qunsetenv("OSTREL_FIREBASE_PROJECT_ID");
}

TEST(Config, RedactedUrlDropsQueryAndCredentials)
{
    EXPECT_EQ(redactedUrl(QUrl(QStringLiteral("https://u:p@h.example/p?key=SECRET#frag"))),
              QStringLiteral("https://h.example/p"));
}

TEST(AtomicFile, AbandonedWriteLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out/file.txt"));
    ASSERT_FALSE(ostrel::writeFileAtomically(path, QByteArray("first")).has_value());
    const auto error = ostrel::writeFileAtomically(path, [](QIODevice &d, QString &err) {
        d.write("partial");
        err = QStringLiteral("stopped");
        return false;
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, QStringLiteral("stopped"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("first"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), 1);
}
