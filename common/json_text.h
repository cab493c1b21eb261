#pragma once
// The one text form of JSON values and of doubles, shared by the store's
// readers, the live database codec, the import and the reports.
#include "common/json.h"

#include <QString>

namespace ostrel {

// The shortest decimal text that reads back as the same double, written as
// the stored data's other writers write numbers: whole numbers keep ".0"
// (28.0), the exponent form only below 1e-6 and from 1e21 on, without
// padding ("1e-7", "1e+21"); "NaN", "Infinity", "-Infinity".
QString shortestNumberText(double value);

// The text form of a value: texts as they are, 5 as "5", 5.0 as "5.0",
// true as "true", null as "null", lists as "[a, b]", objects as "{k: v}".
QString jsonText(const Json &value);

} // namespace ostrel
