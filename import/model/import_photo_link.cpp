/*
 * Builds a link from flat Data by wrapping its pin name and reference in a one-pin preview and its
 * match in a newly shared Match. data() flattens a link back into that Data for copyWith.
 */
#include "import/model/import_photo_link.h"

namespace ostrel {

ImportPhotoLink::ImportPhotoLink(Data data) : m_index(data.index)
{
    // A pin of its own carries the link's pin name and reference.
    ImportPinPreview::Data pin;
    pin.name = std::move(data.pinName);
    // The reference becomes the pin's only photo reference, so m_reference, left at 0, selects it.
    pin.photoReferences = QStringList{std::move(data.reference)};
    m_pin = ImportPinPreview(std::move(pin));
    auto *match = new Match;
    match->matchedFileName = std::move(data.matchedFileName);
    match->matchedPath = std::move(data.matchedPath);
    match->method = std::move(data.method);
    match->confidence = data.confidence;
    match->matched = data.matched;
    m_match = QExplicitlySharedDataPointer<const Match>(match);
}

const ImportPhotoLink::Match &ImportPhotoLink::match() const
{
    // A default-constructed link has no Match: it reads as unmatched, with empty texts and zero
    // confidence.
    static const Match none;
    return m_match ? *m_match : none;
}

ImportPhotoLink::Data ImportPhotoLink::data() const
{
    Data d;
    d.index = m_index;
    d.pinName = pinName();
    d.reference = reference();
    d.matchedFileName = matchedFileName();
    d.matchedPath = matchedPath();
    d.method = method();
    d.confidence = confidence();
    d.matched = matched();
    return d;
}

} // namespace ostrel
