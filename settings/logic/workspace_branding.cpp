/*
 * Keeps each workspace's branding images as files under the branding root and their paths on the
 * workspace record. brandingFolderName turns the workspace id into one folder name,
 * storeWorkspaceBrandingImage copies a chosen file there as kind plus extension, and
 * deleteManagedBrandingImage removes only files whose cleaned path lies under the root.
 * WorkspaceBranding ties these to the shell. Import awaits the picker, stores the file, writes the
 * new path into a copy of the workspace record and awaits the save. Remove deletes the recorded
 * file first, then clears the record's fields and saves.
 */
#include "settings/logic/workspace_branding.h"

#include "common/atomic_file.h"
#include "common/data_folder.h"
#include "common/error.h"
#include "workspace/logic/shell_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace ostrel {

namespace {

// The kind keys the rest of the file compares against. Both import and remove treat any kind other
// than sidebar and report as splash, so brandingKind has to vet the text first.
const QString kSidebar = QStringLiteral("sidebar");
const QString kReport = QStringLiteral("report");
const QString kSplash = QStringLiteral("splash");

// A prefix test on the cleaned path, so ".." segments are resolved before the comparison. For
// example, Branding/acme/../../x cleans to a path beside Branding and is refused. The root itself
// never matches, because the prefix demands a slash after it. The comparison ignores case on
// Windows only.
bool isPathUnder(const QString &path, const QString &root)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const QString prefix = root + QLatin1Char('/');
#ifdef Q_OS_WIN
    return clean.startsWith(prefix, Qt::CaseInsensitive);
#else
    return clean.startsWith(prefix);
#endif
}

} // namespace

// Built once, on the first call. Every caller gets the same list in the same order.
const QList<BrandingKind> &brandingKinds()
{
    static const QList<BrandingKind> kinds{
        {kSidebar, QStringLiteral("Sidebar branding"),
         QStringLiteral("Active in the permanent workspace branding area in the left navigation."),
         QStringLiteral("Sidebar branding saved.")},
        {kReport, QStringLiteral("Report branding"),
         QStringLiteral("Active in Audit and Operations PDF headers. If blank, reports remain unbranded."),
         QStringLiteral("Report branding saved and active in Audit and Operations PDFs.")},
        {kSplash, QStringLiteral("Splash / presentation branding"),
         QStringLiteral("Active as the workspace presentation mark on the Dashboard and reserved for presentation "
                        "exports."),
         QStringLiteral("Presentation branding saved.")},
    };
    return kinds;
}

std::optional<BrandingKind> brandingKind(const QString &kind)
{
    for (const BrandingKind &k : brandingKinds())
        if (k.kind == kind)
            return k;
    return std::nullopt;
}

// Report and splash return their own field as it is, even when null or blank. Any other kind is
// read as sidebar: its own path when that holds non-blank text, otherwise the general logo path.
std::optional<QString> brandingImagePath(const WorkspaceRecord &workspace, const QString &kind)
{
    if (kind == kReport)
        return workspace.reportLogoPath();
    if (kind == kSplash)
        return workspace.splashLogoPath();
    if (workspace.sidebarLogoPath() && !workspace.sidebarLogoPath()->trimmed().isEmpty())
        return workspace.sidebarLogoPath();
    return workspace.logoPath();
}

QString brandingRoot() { return brandingRootFolder(); }

// Each kept character is copied as it is. Every run of other characters, with "_" counted among
// them, becomes one "_". Example: " Acme  Ltd/__x " trims to "Acme  Ltd/__x", and the two spaces,
// then the "/" and both underscores, each collapse, giving "Acme_Ltd_x".
QString brandingFolderName(const QString &workspaceId)
{
    QString out;
    bool inRun = false;
    for (QChar c : workspaceId.trimmed()) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                          || u == '-' || u == '_';
        if (keep && u != '_') {
            out.append(c);
            inRun = false;
        } else if (!inRun) {
            out.append(QLatin1Char('_'));
            inRun = true;
        }
    }
    // Only an id that is empty after trimming gets here. An id made only of dropped characters
    // still yields "_".
    if (out.isEmpty())
        return QStringLiteral("workspace");
    // A name of dots alone would name the root or its parent: refused.
    if (out.count(QLatin1Char('.')) == out.size())
        return QString();
    return out;
}

// Empty for a refused id, which storeWorkspaceBrandingImage turns into an error rather than
// writing into the root itself.
QString workspaceBrandingDirectory(const QString &workspaceId)
{
    const QString name = brandingFolderName(workspaceId);
    return name.isEmpty() ? QString() : brandingRoot() + QLatin1Char('/') + name;
}

bool isManagedBrandingPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    // Never with no home folder: the current folder is no managed place.
    if (trimmed.isEmpty() || userHomeFolder().isEmpty())
        return false;
    return isPathUnder(trimmed, brandingRoot());
}

QString storeWorkspaceBrandingImage(const QString &sourcePath, const WorkspaceRecord &workspace, const QString &kind)
{
    // A missing path, and a folder or other non-file, both end with an Error before any folder is
    // made or any image deleted.
    if (!QFileInfo::exists(sourcePath) || !QFileInfo(sourcePath).isFile())
        throw Error(QStringLiteral("Branding image not found: ") + sourcePath);
    const QString folder = workspaceBrandingDirectory(workspace.id());
    if (folder.isEmpty())
        throw Error(QStringLiteral("The workspace id cannot name a branding folder."));
    if (!makePrivateFolder(folder))
        throw Error(QStringLiteral("The branding folder could not be created: ") + folder);
    // The extension follows the source name, ignoring case. Anything not ending in .png, .webp or
    // .jpeg, .jpg included, is stored as .jpg. Example: C:/Pics/Logo.PNG for the sidebar becomes
    // sidebar.png.
    const QString lower = sourcePath.toLower();
    QString extension = QStringLiteral(".jpg");
    if (lower.endsWith(QLatin1String(".png")))
        extension = QStringLiteral(".png");
    else if (lower.endsWith(QLatin1String(".webp")))
        extension = QStringLiteral(".webp");
    else if (lower.endsWith(QLatin1String(".jpeg")))
        extension = QStringLiteral(".jpeg");
    const QString prefix = kind.toLower() + QLatin1Char('.');
    QDir dir(folder);
    // Removes every file of this kind whatever its extension, such as report.jpg before a new
    // report.png, and also a leftover report.png.partial, so the folder keeps one image per kind.
    // QFile::rename does not replace an existing file, so this removal is also what lets the
    // rename succeed. A failed removal is not reported.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.fileName().toLower().startsWith(prefix))
            QFile::remove(entry.absoluteFilePath());
    }
    const QString target = folder + QLatin1Char('/') + kind + extension;
    // Copied beside the target, then renamed: a failed copy leaves no half image.
    const QString partial = target + QStringLiteral(".partial");
    // QFile::copy refuses an existing destination, so any stale partial file is cleared first.
    QFile::remove(partial);
    if (!QFile::copy(sourcePath, partial)) {
        QFile::remove(partial);
        throw Error(QStringLiteral("The image could not be copied to ") + target);
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        throw Error(QStringLiteral("The image could not be copied to ") + target);
    }
    return target;
}

void deleteManagedBrandingImage(const std::optional<QString> &path)
{
    // A null optional and a blank path both end here with nothing deleted. A failed removal is
    // ignored.
    const QString p = path.value_or(QString()).trimmed();
    if (p.isEmpty() || !isManagedBrandingPath(p))
        return;
    QFile::remove(p);
}

WorkspaceBranding::WorkspaceBranding(OstrelManagerShellState &shell, ImagePicker pickImage)
    : m_shell(shell), m_pickImage(std::move(pickImage))
{
}

// The shell is reached through a QPointer after each co_await, since it may be destroyed while the
// picker or the save is pending. The workspace is read only after the pick, so changes made
// meanwhile are kept. An unknown kind or a missing picker ends before any dialog opens.
QCoro::Task<> WorkspaceBranding::importBrandingLogo(QString kind)
{
    const std::optional<BrandingKind> info = brandingKind(kind);
    if (!info || !m_pickImage)
        co_return;
    QPointer<OstrelManagerShellState> shell(&m_shell);
    auto pick = m_pickImage();
    const std::optional<QString> chosen = co_await std::move(pick);
    if (!shell || !chosen || chosen->trimmed().isEmpty())
        co_return;
    const WorkspaceRecord workspace = shell->workspace();
    try {
        const QString stored = storeWorkspaceBrandingImage(*chosen, workspace, kind);
        // A blank company name is replaced by the workspace name in the same save as the logo.
        const QString company =
            workspace.companyName().trimmed().isEmpty() ? workspace.name() : workspace.companyName().trimmed();
        WorkspaceRecord::Changes changes;
        changes.companyName = company;
        // The sidebar image also becomes the general logo, which brandingImagePath falls back to.
        if (kind == kSidebar) {
            changes.sidebarLogoPath = stored;
            changes.logoPath = stored;
        } else if (kind == kReport) {
            changes.reportLogoPath = stored;
        } else {
            changes.splashLogoPath = stored;
        }
        shell->replaceWorkspace(workspace.copyWith(changes));
        auto save = shell->saveWorkspaces();
        // A false result ends without a toast. Exceptions thrown while storing or while awaiting
        // the save land in the catch below.
        const bool saved = co_await std::move(save);
        if (shell && saved)
            shell->toast(info->savedToast);
    } catch (const std::exception &e) {
        if (shell)
            shell->toast(QStringLiteral("Branding image could not be saved: ") + errorText(e));
    }
}

QCoro::Task<> WorkspaceBranding::removeBrandingLogo(QString kind)
{
    // Unlike import, the shell is read and changed before any co_await, so the pointer is still
    // live there.
    if (!brandingKind(kind))
        co_return;
    QPointer<OstrelManagerShellState> shell(&m_shell);
    const WorkspaceRecord workspace = shell->workspace();
    // The file goes first, from the path the record currently resolves to; for the sidebar that
    // can be the general logo's path. A file outside the branding root is left in place, and only
    // its reference is cleared.
    deleteManagedBrandingImage(brandingImagePath(workspace, kind));
    WorkspaceRecord::Changes changes;
    // Both fields are cleared, since brandingImagePath would otherwise keep showing the general
    // logo as the sidebar image.
    if (kind == kSidebar) {
        changes.clearSidebarLogo = true;
        changes.clearLogo = true;
    } else if (kind == kReport) {
        changes.clearReportLogo = true;
    } else {
        changes.clearSplashLogo = true;
    }
    shell->replaceWorkspace(workspace.copyWith(changes));
    auto save = shell->saveWorkspaces();
    const bool saved = co_await std::move(save);
    if (shell && saved)
        shell->toast(QStringLiteral("Branding image removed."));
}

} // namespace ostrel
