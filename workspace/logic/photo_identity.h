#pragma once
// Photo identity: photos are compared by the file name of their reference
// (local path, web address, photo-vault or storage-candidates reference).
// AuditPhotoIntegrity gives the de-duplicated audit and operational photo
// references of one pin.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace ostrel {

class WorkspaceAsset;

// The file name of a photo reference: the path after the workspace of an
// "ostrel-storage-candidates://" reference (decoded), the file part of a
// photo-vault reference that parses, else the last non-blank "/" segment as
// it is.
QString ostrelPhotoBaseName(QStringView reference);
// The lower-cased text ends in ".jpg", ".jpeg", ".png" or ".webp".
bool ostrelIsImagePath(QStringView text);
// The parts of a photo-vault reference "ostrel-vault://{workspace}/{pin}/{file}"
// (the file may hold further "/"), each percent-decoded and trimmed; nothing
// when it is not one, an escape is malformed or a part is blank.
struct VaultReference
{
    QString workspace;
    QString pin;
    QString file;
};
std::optional<VaultReference> ostrelParseVaultReference(QStringView reference);

// True only for a file that exists at a local path. Network shares
// ("\\host\share", "//host/...") and addresses with "://" are never looked
// up and count as absent.
bool ostrelLocalFileExists(const QString &path);

class AuditPhotoIntegrity
{
public:
    AuditPhotoIntegrity() = default;
    AuditPhotoIntegrity(QStringList auditRefs, QStringList operationalRefs)
        : m_auditRefs(std::move(auditRefs)), m_operationalRefs(std::move(operationalRefs)) {}

    static AuditPhotoIntegrity fromAsset(const WorkspaceAsset &asset);

    const QStringList &auditRefs() const { return m_auditRefs; }
    const QStringList &operationalRefs() const { return m_operationalRefs; }

    // The steps of fromAsset, usable on their own.
    // References unique by canonical key, first-seen order; of two with one
    // key, one whose local file exists is preferred.
    static QStringList uniqueRefs(const QStringList &references);
    static QString canonicalPhotoKey(QStringView reference);
    static QString baseName(QStringView reference);

private:
    QStringList m_auditRefs;
    QStringList m_operationalRefs;
};

} // namespace ostrel
