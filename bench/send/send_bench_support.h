#pragma once
// What the send benchmarks share: running a task to its end, counting a
// client's requests, the shell's stand-ins that answer at once, and a
// workspace of pins with one generated photo each.
#include "send/logic/send_to_live.h"

#include "bench/support/await_task.h"
#include "bench/support/shell_stand_ins.h"

#include "common/error.h"
#include "common/preferences.h"
#include "live/client/fake_auth_client.h"
#include "live/client/firestore_client.h"
#include "live/sync/live_workspace_sync.h"
#include "net/http_client.h"
#include "tools/live_emulators/live_emulator_launcher.h"
#include "workspace/logic/shell_interfaces.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace ostrel::bench {

class CountingHttpClient : public HttpClient
{
public:
    explicit CountingHttpClient(HttpClient &inner) : m_inner(inner) {}
    int gets = 0, writes = 0, refused = 0;
    qint64 bytesSent = 0;
    void reset() { gets = writes = refused = 0, bytesSent = 0; }
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        (request.method == "GET" ? gets : writes) += 1;
        bytesSent += request.body.size();
        auto sent = m_inner.send(request);
        HttpResponse response = co_await std::move(sent);
        if (request.method != "GET" && !response.isSuccess())
            ++refused;
        co_return response;
    }

private:
    HttpClient &m_inner;
};

class ConfirmingDialogs : public SendToLiveDialogs
{
public:
    void openProgress(std::shared_ptr<SendProgress>) override {}
    void closeProgress() override {}
    QCoro::Task<bool> confirmLockedTarget(SendConfirmation) override { co_return true; }
    QCoro::Task<std::optional<QString>> askSendTarget(SendTargetQuestion) override { co_return std::nullopt; }
    QCoro::Task<bool> showSendPreview(SendPreview) override { co_return false; }
};

// Random bytes behind a JPEG signature, the same for the same seed.
inline QByteArray photoBytes(quint32 seed, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    bytes[0] = char(0xFF), bytes[1] = char(0xD8), bytes[2] = char(0xFF), bytes[3] = char(0xE0);
    return bytes;
}

// An imported workspace of `pins` pins, each with one photo of `photoSize`
// bytes written into `photoDir`.
inline WorkspaceRecord importedWorkspace(const QDir &photoDir, int pins, qsizetype photoSize)
{
    photoDir.mkpath(QStringLiteral("."));
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("bench");
    w.name = QStringLiteral("Bench import");
    w.sourceType = QStringLiteral("local_import");
    for (int i = 0; i < pins; ++i) {
        const QString path = photoDir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(photoBytes(quint32(i + 1), photoSize)) != photoSize)
            throw Error(QStringLiteral("cannot write ") + path);
        f.close();
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("bench_%1").arg(i);
        a.name = QStringLiteral("Valve %1").arg(i);
        a.lat = -33.9 + (i % 40) * 0.0003;
        a.lng = 18.4 + (i / 40) * 0.0003;
        a.description = QStringLiteral("Audit note: checked");
        a.photoNames = {path};
        w.assets << WorkspaceAsset(a);
    }
    return WorkspaceRecord(w);
}

// The database emulator for `project`, logging into `dir`; when it cannot
// start, says so ("SKIPPED: ...") and returns no host.
inline emulators::StartedEmulator startEmulatorOrSkip(const QString &dir, const QString &project)
{
    const emulators::StartedEmulator emulator = emulators::startFirestoreEmulator(dir, project, QString());
    if (emulator.host.isEmpty()) {
        std::printf("SKIPPED: %s\n", qPrintable(emulator.skipReason));
        if (emulator.pid > 0)
            emulators::stopProcesses({emulator.pid});
        return {};
    }
    qputenv("FIRESTORE_EMULATOR_HOST", emulator.host.toUtf8());
    return emulator;
}

// A database client on `http`, signed in as the emulator's owner.
struct OwnerFirestore
{
    FakeAuthClient auth;
    Preferences prefs;
    std::shared_ptr<FirestoreClient> client;

    OwnerFirestore(HttpClient &http, const QString &project)
    {
        auth.user = AuthUser{QStringLiteral("owner"), false};
        auth.token = QStringLiteral("owner");
        runVoid(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), project));
        client = std::make_shared<FirestoreClient>(http, &auth, &prefs);
    }
};

} // namespace ostrel::bench
