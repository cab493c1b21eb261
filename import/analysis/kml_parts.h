#pragma once
// Where a large KML document may be cut so that its parts can be read at
// the same time: before the start tags of placemarks. Nothing here decides
// that a cut is safe; it proposes cuts and tells what each part closes, and
// the reader checks both against what expat finds when it reads the parts
// (a cut inside a comment or a CDATA section, or a part that closes other
// elements than said, is found there and the document is read in one piece).
#include <string_view>
#include <vector>

namespace ostrel::importing::kmlparts {

// Offsets (ascending, each > 0) of "<Placemark" start tags, about one per
// `partBytes`: the first such tag at or after each multiple of it.
std::vector<std::size_t> cutsBeforePlacemarks(std::string_view document, std::size_t partBytes);

struct PartOutline
{
    // The names of elements opened before the part that it closes, in the
    // order it closes them (innermost first).
    std::vector<std::string_view> closes;
    // False when the part holds what this outline does not follow (a
    // document type, an unterminated comment, CDATA section, processing
    // instruction or tag, or an end tag that does not match its start).
    bool understood = true;
};

// Reads a part's tags as if it began outside any markup.
PartOutline outlinePart(std::string_view part);

} // namespace ostrel::importing::kmlparts
