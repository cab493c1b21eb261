#pragma once
// A pin's row as the store writes it. Most rows are bound whole, as text. A
// row long enough to matter (a pin with a description of many megabytes)
// would be held twice while SQLite stores it, once as the text bound and
// once as the record SQLite builds: it is bound as a placeholder of its
// length instead, and its bytes are written into the stored row piece by
// piece, so it is never held whole. The bytes stored are the same either
// way; a long row's value is a blob of them, which reads as the same text.
#include "common/local_database.h"
#include "workspace/logic/workspace_model.h"

namespace ostrel {

class AssetRowWrite
{
public:
    // Binds the row of `asset` to parameter `index` of `statement`.
    AssetRowWrite(LocalDatabase::Statement &statement, int index, const WorkspaceAsset &asset);
    // After the statement has stored row `aid` of the asset table: writes a
    // long row's bytes into it (nothing for a row bound whole).
    void fill(LocalDatabase &db, qint64 aid) const;

    // Rows whose texts bound this many bytes or more are written in place.
    static constexpr qsizetype kInPlaceBytes = qsizetype(4) << 20;

private:
    const WorkspaceAsset m_asset; // shares the value
    bool m_inPlace = false;
};

} // namespace ostrel
