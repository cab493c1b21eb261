#pragma once
// The values of an additional-asset document: the database's typed values
// read as plain values, plain values written back as typed values, and the
// comparisons the editor and the save use.
//
// A save must never rewrite what the manager did not edit, so the writer is
// given the typed value a field held when it was listed: where that value
// still reads as the plain value to be written, it is sent back exactly as
// it came (timestamps, geo points, references, bytes and doubles of other
// clients included); lists and maps are matched element by element, so old
// history entries go back verbatim and only new or edited values are
// encoded.
#include "common/json.h"

#include <QString>
#include <QStringList>

namespace ostrel::additional_assets {

// Typed value -> plain value (texts, whole numbers, doubles, booleans,
// timestamps as their text, null, lists, maps). Anything else, and a value
// that is not an object, reads as null.
Json decodeValue(const Json &typed);
// A document's `fields` object decoded key by key (empty map otherwise).
Json decodeFields(const Json &fields);

// Plain value -> typed value. `original` is the typed value the field held
// when it was read (or null): it is kept wherever it still reads as `value`.
// Whole numbers are integerValue, other numbers doubleValue.
Json encodeValue(const Json &value, const Json &original = Json());

// Deep equality that keeps kinds apart (1 is not 1.0, "" is not null) and
// ignores the order of map keys.
bool sameValue(const Json &a, const Json &b);

// The comparison used to find changed fields: null, "" and [] count as the
// same empty value; otherwise sameValue.
bool sameForChanges(const Json &a, const Json &b);

// null -> "", a list -> its elements through asText joined with ", ",
// a text as it is, anything else its text form.
QString asText(const Json &value);

// The text form of a value as shown by the panel (numbers, booleans).
QString textForm(const Json &value);

} // namespace ostrel::additional_assets
