/*
 * Proposes places to cut a UTF-8 KML document so its parts can be read at the same time, and
 * outlines what each part closes when it is read from a cold start. cutsBeforePlacemarks finds
 * placemark start tags and takes the first one at or after each multiple of the part size.
 * outlinePart walks one part's tags with a stack of the names it has opened. An end tag pops the
 * stack when it matches the last name opened; when nothing is open it is recorded in `closes`.
 * Every name is a view into the caller's bytes, so it stays valid only as long as those bytes do.
 */
#include "import/analysis/kml_parts.h"

#include <array>
#include <cstring>

namespace ostrel::importing::kmlparts {

namespace {

// Bytes that end a name: blanks, '/' and '>'.
constexpr std::array<bool, 256> nameStops = [] {
    // A lookup table lets the name scan test each byte with one read; every other byte, ':' and
    // '=' included, continues a name.
    std::array<bool, 256> stops{};
    for (const unsigned char c : {' ', '\t', '\r', '\n', '/', '>'})
        stops[c] = true;
    return stops;
}();

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end of a name starting at `at` (a blank, '/', '>' or the end).
const char *nameEnd(const char *at, const char *end)
{
    auto stops = [](char c) { return nameStops[static_cast<unsigned char>(c)]; };
    // Each step of this loop tests four bytes; a tail shorter than four is finished byte by byte
    // below.
    for (; end - at >= 4; at += 4) {
        if (stops(at[0]))
            return at;
        if (stops(at[1]))
            return at + 1;
        if (stops(at[2]))
            return at + 2;
        if (stops(at[3]))
            return at + 3;
    }
    while (at < end && !stops(*at))
        ++at;
    return at;
}

// Just past the first `what` at or after `from`, or null.
const char *pastNext(const char *from, const char *end, std::string_view what)
{
    // By its first byte, found a block at a time.
    while (std::size_t(end - from) >= what.size()) {
        // The search stops what.size() - 1 bytes before the end, so a first byte found always
        // leaves room for the rest of `what`. For example, with 10 bytes left and "-->", only the
        // first 8 are searched.
        const void *first = std::memchr(from, what[0], std::size_t(end - from) - what.size() + 1);
        if (!first)
            return nullptr;
        const char *at = static_cast<const char *>(first);
        if (std::memcmp(at + 1, what.data() + 1, what.size() - 1) == 0)
            return at + what.size();
        // After a false start the search resumes one byte on, so overlapping text such as "--->"
        // still finds "-->".
        from = at + 1;
    }
    return nullptr;
}

bool startsWith(const char *at, const char *end, std::string_view what)
{
    return std::size_t(end - at) >= what.size() && std::memcmp(at, what.data(), what.size()) == 0;
}

} // namespace

std::vector<std::size_t> cutsBeforePlacemarks(std::string_view document, std::size_t partBytes)
{
    constexpr std::string_view tag = "<Placemark";
    std::vector<std::size_t> cuts;
    // A part size of zero proposes no cuts, and it also keeps the division below from dividing by
    // zero.
    if (partBytes == 0)
        return cuts;
    // The search starts at partBytes rather than 0, so every cut is above zero and the first part
    // is never empty.
    std::size_t from = partBytes;
    while (from < document.size()) {
        std::size_t at = document.find(tag, from);
        while (at != std::string_view::npos) {
            const std::size_t after = at + tag.size();
            // A longer name such as "<PlacemarkStyle", or a tag at the very end of the document,
            // is not a placemark start, so the next match is tried.
            if (after < document.size() && (isBlank(document[after]) || document[after] == '>' || document[after] == '/'))
                break;
            at = document.find(tag, after);
        }
        if (at == std::string_view::npos)
            break;
        cuts.push_back(at);
        // With partBytes 100, a cut at 250 restarts the search at 300, so each window of partBytes
        // yields at most one cut.
        from = (at / partBytes + 1) * partBytes;
    }
    return cuts;
}

PartOutline outlinePart(std::string_view part)
{
    PartOutline outline;
    std::vector<std::string_view> open;
    const char *const end = part.data() + part.size();
    const char *at = part.data();
    for (;;) {
        const void *lt = std::memchr(at, '<', std::size_t(end - at));
        if (!lt)
            return outline;
        at = static_cast<const char *>(lt);
        const char *next = nullptr; // null: what follows is not understood
        // A '<' as the last byte reads '\0' and falls to the default case, where its empty name
        // makes the part not understood.
        switch (at + 1 < end ? at[1] : '\0') {
        case '!':
            if (startsWith(at, end, "<!--"))
                next = pastNext(at + 4, end, "-->");
            else if (startsWith(at, end, "<![CDATA["))
                next = pastNext(at + 9, end, "]]>");
            // else a document type, which has no place here
            break;
        case '?':
            next = pastNext(at + 2, end, "?>");
            break;
        case '/': {
            const char *const nameAt = at + 2;
            // Most end tags close the element opened last: its name, then
            // a byte that ends a name, is looked for first.
            bool closesLast = false;
            const char *stop = nullptr;
            if (!open.empty()) {
                const std::string_view last = open.back();
                const char *const after = nameAt + last.size();
                // The check `after <= end` keeps memcmp inside the part; a name ending exactly at
                // the end still counts as closing.
                closesLast = after <= end && std::memcmp(nameAt, last.data(), last.size()) == 0
                    && (after == end || nameStops[static_cast<unsigned char>(*after)]);
                if (closesLast)
                    stop = after;
            }
            if (!stop)
                stop = nameEnd(nameAt, end);
            // Blanks may follow an end tag's name, so the '>' is searched for; if none is left,
            // next stays null.
            if (stop < end) {
                if (*stop == '>')
                    next = stop + 1;
                else if (const void *gt = std::memchr(stop, '>', std::size_t(end - stop)))
                    next = static_cast<const char *>(gt) + 1;
            }
            if (closesLast)
                open.pop_back();
            else if (!open.empty())
                next = nullptr; // it closes another element than the one open
            else
                outline.closes.emplace_back(nameAt, std::size_t(stop - nameAt));
            break;
        }
        default: {
            const char *const nameAt = at + 1;
            const char *const stop = nameEnd(nameAt, end);
            const std::string_view name(nameAt, std::size_t(stop - nameAt));
            if (stop < end && *stop == '>') {
                // Most tags hold no attributes.
                open.push_back(name);
                next = stop + 1;
            } else {
                // The tag ends at the first '>' outside a quoted attribute value.
                char quote = 0;
                // Quotes are tracked so that a '>' inside an attribute value does not end the tag.
                for (const char *c = stop; c < end; ++c) {
                    if (quote) {
                        if (*c == quote)
                            quote = 0;
                    } else if (*c == '"' || *c == '\'') {
                        quote = *c;
                    } else if (*c == '>') {
                        // A '/' just before the '>' marks an empty element, which opens nothing; c
                        // - 1 is never before the '<'.
                        if (c[-1] != '/')
                            open.push_back(name);
                        next = c + 1;
                        break;
                    }
                }
            }
            if (name.empty())
                next = nullptr;
            break;
        }
        }
        if (!next) {
            // The tags read so far stay in the outline, but false tells the reader not to rely on
            // it.
            outline.understood = false;
            return outline;
        }
        at = next;
    }
}

} // namespace ostrel::importing::kmlparts
