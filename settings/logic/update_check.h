#pragma once
// The update check: the release manifest on the maker's web site, the
// decision whether to offer it, and the installer's download, which is kept
// only when it came over https from the update host and its SHA-256 digest
// matches the manifest.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace ostrel {

class HttpClient;
struct HttpResponse;
class Preferences;

namespace update {

inline constexpr const char *kAcceptedBuildKey = "ostrel_manager_update_accepted_build_v1";

// The running program: "0.13.41" and 180.
QString installedVersion();
qint64 installedBuild();

struct ReleaseInfo {
    QString version;
    qint64 build = 0;
    QString downloadUrl;
    QString sha256;
    QString releaseNotes;
    QString published;
};

// The update server's manifest and download page; empty when no web site is
// configured.
QUrl manifestUrl();
QUrl downloadPageUrl();

// The manifest of a response. Fails with the texts users see:
// "Update server returned HTTP N.", "Update manifest has an invalid
// format.", "Update manifest is missing required release information.".
ReleaseInfo parseManifest(const HttpResponse &response);
// GET of the manifest (with a cache-busting `cb` and no-cache headers, 15 s,
// redirects followed only on the same host).
QCoro::Task<ReleaseInfo> fetchLatestRelease(HttpClient &http);

enum class Offer { nothing, upToDate, update };
// What a check shows: nothing, the up-to-date dialog or the update dialog.
Offer decide(const ReleaseInfo &release, qint64 acceptedBuild, bool automatic);
qint64 acceptedBuild(const Preferences &preferences);

// "Ostrel_Manager_Setup_" + the version with every character other than
// ASCII letters, digits, ".", "_" and "-" replaced by "_" + ".exe".
QString installerFileName(const QString &version);

// Downloads the installer (300 s, redirects followed only on the same host), checks that its
// address is https (or loopback http) on the update host and that the
// digest matches, then writes it atomically into a new folder of its own
// inside `folder` (an unpredictable name, open to the user alone: `folder`
// is usually the shared temporary folder, where another local user could
// otherwise plant a file or link under the installer's name) and returns
// its path. Only one download runs at a time in the process. Fails with the
// texts users see.
QCoro::Task<QString> downloadVerifiedInstaller(HttpClient &http, ReleaseInfo release, QString folder);

// The start of the name of every folder an installer is saved in.
inline constexpr const char *kUpdateFolderPrefix = "Ostrel_Manager_Update_";

// Removes the folder the installer at `installerPath` was saved in, when it
// is one of ours: the installer was not started, so nothing needs it.
void removeUpdateFolderOf(const QString &installerPath);
// Removes the installer folders of earlier runs in `parent` (an installer
// started then has ended by the next start): only real folders of this user
// with our name, never a link. How many went.
int removeLeftoverUpdateFolders(const QString &parent);

// A new folder inside `parent`, readable, writable and listable by its owner
// alone; its path, or nothing when it could not be made so.
std::optional<QString> makePrivateFolder(const QString &parent);

// The upper-case hexadecimal SHA-256 of `bytes`.
QString sha256Hex(const QByteArray &bytes);

} // namespace update
} // namespace ostrel
