#pragma once
// One photo reference of one pin and what it matched. Immutable.
#include "import/model/import_pin_preview.h"

#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QString>

#include <utility>

namespace ostrel {

class ImportPhotoLink
{
public:
    struct Data
    {
        int index = 0;
        QString pinName;
        QString reference;
        QString matchedFileName;
        QString matchedPath;
        QString method; // a match method, or "No match"
        int confidence = 0;
        bool matched = false;
    };

    // What a reference matched, shared by the links that matched one image
    // the same way.
    struct Match : QSharedData
    {
        QString matchedFileName;
        QString matchedPath;
        QString method;
        int confidence = 0;
        bool matched = false;
    };

    ImportPhotoLink() = default;
    explicit ImportPhotoLink(Data data);
    // The `reference`-th photo reference of `pin`: a link keeps the pin
    // rather than copies of its name and reference.
    ImportPhotoLink(int index, ImportPinPreview pin, qsizetype reference, QExplicitlySharedDataPointer<const Match> match)
        : m_pin(std::move(pin)), m_reference(quint32(reference)), m_index(index), m_match(std::move(match))
    {
    }

    int index() const { return m_index; }
    const QString &pinName() const { return m_pin.name(); }
    QString reference() const { return m_pin.photoReference(m_reference); }
    const QString &matchedFileName() const { return match().matchedFileName; }
    const QString &matchedPath() const { return match().matchedPath; }
    const QString &method() const { return match().method; }
    int confidence() const { return match().confidence; }
    bool matched() const { return match().matched; }
    // Matches below 85 (stem, fuzzy and loose path matches) want a look.
    bool needsReview() const { return matched() && confidence() < 85; }

    Data data() const;
    template<typename F>
    ImportPhotoLink copyWith(F &&change) const
    {
        Data copy = data();
        change(copy);
        return ImportPhotoLink(std::move(copy));
    }

private:
    const Match &match() const;

    ImportPinPreview m_pin;
    quint32 m_reference = 0;
    int m_index = 0;
    QExplicitlySharedDataPointer<const Match> m_match;
};

} // namespace ostrel

// Made of a pin handle, a shared pointer and plain numbers only: a list of a
// million of them grows by moving bytes, not by constructing each element
// again.
Q_DECLARE_TYPEINFO(ostrel::ImportPhotoLink, Q_RELOCATABLE_TYPE);
