#pragma once
// The one reader of hexadecimal digits: percent escapes, colour codes.

namespace ostrel {

// The value of one hexadecimal digit (either case), or -1 for any other
// character.
constexpr int hexDigitValue(char16_t c) noexcept
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

constexpr bool isHexDigit(char16_t c) noexcept { return hexDigitValue(c) >= 0; }

} // namespace ostrel
