#pragma once
// The text form of the local workspace store: one compact JSON array of
// WorkspaceRecord JSON objects. encode() writes exactly what
// WorkspaceRecord::toJson().dump() would, and decode() reads what parsing
// the text and WorkspaceRecord::fromJson on each element would, both
// without building a JSON tree.
#include "workspace/logic/workspace_model.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

class StoredRowSource;

struct DecodedWorkspaceStore {
    QList<WorkspaceRecord> records;
    // False when the text was not JSON, not an array, or a record failed to
    // read: `records` then holds only the records before the failure.
    bool complete = true;
};

class WorkspaceStoreCodec
{
public:
    static QString encode(const QList<WorkspaceRecord> &records);
    static DecodedWorkspaceStore decode(QStringView text);
    // The same reading over UTF-8 text.
    static DecodedWorkspaceStore decodeUtf8(const char *begin, const char *end);
    // One record's JSON object with an empty "assets" list, and one asset's
    // object: the rows of the database store.
    static QString encodeRecordWithoutAssets(const WorkspaceRecord &record);
    static QString encodeAsset(const WorkspaceAsset &asset);
    // The same as UTF-8 (encodeAsset(asset).toUtf8()), made without the
    // text in UTF-16: what the store writes.
    static QByteArray encodeAssetUtf8(const WorkspaceAsset &asset);
    // The same bytes given to `piece` a buffer at a time, never held whole.
    static void writeAssetUtf8(const WorkspaceAsset &asset, const std::function<void(const char *, qsizetype)> &piece);
    // Asset rows of the database store, laid end to end in `rows` (`ends`:
    // where each row ends): their assets, exactly as a stored record whose
    // "assets" list held those rows would give them, or nothing where that
    // record would fail to read, or where a row does not hold exactly one
    // asset object. Rows in the forms our writer writes are
    // read directly (`readDirectly`, when given, tells whether all were);
    // other rows through the general reader.
    static std::optional<QList<WorkspaceAsset>> decodeAssetRows(const QByteArray &rows,
                                                                const std::vector<qsizetype> &ends,
                                                                bool *readDirectly = nullptr);
    // decodeAssetRows over rows given one at a time, in order, where they
    // lie (a store's result rows): add() reads a row directly, or returns
    // false when it needs the general reader (the rows are then to be read
    // with decodeAssetRows). add() throws ostrel::Error where a row fails to
    // read; decodeAssetRows then gives nothing.
    class AssetRowStream
    {
    public:
        explicit AssetRowStream(qsizetype expectedRows = 0);
        ~AssetRowStream();
        AssetRowStream(const AssetRowStream &) = delete;
        AssetRowStream &operator=(const AssetRowStream &) = delete;
        // Rows read with their key (add's `rowId`) then leave each pin's
        // import record in the row until it is asked for (see stored_text.h).
        void leaveImportRecordsIn(std::shared_ptr<StoredRowSource> rows);
        bool add(const char *begin, const char *end, qint64 rowId = -1);
        QList<WorkspaceAsset> take();

    private:
        struct Reader;
        std::unique_ptr<Reader> m_reader;
        QList<WorkspaceAsset> m_assets;
    };
    // Appends `text` as a JSON string, escaped as the store's text is written
    // (the JSON library's compact form; a lone surrogate becomes U+FFFD).
    static void appendJsonString(QString &out, QStringView text);
    // The same, always through the general reader (the reference of the above).
    static std::optional<QList<WorkspaceAsset>> decodeAssetRowsInOne(const QByteArray &rows,
                                                                     const std::vector<qsizetype> &ends);
};

} // namespace ostrel
