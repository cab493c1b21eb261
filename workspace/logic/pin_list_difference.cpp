#include "workspace/logic/pin_list_difference.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {
constexpr qsizetype kBlock = 256;
static_assert(sizeof(WorkspaceAsset) == sizeof(std::shared_ptr<const void>));

// The first index from `from` (before `end`) where the two lists may hold
// different values; `end` when they hold the same throughout.
qsizetype nextDifference(const QList<WorkspaceAsset> &a, const QList<WorkspaceAsset> &b, qsizetype from,
                         qsizetype end)
{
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

} // namespace

PinListDifference differenceOf(const QList<WorkspaceAsset> &before, const QList<WorkspaceAsset> &after)
{
    const qsizetype common = std::min(before.size(), after.size());
    if (before.constData() == after.constData())
        return {common, 0};
    const qsizetype first = nextDifference(before, after, 0, common);
    return {first, commonSuffix(after, before, common - first)};
}

} // namespace ostrel
