#include "workspace/logic/workspace_table.h"

#include "common/error.h"
#include "common/local_database.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ostrel {

namespace {

// Assets decoded together by one worker: a chunk ends at this many assets
// or this much text, whichever comes first. Small chunks keep every worker
// busy while the rows are still being read.
constexpr int kAssetsPerChunk = 4096;
constexpr qsizetype kChunkBytes = 256 * 1024;

// Chunk buffers go back to the reading thread once decoded: a buffer used
// again is memory already touched, where a fresh one costs a page fault
// per page, on the one thread every row passes through.
class ChunkBuffers
{
public:
    QByteArray take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_free.empty())
            return {};
        QByteArray b = std::move(m_free.back());
        m_free.pop_back();
        return b;
    }
    void give(QByteArray b)
    {
        b.resize(0); // keeps its capacity
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_free.size() < kKept)
            m_free.push_back(std::move(b));
    }

private:
    static constexpr size_t kKept = 64;
    std::mutex m_lock;
    std::vector<QByteArray> m_free;
};

// Asset rows are ordered by `ord`: new rows are placed this far apart, so
// many pins can be inserted between two neighbours before the workspace's
// rows are renumbered.
constexpr qint64 kOrderGap = 65536;

// The row keys of one workspace's assets, in list order.
struct AssetKeys {
    std::vector<qint64> aid;
    std::vector<qint64> ord;
};
using SharedKeys = std::shared_ptr<const AssetKeys>;

struct Slot {
    qint64 wid;
    WorkspaceRecord record;
    SharedKeys keys;
};

const char *assetRowsQuery(bool positionKeyed)
{
    return positionKeyed ? "SELECT pos, pos, asset FROM assets WHERE wid=?1 ORDER BY pos"
                         : "SELECT aid, ord, asset FROM assets WHERE wid=?1 ORDER BY ord, aid";
}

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

// How many values at the ends of the two lists are the same (at most `limit`).
qsizetype commonSuffix(const QList<WorkspaceAsset> &a, const QList<WorkspaceAsset> &b, qsizetype limit)
{
    constexpr qsizetype kBlock = 256;
    const auto *pa = reinterpret_cast<const char *>(a.constData());
    const auto *pb = reinterpret_cast<const char *>(b.constData());
    qsizetype s = 0;
    while (s < limit) {
        const qsizetype n = std::min(kBlock, limit - s);
        const qsizetype ia = a.size() - s - n;
        const qsizetype ib = b.size() - s - n;
        if (std::memcmp(pa + ia * sizeof(WorkspaceAsset), pb + ib * sizeof(WorkspaceAsset), size_t(n) * sizeof(WorkspaceAsset))
            != 0) {
            for (qsizetype k = 1; k <= n; ++k) {
                if (!a[a.size() - s - k].sameData(b[b.size() - s - k]))
                    return s + k - 1;
            }
        }
        s += n;
    }
    return limit;
}

// The new list's values that keep their stored row untouched, as offsets
// into `matchedOld` (the stored position each new value has the same data
// as, or -1): the longest run of them whose stored positions increase.
std::vector<char> keptInOrder(const std::vector<qsizetype> &matchedOld)
{
    std::vector<char> kept(matchedOld.size(), 0);
    std::vector<qsizetype> tails; // offsets ending the best run of each length
    std::vector<qsizetype> parent(matchedOld.size(), -1);
    for (qsizetype i = 0; i < qsizetype(matchedOld.size()); ++i) {
        const qsizetype o = matchedOld[size_t(i)];
        if (o < 0)
            continue;
        const auto at = std::lower_bound(tails.begin(), tails.end(), o,
                                         [&](qsizetype t, qsizetype value) { return matchedOld[size_t(t)] < value; });
        parent[size_t(i)] = at == tails.begin() ? -1 : *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    for (qsizetype i = tails.empty() ? -1 : tails.back(); i >= 0; i = parent[size_t(i)])
        kept[size_t(i)] = 1;
    return kept;
}

// Writes the asset rows of workspace `wid` that change when its stored list
// `before` (with row keys `keys`) becomes `after`, and returns the keys of
// `after`. Values kept in order keep their rows; a changed value takes over
// a free row between the same neighbours; a new one gets a row whose order
// lies between them. Only when no order is left between two neighbours are
// the workspace's orders renumbered.
SharedKeys writeAssets(LocalDatabase &db, qint64 wid, const QList<WorkspaceAsset> &before, const AssetKeys &keys,
                       const QList<WorkspaceAsset> &after, int &rows)
{
    const qsizetype n = after.size();
    const qsizetype m = before.size();
    const qsizetype common = std::min(n, m);
    const qsizetype p = nextDifference(before, after, 0, common);
    const qsizetype s = commonSuffix(after, before, common - p);

    auto next = std::make_shared<AssetKeys>();
    std::vector<qint64> &aid = next->aid;
    std::vector<qint64> &ord = next->ord;
    aid.assign(size_t(n), -1);
    ord.assign(size_t(n), 0);
    std::vector<qint64> storedOrd(size_t(n), -1);
    std::vector<char> changed(size_t(n), 0);
    auto take = [&](qsizetype i, qsizetype o) {
        aid[size_t(i)] = keys.aid[size_t(o)];
        ord[size_t(i)] = storedOrd[size_t(i)] = keys.ord[size_t(o)];
        changed[size_t(i)] = !before[o].sameData(after[i]);
    };
    std::copy(keys.aid.begin(), keys.aid.begin() + p, aid.begin());
    std::copy(keys.ord.begin(), keys.ord.begin() + p, ord.begin());
    std::copy(keys.ord.begin(), keys.ord.begin() + p, storedOrd.begin());
    std::copy(keys.aid.end() - s, keys.aid.end(), aid.end() - s);
    std::copy(keys.ord.end() - s, keys.ord.end(), ord.end() - s);
    std::copy(keys.ord.end() - s, keys.ord.end(), storedOrd.end() - s);

    // The middle, where the lists differ: values moved within it are found
    // by identity.
    const qsizetype newEnd = n - s;
    const qsizetype oldEnd = m - s;
    std::vector<qsizetype> matchedOld(size_t(newEnd - p), -1);
    if (newEnd > p && oldEnd > p) {
        std::unordered_map<const void *, qsizetype> firstOld;
        std::vector<qsizetype> nextSame(size_t(oldEnd - p), -1);
        for (qsizetype o = oldEnd - 1; o >= p; --o) {
            auto [it, inserted] = firstOld.try_emplace(before[o].dataKey(), o);
            if (!inserted) {
                nextSame[size_t(o - p)] = it->second;
                it->second = o;
            }
        }
        for (qsizetype i = p; i < newEnd; ++i) {
            auto it = firstOld.find(after[i].dataKey());
            if (it == firstOld.end() || it->second < 0)
                continue;
            matchedOld[size_t(i - p)] = it->second;
            it->second = nextSame[size_t(it->second - p)];
        }
    }
    const std::vector<char> kept = keptInOrder(matchedOld);

    std::vector<qsizetype> dropped; // stored positions whose rows are not taken over
    bool renumber = false;
    qsizetype previousOld = p - 1;
    for (qsizetype i = p; i <= newEnd;) {
        qsizetype j = i;
        while (j < newEnd && !kept[size_t(j - p)])
            ++j;
        const qsizetype nextOld = j < newEnd ? matchedOld[size_t(j - p)] : oldEnd;
        // New values [i, j) between stored rows previousOld and nextOld:
        // the free rows between them are taken over in order.
        qsizetype k = i;
        for (qsizetype o = previousOld + 1; o < nextOld; ++o) {
            if (k < j)
                take(k++, o);
            else
                dropped.push_back(o);
        }
        if (k < j) {
            const qint64 low = k > 0 ? ord[size_t(k - 1)] : 0;
            if (nextOld >= m) {
                for (qsizetype t = k; t < j; ++t)
                    ord[size_t(t)] = low + kOrderGap * (t - k + 1);
            } else {
                const qint64 step = (keys.ord[size_t(nextOld)] - low) / (j - k + 1);
                renumber = renumber || step < 1;
                for (qsizetype t = k; t < j; ++t)
                    ord[size_t(t)] = low + step * (t - k + 1);
            }
            for (qsizetype t = k; t < j; ++t)
                changed[size_t(t)] = 1;
        }
        if (j < newEnd)
            take(j, nextOld);
        previousOld = nextOld;
        i = j + 1;
    }

    qsizetype from = p;
    qsizetype to = newEnd;
    if (renumber) {
        for (qsizetype i = 0; i < n; ++i)
            ord[size_t(i)] = kOrderGap * (i + 1);
        from = 0;
        to = n;
    }
    // A row that would be dropped is given to a value that would need a
    // new one (a moved pin keeps its row, with a new order), before any
    // other row is deleted.
    std::vector<char> isDropped(size_t(m), 0);
    for (const qsizetype o : dropped)
        isDropped[size_t(o)] = 1;
    auto reuse = [&](qsizetype i, qsizetype o) {
        aid[size_t(i)] = keys.aid[size_t(o)];
        storedOrd[size_t(i)] = keys.ord[size_t(o)];
        changed[size_t(i)] = !before[o].sameData(after[i]);
        isDropped[size_t(o)] = 0;
    };
    for (qsizetype i = p; i < newEnd; ++i) {
        const qsizetype o = matchedOld[size_t(i - p)];
        if (aid[size_t(i)] < 0 && o >= 0 && isDropped[size_t(o)])
            reuse(i, o);
    }
    auto spare = dropped.begin();
    for (qsizetype i = p; i < newEnd; ++i) {
        while (spare != dropped.end() && !isDropped[size_t(*spare)])
            ++spare;
        if (spare == dropped.end())
            break;
        if (aid[size_t(i)] < 0)
            reuse(i, *spare);
    }
    LocalDatabase::Statement drop(db, "DELETE FROM assets WHERE aid=?1");
    for (const qsizetype o : dropped) {
        if (!isDropped[size_t(o)])
            continue;
        drop.bind(1, keys.aid[size_t(o)]).run();
        ++rows;
    }
    LocalDatabase::Statement insert(db, "INSERT INTO assets(wid, ord, asset) VALUES(?1, ?2, ?3)");
    LocalDatabase::Statement update(db, "UPDATE assets SET ord=?1, asset=?2 WHERE aid=?3");
    LocalDatabase::Statement move(db, "UPDATE assets SET ord=?1 WHERE aid=?2");
    for (qsizetype i = from; i < to; ++i) {
        const size_t at = size_t(i);
        if (aid[at] < 0) {
            insert.bind(1, wid).bind(2, ord[at]).bind(3, WorkspaceStoreCodec::encodeAsset(after[i])).run();
            aid[at] = db.lastInsertId();
        } else if (changed[at]) {
            update.bind(1, ord[at]).bind(2, WorkspaceStoreCodec::encodeAsset(after[i])).bind(3, aid[at]).run();
        } else if (ord[at] != storedOrd[at]) {
            move.bind(1, ord[at]).bind(2, aid[at]).run();
        } else {
            continue;
        }
        ++rows;
    }
    return next;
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
QString storedText(LocalDatabase &db, bool positionKeyed)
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
            LocalDatabase::Statement rows(db, assetRowsQuery(positionKeyed));
            rows.bind(1, records.integer(0));
            bool first = true;
            try {
                while (rows.step()) {
                    if (!first)
                        assets.append(',');
                    first = false;
                    assets.append(rows.utf8(2));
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
            std::shared_ptr<AssetKeys> keys = std::make_shared<AssetKeys>();
            bool readFailed = false;
        };
        std::vector<Pending> pending;
        // Decoding keeps pace with reading: a few chunks per worker at most
        // wait, so the stored text is never all in memory at once.
        QThreadPool *workers = QThreadPool::globalInstance();
        const size_t maxQueued = size_t(std::max(2, workers->maxThreadCount() * 2));
        std::deque<QFuture<std::optional<QList<WorkspaceAsset>>>> inFlight;
        std::vector<std::pair<qint64, QByteArray>> records;
        const auto buffers = std::make_shared<ChunkBuffers>();
        bool positionKeyed = false;
        try {
            positionKeyed = db->hasPositionKeyedAssets();
            LocalDatabase::Statement rows(*db, "SELECT wid, record FROM workspaces ORDER BY pos, wid");
            while (rows.step())
                records.emplace_back(rows.integer(0), rows.utf8(1));
        } catch (const Error &e) {
            result.complete = false;
            result.failure = e.message();
        }
        for (auto &[wid, text] : records) {
            Pending p;
            p.wid = wid;
            QByteArray wrapped;
            wrapped.reserve(text.size() + 2);
            wrapped.append('[').append(text).append(']');
            text = QByteArray();
            p.record = QtConcurrent::run(workers, [wrapped]() { return decodeRecord(wrapped); });
            // A workspace whose rows cannot be read is left out; the ones
            // after it are still read.
            try {
                LocalDatabase::Statement rows(*db, assetRowsQuery(positionKeyed));
                rows.bind(1, wid);
                QByteArray chunk;
                std::vector<qsizetype> ends;
                auto submit = [&]() {
                    while (inFlight.size() >= maxQueued) {
                        inFlight.front().waitForFinished();
                        inFlight.pop_front();
                    }
                    auto f = QtConcurrent::run(workers, [text = std::move(chunk), ends = std::move(ends),
                                                         buffers]() mutable {
                        auto assets = WorkspaceStoreCodec::decodeAssetRows(text, ends);
                        buffers->give(std::move(text));
                        return assets;
                    });
                    inFlight.push_back(f);
                    p.assets.push_back(f);
                    chunk = QByteArray();
                    ends = std::vector<qsizetype>();
                };
                while (rows.step()) {
                    p.keys->aid.push_back(rows.integer(0));
                    p.keys->ord.push_back(rows.integer(1));
                    int size = 0;
                    const char *data = rows.utf8Data(2, &size);
                    if (ends.empty()) {
                        chunk = buffers->take();
                        chunk.reserve(kChunkBytes + size);
                        ends.reserve(kAssetsPerChunk);
                    }
                    chunk.append(data, size);
                    ends.push_back(chunk.size());
                    if (int(ends.size()) == kAssetsPerChunk || chunk.size() >= kChunkBytes)
                        submit();
                }
                if (!ends.empty())
                    submit();
            } catch (const Error &e) {
                p.readFailed = true;
                if (result.failure.isEmpty())
                    result.failure = e.message();
            }
            pending.push_back(std::move(p));
        }

        // Assemble in order, leaving out the workspaces that cannot be read.
        std::vector<Slot> storedRows;
        for (Pending &p : pending) {
            std::optional<WorkspaceRecord> record = p.record.result();
            bool ok = record.has_value() && !p.readFailed;
            std::vector<QList<WorkspaceAsset>> parts;
            parts.reserve(p.assets.size());
            qsizetype total = 0;
            for (auto &f : p.assets) {
                // Taken, not copied: the pins move into the record's list.
                std::optional<QList<WorkspaceAsset>> part = f.takeResult();
                ok = ok && part.has_value();
                if (ok) {
                    total += part->size();
                    parts.push_back(std::move(*part));
                }
            }
            // One allocation for the whole list: growing a list of a
            // million pins copies every pin's handle at each step.
            QList<WorkspaceAsset> assets;
            if (ok && parts.size() == 1) {
                assets = std::move(parts.front());
            } else if (ok) {
                assets.reserve(total);
                for (QList<WorkspaceAsset> &part : parts) {
                    assets.append(std::move(part));
                    part = QList<WorkspaceAsset>(); // released as it goes
                }
            }
            if (!ok) {
                result.complete = false;
                state->unreadWids.push_back(p.wid);
                continue;
            }
            WorkspaceRecord full = assets.isEmpty()
                ? *record
                : record->copyWith({.assets = std::move(assets), .updatedAt = record->updatedAt()});
            storedRows.push_back({p.wid, full, std::move(p.keys)});
            result.records.append(full);
        }
        if (!result.complete)
            result.unreadText = storedText(*db, positionKeyed);
        if (!result.failure.isEmpty()) {
            // The file itself is damaged (not only a value in it): the next
            // start sets it aside and rebuilds it from what can be read.
            try {
                db->transaction([&] { db->setFact(LocalDatabase::kDamagedFact, result.failure); });
            } catch (const Error &) {
            }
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
            // Rows on a damaged page cannot even be deleted: they stay (the
            // store is set aside and rebuilt at the next start) and the
            // rest of the list is still saved.
            for (qint64 wid : state->unreadWids) {
                db.exec("SAVEPOINT drop_unread");
                try {
                    drop(wid);
                    db.exec("RELEASE drop_unread");
                } catch (const Error &) {
                    db.exec("ROLLBACK TO drop_unread");
                    db.exec("RELEASE drop_unread");
                }
            }
        }

        LocalDatabase::Statement insertRecord(db, "INSERT INTO workspaces(pos, record) VALUES(?1, ?2)");
        LocalDatabase::Statement updateRecord(db, "UPDATE workspaces SET pos=?1, record=?2 WHERE wid=?3");
        LocalDatabase::Statement movePos(db, "UPDATE workspaces SET pos=?1 WHERE wid=?2");
        static const AssetKeys kNoRows;
        static const QList<WorkspaceAsset> kNoAssets;
        for (int i = 0; i < records.size(); ++i) {
            const WorkspaceRecord &r = records[i];
            const int o = oldIndexOf[size_t(i)];
            const QList<WorkspaceAsset> &assets = r.assets();
            qint64 wid;
            SharedKeys keys;
            if (o < 0) {
                insertRecord.bind(1, qint64(i)).bind(2, WorkspaceStoreCodec::encodeRecordWithoutAssets(r)).run();
                wid = db.lastInsertId();
                ++rows;
                keys = writeAssets(db, wid, kNoAssets, kNoRows, assets, rows);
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
                if (before.constData() == assets.constData() && before.size() == assets.size())
                    keys = was.keys; // the same list
                else
                    keys = writeAssets(db, wid, before, *was.keys, assets, rows);
            }
            next.push_back(Slot{wid, r, std::move(keys)});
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
