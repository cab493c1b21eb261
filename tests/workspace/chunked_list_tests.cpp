// The chunked pin list: the same values as a QList after any edits, edits
// that leave the chunks they do not touch shared, and the comparison of
// two lists by shared chunks.
#include "workspace/logic/chunked_list.h"
#include "workspace/logic/pin_list_difference.h"
#include "workspace/logic/pin_lookup.h"
#include "workspace/logic/workspace_model.h"

#include <gtest/gtest.h>

#include <random>

using namespace ostrel;

namespace {

using Ints = ChunkedList<int>;
// Tests size their lists and choose indexes as multiples of the chunk capacity, so that edits land
// on chunk borders and span them.
constexpr qsizetype K = Ints::kChunk;

// Returns n consecutive values from `from`; for example, counting(3, 10) gives 10, 11, 12. The
// random test passes a running counter as `from`, so every inserted value is distinct and a value
// in the wrong place shows.
QList<int> counting(qsizetype n, int from = 0)
{
    QList<int> v;
    for (qsizetype i = 0; i < n; ++i)
        v.append(from + int(i));
    return v;
}

// Qt compares two lists' items with memcmp, which an empty list may hand a
// null data pointer.
testing::AssertionResult sameItems(const QList<int> &a, const QList<int> &b)
{
    // Two empty lists return success here and never reach the QList comparison below.
    if (a.isEmpty() && b.isEmpty())
        return testing::AssertionSuccess();
    if (a == b)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(a) << " differs from " << testing::PrintToString(b);
}

// Every read agrees with the model: indexes, both iteration directions,
// iterator jumps, first/last, the whole list.
void expectSame(const Ints &list, const QList<int> &model, const char *what)
{
    ASSERT_EQ(list.size(), model.size()) << what;
    ASSERT_EQ(list.isEmpty(), model.isEmpty()) << what;
    ASSERT_TRUE(sameItems(list.toList(), model)) << what;
    for (qsizetype i = 0; i < model.size(); ++i)
        ASSERT_EQ(list.at(i), model.at(i)) << what << " at " << i;
    qsizetype i = 0;
    for (int v : list)
        ASSERT_EQ(v, model.at(i++)) << what;
    ASSERT_EQ(i, model.size()) << what;
    i = model.size();
    // Walks back from end(), so operator-- is checked as it steps into the last chunk and across
    // every border between chunks.
    for (auto it = list.end(); it != list.begin();) {
        --it;
        ASSERT_EQ(*it, model.at(--i)) << what;
    }
    ASSERT_EQ(list.end() - list.begin(), model.size()) << what;
    if (!model.isEmpty()) {
        EXPECT_EQ(list.first(), model.first()) << what;
        EXPECT_EQ(list.last(), model.last()) << what;
        // Probes the first value, one a third in and the last; a one-value list probes index 0
        // three times. The end-relative form reaches the same value by subtracting from end().
        for (const qsizetype j : {qsizetype(0), model.size() / 3, model.size() - 1}) {
            EXPECT_EQ(*(list.begin() + j), model.at(j)) << what;
            EXPECT_EQ(*(list.end() - (model.size() - j)), model.at(j)) << what;
            EXPECT_EQ(list.begin()[j], model.at(j)) << what;
        }
    }
    // The chunks cover the list in order, none empty.
    qsizetype covered = 0;
    // Each chunk's start must equal the sum of the sizes of the chunks before it, and the last sum
    // must be the whole size.
    for (qsizetype c = 0; c < list.chunkCount(); ++c) {
        ASSERT_FALSE(list.chunk(c).isEmpty()) << what;
        ASSERT_EQ(list.chunkStart(c), covered) << what;
        covered += list.chunk(c).size();
    }
    ASSERT_EQ(covered, model.size()) << what;
}

// How many chunks of `after` are chunks of `before` (shared, not copied).
qsizetype sharedChunks(const Ints &before, const Ints &after)
{
    // Counts by identity of storage (sameChunk), not by equal values, so a copied chunk with the
    // same values does not count. The loop is quadratic in the chunk count, which these sizes keep
    // small.
    qsizetype shared = 0;
    for (qsizetype a = 0; a < after.chunkCount(); ++a) {
        for (qsizetype b = 0; b < before.chunkCount(); ++b) {
            if (Ints::sameChunk(after.chunk(a), before.chunk(b))) {
                ++shared;
                break;
            }
        }
    }
    return shared;
}

} // namespace

TEST(ChunkedList, AnyEditSequenceHoldsWhatAQListWouldAndSharesTheChunksItDoesNotTouch)
{
    // Seed 1 starts from an empty list; the other seeds start from 0 to 6K-1 values.
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        const qsizetype start = seed == 1 ? 0 : qsizetype(rng() % (6 * K));
        QList<int> model = counting(start);
        Ints list(model);
        int next = 1'000'000;
        for (int step = 0; step < 1500; ++step) {
            // Copies taken before each edit: `before` must still hold the old values afterwards,
            // and its chunks are compared with the edited list's.
            const Ints before = list;
            const QList<int> modelBefore = model;
            const qsizetype n = model.size();
            // Removal takes two of the seven kinds (2 and 3), so the list does not only grow. An
            // empty list always appends, because every other kind needs an index below n.
            const unsigned kind = rng() % 7;
            const char *what = "";
            if (kind == 0 || n == 0) {
                what = "append";
                list.append(next);
                model.append(next++);
            } else if (kind == 1) {
                what = "insert";
                // The insert position is any of 0 to n, so inserting past the last value is
                // included.
                const qsizetype at = qsizetype(rng() % (n + 1));
                list.insert(at, next);
                model.insert(at, next++);
            } else if (kind == 2 || kind == 3) {
                what = "remove";
                const qsizetype at = qsizetype(rng() % n);
                list.removeAt(at);
                model.removeAt(at);
            } else if (kind == 4) {
                what = "replace";
                const qsizetype at = qsizetype(rng() % n);
                list.replace(at, next);
                model[at] = next++;
            } else if (kind == 5) {
                what = "range";
                const qsizetype from = qsizetype(rng() % (n + 1));
                // The span length is below min(n - from + 1, 2K + 3), so it runs from empty to 2K
                // + 2 values and never passes the end. For example, with n = 10 and from = 8, the
                // span is 0, 1 or 2 values.
                const qsizetype to = from + qsizetype(rng() % std::min<qsizetype>(n - from + 1, 2 * K + 3));
                // Up to 3K - 1 new values, so one range edit can shrink or grow the list by more
                // than a chunk.
                const QList<int> values = counting(qsizetype(rng() % (3 * K)), next);
                next += int(values.size());
                list.replaceRange(from, to, values);
                // The model replays replaceRange as one removal followed by inserts of the new
                // values, one at a time.
                model.remove(from, to - from);
                for (qsizetype i = 0; i < values.size(); ++i)
                    model.insert(from + i, values.at(i));
            } else {
                what = "remove if";
                // A modulus of 7 removes about a seventh of the values, spread through every
                // chunk; 997 removes few, so most chunks lose nothing.
                const int modulus = int(rng() % 2 == 0 ? 7 : 997);
                const qsizetype removed = list.removeIf([&](int v) { return v % modulus == 3; });
                EXPECT_EQ(removed, model.removeIf([&](int v) { return v % modulus == 3; }));
            }
            ASSERT_NO_FATAL_FAILURE(expectSame(list, model, what)) << "seed " << seed << " step " << step;
            // The list copied before the edit is untouched by it.
            ASSERT_TRUE(sameItems(before.toList(), modelBefore)) << what;
            // A one-value edit copies at most the chunks around it.
            if (kind <= 4 && before.chunkCount() > 3) {
                // Kinds 0 to 4 change one value, so all but two chunks of `before` must survive
                // shared; with 5 chunks, at least 3 must. Short lists are left out, where a split
                // or merge touches most chunks.
                EXPECT_GE(sharedChunks(before, list), before.chunkCount() - 2) << what << " step " << step;
            }
        }
    }
}

TEST(ChunkedList, IndexesAtChunkBordersAndAfterBordersMove)
{
    // 3K + 7 values give three full chunks' worth and a short tail. The probes sit on each side of
    // every K boundary and at the last index, 3K + 6.
    QList<int> model = counting(3 * K + 7);
    Ints list(model);
    EXPECT_GT(list.chunkCount(), 1);
    for (const qsizetype i : {K - 1, K, K + 1, 2 * K - 1, 2 * K, 3 * K - 1, 3 * K, 3 * K + 6})
        EXPECT_EQ(list.at(i), model.at(i)) << i;
    // Inserts that make the chunks of unequal size: indexes are looked up by
    // where each chunk ends.
    for (const qsizetype at : {K, qsizetype(0), 2 * K + 1, K - 1}) {
        // Negated positions mark the inserted values, so a value shifted to the wrong index is
        // caught.
        list.insert(at, -int(at));
        model.insert(at, -int(at));
    }
    ASSERT_NO_FATAL_FAILURE(expectSame(list, model, "after inserts"));
    // For every chunk, chunkOf of its start gives that chunk at offset 0, and the index just
    // before belongs to the previous chunk.
    for (qsizetype c = 0; c < list.chunkCount(); ++c) {
        const qsizetype s = list.chunkStart(c);
        EXPECT_EQ(list.chunkOf(s), std::make_pair(c, qsizetype(0)));
        if (s > 0) {
            EXPECT_EQ(list.chunkOf(s - 1).first, c - 1);
        }
    }
}

TEST(ChunkedList, EmptyAndSmallLists)
{
    Ints empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_TRUE(empty.toList().isEmpty());
    EXPECT_EQ(empty.chunkCount(), 0);
    // value(0) on an empty list gives a default int, 0, rather than reading out of range.
    EXPECT_EQ(empty.value(0), 0);
    EXPECT_EQ(empty.removeIf([](int) { return true; }), 0);
    // Two empty lists count as sharing with each other.
    EXPECT_TRUE(empty.isSharedWith(Ints(QList<int>())));

    Ints one;
    one.append(5);
    ASSERT_NO_FATAL_FAILURE(expectSame(one, {5}, "one"));
    one.removeAt(0);
    ASSERT_NO_FATAL_FAILURE(expectSame(one, {}, "emptied"));
    EXPECT_TRUE(one.isEmpty());

    // Emptied through a range that spans several chunks.
    Ints many(counting(5 * K));
    // The 5K values span several chunks, so the removal crosses chunk borders.
    many.replaceRange(0, many.size(), {});
    EXPECT_TRUE(many.isEmpty());

    // A list of up to two chunks' worth is the QList it was made from,
    // shared; and given back as it was.
    const QList<int> small = counting(2 * K);
    const Ints wrapped(small);
    // Exactly 2K values stay in one chunk whose data pointer is the source's, and toList() hands
    // that same data back.
    EXPECT_EQ(wrapped.chunkCount(), 1);
    EXPECT_EQ(wrapped.chunk(0).constData(), small.constData());
    EXPECT_EQ(wrapped.toList().constData(), small.constData());
}

namespace {

// Builds a pin whose id is "p<i>" with its other fields left default, so pins differ only by id.
WorkspaceAsset pin(int i)
{
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("p%1").arg(i);
    return WorkspaceAsset(f);
}

// The difference found by reading every pin.
PinListDifference naiveDifference(const QList<WorkspaceAsset> &a, const QList<WorkspaceAsset> &b)
{
    // first counts the equal pins at the front. suffix counts equal pins at the back, capped at
    // common - first so the two never overlap. For example, with a = p0 p1 p2 and b = p0 p2, first
    // is 1 and suffix is 1.
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype first = 0;
    while (first < common && a[first].sameData(b[first]))
        ++first;
    qsizetype suffix = 0;
    while (suffix < common - first && a[a.size() - 1 - suffix].sameData(b[b.size() - 1 - suffix]))
        ++suffix;
    return {first, suffix};
}

} // namespace

TEST(PinListDifference, OneEditAnywhereIsFoundWhereItIsAndEditSequencesAgreeWithReadingEveryPin)
{
    QList<WorkspaceAsset> pins;
    // Five chunks plus 100 pins, so the cases can sit on chunk borders and inside the tail.
    for (int i = 0; i < 5 * int(PinList::kChunk) + 100; ++i)
        pins.append(pin(i));
    const PinList base(pins);
    const qsizetype n = base.size();
    const qsizetype k = PinList::kChunk;
    struct Case {
        const char *what;
        qsizetype at;
        int kind; // 0 replace, 1 insert, 2 remove
        PinListDifference expected;
    };
    // Each expected value is {first, suffix}. Replacing at k - 1 leaves k - 1 equal pins before it
    // and n - k after it. Inserting at 2k keeps the n - 2k pins from there on as the suffix of the
    // longer list.
    const Case cases[] = {
        {"replace first", 0, 0, {0, n - 1}},
        {"replace at a chunk's end", k - 1, 0, {k - 1, n - k}},
        {"replace at a chunk's start", k, 0, {k, n - k - 1}},
        {"replace last", n - 1, 0, {n - 1, 0}},
        {"insert first", 0, 1, {0, n}},
        {"insert at a border", 2 * k, 1, {2 * k, n - 2 * k}},
        {"insert at the end", n, 1, {n, 0}},
        {"remove first", 0, 2, {0, n - 1}},
        {"remove in the middle", 3 * k + 5, 2, {3 * k + 5, n - 3 * k - 6}},
        {"remove last", n - 1, 2, {n - 1, 0}},
    };
    for (const Case &c : cases) {
        PinList edited = base;
        if (c.kind == 0)
            edited.replace(c.at, pin(-1));
        else if (c.kind == 1)
            edited.insert(c.at, pin(-1));
        else
            edited.removeAt(c.at);
        const PinListDifference d = differenceOf(base, edited);
        EXPECT_EQ(d.first, c.expected.first) << c.what;
        EXPECT_EQ(d.suffix, c.expected.suffix) << c.what;
        // samePins compares values, so every edited case must differ from the base list.
        EXPECT_FALSE(samePins(base, edited)) << c.what;
    }
    EXPECT_TRUE(samePins(base, base));
    // The same pins in chunks cut differently are the same list.
    PinList recut = base;
    // Inserting and then removing at 7 restores the values, but the chunk holding index 7 is new
    // storage. The lists are therefore no longer shared, yet samePins holds.
    recut.insert(7, pin(-2));
    recut.removeAt(7);
    EXPECT_FALSE(recut.isSharedWith(base));
    EXPECT_TRUE(samePins(base, recut));

    std::mt19937 rng(11);
    PinList list = base;
    QList<WorkspaceAsset> model = pins;
    for (int step = 0; step < 300; ++step) {
        const PinList before = list;
        const QList<WorkspaceAsset> modelBefore = model;
        // One to three edits per step, so the changed stretch may cover several places that were
        // edited.
        const int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = qsizetype(rng() % (model.size() + 1));
            // At the end index only an insert is possible, since removeAt needs an index below the
            // size.
            if (rng() % 2 == 0 || at == model.size()) {
                list.insert(at, pin(step * 10 + e));
                // The model takes the pin back as the list holds it, so both compare alike.
                model.insert(at, list.at(at));
            } else {
                list.removeAt(at);
                model.removeAt(at);
            }
        }
        const PinListDifference d = differenceOf(before, list);
        const PinListDifference expected = naiveDifference(modelBefore, model);
        ASSERT_EQ(d.first, expected.first) << step;
        ASSERT_EQ(d.suffix, expected.suffix) << step;
    }
}

// Look-ups by id through the chunks' indexes find what a scan finds, from
// any place, after any edits; an edit keeps the indexes of the chunks it
// leaves shared.
TEST(PinLookup, FindsWhatAScanFindsAndAnEditKeepsTheOtherChunksIndexed)
{
    QList<WorkspaceAsset> model;
    for (int i = 0; i < 6 * int(PinList::kChunk) + 11; ++i)
        model.append(pin(i % 2500)); // ids repeat: the first from a place counts
    PinList list(model);
    // A negative `from` is clamped to 0, and an absent id gives -1.
    const auto scan = [&](const QString &id, qsizetype from) {
        for (qsizetype i = std::max<qsizetype>(from, 0); i < model.size(); ++i) {
            if (model[i].id() == id)
                return i;
        }
        return qsizetype(-1);
    };
    EXPECT_FALSE(pinIdsIndexed(list)); // nothing looked up yet
    std::mt19937 rng(5);
    for (int step = 0; step < 200; ++step) {
        const int kind = int(rng() % 3);
        const qsizetype at = qsizetype(rng() % model.size());
        if (kind == 0) {
            // Replacement ids start at p3000, which no other pin has. Probes up to p3299 therefore
            // also ask for ids that exist only after a replacement, and for ids that never exist.
            list.replace(at, pin(3000 + step));
            model[at] = list.at(at);
        } else if (kind == 1) {
            list.insert(at, pin(int(rng() % 2500)));
            model.insert(at, list.at(at));
        } else {
            list.removeAt(at);
            model.removeAt(at);
        }
        if (step > 0) {
            // Only the chunks the edit made lack an index.
            EXPECT_TRUE(pinIdsIndexed(list)) << step;
            // The bound allows for the values of the chunks the edit made, 4 * kChunk in all.
            EXPECT_LE(list.valuesWithoutMemo(), 2 * 2 * PinList::kChunk) << step;
        }
        for (int probe = 0; probe < 20; ++probe) {
            const QString id = QStringLiteral("p%1").arg(int(rng() % 3300));
            // `from` is 0 on every fourth probe and otherwise anything from -1 to the size. This
            // tries lookups from before the start and from past the end.
            const qsizetype from = probe % 4 == 0 ? 0 : qsizetype(rng() % (model.size() + 2)) - 1;
            ASSERT_EQ(indexOfPinId(list, id, from), scan(id, from)) << step << " " << id.toStdString() << " " << from;
        }
        EXPECT_EQ(indexOfPinId(list, QStringLiteral("absent")), -1); // reads every chunk's index
        // The absent-id lookup built every remaining chunk's index, so no value is left without a
        // memo.
        EXPECT_EQ(list.valuesWithoutMemo(), 0) << step;
    }
    // A short list is read pin by pin.
    const PinList shortList(QList<WorkspaceAsset>{pin(1), pin(2), pin(1)});
    EXPECT_TRUE(pinIdsIndexed(shortList));
    // Searching from index 1 skips the first p1 and finds the second, at 2.
    EXPECT_EQ(indexOfPinId(shortList, QStringLiteral("p1"), 1), 2);
    EXPECT_EQ(indexOfPinId(shortList, QStringLiteral("p9")), -1);
    EXPECT_EQ(indexOfPinId(PinList(), QStringLiteral("p1")), -1);
}
