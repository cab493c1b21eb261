#pragma once
// Conversion between plain values (ostrel::Json: text, integer, double, bool,
// null, list, map) and the database's typed values, plus the lenient readers
// used on documents whose fields vary in name and type.
#include "common/json.h"
#include "common/json_text.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// Plain value -> typed value. Integers stay integerValue, other numbers
// doubleValue (non-finite ones as "NaN"/"Infinity"/"-Infinity"), texts and
// anything else stringValue; map keys are trimmed and blank keys dropped.
Json toFirestoreValue(const Json &value);

// The same, but where `original` (the typed value the field held when it was
// read) still decodes to exactly `value`, `original` is written back as it
// was. This keeps timestamps, geo points, references and bytes intact through
// a read-modify-write; maps and lists are compared entry by entry.
Json toFirestoreValue(const Json &value, const Json &original);

// A field map of typed values for a write: top-level keys exactly as given,
// in order (not trimmed). `originalFields` is the document's `fields` as
// read, or null.
Json toFirestoreFields(const Json &fields, const Json &originalFields = Json());

// Typed value -> plain value. Timestamps read as their text; an object that
// is no typed value gives its own text form.
Json firestoreValueToPlain(const Json &value);

// A `fields` object decoded entry by entry (anything else gives an empty map).
Json firestoreFieldsToPlain(const Json &fields);

// The first non-blank scalar among the raw typed fields named by `keys`.
QString firestoreString(const Json &fields, const QStringList &keys);

std::optional<qint64> asInt(const Json &value);
std::optional<double> asDouble(const Json &value);
QStringList stringList(const Json &value);

// The text form of a plain value (common/json_text.h), under the name the
// live code uses.
inline QString plainText(const Json &value) { return jsonText(value); }

// True when both plain values are equal and of the same kind (an integer is
// never equal to a double here).
bool samePlainValue(const Json &a, const Json &b);

// An id usable as one document path segment: trimmed, every character other
// than ASCII letters, digits, ".", "_" and "-" replaced by "_"; an empty
// result becomes the current time in microseconds, and "." or ".." becomes
// underscores.
QString safeFirestoreId(const QString &value);

// Equal plain values whatever the order of object keys; numbers by value.
bool sameFirestoreValue(const Json &a, const Json &b);

} // namespace ostrel
