/*
 * Fetches a JSON release manifest from the configured website and downloads a hash-checked
 * installer into a private folder. fetchLatestRelease requests the manifest without caching, and
 * parseManifest turns it into a ReleaseInfo; decide compares that with the installed build and the
 * one the user already accepted to choose an Offer. downloadVerifiedInstaller then checks the
 * address, downloads the installer, compares its SHA-256 with the manifest's and writes it into a
 * folder made by makePrivateFolder. All update folders share one name prefix, which
 * removeUpdateFolderOf and removeLeftoverUpdateFolders use to find them again. A process-wide flag
 * allows one download at a time.
 */
#include "settings/logic/update_check.h"

#include "common/atomic_file.h"
#include "common/build_settings.h"
#include "common/config.h"
#include "common/error.h"
#include "common/json.h"
#include "common/preferences.h"
#include "net/http_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <cmath>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace ostrel::update {

namespace {

// One installer download at a time in the whole process.
bool g_downloading = false;

// Held in the coroutine frame for the whole download, so the flag stays set across the awaits and
// is cleared on return, throw or destruction of the task. A second download throws during
// construction, so its destructor never runs and cannot clear the first download's flag.
class DownloadGuard
{
public:
    DownloadGuard()
    {
        if (g_downloading)
            throw Error(QStringLiteral("An update download is already running."));
        g_downloading = true;
    }
    ~DownloadGuard() { g_downloading = false; }
    DownloadGuard(const DownloadGuard &) = delete;
    DownloadGuard &operator=(const DownloadGuard &) = delete;
};

// A missing or null key gives an empty string and a string is trimmed; any other value gives its
// JSON text, so 42 gives "42".
QString textOf(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QString();
    if (it->is_string())
        return fromStd(it->get<std::string>()).trimmed();
    return fromStd(it->dump()).trimmed();
}

// Non-numbers and out-of-range values give 0, which parseManifest rejects. For example, 12 gives
// 12, 12.9 gives 12, "120" gives 120, and "abc" or true gives 0.
qint64 buildOf(const Json &object)
{
    auto it = object.find("build");
    if (it == object.end() || it->is_null())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number()) {
        const double d = it->get<double>();
        // The 9e18 bound keeps the cast within qint64; NaN and infinities give 0.
        return std::isfinite(d) && std::abs(d) < 9e18 ? qint64(std::trunc(d)) : 0;
    }
    bool ok = false;
    const qint64 value = textOf(object, "build").toLongLong(&ok, 10);
    return ok ? value : 0;
}

void addNoCacheHeaders(HttpRequest &request)
{
    request.addHeader("Cache-Control", "no-cache");
    request.addHeader("Pragma", "no-cache");
}

// An empty base gives an empty URL, which callers read as no update server configured.
QUrl siteAddress(const char *path)
{
    const QString base = config::websiteBaseUrl();
    if (base.isEmpty())
        return QUrl();
    return QUrl(base + QLatin1String(path));
}

// The installer must come from the update host itself, over https (http only
// on this computer, for tests).
void checkInstallerAddress(const QUrl &url)
{
    const QUrl site = siteAddress("/");
    // The host is compared case-insensitively and the port exactly against the site's; when
    // neither URL gives a port, both are -1 and match.
    if (!url.isValid() || !config::isAllowedServiceUrl(url) || site.isEmpty()
        || url.host().compare(site.host(), Qt::CaseInsensitive) != 0 || url.port() != site.port())
        throw Error(QStringLiteral("The installer address is not on the official Ostrel update server."));
}

} // namespace

QString installedVersion() { return QString::fromLatin1(build::kVersion); }
qint64 installedBuild() { return build::kBuildNumber; }

QUrl manifestUrl() { return siteAddress("/manager-latest.json"); }
QUrl downloadPageUrl() { return siteAddress("/manager.html"); }

ReleaseInfo parseManifest(const HttpResponse &response)
{
    if (response.status != 200)
        throw Error(QStringLiteral("Update server returned HTTP ") + QString::number(response.status)
                    + QLatin1Char('.'));
    QString text = response.text();
    // A leading byte order mark is removed before parsing.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    Json document;
    try {
        document = Json::parse(text.toStdString());
    } catch (const Json::exception &) {
        // The parser's own text means nothing to the user.
        throw Error(QStringLiteral("Update manifest has an invalid format."));
    }
    if (!document.is_object())
        throw Error(QStringLiteral("Update manifest has an invalid format."));
    ReleaseInfo release;
    release.version = textOf(document, "version");
    release.build = buildOf(document);
    release.downloadUrl = textOf(document, "downloadUrl");
    release.sha256 = textOf(document, "sha256");
    release.releaseNotes = textOf(document, "releaseNotes");
    release.published = textOf(document, "published");
    // Version, a positive build, the address and the hash are required; release notes and the date
    // may be empty.
    if (release.version.isEmpty() || release.build <= 0 || release.downloadUrl.isEmpty() || release.sha256.isEmpty())
        throw Error(QStringLiteral("Update manifest is missing required release information."));
    return release;
}

QCoro::Task<ReleaseInfo> fetchLatestRelease(HttpClient &http)
{
    QUrl url = manifestUrl();
    if (url.isEmpty())
        throw Error(QStringLiteral("No update server is configured for this build."));
    QUrlQuery query(url);
    // The cb parameter is replaced by the current time in milliseconds, so each request has a URL
    // no cache has seen and only one cb is sent.
    query.removeAllQueryItems(QStringLiteral("cb"));
    query.addQueryItem(QStringLiteral("cb"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    url.setQuery(query);
    HttpRequest request;
    request.url = url;
    request.deadline = std::chrono::seconds(15);
    request.sameOriginRedirectsOnly = true;
    addNoCacheHeaders(request);
    HttpResponse response;
    try {
        auto sent = http.send(request);
        response = co_await std::move(sent);
    } catch (const HttpTimeoutError &) {
        throw Error(QStringLiteral("The update server did not answer within 15 seconds."));
    } catch (const std::exception &) {
        // The transfer library's text (resolver, socket, TLS) is for the log,
        // not the user.
        throw Error(QStringLiteral("The update server could not be reached. Check the internet connection, and "
                                   "that no firewall or proxy blocks ")
                    + url.host() + QLatin1Char('.'));
    }
    co_return parseManifest(response);
}

Offer decide(const ReleaseInfo &release, qint64 accepted, bool automatic)
{
    // With build 100 installed: release 100 gives nothing when automatic and upToDate when asked.
    // Release 101, already accepted, gives nothing when automatic and update when asked.
    if (release.build <= installedBuild())
        return automatic ? Offer::nothing : Offer::upToDate;
    if (automatic && release.build == accepted)
        return Offer::nothing;
    return Offer::update;
}

qint64 acceptedBuild(const Preferences &preferences)
{
    // Gives 0 when nothing was stored; parseManifest never yields build 0, so this value matches
    // no release.
    return preferences.getInt(QString::fromLatin1(kAcceptedBuildKey)).value_or(0);
}

QString installerFileName(const QString &version)
{
    // Every character outside letters, digits, dot, underscore and hyphen becomes _, so "1.2
    // beta/x" gives Ostrel_Manager_Setup_1.2_beta_x.exe with no path separator.
    QString safe = version;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                          || u == '_' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return QStringLiteral("Ostrel_Manager_Setup_") + safe + QStringLiteral(".exe");
}

QString sha256Hex(const QByteArray &bytes)
{
    // Upper-case hex, for comparison with the upper-cased manifest hash.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()).toUpper();
}

QCoro::Task<QString> downloadVerifiedInstaller(HttpClient &http, ReleaseInfo release, QString folder)
{
    DownloadGuard guard;
    const QUrl url(release.downloadUrl.trimmed());
    // The address is checked before any request is made.
    checkInstallerAddress(url);
    HttpRequest request;
    request.url = url;
    request.deadline = std::chrono::seconds(300);
    request.sameOriginRedirectsOnly = true;
    addNoCacheHeaders(request);
    auto sent = http.send(request);
    const HttpResponse response = co_await std::move(sent);
    if (response.status != 200 || response.body.isEmpty())
        throw Error(QStringLiteral("The installer could not be downloaded (HTTP ") + QString::number(response.status)
                    + QStringLiteral(")."));
    const QString expected = release.sha256.trimmed().toUpper();
    // The hash is checked before anything is written to disk, so a mismatch leaves no file.
    if (expected.isEmpty() || sha256Hex(response.body) != expected)
        throw Error(QStringLiteral("The downloaded installer failed the Ostrel security check."));
    const std::optional<QString> privateFolder = makePrivateFolder(folder);
    if (!privateFolder)
        throw Error(QStringLiteral("The installer could not be saved: no private folder could be made in ")
                    + QDir::toNativeSeparators(folder) + QLatin1Char('.'));
    const QString path = *privateFolder + QLatin1Char('/') + installerFileName(release.version);
    // A returned message means the write failed; the new folder is removed, so no partial
    // installer is left.
    if (const auto failed = writeFileAtomically(path, response.body)) {
        QDir(*privateFolder).removeRecursively();
        throw Error(*failed);
    }
    co_return path;
}

namespace {

bool madeByThisUser(const QFileInfo &entry)
{
#ifdef Q_OS_UNIX
    // Compares the folder's owner with the effective user ID.
    return entry.ownerId() == uint(::geteuid());
#else
    // Windows: the temporary folder is the user's own.
    Q_UNUSED(entry);
    return true;
#endif
}

} // namespace

void removeUpdateFolderOf(const QString &installerPath)
{
    const QFileInfo installer(installerPath);
    const QFileInfo folder(installer.absolutePath());
    // Removes only the installer's own folder, and only when its name has the update prefix and it
    // is a real directory rather than a link.
    if (folder.fileName().startsWith(QLatin1String(kUpdateFolderPrefix)) && folder.isDir() && !folder.isSymLink())
        QDir(folder.absoluteFilePath()).removeRecursively();
}

int removeLeftoverUpdateFolders(const QString &parent)
{
    int removed = 0;
    // Hidden is included so that hidden matches are found too.
    const QFileInfoList found = QDir(parent).entryInfoList({QLatin1String(kUpdateFolderPrefix) + QLatin1Char('*')},
                                                           QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : found) {
        // Only folders this user made: a link or someone else's folder under
        // the name stays as it is.
        if (entry.isSymLink() || !entry.isDir() || !madeByThisUser(entry))
            continue;
        // Counts only folders that were removed completely.
        removed += QDir(entry.absoluteFilePath()).removeRecursively() ? 1 : 0;
    }
    return removed;
}

std::optional<QString> makePrivateFolder(const QString &parent)
{
    // mkdtemp: a random name that did not exist, made with mode 0700.
    QTemporaryDir made(QDir(parent).filePath(QLatin1String(kUpdateFolderPrefix) + QStringLiteral("XXXXXX")));
    if (!made.isValid())
        return std::nullopt;
    // Kept after the QTemporaryDir goes out of scope; the caller owns the folder from here on.
    made.setAutoRemove(false);
    const QString path = made.path();
    // Said again for platforms whose temporary folders are made otherwise.
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // If the permissions cannot be set, the folder is removed and no path is returned.
    if (!QFile::setPermissions(path, ownerOnly)) {
        QDir(path).removeRecursively();
        return std::nullopt;
    }
    return path;
}

} // namespace ostrel::update
