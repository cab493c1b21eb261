#include "workspace/logic/workspace_table.h"

#include "common/error.h"
#include "common/local_database.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cstring>
#include <deque>
#include <vector>

namespace ostrel {

namespace {

// Assets decoded together by one worker: a chunk ends at this many assets
// or this much text, whichever comes first. Small chunks keep every worker
// busy while the rows are still being read.
constexpr int kAssetsPerChunk = 4096;
constexpr qsizetype kChunkBytes = 256 * 1024;

struct Slot {
    qint64 wid;
    WorkspaceRecord record;
};

// The first index from `from` (before `end`) where the two lists may hold
// different values. A list of 100,000 pins is compared block by block as
// bytes (a value is one shared pointer: the same bytes are the same value);
// only a block that differs is looked at value by value.
qsizetype nextDifference(const QList<WorkspaceAsset> &a, const QList<WorkspaceAsset> &b, qsizetype from,
                         qsizetype end)
{
    static_assert(sizeof(WorkspaceAsset) == sizeof(std::shared_ptr<const void>));
    constexpr qsizetype kBlock = 256;
    const auto *pa = reinterpret_cast<const char *>(a.constData());
    const auto *pb = reinterpret_cast<const char *>(b.constData());
    qsizetype j = from;
    while (j < end) {
        const qsizetype n = std::min(kBlock, end - j);
        if (std::memcmp(pa + j * sizeof(WorkspaceAsset), pb + j * sizeof(WorkspaceAsset), size_t(n) * sizeof(WorkspaceAsset))
            != 0) {
            for (qsizetype k = j; k < j + n; ++k) {
                if (!a[k].sameData(b[k]))
                    return k;
            }
        }
        j += n;
    }
    return end;
}

// The assets of one chunk, read as the "assets" list of a stand-in record
// so the codec's rules apply unchanged.
std::optional<QList<WorkspaceAsset>> decodeAssets(const QByteArray &text)
{
    const DecodedWorkspaceStore d = WorkspaceStoreCodec::decodeUtf8(text.constBegin(), text.constEnd());
    if (!d.complete || d.records.size() != 1)
        return std::nullopt;
    return d.records.first().assets();
}

std::optional<WorkspaceRecord> decodeRecord(const QByteArray &text)
{
    const DecodedWorkspaceStore d = WorkspaceStoreCodec::decodeUtf8(text.constBegin(), text.constEnd());
    if (!d.complete || d.records.size() != 1)
        return std::nullopt;
    return d.records.first();
}

// The stored list as text, as far as its rows can be read: the backup of a
// store that could not be read in full.
QString storedText(LocalDatabase &db)
{
    QByteArray out("[");
    try {
        LocalDatabase::Statement records(db, "SELECT wid, record FROM workspaces ORDER BY pos, wid");
        bool firstRecord = true;
        while (records.step()) {
            if (!firstRecord)
                out.append(',');
            firstRecord = false;
            QByteArray record = records.utf8(1);
            QByteArray assets("\"assets\":[");
            LocalDatabase::Statement rows(db, "SELECT asset FROM assets WHERE wid=?1 ORDER BY pos");
            rows.bind(1, records.integer(0));
            bool first = true;
            try {
                while (rows.step()) {
                    if (!first)
                        assets.append(',');
                    first = false;
                    assets.append(rows.utf8(0));
                }
            } catch (const Error &) {
            }
            assets.append(']');
            const qsizetype at = record.indexOf("\"assets\":[]");
            if (at >= 0)
                record.replace(at, 11, assets);
            out.append(record);
        }
    } catch (const Error &) {
    }
    out.append(']');
    return QString::fromUtf8(out);
}

} // namespace

struct WorkspaceTable::State {
    // The rows as last committed; only touched on the store's thread.
    std::vector<Slot> storedRows;
    // Workspace rows that could not be read at load: the next write drops them.
    std::vector<qint64> unreadWids;
    std::atomic<int> lastRows{0};
};

WorkspaceTable::WorkspaceTable(std::shared_ptr<LocalDatabase> db)
    : m_db(std::move(db)), m_state(std::make_shared<State>())
{
}

int WorkspaceTable::lastRowsWritten() const { return m_state->lastRows.load(); }

QFuture<WorkspaceTable::Loaded> WorkspaceTable::load()
{
    LocalDatabase *db = m_db.get();
    std::shared_ptr<State> state = m_state;
    return db->run([db, state]() -> Loaded {
        Loaded result;
        struct Pending {
            qint64 wid;
            QFuture<std::optional<WorkspaceRecord>> record;
            std::vector<QFuture<std::optional<QList<WorkspaceAsset>>>> assets;
        };
        std::vector<Pending> pending;
        std::vector<qint64> allWids;
        // Decoding keeps pace with reading: a few chunks per worker at most
        // wait, so the stored text is never all in memory at once.
        QThreadPool *workers = QThreadPool::globalInstance();
        const size_t maxQueued = size_t(std::max(2, workers->maxThreadCount() * 2));
        std::deque<QFuture<std::optional<QList<WorkspaceAsset>>>> inFlight;
        try {
            std::vector<std::pair<qint64, QByteArray>> records;
            {
                LocalDatabase::Statement rows(*db, "SELECT wid, record FROM workspaces ORDER BY pos, wid");
                while (rows.step())
                    records.emplace_back(rows.integer(0), rows.utf8(1));
            }
            for (const auto &[wid, text] : records)
                allWids.push_back(wid);
            for (auto &[wid, text] : records) {
                Pending p;
                p.wid = wid;
                QByteArray wrapped;
                wrapped.reserve(text.size() + 2);
                wrapped.append('[').append(text).append(']');
                text = QByteArray();
                p.record = QtConcurrent::run(workers, [wrapped]() { return decodeRecord(wrapped); });
                LocalDatabase::Statement rows(*db, "SELECT asset FROM assets WHERE wid=?1 ORDER BY pos");
                rows.bind(1, wid);
                QByteArray chunk;
                int count = 0;
                auto submit = [&]() {
                    chunk.append("]}]");
                    while (inFlight.size() >= maxQueued) {
                        inFlight.front().waitForFinished();
                        inFlight.pop_front();
                    }
                    QByteArray text = std::move(chunk);
                    auto f = QtConcurrent::run(workers, [text]() { return decodeAssets(text); });
                    inFlight.push_back(f);
                    p.assets.push_back(f);
                    chunk = QByteArray();
                    count = 0;
                };
                while (rows.step()) {
                    int size = 0;
                    const char *data = rows.utf8Data(0, &size);
                    if (count == 0) {
                        chunk.reserve(kChunkBytes + size + 64);
                        chunk.append("[{\"assets\":[");
                    } else {
                        chunk.append(',');
                    }
                    chunk.append(data, size);
                    if (++count == kAssetsPerChunk || chunk.size() >= kChunkBytes)
                        submit();
                }
                if (count > 0)
                    submit();
                pending.push_back(std::move(p));
            }
        } catch (const Error &e) {
            result.complete = false;
            result.failure = e.message();
        }

        // Assemble in order; the first record that fails ends the list.
        std::vector<Slot> storedRows;
        size_t readCount = 0;
        bool failed = !result.complete;
        for (Pending &p : pending) {
            std::optional<WorkspaceRecord> record = p.record.result();
            QList<WorkspaceAsset> assets;
            bool ok = record.has_value();
            for (auto &f : p.assets) {
                // Taken, not copied: the pins move into the record's list.
                std::optional<QList<WorkspaceAsset>> part = f.takeResult();
                if (!part) {
                    ok = false;
                    continue;
                }
                if (ok && assets.isEmpty())
                    assets = std::move(*part);
                else if (ok)
                    assets.append(std::move(*part));
            }
            if (!ok || failed) {
                failed = true;
                continue;
            }
            WorkspaceRecord full = assets.isEmpty()
                ? *record
                : record->copyWith({.assets = std::move(assets), .updatedAt = record->updatedAt()});
            storedRows.push_back({p.wid, full});
            result.records.append(full);
            ++readCount;
        }
        if (failed) {
            result.complete = false;
            result.unreadText = storedText(*db);
            // The workspaces after the failure are not in memory: the next
            // write of the list (after the backup) replaces them.
            for (size_t i = readCount; i < allWids.size(); ++i)
                state->unreadWids.push_back(allWids[i]);
        }
        state->storedRows = std::move(storedRows);
        return result;
    });
}

Preferences::DatabaseWrite WorkspaceTable::writeOf(QList<WorkspaceRecord> records)
{
    std::shared_ptr<State> state = m_state;
    return [state, records = std::move(records)](LocalDatabase &db) {
        const std::vector<Slot> &old = state->storedRows;
        std::vector<Slot> next;
        next.reserve(size_t(records.size()));
        std::vector<int> oldIndexOf(size_t(records.size()), -1);
        std::vector<bool> used(old.size(), false);
        int rows = 0;

        // Match each record to a stored row: the same value first, else the
        // first unused row with the same id.
        QHash<QString, std::vector<int>> byId;
        for (int o = 0; o < int(old.size()); ++o)
            byId[old[size_t(o)].record.id()].push_back(o);
        for (int i = 0; i < records.size(); ++i) {
            auto it = byId.find(records[i].id());
            if (it == byId.end())
                continue;
            int pick = -1;
            for (int o : *it) {
                if (!used[size_t(o)] && old[size_t(o)].record.sameData(records[i])) {
                    pick = o;
                    break;
                }
            }
            for (size_t k = 0; pick < 0 && k < it->size(); ++k) {
                if (!used[size_t((*it)[k])])
                    pick = (*it)[k];
            }
            if (pick >= 0) {
                used[size_t(pick)] = true;
                oldIndexOf[size_t(i)] = pick;
            }
        }

        // Rows of records no longer in the list, and rows never read.
        {
            LocalDatabase::Statement dropAssets(db, "DELETE FROM assets WHERE wid=?1");
            LocalDatabase::Statement dropRecord(db, "DELETE FROM workspaces WHERE wid=?1");
            auto drop = [&](qint64 wid) {
                dropAssets.bind(1, wid).run();
                dropRecord.bind(1, wid).run();
                ++rows;
            };
            for (size_t o = 0; o < old.size(); ++o) {
                if (!used[o])
                    drop(old[o].wid);
            }
            for (qint64 wid : state->unreadWids)
                drop(wid);
        }

        LocalDatabase::Statement insertRecord(db, "INSERT INTO workspaces(pos, record) VALUES(?1, ?2)");
        LocalDatabase::Statement updateRecord(db, "UPDATE workspaces SET pos=?1, record=?2 WHERE wid=?3");
        LocalDatabase::Statement movePos(db, "UPDATE workspaces SET pos=?1 WHERE wid=?2");
        LocalDatabase::Statement putAsset(db, "INSERT OR REPLACE INTO assets(wid, pos, asset) VALUES(?1, ?2, ?3)");
        LocalDatabase::Statement trimAssets(db, "DELETE FROM assets WHERE wid=?1 AND pos>=?2");
        for (int i = 0; i < records.size(); ++i) {
            const WorkspaceRecord &r = records[i];
            const int o = oldIndexOf[size_t(i)];
            const QList<WorkspaceAsset> &assets = r.assets();
            qint64 wid;
            qsizetype firstAsset = 0;
            if (o < 0) {
                insertRecord.bind(1, qint64(i)).bind(2, WorkspaceStoreCodec::encodeRecordWithoutAssets(r)).run();
                wid = db.lastInsertId();
                ++rows;
            } else {
                const Slot &was = old[size_t(o)];
                wid = was.wid;
                if (!was.record.sameData(r)) {
                    updateRecord.bind(1, qint64(i))
                        .bind(2, WorkspaceStoreCodec::encodeRecordWithoutAssets(r))
                        .bind(3, wid)
                        .run();
                    ++rows;
                } else if (o != i) {
                    movePos.bind(1, qint64(i)).bind(2, wid).run();
                    ++rows;
                }
                const QList<WorkspaceAsset> &before = was.record.assets();
                if (before.constData() == assets.constData() && before.size() == assets.size()) {
                    firstAsset = assets.size(); // the same list
                } else {
                    const qsizetype common = std::min(before.size(), assets.size());
                    for (qsizetype j = nextDifference(before, assets, 0, common); j < common;
                         j = nextDifference(before, assets, j + 1, common)) {
                        putAsset.bind(1, wid).bind(2, qint64(j)).bind(3, WorkspaceStoreCodec::encodeAsset(assets[j])).run();
                        ++rows;
                    }
                    if (before.size() > assets.size()) {
                        trimAssets.bind(1, wid).bind(2, qint64(assets.size())).run();
                        ++rows;
                    }
                    firstAsset = common;
                }
            }
            for (qsizetype j = firstAsset; j < assets.size(); ++j) {
                putAsset.bind(1, wid).bind(2, qint64(j)).bind(3, WorkspaceStoreCodec::encodeAsset(assets[j])).run();
                ++rows;
            }
            next.push_back(Slot{wid, r});
        }
        // Later writes in the same transaction diff against this one; a
        // rollback brings back the rows as they were.
        db.afterRollback([state, was = std::move(state->storedRows), unread = state->unreadWids]() mutable {
            state->storedRows = std::move(was);
            state->unreadWids = std::move(unread);
        });
        state->storedRows = std::move(next);
        state->unreadWids.clear();
        db.afterCommit([state, rows]() { state->lastRows = rows; });
    };
}

} // namespace ostrel
