#pragma once
// Text rules shared by the model, the description parser and the photo
// functions: one notion of white space (Unicode spaces such as the no-break
// space count everywhere, as they do in field data), trimming, and strict
// percent-decoding.
#include <QString>
#include <QStringView>

#include <optional>

namespace ostrel {

// White space: ASCII tab, line feed, vertical tab, form feed, carriage
// return and space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and the byte-order mark U+FEFF.
constexpr bool isOstrelSpace(char16_t c) noexcept
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85)
        return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The same set as a regular-expression character class body (without the
// brackets), for patterns that stand for "\s".
inline constexpr const char *kOstrelSpaceClass =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

// `text` without leading and trailing white space.
QString trimmedText(const QString &text);
QStringView trimmedView(QStringView text);
// True when `text` is empty after trimming.
bool isBlank(QStringView text);
// Every run of white space becomes one space; the result is trimmed.
QString collapseWhitespace(QStringView text);

// Percent-decodes `text` (UTF-8; "+" stays "+"). Characters outside ASCII
// are kept as they are. A "%" not followed by two hex digits, or escapes
// that do not form valid UTF-8, give nothing.
std::optional<QString> percentDecodeStrict(QStringView text);

// The lower-cased text ends in ".jpg", ".jpeg", ".png" or ".webp".
bool endsWithImageExtension(QStringView text);

} // namespace ostrel
