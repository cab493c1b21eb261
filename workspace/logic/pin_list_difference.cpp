#include "workspace/logic/pin_list_difference.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {
constexpr qsizetype kBlock = 256;
static_assert(sizeof(WorkspaceAsset) == sizeof(std::shared_ptr<const void>));

bool sameBytes(const WorkspaceAsset *a, const WorkspaceAsset *b, qsizetype n)
{
    return std::memcmp(static_cast<const void *>(a), static_cast<const void *>(b), size_t(n) * sizeof(WorkspaceAsset))
        == 0;
}

// The first k < n where a[k] and b[k] differ; n when none does.
qsizetype firstDifferent(const WorkspaceAsset *a, const WorkspaceAsset *b, qsizetype n)
{
    for (qsizetype j = 0; j < n; j += kBlock) {
        const qsizetype m = std::min(kBlock, n - j);
        if (sameBytes(a + j, b + j, m))
            continue;
        for (qsizetype k = j; k < j + m; ++k) {
            if (!a[k].sameData(b[k]))
                return k;
        }
    }
    return n;
}

// The first k < n where a[-1 - k] and b[-1 - k] differ (counting back from
// just before `a` and `b`); n when none does.
qsizetype lastDifferent(const WorkspaceAsset *a, const WorkspaceAsset *b, qsizetype n)
{
    for (qsizetype j = 0; j < n; j += kBlock) {
        const qsizetype m = std::min(kBlock, n - j);
        if (sameBytes(a - j - m, b - j - m, m))
            continue;
        for (qsizetype k = j; k < j + m; ++k) {
            if (!a[-1 - k].sameData(b[-1 - k]))
                return k;
        }
    }
    return n;
}

// How many values at the starts of the two lists are the same (at most `limit`).
qsizetype commonPrefix(const PinList &a, const PinList &b, qsizetype limit)
{
    qsizetype done = 0;
    qsizetype ca = 0, cb = 0; // chunks
    qsizetype oa = 0, ob = 0; // offsets in them
    while (done < limit) {
        const PinList::Chunk &x = a.chunk(ca);
        const PinList::Chunk &y = b.chunk(cb);
        if (oa == 0 && ob == 0 && PinList::sameChunk(x, y) && x.size() <= limit - done) {
            done += x.size();
            ++ca;
            ++cb;
            continue;
        }
        const qsizetype run = std::min({x.size() - oa, y.size() - ob, limit - done});
        const qsizetype k = firstDifferent(x.constData() + oa, y.constData() + ob, run);
        done += k;
        if (k < run)
            return done;
        oa += run;
        ob += run;
        if (oa == x.size()) {
            ++ca;
            oa = 0;
        }
        if (ob == y.size()) {
            ++cb;
            ob = 0;
        }
    }
    return limit;
}

// How many values at the ends of the two lists are the same (at most `limit`).
qsizetype commonSuffix(const PinList &a, const PinList &b, qsizetype limit)
{
    qsizetype done = 0;
    qsizetype ca = a.chunkCount() - 1, cb = b.chunkCount() - 1;
    // The values of the current chunks not yet compared (from their starts).
    qsizetype ra = ca >= 0 ? a.chunk(ca).size() : 0;
    qsizetype rb = cb >= 0 ? b.chunk(cb).size() : 0;
    while (done < limit) {
        const PinList::Chunk &x = a.chunk(ca);
        const PinList::Chunk &y = b.chunk(cb);
        if (ra == x.size() && rb == y.size() && PinList::sameChunk(x, y) && x.size() <= limit - done) {
            done += x.size();
            --ca;
            --cb;
            ra = ca >= 0 ? a.chunk(ca).size() : 0;
            rb = cb >= 0 ? b.chunk(cb).size() : 0;
            continue;
        }
        const qsizetype run = std::min({ra, rb, limit - done});
        const qsizetype k = lastDifferent(x.constData() + ra, y.constData() + rb, run);
        done += k;
        if (k < run)
            return done;
        ra -= run;
        rb -= run;
        if (ra == 0 && --ca >= 0)
            ra = a.chunk(ca).size();
        if (rb == 0 && --cb >= 0)
            rb = b.chunk(cb).size();
    }
    return limit;
}

} // namespace

PinListDifference differenceOf(const PinList &before, const PinList &after)
{
    const qsizetype common = std::min(before.size(), after.size());
    if (before.isSharedWith(after))
        return {common, 0};
    const qsizetype first = commonPrefix(before, after, common);
    return {first, commonSuffix(after, before, common - first)};
}

} // namespace ostrel
