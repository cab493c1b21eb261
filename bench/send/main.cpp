// Sending an imported workspace of 1,000 pins, each with one 300 kB photo,
// to a database emulator started here:
// - requests made per pin and per photo, against the least the record
//   format needs (one pin document; one header plus one document per
//   650,000 Base64 characters);
// - bytes sent, against the Base64 size of the photos;
// - wall time, against the same documents written by curl --parallel in
//   the same run (a second, empty target) and by curl one request after
//   another (a third), and a rerun that finds everything.
#include "send/logic/import_identities.h"
#include "send/logic/photo_vault_record.h"
#include "send/logic/send_to_live.h"

#include "bench/bench_result.h"
#include "bench/send/send_bench_support.h"
#include "common/config.h"
#include "common/preferences.h"
#include "live/client/fake_auth_client.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "live/sync/live_workspace_sync.h"
#include "net/curl_http_client.h"
#include "tools/live_emulators/live_emulator_launcher.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>

using namespace ostrel;
using namespace ostrel::bench;

namespace {

const int kPins = sized(1000, 20);
// 300,000 bytes encode to 400,000 Base64 characters, four per three bytes.
constexpr qsizetype kPhotoBytes = 300 * 1000;
// The same project id names the emulator project and appears in every REST path below.
const char *kProject = "demo-ostrel-bench-send";

// The same documents the send writes, as create-only POST requests in one
// curl config; returns the config's path.
QString writeCurlConfig(const QDir &dir, const QString &host, const QString &project, const QString &code,
                        const WorkspaceRecord &source)
{
    // Builds the REST documents path for one workspace code; each request appends collection,
    // document id and query.
    const QString base = QStringLiteral("http://") + host + QStringLiteral("/v1/projects/") + project
                         + QStringLiteral("/databases/(default)/documents/workspaces/") + code;
    QFile config(dir.filePath(QStringLiteral("curl.cfg")));
    // The file name is fixed, so each call needs its own directory or it overwrites an earlier
    // config and its body files.
    config.open(QIODevice::WriteOnly);
    int n = 0;
    // Each call writes the Firestore-encoded body to its own numbered file and appends one config
    // block. "next" starts a fresh request so each block sets its own url, method and headers.
    // POST with documentId creates the document only, which is why each curl run gets its own
    // empty workspace code.
    auto add = [&](const QString &collection, const QString &id, const Json &fields) {
        const QString body = dir.filePath(QStringLiteral("b%1.json").arg(n++));
        QFile f(body);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(Json{{"fields", toFirestoreFields(fields)}}.dump()));
        config.write(QStringLiteral("next\nurl = \"%1/%2?documentId=%3\"\nrequest = \"POST\"\n"
                                    "header = \"Authorization: Bearer owner\"\nheader = \"Content-Type: application/json\"\n"
                                    "data-binary = \"@%4\"\noutput = \"/dev/null\"\n")
                         .arg(base, collection, id, body)
                         .toUtf8());
    };
    // The ids come from the same stable import-identity functions the send uses, so curl writes
    // the same document paths under another workspace code.
    const QString batch = stableManagerImportBatchId(code, source);
    // One file document per 250 pins, rounded up: 1000 pins give 4, and 20 pins give 1.
    for (int p = 1; p <= (kPins + 249) / 250; ++p)
        add(QStringLiteral("files"), stableManagerImportFileId(batch, p),
            Json{{"id", "f"}, {"name", "Bench"}, {"partNumber", p}});
    for (int i = 0; i < kPins; ++i) {
        const WorkspaceAsset &a = source.assets().at(i);
        const QString pinId = stableManagerImportPinId(a, batch, i + 1);
        add(QStringLiteral("pins"), pinId,
            Json{{"id", toStd(pinId)}, {"title", toStd(a.name())}, {"number", i + 1}, {"lat", a.lat()}, {"lng", a.lng()},
                 {"notes", toStd(a.description())}});
        // Only the first photo of each pin is read; its Base64 text is both measured for the
        // header and cut into chunks.
        QFile photo(a.photoNames().first());
        photo.open(QIODevice::ReadOnly);
        const QByteArray b64 = photo.readAll().toBase64();
        const QString doc = photovault::photoVaultDocIdForUpload(pinId, photovault::photoFileName(photo.fileName()));
        photovault::HeaderInfo info;
        info.workspaceId = code;
        info.pinId = pinId;
        info.pinNumber = i + 1;
        info.fileName = photovault::photoFileName(photo.fileName());
        info.sizeBytes = kPhotoBytes;
        info.base64Length = b64.size();
        // One fixed timestamp is shared by the header and every chunk of the photo.
        info.updatedAtIso = QStringLiteral("2026-01-01T00:00:00.000Z");
        add(QStringLiteral("photo_vault"), doc, photovault::headerFields(info));
        // One chunk document is added per chunk that chunkCountFor reports for this photo's Base64
        // length.
        for (qsizetype c = 0; c < photovault::chunkCountFor(b64.size()); ++c)
            add(QStringLiteral("photo_vault/") + doc + QStringLiteral("/chunks"), photovault::chunkDocId(c),
                photovault::chunkFields(b64, c, info.updatedAtIso));
    }
    return config.fileName();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Without curl the baselines cannot run, so the bench prints SKIPPED and exits with success.
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("SKIPPED: needs curl\n");
        return 0;
    }
    QTemporaryDir dir;
    // An empty host means the emulator did not start; the bench then exits with 0 and does no
    // work.
    const emulators::StartedEmulator emulator = startEmulatorOrSkip(dir.path(), QString::fromLatin1(kProject));
    if (emulator.host.isEmpty())
        return 0;
    const QString project = QString::fromLatin1(kProject);
    int rc = 0;
    try {
        CurlHttpClient network;
        // Every request goes through the counting wrapper. Its gets, writes and bytesSent are
        // reset before each measured phase and read right after it.
        CountingHttpClient http(network);
        OwnerFirestore owner(http, project);
        const std::shared_ptr<FirestoreClient> client = owner.client;

        const WorkspaceRecord source =
            importedWorkspace(QDir(dir.filePath(QStringLiteral("photos"))), kPins, kPhotoBytes);
        // This is the expected Base64 total: pins times the Base64 length of one photo.
        const qint64 base64Bytes = qint64(kPins) * photovault::base64LengthFor(kPhotoBytes);

        QTemporaryDir storeDir;
        Preferences store(storeDir.filePath(QStringLiteral("preferences.json")));
        NullToaster toaster;
        NullDialogs shellDialogs;
        OstrelManagerShellState shell(store, toaster, shellDialogs);
        // Workspaces are loaded into the shell state before the send is built on it.
        runVoid(shell.loadWorkspaces());
        auto clock = std::make_shared<InstantClock>();
        SendToLive send(shell, {client, std::make_shared<ConfirmingDialogs>(), clock});

        // The send (no linked local copy, so no refresh afterwards).
        http.reset();
        QElapsedTimer t;
        t.start();
        // The send targets workspace code BENCHA. If it falls short on pins or photos, an
        // exception reaches the catch below, which prints FAILED and sets exit code 1.
        const SendOutcome out = run(send.uploadImportedWorkspaceToLive(source, QStringLiteral("BENCHA"), QString()));
        const double ours = t.nsecsElapsed() / 1e6;
        if (!out.written || out.newPins != kPins || out.newPhotos != kPins)
            throw Error(QStringLiteral("send incomplete: %1 pins, %2 photos, %3")
                            .arg(out.newPins).arg(out.newPhotos).arg(out.error));
        // The counters are copied now because the rerun resets them.
        const int gets = http.gets, writes = http.writes;
        const qint64 sent = http.bytesSent;
        const int chunksPerPhoto = int(photovault::chunkCountFor(photovault::base64LengthFor(kPhotoBytes)));
        // The least writes are the file documents, one document per pin, and per photo one header
        // plus its chunks. With one chunk per photo and 1000 pins that is 4 + 1000 + 2000 = 3004.
        const int minimumWrites = (kPins + 249) / 250 + kPins + kPins * (1 + chunksPerPhoto);

        // A rerun that finds everything.
        http.reset();
        t.restart();
        // The same source and code are sent again; any new pin or photo counts as a failure.
        const SendOutcome again = run(send.uploadImportedWorkspaceToLive(source, QStringLiteral("BENCHA"), QString()));
        const double rerun = t.nsecsElapsed() / 1e6;
        if (again.newPins != 0 || again.newPhotos != 0)
            throw Error(QStringLiteral("the rerun wrote again"));
        const int rerunRequests = http.gets + http.writes;
        const qint64 rerunBytes = http.bytesSent;

        // The same documents by curl --parallel into a second target.
        const QString config = writeCurlConfig(QDir(dir.path()), emulator.host, project, QStringLiteral("BENCHB"), source);
        QProcess curl;
        t.restart();
        // -K reads all requests from the config, and --parallel lets curl run them concurrently.
        // The wait is capped at ten minutes, and a non-zero exit code fails the bench.
        curl.start(QStringLiteral("curl"), {QStringLiteral("--parallel"), QStringLiteral("-s"), QStringLiteral("-K"), config});
        curl.waitForFinished(600000);
        const double curlMs = t.nsecsElapsed() / 1e6;
        if (curl.exitCode() != 0)
            throw Error(QStringLiteral("curl failed: ") + QString::fromUtf8(curl.readAllStandardError()));

        // The same documents by curl one after another (a third target), to
        // tell the cost of our client from the cost of waiting in turn.
        const QString seqDir = dir.filePath(QStringLiteral("sequential"));
        // The sequential run uses its own directory, so its curl.cfg and body files do not
        // overwrite the first set.
        QDir().mkpath(seqDir);
        const QString seqConfig = writeCurlConfig(QDir(seqDir), emulator.host, project, QStringLiteral("BENCHC"), source);
        QProcess curlSeq;
        t.restart();
        curlSeq.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-K"), seqConfig});
        curlSeq.waitForFinished(900000);
        const double curlSeqMs = t.nsecsElapsed() / 1e6;

        // One small read, 200 times, through the client and by curl: the
        // cost of a request on its own.
        const QString wsPath = QStringLiteral("workspaces/BENCHA/files/") + stableManagerImportFileId(
                                   stableManagerImportBatchId(QStringLiteral("BENCHA"), source), 1);
        // This reads file document part 1 of BENCHA, which the send above has written; each client
        // read is awaited before the next begins.
        t.restart();
        for (int i = 0; i < 200; ++i)
            run(client->readFirestoreDocumentData(wsPath, project));
        const double clientReads = t.nsecsElapsed() / 1e6;
        QFile readConfig(dir.filePath(QStringLiteral("reads.cfg")));
        readConfig.open(QIODevice::WriteOnly);
        // Two hundred blocks with no request line, so curl issues plain GETs one after another.
        for (int i = 0; i < 200; ++i)
            readConfig.write(QStringLiteral("next\nurl = \"http://%1/v1/projects/%2/databases/(default)/documents/%3\"\n"
                                            "header = \"Authorization: Bearer owner\"\noutput = \"/dev/null\"\n")
                                 .arg(emulator.host, project, wsPath)
                                 .toUtf8());
        // The file is closed so its contents are flushed before curl reads it.
        readConfig.close();
        QProcess curlReads;
        t.restart();
        curlReads.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-K"), readConfig.fileName()});
        curlReads.waitForFinished(120000);
        const double curlReadsMs = t.nsecsElapsed() / 1e6;

        std::printf("send of %d pins with %d photos of %lld bytes (%d chunk document(s) each)\n", kPins, kPins,
                    qint64(kPhotoBytes), chunksPerPhoto);
        std::printf("   requests: %d writes + %d reads; least the format needs: %d writes\n", writes, gets, minimumWrites);
        std::printf("   per pin   %.2f requests (least 1 write + %d for its photo)\n", double(writes + gets) / kPins,
                    1 + chunksPerPhoto);
        std::printf("   ratio     %8.2fx requests against the least\n", double(writes + gets) / minimumWrites);
        std::printf("   bytes sent %lld, Base64 of the photos %lld: ratio %.3fx\n", sent, base64Bytes,
                    double(sent) / double(base64Bytes));
        std::printf("   send        %9.1f ms\n", ours);
        std::printf("   curl --parallel, the same %d documents %9.1f ms (baseline)\n", minimumWrites, curlMs);
        std::printf("   ratio       %9.2fx (target <= 1.2x)\n", ours / curlMs);
        std::printf("   curl one request after another, the same documents %9.1f ms: send ratio %.2fx\n", curlSeqMs,
                    ours / curlSeqMs);
        std::printf("   200 small reads one after another: client %.1f ms, curl %.1f ms: ratio %.2fx\n", clientReads,
                    curlReadsMs, clientReads / curlReadsMs);
        std::printf("   rerun that finds everything: %9.1f ms, %d requests, %lld bytes sent\n", rerun, rerunRequests,
                    rerunBytes);
    } catch (const std::exception &e) {
        std::printf("FAILED: %s\n", e.what());
        rc = 1;
    }
    // This runs after success and after a caught failure, so the emulator is stopped in both
    // cases.
    emulators::stopProcesses({emulator.pid});
    return rc;
}
