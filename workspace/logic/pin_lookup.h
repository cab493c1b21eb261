#pragma once
// Looking pins up by id without reading the whole list. Each chunk of a
// long pin list gets an index of its pins' ids, made on the first look-up
// and kept with the chunk by the lists that later edits make (see
// ChunkedList's memos): a look-up then reads one small index per chunk and
// only the pins whose ids hash alike, and after a one-pin change only the
// chunk it made is indexed again.
#include "workspace/logic/workspace_model.h"

namespace ostrel {

// The index of the first pin at or after `from` whose id is `id`; -1 when none.
qsizetype indexOfPinId(const PinList &pins, const QString &id, qsizetype from = 0);

// True when a look-up in `pins` costs little: a short list, or a long one
// whose ids are indexed but for a few chunks' worth.
bool pinIdsIndexed(const PinList &pins);

} // namespace ostrel
