#pragma once
// One photo reference of one pin and what it matched. Immutable.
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

    ImportPhotoLink() = default;
    explicit ImportPhotoLink(Data data) : d(std::move(data)) {}

    int index() const { return d.index; }
    const QString &pinName() const { return d.pinName; }
    const QString &reference() const { return d.reference; }
    const QString &matchedFileName() const { return d.matchedFileName; }
    const QString &matchedPath() const { return d.matchedPath; }
    const QString &method() const { return d.method; }
    int confidence() const { return d.confidence; }
    bool matched() const { return d.matched; }
    // Matches below 85 (stem, fuzzy and loose path matches) want a look.
    bool needsReview() const { return d.matched && d.confidence < 85; }

    const Data &data() const { return d; }
    template<typename F>
    ImportPhotoLink copyWith(F &&change) const
    {
        Data copy = d;
        change(copy);
        return ImportPhotoLink(std::move(copy));
    }

private:
    Data d;
};

} // namespace ostrel

// Made of Qt values and plain numbers only: a list of a million of them
// grows by moving bytes, not by constructing each element again.
Q_DECLARE_TYPEINFO(ostrel::ImportPhotoLink, Q_RELOCATABLE_TYPE);

