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

// The character a JSON short escape stands for (\" \\ \/ \b \f \n \r \t),
// given the character after the backslash; 0 for any other escape.
constexpr char jsonShortEscape(char after) noexcept
{
    switch (after) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
    }
}

} // namespace ostrel
