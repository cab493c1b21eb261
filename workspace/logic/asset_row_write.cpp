#include "workspace/logic/asset_row_write.h"

#include "workspace/logic/workspace_store_codec.h"

namespace ostrel {

namespace {
// A bound of the row's length from its long texts: UTF-16 units of the
// description (three bytes at most each in UTF-8, six escaped) and bytes of
// the import record. Only to tell a long row from a short one.
qsizetype longTextsOf(const WorkspaceAsset &asset)
{
    return asset.description().size() + asset.firestoreDebugJsonLengthBound();
}
} // namespace

AssetRowWrite::AssetRowWrite(LocalDatabase::Statement &statement, int index, const WorkspaceAsset &asset)
    : m_asset(asset), m_inPlace(longTextsOf(asset) >= kInPlaceBytes)
{
    if (!m_inPlace) {
        statement.bindUtf8(index, WorkspaceStoreCodec::encodeAssetUtf8(asset));
        return;
    }
    qsizetype bytes = 0;
    WorkspaceStoreCodec::writeAssetUtf8(asset, [&bytes](const char *, qsizetype n) { bytes += n; });
    statement.bindPlaceholder(index, bytes);
}

void AssetRowWrite::fill(LocalDatabase &db, qint64 aid) const
{
    if (!m_inPlace)
        return;
    db.fillInPlace("assets", "asset", aid, [this](const LocalDatabase::PieceSink &piece) {
        WorkspaceStoreCodec::writeAssetUtf8(m_asset, piece);
    });
}

} // namespace ostrel
