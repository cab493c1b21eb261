// Reading photo-vault records from the real database emulator, as a user
// signed in through the identity emulator, under the security rules.
#include "photos/logic/photo_vault_reader.h"

#include "../live/emulator_env.h"
#include "../live/signed_in_desk.h"
#include "live/client/fake_auth_client.h"
#include "net/network_http_client.h"
#include "common/preferences.h"
#include "vault_records.h"
#include "live/client/firestore_client.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using namespace ostrel;
using ostrel::test::await;
using ostrel::test::writeVaultRecord;

namespace {

// The fixed seed 42 makes the bytes identical on every run; bounded(256) yields values 0–255 for
// each byte.
QByteArray randomBytes(int n)
{
    QByteArray b(n, '\0');
    QRandomGenerator gen(42);
    for (char &c : b)
        c = char(gen.bounded(256));
    return b;
}

// Each test runs against the emulators and is skipped when either is unavailable. `client` writes
// records using the preferences, while `reader` gets its own FirestoreClient on the same signed-in
// auth. `ws` is a fresh code for each test, so records from different tests never share a
// workspace.
class VaultEmulator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = ostrel::test::emulatorEnv();
        if (env.firestoreHost.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the database emulator"), env.firestoreSkip);
        // FIRESTORE_EMULATOR_HOST is set before any FirestoreClient is created, so the clients
        // made below talk to the emulator.
        qputenv("FIRESTORE_EMULATOR_HOST", env.firestoreHost.toUtf8());
        if (!desk.start(http, env))
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the identity emulator"), env.authSkip);
        client = std::make_unique<FirestoreClient>(http, desk.auth(), &prefs);
        ws = ostrel::test::uniqueCode();
        reader = std::make_unique<PhotoVaultReader>(std::make_shared<FirestoreClient>(http, desk.auth()), env.project);
    }
    // The variable is removed so that it does not leak into tests that run later in the same
    // process.
    void TearDown() override { qunsetenv("FIRESTORE_EMULATOR_HOST"); }

    std::optional<QString> read(const QString &reference)
    {
        return await(reader->readVaultPhotoDataUri(reference));
    }

    ostrel::test::EmulatorEnv env;
    NetworkHttpClient http;
    ostrel::test::SignedInDesk desk;
    Preferences prefs;
    std::unique_ptr<FirestoreClient> client;
    std::unique_ptr<PhotoVaultReader> reader;
    QString ws;
};

} // namespace

TEST_F(VaultEmulator, ReadsARecordOfSeveralChunks)
{
    // Worked example: 6 + 700000 = 700006 bytes encode to 4 × ⌈700006 / 3⌉ = 933344 Base64
    // characters. With the default slice of 650000, that makes 2 chunk documents.
    const QByteArray png = "\x89PNG\r\n" + randomBytes(700000); // 933,344 Base64 characters: two chunks
    const QString path = writeVaultRecord(*client, env.project, ws, QStringLiteral("p1"), QStringLiteral("sub/a b.png"), png);
    // The header's id is made from pin "p1" and file "sub/a b.png", as in the reference tests.
    EXPECT_TRUE(path.endsWith(QStringLiteral("/photo_vault/p1__sub_a_b.png")));

    // The reference carries spaces around it and a percent-encoded space in the file name, so both
    // trimming and decoding are exercised against real data.
    const auto uri = read(QStringLiteral(" ostrel-vault://") + ws + QStringLiteral("/p1/sub/a%20b.png "));
    ASSERT_TRUE(uri);
    EXPECT_TRUE(uri->startsWith(QStringLiteral("data:image/png;base64,")));
    // Decoding everything after the comma must give back the original bytes exactly, which proves
    // the two chunks were joined in order.
    EXPECT_EQ(QByteArray::fromBase64(uri->mid(uri->indexOf(QLatin1Char(',')) + 1).toLatin1()), png);
    // Read with the signed-in user's own token.
    EXPECT_EQ(desk.auth()->cachedIdToken(), await(desk.identity()->idToken(false)));

    // The same photo under another file name has no record.
    EXPECT_EQ(read(QStringLiteral("ostrel-vault://") + ws + QStringLiteral("/p1/other.png")), std::nullopt);
    // A JPEG file name gives a JPEG data URI.
    writeVaultRecord(*client, env.project, ws, QStringLiteral("p2"), QStringLiteral("IMG 1.jpg"), "jpeg-bytes");
    // The ".jpg" extension selects the image/jpeg media type; the payload is the plain Base64 of
    // the stored bytes.
    EXPECT_EQ(read(QStringLiteral("ostrel-vault://") + ws + QStringLiteral("/p2/IMG%201.jpg")),
              QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(QByteArray("jpeg-bytes").toBase64()));
}

// Worked example: 3000 bytes become 4000 Base64 characters, which with a slice length of 1000
// makes 4 chunks. The header lives under "custom_record", so the usual id "pin-9__front.webp" does
// not exist and the record has to be found by the pinId and fileName in its header.
TEST_F(VaultEmulator, FindsARecordOfAnotherWriterByItsHeader)
{
    const QByteArray photo = randomBytes(3000);
    // Another writer: its own document id, `order` and `base64` chunk
    // fields, and small slices written out of order.
    writeVaultRecord(*client, env.project, ws, QStringLiteral("pin-9"), QStringLiteral("front.webp"), photo,
                     QStringLiteral("custom_record"), {"order", "base64"}, 1000);
    const auto uri = read(QStringLiteral("ostrel-vault://") + ws + QStringLiteral("/pin-9/front.webp"));
    ASSERT_TRUE(uri);
    // The ".webp" extension selects image/webp.
    EXPECT_EQ(*uri, QStringLiteral("data:image/webp;base64,") + QString::fromLatin1(photo.toBase64()));

    // Two headers naming the same pin and file: ambiguous, nothing.
    writeVaultRecord(*client, env.project, ws, QStringLiteral("pin-9"), QStringLiteral("front.webp"), photo,
                     QStringLiteral("second_record"));
    // Once a second header with the same pin and file exists, the reader returns no photo rather
    // than picking one of them.
    EXPECT_EQ(read(QStringLiteral("ostrel-vault://") + ws + QStringLiteral("/pin-9/front.webp")), std::nullopt);
}

TEST_F(VaultEmulator, FailuresGiveNothing)
{
    // A header without chunks.
    await(client->firestorePutDocument(Json{{"pinId", "p"}, {"fileName", "a.jpg"}},
                                      QStringLiteral("workspaces/") + ws + QStringLiteral("/photo_vault/p__a.jpg"),
                                      env.project));
    // The header alone is there, with no chunks collection under it.
    EXPECT_EQ(read(QStringLiteral("ostrel-vault://") + ws + QStringLiteral("/p/a.jpg")), std::nullopt);
    // Chunks that are not Base64.
    writeVaultRecord(*client, env.project, ws, QStringLiteral("q"), QStringLiteral("b.jpg"), "x");
    // The record for "x" has a single chunk, "0000", which this write replaces with text that is
    // not Base64.
    await(client->firestorePutDocument(Json{{"index", 0}, {"data", "@@not base64@@"}},
                                      QStringLiteral("workspaces/") + ws
                                          + QStringLiteral("/photo_vault/q__b.jpg/chunks/0000"),
                                      env.project));
    EXPECT_EQ(read(QStringLiteral("ostrel-vault://") + ws + QStringLiteral("/q/b.jpg")), std::nullopt);
    // No project, or no user and a failing sign-in.
    EXPECT_EQ(await(PhotoVaultReader(std::make_shared<FirestoreClient>(http, desk.auth()), QString()).readVaultPhotoDataUri(
                  QStringLiteral("ostrel-vault://") + ws + QStringLiteral("/q/b.jpg"))),
              std::nullopt);
    // No user is signed in and sign-in fails to produce one, so the read gives nothing.
    FakeAuthClient nobody;
    nobody.signInGivesUser = false;
    EXPECT_EQ(await(PhotoVaultReader(std::make_shared<FirestoreClient>(http, &nobody), env.project)
                        .readVaultPhotoDataUri(QStringLiteral("ostrel-vault://") + ws + QStringLiteral("/q/b.jpg"))),
              std::nullopt);
}
