#pragma once
// One pin of an import: what the source said about it and how its photo
// references were matched. Immutable; made by ImportService only.
#include "common/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

class ImportPinPreview
{
public:
    // A pin's extended data fields by name, in first-seen order.
    using SourceFields = QList<std::pair<QString, QString>>;

    // What a reader knows of a pin; the pin keeps it in a compact form.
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
    explicit ImportPinPreview(Data data);

    int index() const { return m_index; }
    const QString &sourcePinId() const;
    const QString &name() const { return m_name; }
    std::optional<double> latitude() const;
    std::optional<double> longitude() const;
    // The long texts are kept packed and unpacked when asked for.
    QString descriptionHtml() const;
    QString descriptionText() const;
    QString rawCoordinates() const;
    const QStringList &photoReferences() const { return m_photoReferences; }
    const QStringList &matchedPhotoNames() const { return m_matchedPhotoNames; }
    const QStringList &missingPhotoReferences() const;
    const QString &folderPath() const { return m_folderPath; }
    const QString &sourcePath() const { return m_sourcePath; }
    const QString &colorHex() const;
    const SourceFields &sourceFields() const;
    // The value of one source field, or an empty text.
    QString sourceField(const QString &name) const;

    bool hasCoordinates() const { return (m_flags & (hasLatitude | hasLongitude)) == (hasLatitude | hasLongitude); }
    // A description whose plain text is not blank.
    bool hasDescription() const { return m_flags & describedFlag; }
    bool hasMissingPhotos() const { return !missingPhotoReferences().isEmpty(); }
    // Missing coordinates, missing photos or a blank description.
    bool needsReview() const;
    // "-26.204100, 28.047300", or "No coordinates".
    QString coordinateLabel() const;
    Json toWorkspaceJson() const;

    // Everything the pin holds, unpacked.
    Data data() const;
    // A copy with some fields changed (the folder merge renumbers pins).
    template<typename F>
    ImportPinPreview copyWith(F &&change) const
    {
        Data copy = data();
        change(copy);
        return ImportPinPreview(std::move(copy));
    }

private:
    // Fields most pins leave empty, held only by the pins that have them.
    struct Rare
    {
        QString sourcePinId;
        QString colorHex;
        QStringList missingPhotoReferences;
        SourceFields sourceFields;
    };
    enum Flag : quint8 { hasLatitude = 1, hasLongitude = 2, describedFlag = 4, wideTextFlag = 8 };

    QString packedText(qsizetype from, qsizetype size) const;

    int m_index = 0;
    quint8 m_flags = 0;
    double m_latitude = 0;
    double m_longitude = 0;
    QString m_name;
    // descriptionHtml, descriptionText and rawCoordinates one after another,
    // one byte a character when every character fits (else UTF-16).
    QByteArray m_texts;
    quint32 m_htmlSize = 0; // in characters
    quint32 m_textSize = 0;
    QStringList m_photoReferences;
    QStringList m_matchedPhotoNames;
    QString m_folderPath;
    QString m_sourcePath;
    std::shared_ptr<const Rare> m_rare;
};

} // namespace ostrel

// Made of Qt values, a shared pointer and plain numbers only: a list of a
// million of them grows by moving bytes, not by constructing each element
// again.
Q_DECLARE_TYPEINFO(ostrel::ImportPinPreview, Q_RELOCATABLE_TYPE);
