// Workspace branding (folder names, the managed-path test, storing and
// removing images) and the update check (the manifest as a loopback server
// serves it, the decision, the verified download).
#include "tests/live/live_sync_fakes.h"
#include "tests/net/local_http_server.h"

#include "settings/logic/update_check.h"
#include "settings/logic/workspace_branding.h"

#include "common/preferences.h"
#include "net/network_http_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Points HOME (and USERPROFILE) at a folder for the test's lifetime.
class HomeFolder
{
public:
    // Saves HOME, USERPROFILE and whether USERPROFILE was set at all, then unsets USERPROFILE so
    // that only HOME can point at the test folder.
    explicit HomeFolder(const QString &home)
        : m_home(qgetenv("HOME")), m_profile(qgetenv("USERPROFILE")), m_hadProfile(qEnvironmentVariableIsSet("USERPROFILE"))
    {
        qunsetenv("USERPROFILE");
        qputenv("HOME", home.toUtf8());
    }
    // HOME is always put back. USERPROFILE is restored only if it had been set; otherwise it stays
    // unset, as the constructor left it.
    ~HomeFolder()
    {
        qputenv("HOME", m_home);
        if (m_hadProfile)
            qputenv("USERPROFILE", m_profile);
    }

private:
    QByteArray m_home;
    QByteArray m_profile;
    // Tells apart a USERPROFILE that was unset from one set to empty, since qgetenv gives an empty
    // array for both.
    bool m_hadProfile;
};

// ASSERT_TRUE in a void helper returns only from the helper, not from the calling test. The parent
// folders are created first.
void touch(const QString &path, const QByteArray &bytes = "img")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Only file names, sorted by name, so the result can be compared with a literal list.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Slashes, backslashes and spaces become underscores, and runs of underscores collapse into one.
// So "\\host\share" gives "_host_share", and "a/../b" gives "a_.._b" with its dots kept. An id of
// spaces gives "workspace", while ids made only of dots give an empty name.
TEST(WorkspaceBranding, FolderNamesNeverLeaveTheRoot)
{
    const struct {
        const char *id;
        const char *folder;
    } cases[] = {
        {"ws 12/ab", "ws_12_ab"}, {"   ", "workspace"}, {"a__b", "a_b"},       {"a/../b", "a_.._b"},
        {"..", ""},               {".", ""},           {"...", ""},            {"ws-1.2", "ws-1.2"},
        {"\\\\host\\share", "_host_share"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(brandingFolderName(QString::fromUtf8(c.id)), QString::fromUtf8(c.folder)) << c.id;

    QTemporaryDir home;
    HomeFolder scoped(home.path());
    // With HOME pointed at the temporary folder, every branding folder lies under this root.
    const QString root = home.path() + QStringLiteral("/Documents/Ostrel/Branding");
    EXPECT_EQ(workspaceBrandingDirectory(QStringLiteral("ws 12/ab")), root + QStringLiteral("/ws_12_ab"));
    // An id whose folder name is empty has no directory at all.
    EXPECT_EQ(workspaceBrandingDirectory(QStringLiteral("..")), QString());
    EXPECT_TRUE(isManagedBrandingPath(root + QStringLiteral("/w/sidebar.png")));
    // Paths that climb back out of the root with ".." are refused.
    EXPECT_FALSE(isManagedBrandingPath(root + QStringLiteral("/../secret.png")));
    EXPECT_FALSE(isManagedBrandingPath(root + QStringLiteral("2/w/sidebar.png"))); // a sibling that shares the prefix
    // The root itself is not a managed path.
    EXPECT_FALSE(isManagedBrandingPath(root));
    EXPECT_FALSE(isManagedBrandingPath(QStringLiteral("  ")));
    EXPECT_FALSE(isManagedBrandingPath(QStringLiteral("/etc/passwd")));
}

TEST(WorkspaceBranding, StoringReplacesOnlyTheSameKind)
{
    QTemporaryDir home;
    HomeFolder scoped(home.path());
    const WorkspaceRecord w = workspace(QStringLiteral("ws 12/ab"), QStringLiteral("Harbour"));
    const QString folder = workspaceBrandingDirectory(w.id());
    // Three existing report images with different extensions, plus one image each of two other
    // kinds.
    for (const char *name : {"report.jpg", "report.jpeg", "report.webp", "sidebar.png", "splash.webp"})
        touch(folder + QLatin1Char('/') + QLatin1String(name));
    const QString source = home.path() + QStringLiteral("/in/Logo.PNG");
    touch(source, "new-image");
    const QString stored = storeWorkspaceBrandingImage(source, w, QStringLiteral("report"));
    // Storing a report image removes every earlier report.* file. The upper-case ".PNG" is stored
    // as "report.png", and the sidebar and splash images stay.
    EXPECT_EQ(stored, folder + QStringLiteral("/report.png"));
    EXPECT_EQ(filesIn(folder), (QStringList{"report.png", "sidebar.png", "splash.webp"}));
    QFile f(stored);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new-image"));

    // A missing source file throws, and so does a workspace whose id gives an empty folder name.
    EXPECT_THROW(storeWorkspaceBrandingImage(home.path() + QStringLiteral("/missing.png"), w, QStringLiteral("report")),
                 Error);
    EXPECT_THROW(storeWorkspaceBrandingImage(source, workspace(QStringLiteral(".."), QStringLiteral("X")),
                                             QStringLiteral("report")),
                 Error);
}

TEST(WorkspaceBranding, WithoutAHomeImagesAreStoredButNeverDeleted)
{
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    const QByteArray home = qgetenv("HOME");
    // With neither variable set, the branding root falls back to a folder under the current
    // directory, which is why the test first moves into a temporary one.
    qunsetenv("HOME");
    qunsetenv("USERPROFILE");
    const QString source = cwd.path() + QStringLiteral("/logo.jpg");
    touch(source);
    const QString stored =
        storeWorkspaceBrandingImage(source, workspace(QStringLiteral("w"), QStringLiteral("W")), QStringLiteral("splash"));
    EXPECT_TRUE(stored.startsWith(QDir::currentPath() + QStringLiteral("/Documents/Ostrel/Branding/w/")));
    // Such a path is not managed, so the delete call leaves the stored file in place.
    EXPECT_FALSE(isManagedBrandingPath(stored));
    deleteManagedBrandingImage(stored);
    EXPECT_TRUE(QFile::exists(stored));
    qputenv("HOME", home);
    // The working directory is restored before the temporary folder it pointed at is removed.
    QDir::setCurrent(previous);
}

class BrandingFixture : public ::testing::Test
{
protected:
    // Members are built in declaration order, so home exists before scoped reads its path.
    BrandingFixture() : scoped(home.path()) {}
    QTemporaryDir home;
    HomeFolder scoped;
    ShellHarness h;
    std::optional<QString> picked;
    // Each call makes a new branding object whose file picker returns whatever picked holds when
    // it is awaited; nullopt acts as a cancelled dialog.
    std::unique_ptr<WorkspaceBranding> branding()
    {
        return std::make_unique<WorkspaceBranding>(*h.state, [this]() -> QCoro::Task<std::optional<QString>> {
            co_return picked;
        });
    }
};

TEST_F(BrandingFixture, ImportRecordsThePathAndCompanyName)
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("w");
    f.name = QStringLiteral("Harbour");
    // A company name of only spaces is filled in from the workspace name, "Harbour".
    f.companyName = QStringLiteral("  ");
    h.load({WorkspaceRecord(f)}, QStringLiteral("w"));
    picked = home.path() + QStringLiteral("/side.webp");
    touch(*picked);
    await(branding()->importBrandingLogo(QStringLiteral("sidebar")));
    const WorkspaceRecord r = h.state->workspace();
    const QString expected = workspaceBrandingDirectory(QStringLiteral("w")) + QStringLiteral("/sidebar.webp");
    EXPECT_EQ(r.sidebarLogoPath(), expected);
    // A sidebar import sets both the sidebar path and the general logo path to the stored file.
    EXPECT_EQ(r.logoPath(), expected);
    EXPECT_EQ(r.companyName(), QStringLiteral("Harbour"));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Sidebar branding saved."));
    EXPECT_TRUE(h.storedList().contains(QStringLiteral("sidebar.webp")));

    // A cancelled dialog says nothing; a missing file says why and changes nothing.
    picked.reset();
    const qsizetype toasts = h.toaster.messages.size();
    await(branding()->importBrandingLogo(QStringLiteral("report")));
    EXPECT_EQ(h.toaster.messages.size(), toasts);
    picked = home.path() + QStringLiteral("/gone.png");
    await(branding()->importBrandingLogo(QStringLiteral("report")));
    EXPECT_TRUE(h.toaster.messages.last().startsWith(QStringLiteral("Branding image could not be saved: ")));
    // The failed report import leaves the report path empty.
    EXPECT_FALSE(h.state->workspace().reportLogoPath());
}

TEST_F(BrandingFixture, RemovalClearsTheFieldsAndDeletesOnlyManagedFiles)
{
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.path() + QStringLiteral("/logo.png");
    touch(outside);
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("w");
    // The general logo path lies outside the branding root, while the report path lies inside it.
    f.logoPath = outside;
    const QString managed = workspaceBrandingDirectory(QStringLiteral("w")) + QStringLiteral("/report.png");
    touch(managed);
    f.reportLogoPath = managed;
    h.load({WorkspaceRecord(f)}, QStringLiteral("w"));
    await(branding()->removeBrandingLogo(QStringLiteral("sidebar")));
    await(branding()->removeBrandingLogo(QStringLiteral("report")));
    const WorkspaceRecord r = h.state->workspace();
    EXPECT_FALSE(r.logoPath());
    EXPECT_FALSE(r.sidebarLogoPath());
    EXPECT_FALSE(r.reportLogoPath());
    // Removing the sidebar image clears the logo paths but keeps a file outside the root; removing
    // the report image deletes its managed file.
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_FALSE(QFile::exists(managed));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Branding image removed."));
}

// --- Update check ----------------------------------------------------------------

HttpResponse manifest(const QByteArray &body, const QByteArray &contentType = "application/json", int status = 200)
{
    // Status 200 with a JSON content type unless given otherwise.
    HttpResponse r;
    r.status = status;
    r.addHeader("Content-Type", contentType);
    r.body = body;
    return r;
}

TEST(UpdateManifest, ReadingAndRefusing)
{
    // A leading byte-order mark is accepted, surrounding spaces are trimmed, the build may be a
    // quoted number, unknown keys are ignored, and an absent published field reads as empty.
    const update::ReleaseInfo r = update::parseManifest(manifest(
        "\xEF\xBB\xBF{\"version\":\" 0.14.0 \",\"build\":\" 181 \",\"downloadUrl\":\"https://h/s.exe\","
        "\"sha256\":\"ab\",\"releaseNotes\":\" Notes \",\"extra\":1}"));
    EXPECT_EQ(r.version, QStringLiteral("0.14.0"));
    EXPECT_EQ(r.build, 181);
    EXPECT_EQ(r.releaseNotes, QStringLiteral("Notes"));
    EXPECT_EQ(r.published, QString());
    // A numeric version is accepted, and a fractional build is cut down: 182.9 becomes 182.
    EXPECT_EQ(update::parseManifest(manifest(R"({"version":1.5,"build":182.9,"downloadUrl":"u","sha256":"s"})")).build, 182);

    const struct {
        HttpResponse response;
        const char *error;
    } refused[] = {
        {manifest("{}", "application/json", 404), "Update server returned HTTP 404."},
        {manifest("[1,2]"), "Update manifest has an invalid format."},
        {manifest(R"({"version":"1","build":0,"downloadUrl":"u","sha256":"s"})"),
         "Update manifest is missing required release information."},
        {manifest(R"({"version":"1","build":-3,"downloadUrl":"u","sha256":"s"})"),
         "Update manifest is missing required release information."},
        {manifest(R"({"version":"1","build":"x","downloadUrl":"u","sha256":"s"})"),
         "Update manifest is missing required release information."},
        {manifest(R"({"version":" ","build":181,"downloadUrl":"u","sha256":"s"})"),
         "Update manifest is missing required release information."},
        {manifest(R"({"version":"1","build":181,"downloadUrl":"u"})"),
         "Update manifest is missing required release information."},
    };
    for (const auto &c : refused) {
        try {
            update::parseManifest(c.response);
            ADD_FAILURE() << "accepted: " << c.response.body.toStdString();
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
        }
    }
    // Text that is not JSON at all also throws; its message is not checked.
    EXPECT_THROW(update::parseManifest(manifest("not json")), Error);
}

TEST(UpdateManifest, DecisionAndInstallerName)
{
    update::ReleaseInfo r;
    const struct {
        qint64 build;
        qint64 accepted;
        bool automatic;
        update::Offer offer;
    } cases[] = {
        {180, 0, true, update::Offer::nothing},   {180, 0, false, update::Offer::upToDate},
        {170, 0, false, update::Offer::upToDate}, {181, 181, true, update::Offer::nothing},
        {181, 181, false, update::Offer::update}, {182, 181, true, update::Offer::update},
        {181, 0, true, update::Offer::update},
    };
    for (const auto &c : cases) {
        r.build = c.build;
        EXPECT_EQ(update::decide(r, c.accepted, c.automatic), c.offer) << c.build << " " << c.accepted;
    }
    // Spaces and slashes in the version become underscores in the installer name.
    EXPECT_EQ(update::installerFileName(QStringLiteral("1.2.3 beta/2")), QStringLiteral("Ostrel_Manager_Setup_1.2.3_beta_2.exe"));
}

class UpdateServerTest : public ::testing::Test
{
protected:
    // Every request is recorded and then passed to the handler the test has set, so a handler must
    // be in place before any request arrives. The website base URL is pointed at the local server.
    void SetUp() override
    {
        server = std::make_unique<LocalHttpServer>([this](const LocalRequest &r, QTcpSocket *s) {
            requests << r;
            handler(r, s);
        });
        qputenv("OSTREL_WEBSITE_BASE_URL", server->url(QString()).toString().toUtf8());
    }
    void TearDown() override { qunsetenv("OSTREL_WEBSITE_BASE_URL"); }

    // The version holds a space and a slash, which turn the installer name into
    // "Ostrel_Manager_Setup_0.14.0_rc_1.exe". The expected digest is the lower-case SHA-256 of the
    // bytes the server is meant to send.
    update::ReleaseInfo release(const QByteArray &bytes, const QString &path = QStringLiteral("/setup.exe"))
    {
        update::ReleaseInfo r;
        r.version = QStringLiteral("0.14.0 rc/1");
        r.build = 181;
        r.downloadUrl = server->url(path).toString();
        r.sha256 = update::sha256Hex(bytes).toLower();
        return r;
    }

    std::function<void(const LocalRequest &, QTcpSocket *)> handler;
    QList<LocalRequest> requests;
    // Declared after handler and requests, so the server is destroyed first while its callback
    // still uses them.
    std::unique_ptr<LocalHttpServer> server;
    NetworkHttpClient http;
    QTemporaryDir folder;
};

TEST_F(UpdateServerTest, ManifestWithCacheBusterBomAndCharset)
{
    handler = [](const LocalRequest &, QTcpSocket *s) {
        s->write(LocalHttpServer::response(
            200, "\xEF\xBB\xBF{\"version\":\"0.14.0\",\"build\":181,\"downloadUrl\":\"u\",\"sha256\":\"s\"}",
            "application/json"));
        s->disconnectFromHost();
    };
    const update::ReleaseInfo r = await(update::fetchLatestRelease(http));
    EXPECT_EQ(r.build, 181);
    ASSERT_EQ(requests.size(), 1);
    // The manifest is fetched with a cache-buster query and no-cache headers on each request.
    EXPECT_TRUE(requests[0].target.startsWith("/manager-latest.json?cb=")) << requests[0].target.toStdString();
    EXPECT_TRUE(requests[0].headers.toLower().contains("cache-control: no-cache"));
    EXPECT_TRUE(requests[0].headers.toLower().contains("pragma: no-cache"));
}

TEST_F(UpdateServerTest, ManifestRedirectsAndCutBodiesFail)
{
    handler = [](const LocalRequest &, QTcpSocket *s) {
        s->write("HTTP/1.1 302 Found\r\nLocation: https://elsewhere.example/manager-latest.json\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
        s->disconnectFromHost();
    };
    try {
        await(update::fetchLatestRelease(http));
        // A redirect is not followed; its status is reported as an error instead.
        ADD_FAILURE() << "a redirect was followed";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Update server returned HTTP 302."));
    }
    handler = [](const LocalRequest &, QTcpSocket *s) {
        // The header promises 500 bytes but the connection closes after a few, and that cut body
        // is an error.
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"version\":");
        s->disconnectFromHost();
    };
    EXPECT_THROW(await(update::fetchLatestRelease(http)), Error);
}

TEST_F(UpdateServerTest, InstallerIsWrittenOnlyWhenVerified)
{
    const QByteArray installer(300'000, 'x');
    handler = [&](const LocalRequest &r, QTcpSocket *s) {
        if (r.target == "/setup.exe")
            s->write(LocalHttpServer::response(200, installer, "application/octet-stream"));
        else if (r.target == "/tampered.exe")
            s->write(LocalHttpServer::response(200, installer + "!", "application/octet-stream"));
        else if (r.target == "/moved.exe")
            s->write("HTTP/1.1 301 Moved\r\nLocation: https://elsewhere.example/setup.exe\r\nContent-Length: 0\r\n"
                     "Connection: close\r\n\r\n");
        else
            s->write(LocalHttpServer::response(404, "", "text/plain"));
        s->disconnectFromHost();
    };
    // Another local user's link under the installer's usual name, and a file
    // of ours it points at: neither is touched.
    const QString victim = folder.filePath(QStringLiteral("victim.txt"));
    {
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write("mine");
    }
    // The same name that installerFileName gives for this release's version.
    const QString planted = folder.filePath(QStringLiteral("Ostrel_Manager_Setup_0.14.0_rc_1.exe"));
    ASSERT_TRUE(QFile::link(victim, planted));
    const QString path = await(update::downloadVerifiedInstaller(http, release(installer), folder.path()));
    const QFileInfo saved(path);
    EXPECT_EQ(saved.fileName(), QStringLiteral("Ostrel_Manager_Setup_0.14.0_rc_1.exe"));
    // In a new folder of its own inside the given one, open to the owner alone.
    const QFileInfo own(saved.absolutePath());
    EXPECT_EQ(own.absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    EXPECT_TRUE(own.fileName().startsWith(QStringLiteral("Ostrel_Manager_Update_"))) << own.fileName().toStdString();
    // The user bits are masked out and the rest must be exactly read, write and execute for the
    // owner, so group and others get nothing.
    EXPECT_EQ(own.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), installer);
    {
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::ReadOnly));
        EXPECT_EQ(v.readAll(), QByteArray("mine"));
    }
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    // A second download gets a folder of its own.
    const QString again = await(update::downloadVerifiedInstaller(http, release(installer), folder.path()));
    EXPECT_NE(QFileInfo(again).absolutePath(), QFileInfo(path).absolutePath());
    // Removes the two download folders, so the checks at the end see only what the failures leave
    // behind.
    for (const QString &p : {path, again})
        QDir(QFileInfo(p).absolutePath()).removeRecursively();
    QFile::remove(planted);
    QFile::remove(victim);

    // Returns the error message, or an empty string if the download succeeds.
    const auto failure = [&](update::ReleaseInfo r) {
        try {
            await(update::downloadVerifiedInstaller(http, r, folder.path()));
        } catch (const Error &e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(failure(release(installer, QStringLiteral("/tampered.exe"))),
              QStringLiteral("The downloaded installer failed the Ostrel security check."));
    EXPECT_EQ(failure(release(installer, QStringLiteral("/missing.exe"))),
              QStringLiteral("The installer could not be downloaded (HTTP 404)."));
    EXPECT_EQ(failure(release(installer, QStringLiteral("/moved.exe"))),
              QStringLiteral("The installer could not be downloaded (HTTP 301)."));
    update::ReleaseInfo foreign = release(installer);
    foreign.downloadUrl = QStringLiteral("https://elsewhere.example/setup.exe");
    // The host is checked against the update server, and a foreign address is refused.
    EXPECT_EQ(failure(foreign), QStringLiteral("The installer address is not on the official Ostrel update server."));
    update::ReleaseInfo noDigest = release(installer);
    noDigest.sha256 = QStringLiteral("  ");
    // A blank digest fails the same security check as a wrong one.
    EXPECT_EQ(failure(noDigest), QStringLiteral("The downloaded installer failed the Ostrel security check."));
    // After all these failures, no file or folder is left in the given folder.
    EXPECT_TRUE(filesIn(folder.path()).isEmpty()); // nothing unverified was ever written
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(UpdateServerTest, OneDownloadAtATime)
{
    const QByteArray installer(1000, 'y');
    QList<QTcpSocket *> waiting;
    // Sockets are held without a reply, so the first download stays in flight.
    handler = [&](const LocalRequest &, QTcpSocket *s) { waiting << s; }; // answers later
    std::optional<QString> first;
    auto run = [&]() -> QCoro::Task<> {
        auto t = update::downloadVerifiedInstaller(http, release(installer), folder.path());
        first = co_await std::move(t);
    };
    // Starts the download without awaiting it; first is set only once it finishes.
    run();
    ASSERT_TRUE(waitUntil([&] { return !waiting.isEmpty(); }));
    try {
        await(update::downloadVerifiedInstaller(http, release(installer), folder.path()));
        ADD_FAILURE() << "a second download ran";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("An update download is already running."));
    }
    // Answering the held socket lets the first download finish.
    waiting.first()->write(LocalHttpServer::response(200, installer, "application/octet-stream"));
    waiting.first()->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    handler = [&](const LocalRequest &, QTcpSocket *s) {
        s->write(LocalHttpServer::response(200, installer, "application/octet-stream"));
        s->disconnectFromHost();
    };
    // Once the first download has finished, a new one is allowed again.
    EXPECT_NO_THROW(await(update::downloadVerifiedInstaller(http, release(installer), folder.path())));
}

} // namespace
