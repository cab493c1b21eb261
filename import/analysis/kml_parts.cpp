#include "import/analysis/kml_parts.h"

#include <cstring>

namespace ostrel::importing::kmlparts {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end of a name starting at `at` (a blank, '/', '>' or the end).
std::size_t nameEnd(std::string_view text, std::size_t at)
{
    while (at < text.size() && !isBlank(text[at]) && text[at] != '/' && text[at] != '>')
        ++at;
    return at;
}

} // namespace

std::vector<std::size_t> cutsBeforePlacemarks(std::string_view document, std::size_t partBytes)
{
    constexpr std::string_view tag = "<Placemark";
    std::vector<std::size_t> cuts;
    if (partBytes == 0)
        return cuts;
    std::size_t from = partBytes;
    while (from < document.size()) {
        std::size_t at = document.find(tag, from);
        while (at != std::string_view::npos) {
            const std::size_t after = at + tag.size();
            if (after < document.size() && (isBlank(document[after]) || document[after] == '>' || document[after] == '/'))
                break;
            at = document.find(tag, after);
        }
        if (at == std::string_view::npos)
            break;
        cuts.push_back(at);
        from = (at / partBytes + 1) * partBytes;
    }
    return cuts;
}

PartOutline outlinePart(std::string_view part)
{
    PartOutline outline;
    std::vector<std::string_view> open;
    auto skipPast = [&](std::size_t from, std::string_view end) {
        const std::size_t at = part.find(end, from);
        return at == std::string_view::npos ? at : at + end.size();
    };
    std::size_t at = 0;
    for (;;) {
        const void *lt = std::memchr(part.data() + at, '<', part.size() - at);
        if (!lt)
            return outline;
        at = std::size_t(static_cast<const char *>(lt) - part.data());
        const std::string_view rest = part.substr(at);
        std::size_t next;
        if (rest.starts_with("<!--")) {
            next = skipPast(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            next = skipPast(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            next = skipPast(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            next = std::string_view::npos; // a document type has no place here
        } else if (rest.starts_with("</")) {
            const std::size_t end = nameEnd(part, at + 2);
            const std::string_view name = part.substr(at + 2, end - at - 2);
            next = skipPast(end, ">");
            if (!open.empty()) {
                if (open.back() != name)
                    next = std::string_view::npos;
                else
                    open.pop_back();
            } else {
                outline.closes.push_back(name);
            }
        } else {
            const std::size_t end = nameEnd(part, at + 1);
            const std::string_view name = part.substr(at + 1, end - at - 1);
            // The tag ends at the first '>' outside a quoted attribute value.
            next = std::string_view::npos;
            char quote = 0;
            for (std::size_t i = end; i < part.size(); ++i) {
                const char c = part[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    if (part[i - 1] != '/')
                        open.push_back(name);
                    next = i + 1;
                    break;
                }
            }
            if (name.empty())
                next = std::string_view::npos;
        }
        if (next == std::string_view::npos) {
            outline.understood = false;
            return outline;
        }
        at = next;
    }
}

} // namespace ostrel::importing::kmlparts
