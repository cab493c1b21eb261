// Photographs for the reports' worker thread: the worker asks, the UI thread
// resolves (a file on this computer, a web address), the worker gets the
// bytes; asked on the UI thread itself it answers nothing instead of waiting
// for itself.
#include "tests/net/local_http_server.h"

#include "common/preferences.h"
#include "live/client/fake_auth_client.h"
#include "net/fake_http_client.h"
#include "net/network_http_client.h"
#include "photos/logic/report_photo_source.h"

#include "test_support.h"
#include "live/client/firestore_client.h"

#include <QBuffer>
#include <QFile>
#include <QFuture>
#include <QImage>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

std::optional<QByteArray> askFromWorker(ReportPhotoClients clients, const QString &reference)
{
    auto source = workerThreadReportPhotoSource(clients, std::chrono::seconds(20));
    QFuture<std::optional<QByteArray>> asked = QtConcurrent::run([source, reference] { return source(reference); });
    // The UI thread keeps its event loop turning while the worker waits.
    EXPECT_TRUE(waitUntil([&] { return asked.isFinished(); }, std::chrono::seconds(30)));
    return asked.result();
}

QByteArray jpeg()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

TEST(ReportPhotoSource, LocalFilesAndWebAddressesReachTheWorker)
{
    NetworkHttpClient http;
    Preferences store;
    const ReportPhotoClients clients{http, nullptr, store, std::make_shared<FirestoreClient>(http)};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("IMG_0001.jpg"));
    const QByteArray bytes = jpeg();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    EXPECT_EQ(askFromWorker(clients, path), bytes);

    LocalHttpServer server([&](const LocalRequest &r, QTcpSocket *s) {
        if (r.target == "/photos/IMG_0002.jpg")
            s->write(LocalHttpServer::response(200, bytes, "image/jpeg"));
        else
            s->write(LocalHttpServer::response(404, "", "text/plain"));
        s->disconnectFromHost();
    });
    EXPECT_EQ(askFromWorker(clients, server.url(QStringLiteral("/photos/IMG_0002.jpg")).toString()), bytes);
    EXPECT_EQ(askFromWorker(clients, server.url(QStringLiteral("/photos/missing.jpg")).toString()), std::nullopt);
    EXPECT_EQ(askFromWorker(clients, dir.filePath(QStringLiteral("gone.jpg"))), std::nullopt);

    // On the UI thread the source never waits for itself.
    EXPECT_EQ(workerThreadReportPhotoSource(clients)(path), std::nullopt);
}

// A vault reference whose record is missing is a missing photo: nothing
// asks storage (with the ID token) for an object named after the reference.
TEST(ReportPhotoSource, AMissingVaultRecordIsNeverAskedOfStorage)
{
    qputenv("FIRESTORE_EMULATOR_HOST", "127.0.0.1:9");
    qputenv("OSTREL_FIREBASE_STORAGE_BUCKET", "bucket");
    qputenv("OSTREL_FIREBASE_PROJECT_ID", "demo-project");
    FakeHttpClient http([](const HttpRequest &) { return FakeHttpClient::json(404, "{}"); });
    FakeAuthClient auth;
    auth.user = AuthUser{QStringLiteral("u1"), false};
    Preferences store;
    const ReportPhotoClients clients{http, &auth, store, std::make_shared<FirestoreClient>(http, &auth)};
    EXPECT_EQ(await(fetchReportPhoto(QStringLiteral("ostrel-vault://WS1/p1/IMG_5204.jpg"), clients)), std::nullopt);
    qunsetenv("FIRESTORE_EMULATOR_HOST");
    qunsetenv("OSTREL_FIREBASE_STORAGE_BUCKET");
    qunsetenv("OSTREL_FIREBASE_PROJECT_ID");
    bool vaultAsked = false;
    for (const HttpRequest &r : http.requests()) {
        const QString url = r.url.toString(QUrl::FullyDecoded);
        vaultAsked = vaultAsked || url.contains(QStringLiteral("/photo_vault/"));
        EXPECT_FALSE(url.contains(QStringLiteral("/v0/b/")) || url.contains(QStringLiteral("ostrel-vault")))
            << url.toStdString();
    }
    EXPECT_TRUE(vaultAsked);
}

} // namespace
