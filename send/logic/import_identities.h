#pragma once
// The ids that make a send to live repeatable: the same source workspace and
// target give the same batch, pin and file/layer ids on every run, so a rerun
// finds what an earlier run already wrote.
#include <QString>

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;

// Written as `source` on file/layer documents and vault headers, and as the
// history entry's `type` on new pin documents.
inline constexpr const char *kManagerImportSource = "manager_desktop_import";

// Safe id of "manager_import_" + trimmed upper-case target + "_" + source id
// + "_" + source name.
QString stableManagerImportBatchId(const QString &targetWorkspaceId, const WorkspaceRecord &source);
// Safe id of batch id + "_" + asset id, then "_" + the 1-based position
// padded to four digits unless the asset id begins with "importfile_".
QString stableManagerImportPinId(const WorkspaceAsset &asset, const QString &batchId, int pinNumber);
// Safe id of batch id + "_file_" + part padded to two digits.
QString stableManagerImportFileId(const QString &batchId, int partNumber);
// The key of a pin's photo in the upload plan: trimmed live pin id + "__" +
// trimmed file name.
QString photoPlanKey(const QString &livePinId, const QString &fileName);

} // namespace ostrel
