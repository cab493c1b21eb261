#include "workspace/logic/pin_lookup.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace ostrel {

namespace {

// Lists shorter than this are read pin by pin: cheaper than an index.
constexpr qsizetype kIndexedFrom = 2 * PinList::kChunk;
// Pins of chunks not yet indexed that a look-up may still index itself.
constexpr qsizetype kUnindexedAllowed = 4 * PinList::kChunk;

// One chunk's ids: (hash, offset) pairs ordered by hash, then offset.
using IdIndex = std::vector<std::pair<size_t, qsizetype>>;

std::shared_ptr<const IdIndex> idIndexOf(const PinList::Chunk &chunk)
{
    auto index = std::make_shared<IdIndex>();
    index->reserve(size_t(chunk.size()));
    for (qsizetype i = 0; i < chunk.size(); ++i)
        index->push_back({qHash(chunk.at(i).id()), i});
    std::sort(index->begin(), index->end());
    return index;
}

} // namespace

qsizetype indexOfPinId(const PinList &pins, const QString &id, qsizetype from)
{
    from = std::max<qsizetype>(from, 0);
    if (from >= pins.size())
        return -1;
    if (pins.size() < kIndexedFrom) {
        qsizetype i = from;
        for (auto it = pins.begin() + from, end = pins.end(); it != end; ++it, ++i) {
            if (it->id() == id)
                return i;
        }
        return -1;
    }
    const size_t hash = qHash(id);
    const auto [firstChunk, firstOffset] = pins.chunkOf(from);
    qsizetype found = -1;
    pins.visitChunkMemos<IdIndex>(firstChunk, idIndexOf, [&](qsizetype c, const IdIndex &index) {
        const PinList::Chunk &chunk = pins.chunk(c);
        auto at = std::lower_bound(index.begin(), index.end(), std::make_pair(hash, qsizetype(0)));
        for (; at != index.end() && at->first == hash; ++at) {
            if (c == firstChunk && at->second < firstOffset)
                continue;
            if (chunk.at(at->second).id() == id) {
                found = pins.chunkStart(c) + at->second;
                return false;
            }
        }
        return true;
    });
    return found;
}

bool pinIdsIndexed(const PinList &pins)
{
    return pins.size() < kIndexedFrom || pins.valuesWithoutMemo() <= kUnindexedAllowed;
}

} // namespace ostrel
