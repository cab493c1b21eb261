#include "workspace/logic/workspace_table.h"

#include "common/error.h"
#include "common/local_database.h"
#include "common/worker_pool.h"
#include "workspace/logic/asset_row_write.h"
#include "workspace/logic/pin_list_difference.h"
#include "workspace/logic/pin_marks.h"
#include "workspace/logic/pin_storage.h"
#include "workspace/logic/stored_text.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QFile>
#include <QPromise>
#include <QHash>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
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
// Rows read and decoded together by one worker when the workers read the
// rows themselves (their texts are not known yet, only their keys).
constexpr size_t kRowsPerReadJob = 2048;

// Things the jobs of one load take and give back (buffers, pin storages,
// connections): each is used by one job at a time and reused by the next.
template<typename T>
class Shelf
{
public:
    explicit Shelf(size_t kept = size_t(-1)) : m_kept(kept) {}
    // An item given back earlier, or a default one.
    T take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_free.empty())
            return T();
        T item = std::move(m_free.back());
        m_free.pop_back();
        return item;
    }
    void give(T item)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_free.size() < m_kept)
            m_free.push_back(std::move(item));
    }
    // Lets go of every item given back.
    void clear()
    {
        std::vector<T> items;
        std::lock_guard<std::mutex> hold(m_lock);
        items.swap(m_free);
    }

private:
    const size_t m_kept;
    std::mutex m_lock;
    std::vector<T> m_free;
};

// How long the pins' decoding waits at most for the marks given ahead of
// them to be drawn.
std::atomic<qint64> marksShownWaitMs{250};

// Waits that long for `shown`, but not once the program quits.
void waitUntilShownOrClosing(MarksShown &shown, const LocalDatabase &db)
{
    constexpr std::chrono::milliseconds kStep(20);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(marksShownWaitMs.load());
    while (!shown.waitOpen(kStep) && !db.closing() && std::chrono::steady_clock::now() < until) {
    }
}
// A list of fewer pins is decoded before its window could show their marks:
// it is shown once, from its pins.
constexpr qsizetype kMarksShownFromPins = 10000;

// Asset rows are ordered by `ord`: new rows are placed this far apart, so
// many pins can be inserted between two neighbours before the workspace's
// rows are renumbered.
constexpr qint64 kOrderGap = 65536;

// The row keys of one workspace's assets, in list order, as they are read.
struct AssetKeys {
    std::vector<qint64> aid;
    std::vector<qint64> ord;
};
// One asset row's keys.
struct RowKey {
    qint64 aid;
    qint64 ord;
};
// The row keys as the store keeps them beside the list it wrote: in shared
// chunks like the pins, so a one-pin change copies one chunk of keys.
using SharedKeys = ChunkedList<RowKey>;

SharedKeys sharedKeysOf(const AssetKeys &keys)
{
    std::vector<QList<RowKey>> parts;
    for (size_t from = 0; from < keys.aid.size(); from += size_t(SharedKeys::kChunk)) {
        const size_t to = std::min(keys.aid.size(), from + size_t(SharedKeys::kChunk));
        QList<RowKey> part;
        part.reserve(qsizetype(to - from));
        for (size_t i = from; i < to; ++i)
            part.append({keys.aid[i], keys.ord[i]});
        parts.push_back(std::move(part));
    }
    return SharedKeys::joined(std::move(parts));
}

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

// Reads now the import record `pin` may have left in its row (see
// stored_text.h), before the row is deleted or rewritten.
void settleImportRecord(const WorkspaceAsset &pin)
{
    if (!pin.settleFirestoreDebugJson())
        throw Error(QStringLiteral("A pin's import record could not be read from the local store before its row "
                                   "changed; nothing was saved."));
}

// Runs `write` of `pin`'s row: a value the store refuses is told with the
// pin's name.
template<typename Write>
void naming(const WorkspaceAsset &pin, Write &&write)
{
    try {
        write();
    } catch (const ValueRefused &e) {
        const QString reason = (e.code() & 0xff) == SQLITE_TOOBIG ? QStringLiteral("a pin's text is too long for the store")
                                                                   : e.message();
        throw ValueRefused(QStringLiteral("the pin \u201C%1\u201D could not be written: %2").arg(pin.name(), reason),
                           e.code());
    }
}

// Writes the asset rows of workspace `wid` that change when its stored list
// `before` (with row keys `keys`) becomes `after`, and returns the keys of
// `after`. Values kept in order keep their rows; a changed value takes over
// a free row between the same neighbours; a new one gets a row whose order
// lies between them. Only when no order is left between two neighbours are
// the orders of the rows around them spread out again. The lists are
// compared by their chunks and the keys are kept in chunks too, so the work
// is in proportion to the part of the list that changed (and the number of
// chunks): a one-pin change of a long list costs little more than its row.
SharedKeys writeAssets(LocalDatabase &db, qint64 wid, const PinList &before, const SharedKeys &storedKeys,
                       const PinList &after, int &rows)
{
    const SharedKeys &keys = storedKeys;
    const qsizetype n = after.size();
    const qsizetype m = before.size();
    const PinListDifference difference = differenceOf(before, after);
    const qsizetype p = difference.first;
    const qsizetype s = difference.suffix;
    if (p == n && n == m)
        return storedKeys; // the same values throughout

    // The middle, where the lists differ: new positions [p, newEnd), stored
    // positions [p, oldEnd). What is known of each new value there, by its
    // offset from p.
    const qsizetype newEnd = n - s;
    const qsizetype oldEnd = m - s;
    const size_t mid = size_t(newEnd - p);
    std::vector<qint64> aid(mid, -1);
    std::vector<qint64> ord(mid, 0);
    std::vector<qint64> storedOrd(mid, -1);
    std::vector<char> changed(mid, 0);
    std::vector<qsizetype> rowOf(mid, -1); // the stored position whose row a value takes over
    const auto at = [p](qsizetype i) { return size_t(i - p); };
    // The order of new position i as it stands (before any renumbering).
    const auto orderAt = [&](qsizetype i) {
        if (i < p)
            return keys.at(i).ord;
        if (i < newEnd)
            return ord[at(i)];
        return keys.at(i - n + m).ord;
    };
    auto take = [&](qsizetype i, qsizetype o) {
        rowOf[at(i)] = o;
        aid[at(i)] = keys.at(o).aid;
        ord[at(i)] = storedOrd[at(i)] = keys.at(o).ord;
        changed[at(i)] = !before[o].sameData(after[i]);
    };

    // Values moved within the middle are found by identity.
    std::vector<qsizetype> matchedOld(mid, -1);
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
            matchedOld[at(i)] = it->second;
            it->second = nextSame[size_t(it->second - p)];
        }
    }
    const std::vector<char> kept = keptInOrder(matchedOld);

    std::vector<qsizetype> dropped; // stored positions whose rows are not taken over
    // New values with no order left between their neighbours, [first, end).
    std::vector<std::pair<qsizetype, qsizetype>> crowded;
    qsizetype previousOld = p - 1;
    for (qsizetype i = p; i <= newEnd;) {
        qsizetype j = i;
        while (j < newEnd && !kept[at(j)])
            ++j;
        const qsizetype nextOld = j < newEnd ? matchedOld[at(j)] : oldEnd;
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
            const qint64 low = k > 0 ? orderAt(k - 1) : 0;
            if (nextOld >= m) {
                for (qsizetype t = k; t < j; ++t)
                    ord[at(t)] = low + kOrderGap * (t - k + 1);
            } else {
                const qint64 step = (keys.at(nextOld).ord - low) / (j - k + 1);
                if (step < 1)
                    crowded.push_back({k, j});
                for (qsizetype t = k; t < j; ++t)
                    ord[at(t)] = low + step * (t - k + 1);
            }
            for (qsizetype t = k; t < j; ++t)
                changed[at(t)] = 1;
        }
        if (j < newEnd)
            take(j, nextOld);
        previousOld = nextOld;
        i = j + 1;
    }

    // A row that would be dropped is given to a value that would need a
    // new one (a moved pin keeps its row, with a new order), before any
    // other row is deleted.
    std::vector<char> isDropped(size_t(oldEnd - p), 0);
    for (const qsizetype o : dropped)
        isDropped[size_t(o - p)] = 1;
    auto reuse = [&](qsizetype i, qsizetype o) {
        rowOf[at(i)] = o;
        aid[at(i)] = keys.at(o).aid;
        storedOrd[at(i)] = keys.at(o).ord;
        changed[at(i)] = !before[o].sameData(after[i]);
        isDropped[size_t(o - p)] = 0;
    };
    for (qsizetype i = p; i < newEnd; ++i) {
        const qsizetype o = matchedOld[at(i)];
        if (aid[at(i)] < 0 && o >= 0 && isDropped[size_t(o - p)])
            reuse(i, o);
    }
    auto spare = dropped.begin();
    for (qsizetype i = p; i < newEnd; ++i) {
        while (spare != dropped.end() && !isDropped[size_t(*spare - p)])
            ++spare;
        if (spare == dropped.end())
            break;
        if (aid[at(i)] < 0)
            reuse(i, *spare);
    }
    // Where the orders ran out, a window of rows around the crowded values
    // is spread out again, widened until its rows lie a quarter of the usual
    // gap apart (or it reaches the end of the list, past which there is
    // room): a crowded place costs the rows around it, not the workspace.
    std::map<qsizetype, qint64> respaced; // new position -> its new order
    const auto orderNow = [&](qsizetype i) {
        const auto it = respaced.find(i);
        return it != respaced.end() ? it->second : orderAt(i);
    };
    qsizetype windowFrom = p;
    qsizetype windowTo = newEnd;
    for (const auto &[k, j] : crowded) {
        qsizetype a = k;
        qsizetype b = j;
        for (;;) {
            const qint64 low = a > 0 ? orderNow(a - 1) : 0;
            const qint64 step = b >= n ? kOrderGap : (orderNow(b) - low) / (b - a + 1);
            if (step >= kOrderGap / 4 || (b >= n && step >= 1)) {
                for (qsizetype t = a; t < b; ++t)
                    respaced[t] = low + step * (t - a + 1);
                break;
            }
            const qsizetype grow = std::max<qsizetype>(b - a, 16);
            a = std::max<qsizetype>(0, a - grow);
            b = std::min(n, b + grow);
        }
        windowFrom = std::min(windowFrom, a);
        windowTo = std::max(windowTo, b);
    }
    // Whatever the windows did, the orders must rise along the list; if they
    // do not, the workspace is renumbered as a whole.
    bool renumber = false;
    if (!crowded.empty()) {
        for (qsizetype i = std::max<qsizetype>(windowFrom, 1); i < std::min(windowTo + 1, n) && !renumber; ++i)
            renumber = orderNow(i) <= orderNow(i - 1);
    }

    // What a row about to be deleted or rewritten still holds for pins in
    // memory is read first.
    for (const qsizetype o : dropped) {
        if (isDropped[size_t(o - p)])
            settleImportRecord(before[o]);
    }
    for (qsizetype i = p; i < newEnd; ++i) {
        if (changed[at(i)] && rowOf[at(i)] >= 0)
            settleImportRecord(before[rowOf[at(i)]]);
    }
    LocalDatabase::Statement drop(db, "DELETE FROM assets WHERE aid=?1");
    for (const qsizetype o : dropped) {
        if (!isDropped[size_t(o - p)])
            continue;
        drop.bind(1, keys.at(o).aid).run();
        ++rows;
    }
    LocalDatabase::Statement insert(db, "INSERT INTO assets(wid, ord, asset) VALUES(?1, ?2, ?3)");
    LocalDatabase::Statement update(db, "UPDATE assets SET ord=?1, asset=?2 WHERE aid=?3");
    LocalDatabase::Statement move(db, "UPDATE assets SET ord=?1 WHERE aid=?2");
    // A row written gets its mark after it (the store's triggers have
    // dropped the one it had).
    LocalDatabase::Statement mark(db, "INSERT OR REPLACE INTO pin_marks(aid, mark) VALUES(?1, ?2)");
    // Renumbered, every row may move; otherwise the middle changes, and the
    // rows of a window spread out again move.
    const qsizetype from = renumber ? 0 : windowFrom;
    const qsizetype to = renumber ? n : windowTo;
    for (qsizetype i = from; i < to; ++i) {
        const bool inMiddle = i >= p && i < newEnd;
        const qint64 newOrd = renumber ? kOrderGap * (i + 1) : orderNow(i);
        if (inMiddle && aid[at(i)] < 0) {
            naming(after[i], [&] {
                const AssetRowWrite row(insert.bind(1, wid).bind(2, newOrd), 3, after[i]);
                insert.run();
                aid[at(i)] = db.lastInsertId();
                row.fill(db, aid[at(i)]);
                mark.bind(1, aid[at(i)]).bindBlob(2, encodePinMark(after[i])).run();
            });
        } else if (inMiddle && changed[at(i)]) {
            naming(after[i], [&] {
                const AssetRowWrite row(update.bind(1, newOrd).bind(3, aid[at(i)]), 2, after[i]);
                update.run();
                row.fill(db, aid[at(i)]);
                mark.bind(1, aid[at(i)]).bindBlob(2, encodePinMark(after[i])).run();
            });
        } else {
            const size_t stored = size_t(i < p ? i : i - n + m);
            const qint64 rowAid = inMiddle ? aid[at(i)] : keys.at(stored).aid;
            const qint64 rowOrd = inMiddle ? storedOrd[at(i)] : keys.at(stored).ord;
            if (newOrd == rowOrd)
                continue;
            move.bind(1, newOrd).bind(2, rowAid).run();
        }
        ++rows;
    }

    // Values changed in place keep every key: the stored keys stay in use.
    if (!renumber && respaced.empty() && newEnd - p == oldEnd - p) {
        bool same = true;
        for (size_t k = 0; same && k < mid; ++k)
            same = aid[k] == keys.at(p + qsizetype(k)).aid && ord[k] == keys.at(p + qsizetype(k)).ord;
        if (same)
            return storedKeys;
    }
    if (renumber) {
        QList<RowKey> all;
        all.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            const qint64 rowAid = i < p ? keys.at(i).aid : i < newEnd ? aid[at(i)] : keys.at(i - n + m).aid;
            all.append({rowAid, kOrderGap * (i + 1)});
        }
        return SharedKeys(std::move(all));
    }
    // The stored keys with the middle replaced: the chunks around it stay shared.
    SharedKeys next = storedKeys;
    QList<RowKey> middle;
    middle.reserve(qsizetype(mid));
    for (size_t k = 0; k < mid; ++k)
        middle.append({aid[k], ord[k]});
    next.replaceRange(p, oldEnd, middle);
    if (!respaced.empty()) {
        const qsizetype from = respaced.begin()->first;
        const qsizetype to = respaced.rbegin()->first + 1;
        QList<RowKey> window;
        window.reserve(to - from);
        for (qsizetype i = from; i < to; ++i) {
            const auto it = respaced.find(i);
            window.append({next.at(i).aid, it != respaced.end() ? it->second : next.at(i).ord});
        }
        next.replaceRange(from, to, window);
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

// What the jobs of one load share. Chunk buffers are used again once
// decoded: a buffer used again is memory already touched, where a fresh one
// costs a page fault per page. The pin storages are the load's own: the
// blocks they have not filled go with them when the load ends, instead of
// staying with the worker threads for their life.
struct LoadJobs {
    QThreadPool *workers = workerPool();
    // The store read: its load stops when the program quits.
    const LocalDatabase *db = nullptr;
    bool stopping() const { return db && db->closing(); }
    Shelf<QByteArray> buffers{64};
    Shelf<std::unique_ptr<PinStorage>> storages;

    QByteArray takeBuffer() { return buffers.take(); }
    void giveBuffer(QByteArray b)
    {
        b.resize(0); // keeps its capacity
        buffers.give(std::move(b));
    }

    // At most this many decode at once: a quarter of the processors (one at
    // least) is left to the UI thread, which builds and paints the window
    // while a list read ahead is decoded.
    QSemaphore decoding{std::max(1, workers->maxThreadCount() - std::max(1, workers->maxThreadCount() / 4))};

    // Runs `decode` with one of the load's storages as the thread's.
    template<typename F>
    auto decodeInStorage(F &&decode)
    {
        decoding.acquire();
        const QSemaphoreReleaser done(decoding);
        std::unique_ptr<PinStorage> storage = storages.take();
        if (!storage)
            storage = std::make_unique<PinStorage>();
        struct GiveBack {
            Shelf<std::unique_ptr<PinStorage>> &shelf;
            std::unique_ptr<PinStorage> &storage;
            ~GiveBack() { shelf.give(std::move(storage)); }
        } giveBack{storages, storage};
        PinStorage::Scope use(*storage);
        return decode();
    }
};
using SharedJobs = std::shared_ptr<LoadJobs>;

// The pins of a run of asset rows, one per row, except the rows that do not
// read as exactly one pin (a row another program changed): those are left
// out of the pins, named by their offset in the run, and stay in the store
// as they are.
struct DecodedRows {
    QList<WorkspaceAsset> assets;
    std::vector<qsizetype> unreadable; // offsets in the run, ascending
    qsizetype rows = 0;
};

DecodedRows decodeRows(const QByteArray &text, const std::vector<qsizetype> &ends)
{
    DecodedRows out;
    out.rows = qsizetype(ends.size());
    std::optional<QList<WorkspaceAsset>> all = WorkspaceStoreCodec::decodeAssetRows(text, ends);
    if (all && all->size() == out.rows) {
        out.assets = std::move(*all);
        return out;
    }
    // Some row is not one pin: each row is read on its own.
    out.assets.reserve(out.rows);
    qsizetype from = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        const QByteArray one = QByteArray::fromRawData(text.constData() + from, ends[i] - from);
        std::optional<QList<WorkspaceAsset>> single = WorkspaceStoreCodec::decodeAssetRows(one, {one.size()});
        if (single && single->size() == 1)
            out.assets.append(std::move(single->first()));
        else
            out.unreadable.push_back(qsizetype(i));
        from = ends[i];
    }
    return out;
}

using AssetsFuture = QFuture<std::optional<DecodedRows>>;

// One workspace's rows while they are read: its record and its pins, in
// chunks, decoding on the workers.
struct Pending {
    qint64 wid;
    QFuture<std::optional<WorkspaceRecord>> record;
    std::vector<AssetsFuture> assets;
    std::shared_ptr<AssetKeys> keys = std::make_shared<AssetKeys>();
    bool readFailed = false;
};

// A read-only connection of a worker's own, reading asset rows by key.
class RowConnection
{
public:
    ~RowConnection()
    {
        sqlite3_finalize(m_rows);
        sqlite3_close_v2(m_db);
    }

    static std::unique_ptr<RowConnection> open(const QString &path)
    {
        auto c = std::unique_ptr<RowConnection>(new RowConnection);
        // One thread at a time uses it: no locking of its own.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &c->m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                            nullptr)
            != SQLITE_OK)
            return nullptr;
        sqlite3_busy_timeout(c->m_db, 2000);
        // Each row is read once: a page cache only costs memory to fill.
        sqlite3_exec(c->m_db, "PRAGMA cache_size=64", nullptr, nullptr, nullptr);
        if (sqlite3_prepare_v3(c->m_db, "SELECT aid, asset FROM assets WHERE aid BETWEEN ?1 AND ?2 ORDER BY aid", -1,
                               SQLITE_PREPARE_PERSISTENT, &c->m_rows, nullptr)
            != SQLITE_OK)
            return nullptr;
        return c;
    }

    // Appends the texts of the rows keyed `aids`, in that order, to `text`
    // and where each ends to `ends`. False when a row is missing or could
    // not be read. Runs of consecutive keys (a list as first written) are
    // read in one range.
    bool read(const std::vector<qint64> &aids, QByteArray &text, std::vector<qsizetype> &ends)
    {
        return each(aids, [&](qint64, const char *data, int size) {
            text.append(data, size);
            ends.push_back(text.size());
            return true;
        }) == Read::All;
    }

    enum class Read { All, Stopped, Failed };
    // Gives the text of each row keyed `aids` to `row(aid, data, size)`, in that
    // order, where it lies (valid during the call only); `row` returns false
    // to stop. Failed when a row is missing or could not be read.
    template<typename Row>
    Read each(const std::vector<qint64> &aids, Row &&row)
    {
        size_t at = 0;
        while (at < aids.size()) {
            size_t runEnd = at + 1;
            while (runEnd < aids.size() && aids[runEnd] == aids[runEnd - 1] + 1)
                ++runEnd;
            if (sqlite3_bind_int64(m_rows, 1, aids[at]) != SQLITE_OK
                || sqlite3_bind_int64(m_rows, 2, aids[runEnd - 1]) != SQLITE_OK)
                return Read::Failed;
            int rc;
            while ((rc = sqlite3_step(m_rows)) == SQLITE_ROW) {
                if (at == runEnd || sqlite3_column_int64(m_rows, 0) != aids[at])
                    break;
                const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_rows, 1));
                const int size = sqlite3_column_bytes(m_rows, 1);
                if (!row(aids[at], data ? data : "", size)) {
                    sqlite3_reset(m_rows);
                    return Read::Stopped;
                }
                ++at;
            }
            sqlite3_reset(m_rows);
            if (rc != SQLITE_DONE || at != runEnd)
                return Read::Failed;
        }
        return Read::All;
    }

private:
    RowConnection() = default;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_rows = nullptr;
};

// The connections of one parallel read, opened as the workers need them.
class RowReaders
{
public:
    explicit RowReaders(QString path)
        : m_path(std::move(path)), m_importRecords(std::make_shared<StoredRowSource>(m_path))
    {
    }

    // Decodes the rows keyed `aids` where they lie, with no copy of their
    // text: false, with nothing read, when a row needs the general reader
    // (read them with read() then) or could not be read (failed() then).
    // Throws ostrel::Error where decodeAssetRows would give nothing.
    bool decode(const std::vector<qint64> &aids, QList<WorkspaceAsset> &assets)
    {
        if (failed())
            return false;
        std::unique_ptr<RowConnection> c = connection();
        if (!c)
            return false;
        WorkspaceStoreCodec::AssetRowStream stream(qsizetype(aids.size()));
        stream.leaveImportRecordsIn(m_importRecords);
        std::exception_ptr thrown;
        const RowConnection::Read r = c->each(aids, [&](qint64 aid, const char *data, int size) {
            try {
                return stream.add(data, data + size, aid);
            } catch (...) {
                thrown = std::current_exception(); // not through the store's stepping
                return false;
            }
        });
        if (r == RowConnection::Read::Failed) {
            fail();
            return false;
        }
        m_free.give(std::move(c));
        if (thrown)
            std::rethrow_exception(thrown);
        if (r == RowConnection::Read::Stopped)
            return false;
        assets = stream.take();
        return true;
    }

    bool read(const std::vector<qint64> &aids, QByteArray &text, std::vector<qsizetype> &ends)
    {
        if (failed())
            return false;
        std::unique_ptr<RowConnection> c = connection();
        if (!c || !c->read(aids, text, ends)) {
            fail();
            return false;
        }
        m_free.give(std::move(c));
        return true;
    }
    void fail() { m_failed = true; }
    bool failed() const { return m_failed; }
    // A free connection, or a new one; nullptr (and failed()) when none opens.
    std::unique_ptr<RowConnection> connection()
    {
        std::unique_ptr<RowConnection> c = m_free.take();
        if (!c) {
            c = RowConnection::open(m_path);
            if (c)
                ++m_opened;
            else
                fail();
        }
        return c;
    }
    int opened() const { return m_opened; }
    // Once every read has ended: closed here, not by whichever job lets go
    // of the readers last, possibly after the store itself is closed.
    void close() { m_free.clear(); }

private:
    const QString m_path;
    // Where the pins read here find the import records left in their rows.
    const std::shared_ptr<StoredRowSource> m_importRecords;
    Shelf<std::unique_ptr<RowConnection>> m_free;
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_opened{0};
};

const char *const kAssetKeysQuery = "SELECT aid, ord FROM assets WHERE wid=?1 ORDER BY ord, aid";
const char *const kAssetKeysAndMarksQuery =
    "SELECT a.aid, a.ord, m.mark FROM assets a LEFT JOIN pin_marks m ON m.aid = a.aid WHERE a.wid=?1 "
    "ORDER BY a.ord, a.aid";

// Reads the asset rows of `pending` over connections of the workers' own,
// each reading and decoding a slice of keys that this connection reads in
// list order. Returns the connections the workers opened, or -1 when the
// rows could not be read this way (a read-only store, a read error):
// nothing is read then, and the caller reads them on this connection alone.
int readAssetsInParallel(LocalDatabase &db, std::vector<Pending> &pending, const SharedJobs &jobs, bool withMarks,
                         const std::function<void(QList<std::shared_ptr<PinMarks>>)> &beforeDecoding,
                         const std::function<void()> &whileDecoding)
{
    if (pending.empty())
        return 0;
    if (db.readOnly())
        return -1;
    // The other connections read what this one would only while no one
    // else can write: the write lock is held, and nothing written, until
    // every row has been read.
    try {
        db.exec("BEGIN IMMEDIATE");
    } catch (const Error &) {
        return -1;
    }
    const auto readers = std::make_shared<RowReaders>(db.path());
    const auto endRead = [&] {
        for (Pending &p : pending) {
            for (AssetsFuture &f : p.assets) {
                try {
                    f.waitForFinished();
                } catch (...) {
                    readers->fail(); // thrown again when read on one connection
                }
            }
        }
        readers->close();
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    };
    try {
        // The pins' marks come with their keys, where the store has them.
        bool marked = false;
        if (withMarks) {
            LocalDatabase::Statement table(db, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='pin_marks'");
            marked = table.step();
            while (table.step()) {
            }
        }
        // Submits the decoding of p's keys [from, to).
        const auto submit = [&](Pending &p, size_t from, size_t to) {
            std::vector<qint64> slice(p.keys->aid.begin() + qsizetype(from), p.keys->aid.begin() + qsizetype(to));
            AssetsFuture f = QtConcurrent::run(jobs->workers, [jobs, readers, aids = std::move(slice)]() {
                if (jobs->stopping())
                    return std::optional<DecodedRows>();
                // Most slices are read where the store holds their rows;
                // one with a row in another form is read again and
                // decoded as a whole, as decodeAssetRows decodes it.
                bool readAgain = false;
                std::optional<DecodedRows> assets = jobs->decodeInStorage([&]() -> std::optional<DecodedRows> {
                    QList<WorkspaceAsset> decoded;
                    try {
                        if (readers->decode(aids, decoded))
                            return DecodedRows{std::move(decoded), {}, qsizetype(aids.size())};
                    } catch (const Error &) {
                        // A row that is not a pin: read again, row by row.
                    }
                    readAgain = !readers->failed();
                    return std::nullopt;
                });
                if (!readAgain)
                    return assets;
                QByteArray text = jobs->takeBuffer();
                std::vector<qsizetype> ends;
                ends.reserve(aids.size());
                if (readers->read(aids, text, ends))
                    assets = jobs->decodeInStorage([&] { return decodeRows(text, ends); });
                jobs->giveBuffer(std::move(text));
                return assets;
            });
            p.assets.push_back(f);
        };
        QList<std::shared_ptr<PinMarks>> marks;
        for (Pending &p : pending) {
            if (jobs->stopping())
                break;
            LocalDatabase::Statement keys(db, marked ? kAssetKeysAndMarksQuery : kAssetKeysQuery);
            keys.bind(1, p.wid);
            PinMarkReader reader;
            bool whole = marked;
            size_t submitted = 0;
            while (keys.step()) {
                p.keys->aid.push_back(keys.integer(0));
                p.keys->ord.push_back(keys.integer(1));
                if (whole) {
                    int size = 0;
                    const char *data = keys.isNull(2) ? nullptr : keys.utf8Data(2, &size);
                    whole = data && reader.add(data, size);
                }
                // Without marks to give first, the pins are decoded as
                // their keys come.
                if (!marked && p.keys->aid.size() - submitted == kRowsPerReadJob) {
                    submit(p, submitted, p.keys->aid.size());
                    submitted = p.keys->aid.size();
                }
            }
            if (!marked && submitted < p.keys->aid.size())
                submit(p, submitted, p.keys->aid.size());
            marks.append(whole ? reader.finish() : nullptr);
        }
        beforeDecoding(std::move(marks));
        if (marked && !jobs->stopping()) {
            for (Pending &p : pending) {
                for (size_t from = 0; from < p.keys->aid.size(); from += kRowsPerReadJob)
                    submit(p, from, std::min(p.keys->aid.size(), from + kRowsPerReadJob));
            }
        }
        whileDecoding();
    } catch (const Error &) {
        readers->fail();
    } catch (...) {
        readers->fail();
        endRead();
        throw;
    }
    endRead();
    if (readers->failed()) {
        for (Pending &p : pending) {
            p.assets.clear();
            p.keys = std::make_shared<AssetKeys>();
        }
        return -1;
    }
    return readers->opened();
}

// Reads the asset rows of `pending` on this connection alone and decodes
// them on the workers as they come. A workspace whose rows cannot be read
// is marked so; the ones after it are still read.
void readAssetsOnOneConnection(LocalDatabase &db, bool positionKeyed, std::vector<Pending> &pending,
                               const SharedJobs &jobs, QString &failure)
{
    // Decoding keeps pace with reading: a few chunks per worker at most
    // wait, so the stored text is never all in memory at once.
    const size_t maxQueued = size_t(std::max(2, jobs->workers->maxThreadCount() * 2));
    std::deque<AssetsFuture> inFlight;
    for (Pending &p : pending) {
        if (jobs->stopping())
            return;
        try {
            LocalDatabase::Statement rows(db, assetRowsQuery(positionKeyed));
            rows.bind(1, p.wid);
            QByteArray chunk;
            std::vector<qsizetype> ends;
            auto submit = [&]() {
                while (inFlight.size() >= maxQueued) {
                    inFlight.front().waitForFinished();
                    inFlight.pop_front();
                }
                AssetsFuture f = QtConcurrent::run(jobs->workers, [text = std::move(chunk), ends = std::move(ends),
                                                                   jobs]() mutable {
                    if (jobs->stopping())
                        return std::optional<DecodedRows>();
                    std::optional<DecodedRows> assets = jobs->decodeInStorage([&] { return decodeRows(text, ends); });
                    jobs->giveBuffer(std::move(text));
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
                    chunk = jobs->takeBuffer();
                    chunk.reserve(kChunkBytes + size);
                    ends.reserve(kAssetsPerChunk);
                }
                chunk.append(data, size);
                ends.push_back(chunk.size());
                if (int(ends.size()) == kAssetsPerChunk || chunk.size() >= kChunkBytes) {
                    submit();
                    if (jobs->stopping())
                        return;
                }
            }
            if (!ends.empty())
                submit();
        } catch (const Error &e) {
            p.readFailed = true;
            if (failure.isEmpty())
                failure = e.message();
        }
    }
}

// The keys of `pending`'s rows that have no mark, ascending: what the marks
// backfill has to mark. Read from the marks' keys alone, so a store whose
// rows are all marked is known so without reading a row's text again.
// Nothing when the marks cannot be read.
std::optional<std::vector<qint64>> unmarkedRowsOf(LocalDatabase &db, const std::vector<Pending> &pending)
{
    std::vector<qint64> rows;
    for (const Pending &p : pending)
        rows.insert(rows.end(), p.keys->aid.begin(), p.keys->aid.end());
    std::sort(rows.begin(), rows.end());
    std::vector<qint64> unmarked;
    try {
        LocalDatabase::Statement marks(db, "SELECT aid FROM pin_marks ORDER BY aid");
        size_t at = 0;
        while (marks.step()) {
            const qint64 aid = marks.integer(0);
            while (at < rows.size() && rows[at] < aid)
                unmarked.push_back(rows[at++]);
            if (at < rows.size() && rows[at] == aid)
                ++at;
        }
        unmarked.insert(unmarked.end(), rows.begin() + qsizetype(at), rows.end());
    } catch (const Error &) {
        return std::nullopt;
    }
    return unmarked;
}

// The preview of the list: its records and their pins' marks (none for a
// workspace with a pin without a mark: only that workspace is not
// previewed); nothing when a record cannot be read, or the marked list is
// short.
std::optional<WorkspaceTable::Preview> previewOf(std::vector<Pending> &pending,
                                                 QList<std::shared_ptr<PinMarks>> marks)
{
    WorkspaceTable::Preview preview;
    preview.shown = std::make_shared<MarksShown>();
    qsizetype pins = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
        const std::optional<WorkspaceRecord> record = pending[i].record.result();
        if (!record)
            return std::nullopt;
        std::shared_ptr<PinMarks> marked = qsizetype(i) < marks.size() ? std::move(marks[qsizetype(i)]) : nullptr;
        if (marked) {
            marked->shown = preview.shown;
            pins += marked->size();
        }
        preview.records.append(*record);
        preview.pins.append(std::move(marked));
    }
    if (pins < kMarksShownFromPins)
        return std::nullopt;
    return preview;
}

// One workspace's pins in list order, from its decoded chunks; nothing when
// a chunk could not be read. The rows that are not one pin each are left out
// of the pins and of `p`'s keys (so the pins and the keys pair one to one),
// and their places among the stored rows (from 0) go to `unreadable`.
std::optional<PinList> assembledAssets(Pending &p, QList<qsizetype> &unreadable)
{
    std::vector<QList<WorkspaceAsset>> parts;
    parts.reserve(p.assets.size());
    qsizetype rows = 0;
    qsizetype pins = 0;
    for (AssetsFuture &f : p.assets) {
        // Taken, not copied: the pins move into the record's list.
        std::optional<DecodedRows> part = f.takeResult();
        if (!part || part->assets.size() + qsizetype(part->unreadable.size()) != part->rows)
            return std::nullopt;
        for (const qsizetype at : part->unreadable)
            unreadable.append(rows + at);
        rows += part->rows;
        pins += part->assets.size();
        parts.push_back(std::move(part->assets));
    }
    if (rows != qsizetype(p.keys->aid.size()))
        return std::nullopt;
    if (!unreadable.isEmpty()) {
        auto kept = std::make_shared<AssetKeys>();
        kept->aid.reserve(size_t(pins));
        kept->ord.reserve(size_t(pins));
        qsizetype next = 0;
        for (qsizetype i = 0; i < rows; ++i) {
            if (next < unreadable.size() && unreadable[next] == i) {
                ++next;
                continue;
            }
            kept->aid.push_back(p.keys->aid[size_t(i)]);
            kept->ord.push_back(p.keys->ord[size_t(i)]);
        }
        p.keys = std::move(kept);
    }
    // The parts become the list's chunks, each released as it goes: no
    // list of all the pins is made.
    return PinList::joined(std::move(parts));
}

} // namespace

struct WorkspaceTable::State {
    // The rows as last committed; only touched on the store's thread.
    std::vector<Slot> storedRows;
    // Workspace rows that could not be read at load: the next write drops them.
    std::vector<qint64> unreadWids;
    // The load stopped when the program quit: the stored rows are unknown.
    bool notRead = false;
    std::atomic<int> lastRows{0};
    // Values of workspaces whose rows the store refused; only touched on the
    // store's thread. And what was refused, for takeRefusals().
    std::vector<WorkspaceRecord> refused;
    std::mutex refusalLock;
    QStringList refusals;
    // Set when the table goes: marks still to be written wait for a later
    // start (as when the program quits: see LocalDatabase::beginClosing).
    std::atomic<bool> stopMarking{false};
    // The rows the last load found without a mark (ascending), for the
    // marks backfill; nothing when it did not find out. Only touched on the
    // store's thread.
    std::optional<std::vector<qint64>> unmarked;
};

WorkspaceTable::WorkspaceTable(std::shared_ptr<LocalDatabase> db)
    : m_db(std::move(db)), m_state(std::make_shared<State>())
{
}

WorkspaceTable::~WorkspaceTable() { m_state->stopMarking = true; }

void WorkspaceTable::setMarksShownWait(std::chrono::milliseconds wait) { marksShownWaitMs = wait.count(); }

namespace {

// Rows marked in one transaction: short enough that a save queued behind
// it waits a few milliseconds at most.
constexpr int kRowsMarkedTogether = 500;

// Where the marks backfill is: the rows the load found without a mark,
// when it found out (`listed`, from `next` on), else the rows keyed after
// `after`, found by reading the store's rows.
struct Backfill {
    bool started = false;
    std::optional<std::vector<qint64>> listed;
    size_t next = 0;
    qint64 after = 0;
};

// Marks up to kRowsMarkedTogether rows without one, each from its row's own
// text as it is now (never from a value in memory, which a change made
// behind the program's back could have left behind); a listed row marked
// meanwhile, or gone, is passed over. The count marked, with `more` set
// while rows may be left, or -1 when the store cannot be written.
int markSomeRows(LocalDatabase &db, Backfill &at, bool &more)
{
    int marked = 0;
    more = false;
    try {
        db.transaction([&] {
            std::vector<qint64> aids;
            QByteArray text;
            std::vector<qsizetype> ends;
            const auto take = [&](LocalDatabase::Statement &rows) {
                aids.push_back(rows.integer(0));
                int size = 0;
                const char *data = rows.utf8Data(1, &size);
                text.append(data, size);
                ends.push_back(text.size());
            };
            if (at.listed) {
                LocalDatabase::Statement rows(db, "SELECT a.aid, a.asset FROM assets a LEFT JOIN pin_marks m "
                                                  "ON m.aid = a.aid WHERE a.aid = ?1 AND m.aid IS NULL");
                const size_t end = std::min(at.listed->size(), at.next + size_t(kRowsMarkedTogether));
                for (; at.next < end; ++at.next) {
                    rows.bind(1, (*at.listed)[at.next]);
                    while (rows.step())
                        take(rows);
                }
                more = at.next < at.listed->size();
            } else {
                LocalDatabase::Statement rows(db, "SELECT a.aid, a.asset FROM assets a LEFT JOIN pin_marks m "
                                                  "ON m.aid = a.aid WHERE a.aid > ?1 AND m.aid IS NULL ORDER BY a.aid "
                                                  "LIMIT ?2");
                rows.bind(1, at.after).bind(2, qint64(kRowsMarkedTogether));
                while (rows.step())
                    take(rows);
                more = aids.size() == size_t(kRowsMarkedTogether);
                if (!aids.empty())
                    at.after = aids.back();
            }
            if (aids.empty())
                return;
            PinStorage storage;
            PinStorage::Scope use(storage);
            LocalDatabase::Statement mark(db, "INSERT OR REPLACE INTO pin_marks(aid, mark) VALUES(?1, ?2)");
            // A row that is not one pin keeps an empty mark: read, but never
            // shown. Every other row gets its own.
            const DecodedRows decoded = decodeRows(text, ends);
            if (decoded.assets.size() + qsizetype(decoded.unreadable.size()) != qsizetype(aids.size()))
                throw Error(QStringLiteral("The pins' rows could not be paired with their marks."));
            qsizetype pin = 0;
            size_t nextUnreadable = 0;
            for (size_t i = 0; i < aids.size(); ++i) {
                if (nextUnreadable < decoded.unreadable.size() && decoded.unreadable[nextUnreadable] == qsizetype(i)) {
                    ++nextUnreadable;
                    mark.bind(1, aids[i]).bindBlob(2, QByteArray()).run();
                } else {
                    mark.bind(1, aids[i]).bindBlob(2, encodePinMark(decoded.assets[pin++])).run();
                }
                ++marked;
            }
        });
    } catch (const Error &) {
        more = false;
        return -1;
    }
    return marked;
}

// Marks the rows without one, a few at a time, each batch queued on the
// store's thread behind whatever was started before it.
void markRowsInBatches(LocalDatabase *db, std::shared_ptr<WorkspaceTable::State> state,
                       std::shared_ptr<QPromise<int>> done, int markedSoFar, std::shared_ptr<Backfill> at)
{
    if (state->stopMarking || db->closing()) {
        done->addResult(markedSoFar);
        done->finish();
        return;
    }
    db->run([db, state, done, markedSoFar, at]() mutable {
        if (state->stopMarking || db->closing()) {
            done->addResult(markedSoFar);
            done->finish();
            return;
        }
        if (!std::exchange(at->started, true))
            at->listed = state->unmarked;
        bool more = false;
        const int marked = markSomeRows(*db, *at, more);
        if (!more) {
            done->addResult(markedSoFar + std::max(0, marked));
            done->finish();
            return;
        }
        markRowsInBatches(db, state, done, markedSoFar + marked, at);
    });
}

} // namespace

QFuture<int> WorkspaceTable::markUnmarkedRows()
{
    auto done = std::make_shared<QPromise<int>>();
    done->start();
    QFuture<int> result = done->future();
    if (m_db->readOnly()) {
        done->addResult(0);
        done->finish();
        return result;
    }
    markRowsInBatches(m_db.get(), m_state, done, 0, std::make_shared<Backfill>());
    return result;
}

int WorkspaceTable::lastRowsWritten() const { return m_state->lastRows.load(); }

QStringList WorkspaceTable::takeRefusals()
{
    std::lock_guard hold(m_state->refusalLock);
    return std::exchange(m_state->refusals, {});
}

namespace {
std::mutex startedLock;
std::vector<std::shared_ptr<WorkspaceTable>> startedTables;
} // namespace

void WorkspaceTable::startReading(std::shared_ptr<LocalDatabase> db)
{
    auto table = std::make_shared<WorkspaceTable>(std::move(db));
    table->m_started = table->load(true);
    std::lock_guard lock(startedLock);
    startedTables.push_back(std::move(table));
}

std::shared_ptr<WorkspaceTable> WorkspaceTable::claimStarted(const std::shared_ptr<LocalDatabase> &db)
{
    std::lock_guard lock(startedLock);
    for (auto it = startedTables.begin(); it != startedTables.end(); ++it) {
        if ((*it)->m_db == db) {
            std::shared_ptr<WorkspaceTable> table = std::move(*it);
            startedTables.erase(it);
            return table;
        }
    }
    return nullptr;
}

QFuture<WorkspaceTable::Loaded> WorkspaceTable::load(bool withMarks)
{
    if (m_started)
        return *std::exchange(m_started, std::nullopt);
    LocalDatabase *db = m_db.get();
    std::shared_ptr<State> state = m_state;
    auto promise = std::make_shared<QPromise<std::optional<Preview>>>();
    promise->start();
    m_preview = promise->future();
    return db->run([db, state, promise, withMarks]() -> Loaded {
        // The preview is given once, before the list: nothing unless the
        // marks were read.
        struct GivePreview {
            std::shared_ptr<QPromise<std::optional<Preview>>> promise;
            bool given = false;
            void operator()(std::optional<Preview> preview)
            {
                if (std::exchange(given, true))
                    return;
                promise->addResult(std::move(preview));
                promise->finish();
            }
            ~GivePreview() { (*this)(std::nullopt); }
        } givePreview{promise};
        Loaded result;
        const auto jobs = std::make_shared<LoadJobs>();
        jobs->db = db;
        std::vector<Pending> pending;
        bool positionKeyed = false;
        try {
            positionKeyed = db->hasPositionKeyedAssets();
            LocalDatabase::Statement rows(*db, "SELECT wid, record FROM workspaces ORDER BY pos, wid");
            while (rows.step()) {
                Pending p;
                p.wid = rows.integer(0);
                int size = 0;
                const char *text = rows.utf8Data(1, &size);
                QByteArray wrapped;
                wrapped.reserve(size + 2);
                wrapped.append('[').append(text, size).append(']');
                p.record = QtConcurrent::run(jobs->workers, [jobs, wrapped]() {
                    return jobs->decodeInStorage([&] { return decodeRecord(wrapped); });
                });
                pending.push_back(std::move(p));
            }
        } catch (const Error &e) {
            result.complete = false;
            result.failure = e.message();
        }
        // Which rows lack a mark is found while the workers decode.
        std::optional<std::vector<qint64>> unmarked;
        // (A workspace whose rows were not all read leaves it unknown.)
        const auto findUnmarked = [&] {
            const bool allRead =
                std::none_of(pending.begin(), pending.end(), [](const Pending &p) { return p.readFailed; });
            unmarked = positionKeyed || !allRead ? std::nullopt : unmarkedRowsOf(*db, pending);
        };
        result.rowReaders = positionKeyed ? -1 : readAssetsInParallel(*db, pending, jobs, withMarks, [&](auto pinMarks) {
            if (!result.complete)
                return;
            std::optional<Preview> preview = previewOf(pending, std::move(pinMarks));
            const std::shared_ptr<MarksShown> shown = preview ? preview->shown : nullptr;
            givePreview(std::move(preview));
            // The pins are decoded once the marks are drawn (or surely
            // will not be).
            if (shown)
                waitUntilShownOrClosing(*shown, *db);
        }, findUnmarked);
        if (result.rowReaders < 0) {
            result.rowReaders = 0;
            readAssetsOnOneConnection(*db, positionKeyed, pending, jobs, result.failure);
            findUnmarked();
        }

        // Once every decode has ended, the blocks the storages have not
        // filled go (those of workspaces left out may still be decoding).
        const auto endDecodes = [&] {
            for (Pending &p : pending) {
                for (AssetsFuture &f : p.assets) {
                    if (f.isValid())
                        f.waitForFinished();
                }
            }
            jobs->storages.clear();
        };
        // The program quits: what was skipped for it is not unreadable, and
        // nothing read here may be written back.
        const auto stopped = [&] {
            endDecodes();
            state->notRead = true;
            Loaded none;
            none.stopped = true;
            return none;
        };
        if (db->closing())
            return stopped();

        // Assemble in order, leaving out the workspaces that cannot be read.
        std::vector<Slot> storedRows;
        for (Pending &p : pending) {
            const std::optional<WorkspaceRecord> record = p.record.result();
            std::optional<PinList> assets;
            QList<qsizetype> unreadable;
            if (record && !p.readFailed)
                assets = assembledAssets(p, unreadable);
            if (!assets && db->closing())
                return stopped();
            if (!assets) {
                result.complete = false;
                state->unreadWids.push_back(p.wid);
                continue;
            }
            if (!unreadable.isEmpty())
                result.unreadablePins.append({record->id(), record->name(), std::move(unreadable)});
            WorkspaceRecord full = assets->isEmpty()
                ? *record
                : record->copyWith({.assets = std::move(*assets), .updatedAt = record->updatedAt()});
            storedRows.push_back({p.wid, full, sharedKeysOf(*p.keys)});
            p.keys.reset(); // the read form, no longer needed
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
        state->unmarked = std::move(unmarked);
        endDecodes();
        return result;
    });
}

Preferences::DatabaseWrite WorkspaceTable::writeOf(QList<WorkspaceRecord> records)
{
    std::shared_ptr<State> state = m_state;
    return [state, records = std::move(records)](LocalDatabase &db) {
        if (state->notRead)
            throw Error(QStringLiteral("The workspace list was not saved: the program quit before it was read."));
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
                if (used[o])
                    continue;
                for (const WorkspaceAsset &pin : old[o].record.assets())
                    settleImportRecord(pin);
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
        static const SharedKeys kNoRows;
        static const PinList kNoAssets;
        // A workspace whose rows the store refuses (a pin's text too long
        // for it) is left as it is stored, and the rest of the list is still
        // written. The refused value is not tried again: only a new value of
        // that workspace is.
        const auto refusedBefore = [&](const WorkspaceRecord &r) {
            return std::any_of(state->refused.begin(), state->refused.end(),
                               [&](const WorkspaceRecord &v) { return v.sameData(r); });
        };
        std::vector<WorkspaceRecord> refused;
        QStringList refusals;
        const auto keepStored = [&](int o) {
            if (o >= 0)
                next.push_back(old[size_t(o)]);
        };
        for (int i = 0; i < records.size(); ++i) {
            const WorkspaceRecord &r = records[i];
            const int o = oldIndexOf[size_t(i)];
            const PinList &assets = r.assets();
            const bool rowsChange = o < 0 || !old[size_t(o)].record.sameData(r)
                || !old[size_t(o)].record.assets().isSharedWith(assets);
            if (rowsChange && refusedBefore(r)) {
                refused.push_back(r);
                keepStored(o);
                continue;
            }
            if (rowsChange)
                db.exec("SAVEPOINT workspace_rows");
            const int rowsBefore = rows;
            try {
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
                    const PinList &before = was.record.assets();
                    if (before.isSharedWith(assets))
                        keys = was.keys; // the same list
                    else
                        keys = writeAssets(db, wid, before, was.keys, assets, rows);
                }
                if (rowsChange)
                    db.exec("RELEASE workspace_rows");
                next.push_back(Slot{wid, r, std::move(keys)});
            } catch (const ValueRefused &e) {
                if (!rowsChange)
                    throw;
                db.exec("ROLLBACK TO workspace_rows");
                db.exec("RELEASE workspace_rows");
                rows = rowsBefore;
                refused.push_back(r);
                refusals.append(QStringLiteral("Workspace \u201C%1\u201D was not saved: %2.").arg(r.name(), e.message()));
                keepStored(o);
            }
        }
        // Later writes in the same transaction diff against this one; a
        // rollback brings back the rows as they were.
        db.afterRollback([state, was = std::move(state->storedRows), unread = state->unreadWids,
                          wasRefused = state->refused]() mutable {
            state->storedRows = std::move(was);
            state->unreadWids = std::move(unread);
            state->refused = std::move(wasRefused);
        });
        state->storedRows = std::move(next);
        state->unreadWids.clear();
        state->refused = std::move(refused);
        db.afterCommit([state, rows, refusals]() {
            state->lastRows = rows;
            if (!refusals.isEmpty()) {
                std::lock_guard hold(state->refusalLock);
                state->refusals += refusals;
            }
        });
    };
}

} // namespace ostrel
