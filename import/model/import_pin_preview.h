#pragma once
// One pin of an import: what the source said about it and how its photo
// references were matched. Immutable; made by ImportService only.
#include "common/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace ostrel {

class ImportPinPreview
{
public:
    // A pin's extended data fields by name, in first-seen order.
    using SourceFields = QList<std::pair<QString, QString>>;

    struct Data
    {
        int index = 0;
        QString sourcePinId;
        QString name;
        std::optional<double> latitude;
        std::optional<double> longitude;
        QString descriptionHtml;
        QString descriptionText;
        QStringList photoReferences;
        QStringList matchedPhotoNames;
        QStringList missingPhotoReferences;
        QString folderPath;
        QString rawCoordinates;
        QString sourcePath;
        QString colorHex;
        SourceFields sourceFields;
    };

    ImportPinPreview() = default;
    explicit ImportPinPreview(Data data) : d(std::move(data)) {}

    int index() const { return d.index; }
    const QString &sourcePinId() const { return d.sourcePinId; }
    const QString &name() const { return d.name; }
    std::optional<double> latitude() const { return d.latitude; }
    std::optional<double> longitude() const { return d.longitude; }
    const QString &descriptionHtml() const { return d.descriptionHtml; }
    const QString &descriptionText() const { return d.descriptionText; }
    const QStringList &photoReferences() const { return d.photoReferences; }
    const QStringList &matchedPhotoNames() const { return d.matchedPhotoNames; }
    const QStringList &missingPhotoReferences() const { return d.missingPhotoReferences; }
    const QString &folderPath() const { return d.folderPath; }
    const QString &rawCoordinates() const { return d.rawCoordinates; }
    const QString &sourcePath() const { return d.sourcePath; }
    const QString &colorHex() const { return d.colorHex; }
    const SourceFields &sourceFields() const { return d.sourceFields; }
    // The value of one source field, or an empty text.
    QString sourceField(const QString &name) const;

    bool hasCoordinates() const { return d.latitude.has_value() && d.longitude.has_value(); }
    bool hasDescription() const;
    bool hasMissingPhotos() const { return !d.missingPhotoReferences.isEmpty(); }
    // Missing coordinates, missing photos or a blank description.
    bool needsReview() const;
    // "-26.204100, 28.047300", or "No coordinates".
    QString coordinateLabel() const;
    Json toWorkspaceJson() const;

    const Data &data() const { return d; }
    // A copy with some fields changed (the folder merge renumbers pins).
    template<typename F>
    ImportPinPreview copyWith(F &&change) const
    {
        Data copy = d;
        change(copy);
        return ImportPinPreview(std::move(copy));
    }

private:
    Data d;
};

} // namespace ostrel

// Made of Qt values and plain numbers only: a list of a million of them
// grows by moving bytes, not by constructing each element again.
Q_DECLARE_TYPEINFO(ostrel::ImportPinPreview, Q_RELOCATABLE_TYPE);

