#pragma once
// The branding images of a workspace: one image per kind ("sidebar",
// "report", "splash") in the workspace's branding folder, recorded on the
// workspace record. Paths never leave the branding root: folder names are
// cleaned, and only files whose clean path lies under the root are deleted.
#include "workspace/logic/workspace_model.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace ostrel {

class OstrelManagerShellState;

struct BrandingKind {
    QString kind;
    QString title;
    QString subtitle;
    QString savedToast;
};
// The three kinds in their order on the Settings page; nothing for another text.
const QList<BrandingKind> &brandingKinds();
std::optional<BrandingKind> brandingKind(const QString &kind);

// The recorded image of a kind: the sidebar shows its own image, else the
// general logo.
std::optional<QString> brandingImagePath(const WorkspaceRecord &workspace, const QString &kind);

// home/Documents/Ostrel/Branding (common/data_folder.h), the current folder
// standing in for a missing home.
QString brandingRoot();
// The workspace id as a folder name: runs of characters other than ASCII
// letters, digits, ".", "_" and "-" become one "_", runs of "_" one "_";
// an empty result becomes "workspace". An id of dots alone is refused (an
// empty text), so a folder name never climbs out of the root.
QString brandingFolderName(const QString &workspaceId);
// The folder, or empty for a refused id.
QString workspaceBrandingDirectory(const QString &workspaceId);
// True when the clean form of `path` lies under the branding root of the
// home folder (never when there is no home folder).
bool isManagedBrandingPath(const QString &path);

// Copies the image into the workspace's branding folder as kind + extension,
// after deleting any earlier image of that kind. Fails with an Error.
QString storeWorkspaceBrandingImage(const QString &sourcePath, const WorkspaceRecord &workspace, const QString &kind);
// Deletes the file when it is a managed branding path; never fails.
void deleteManagedBrandingImage(const std::optional<QString> &path);

// The shell's branding operations: `pickImage` asks for one image file (an
// empty answer ends quietly). Every outcome is a toast.
class WorkspaceBranding
{
public:
    using ImagePicker = std::function<QCoro::Task<std::optional<QString>>()>;
    WorkspaceBranding(OstrelManagerShellState &shell, ImagePicker pickImage);

    QCoro::Task<> importBrandingLogo(QString kind);
    QCoro::Task<> removeBrandingLogo(QString kind);

private:
    OstrelManagerShellState &m_shell;
    ImagePicker m_pickImage;
};

} // namespace ostrel
