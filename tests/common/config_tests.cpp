/*
 * Checks which service addresses the program accepts: https anywhere, plain http only to this
 * computer, and for the database and sign-in services only while their emulator variable is set.
 * It also checks that the emulator variables switch the three base addresses, that a redacted URL
 * loses its credentials, query and fragment, and that an abandoned atomic write leaves the earlier
 * file. The tests share the process environment, so every variable set here is unset before its
 * test ends.
 */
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

// Plain http to this computer reaches the database or sign-in only while
// that service's emulator variable is set; other local addresses (tile and
// download servers) and https are not affected.
TEST(Config, LoopbackHttpForDatabaseAndSignInNeedsTheirEmulatorVariable)
{
    const struct {
        const char *what;
        const char *firestoreVariable;
        const char *authVariable;
        const char *url;
        bool allowed;
        // Empty for allowed cases, where no refusal text exists to check.
        const char *named; // the variable the refusal names
    } cases[] = {
        {"database, no variable", nullptr, nullptr, "http://127.0.0.1:8080/v1/projects/p/databases", false,
         "FIRESTORE_EMULATOR_HOST"},
        {"database via localhost, no variable", nullptr, nullptr, "http://localhost:8080/v1/projects/p", false,
         "FIRESTORE_EMULATOR_HOST"},
        {"database, only the auth variable", nullptr, "127.0.0.1:9099",
         "http://127.0.0.1:8080/v1/projects/p/databases", false, "FIRESTORE_EMULATOR_HOST"},
        {"database, its variable", "127.0.0.1:8080", nullptr, "http://127.0.0.1:8080/v1/projects/p", true, ""},
        {"sign-in, no variable", nullptr, nullptr, "http://[::1]:9099/identitytoolkit.googleapis.com/v1/x", false,
         "FIREBASE_AUTH_EMULATOR_HOST"},
        {"token refresh, no variable", nullptr, nullptr, "http://[::1]:9099/securetoken.googleapis.com/v1/token",
         false, "FIREBASE_AUTH_EMULATOR_HOST"},
        {"sign-in, only the database variable", "127.0.0.1:8080", nullptr,
         "http://[::1]:9099/identitytoolkit.googleapis.com/v1/x", false, "FIREBASE_AUTH_EMULATOR_HOST"},
        {"sign-in, its variable", nullptr, "[::1]:9099", "http://[::1]:9099/identitytoolkit.googleapis.com/v1/x", true,
         ""},
        {"another local server", nullptr, nullptr, "http://127.0.0.1:8080/tiles/1/2/3.png", true, ""},
        {"the database's port on another path", nullptr, nullptr, "http://127.0.0.1:8080/v1x", true, ""},
        {"the database's host on another port", nullptr, nullptr, "http://127.0.0.1:8081/v1/projects", true, ""},
        {"https database", nullptr, nullptr, "https://firestore.googleapis.com/v1/projects/p", true, ""},
    };
    // Addresses of this computer configured for the three services.
    qputenv("OSTREL_FIRESTORE_BASE_URL", "http://127.0.0.1:8080/v1/");
    // The cases depend on these base addresses: a URL counts as the database's only when it shares
    // host, port and path prefix, so "/v1x" and port 8081 fall outside it and pass.
    qputenv("OSTREL_IDENTITY_BASE_URL", "http://[::1]:9099/identitytoolkit.googleapis.com");
    qputenv("OSTREL_SECURE_TOKEN_BASE_URL", "http://[::1]:9099/securetoken.googleapis.com");
    for (const auto &c : cases) {
        // A variable is set only when the case names it and is unset after each case, so no case
        // sees the one before it.
        if (c.firestoreVariable)
            qputenv("FIRESTORE_EMULATOR_HOST", c.firestoreVariable);
        if (c.authVariable)
            qputenv("FIREBASE_AUTH_EMULATOR_HOST", c.authVariable);
        const QUrl url(QString::fromUtf8(c.url));
        const auto refusal = serviceUrlRefusal(url);
        // Both functions are checked on the same URL, so the refusal and the yes/no check must
        // agree.
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.what;
        EXPECT_EQ(isAllowedServiceUrl(url), c.allowed) << c.what;
        if (refusal) {
            // The refusal must name the variable the user would have to set, such as
            // FIRESTORE_EMULATOR_HOST for a database URL.
            EXPECT_TRUE(refusal->contains(QLatin1String(c.named))) << c.what << ": " << qPrintable(*refusal);
        }
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    }
    qunsetenv("OSTREL_FIRESTORE_BASE_URL");
    qunsetenv("OSTREL_IDENTITY_BASE_URL");
    qunsetenv("OSTREL_SECURE_TOKEN_BASE_URL");
}

TEST(Config, EmulatorVariablesSwitchTheServiceAddresses)
{
    // The database host gains an http scheme and a /v1 path; the single auth host serves both the
    // identity and the token paths.
    qputenv("FIRESTORE_EMULATOR_HOST", "127.0.0.1:8181");
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", "localhost:9099");
    EXPECT_EQ(firestoreBaseUrl(), QStringLiteral("http://127.0.0.1:8181/v1"));
    EXPECT_EQ(identityBaseUrl(), QStringLiteral("http://localhost:9099/identitytoolkit.googleapis.com"));
    EXPECT_EQ(secureTokenBaseUrl(), QStringLiteral("http://localhost:9099/securetoken.googleapis.com"));
    qunsetenv("FIRESTORE_EMULATOR_HOST");
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    // With the variable gone, the database address falls back to https.
    EXPECT_EQ(firestoreBaseUrl(), QStringLiteral("https://firestore.googleapis.com/v1"));
    qputenv("OSTREL_FIREBASE_PROJECT_ID", "demo-project");
    EXPECT_EQ(firebaseOptions().projectId, QStringLiteral("demo-project"));
    qunsetenv("OSTREL_FIREBASE_PROJECT_ID");
}

TEST(Config, RedactedUrlDropsQueryAndCredentials)
{
    // The user and password, the query holding key=SECRET, and the fragment are all dropped;
    // scheme, host and path stay.
    EXPECT_EQ(redactedUrl(QUrl(QStringLiteral("https://u:p@h.example/p?key=SECRET#frag"))),
              QStringLiteral("https://h.example/p"));
}

TEST(AtomicFile, AbandonedWriteLeavesTheOldFile)
{
    QTemporaryDir dir;
    // The folder "out" does not exist yet; the first write must make it.
    const QString path = dir.filePath(QStringLiteral("out/file.txt"));
    ASSERT_FALSE(ostrel::writeFileAtomically(path, QByteArray("first")).has_value());
    // The callback writes part of its data and then gives up with its own text, which becomes the
    // returned error.
    const auto error = ostrel::writeFileAtomically(path, [](QIODevice &d, QString &err) {
        d.write("partial");
        err = QStringLiteral("stopped");
        return false;
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, QStringLiteral("stopped"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The earlier content stays, and a single file in the folder shows that no partial temporary
    // file is left beside it.
    EXPECT_EQ(f.readAll(), QByteArray("first"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), 1);
}
