/*
 * Builds the stable ids that a send writes under, each passed through safeFirestoreId, so the same
 * target, source and pin position give the same batch, pin and file/layer ids on every run.
 * photoPlanKey instead joins trimmed text without making it safe, and the plan uses it to count
 * unique photos.
 */
#include "send/logic/import_identities.h"

#include "live/client/firestore_codec.h"
#include "workspace/logic/workspace_model.h"

namespace ostrel {

QString stableManagerImportBatchId(const QString &targetWorkspaceId, const WorkspaceRecord &source)
{
    return safeFirestoreId(QStringLiteral("manager_import_") + targetWorkspaceId.trimmed().toUpper()
                           + QLatin1Char('_') + source.id() + QLatin1Char('_') + source.name());
}

QString stableManagerImportPinId(const WorkspaceAsset &asset, const QString &batchId, int pinNumber)
{
    QString text = batchId + QLatin1Char('_') + asset.id();
    // An asset whose id starts with "importfile_" keeps one pin id wherever it sits in the list.
    // Any other asset gets its position appended, so pin 7 adds "_0007".
    if (!asset.id().startsWith(QLatin1String("importfile_")))
        text += QLatin1Char('_') + QStringLiteral("%1").arg(pinNumber, 4, 10, QLatin1Char('0'));
    return safeFirestoreId(text);
}

QString stableManagerImportFileId(const QString &batchId, int partNumber)
{
    return safeFirestoreId(batchId + QStringLiteral("_file_")
                           + QStringLiteral("%1").arg(partNumber, 2, 10, QLatin1Char('0')));
}

QString photoPlanKey(const QString &livePinId, const QString &fileName)
{
    return livePinId.trimmed() + QStringLiteral("__") + fileName.trimmed();
}

} // namespace ostrel
