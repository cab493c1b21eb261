#pragma once
// One pin of an import: what the source said about it and how its photo
// references were matched. Immutable; made by ImportService only.
#include "common/json.h"

#include <QAnyStringView>
#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>
#include <utility>

namespace ostrel {

class ImportPinPreview
{
    struct Store;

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

    // Makes pins that share one store: their texts one after another in one
    // buffer, their folder and source named once. A reader makes a slice of
    // pins through one builder; a pin made alone has a store of its own.
    // What a pin hands out by reference (folder, source, the fields most
    // pins leave empty) may move while its builder adds more pins: such
    // references are held only once the builder is finished (or gone).
    class Builder
    {
    public:
        explicit Builder(qsizetype expectedPins = 1);
        ~Builder();
        Builder(const Builder &) = delete;
        Builder &operator=(const Builder &) = delete;

        ImportPinPreview add(Data data);
        // A pin's texts given apart from its Data, each a Latin-1 or UTF-16
        // view: they are copied into the store as they are, with no text of
        // their own made for them.
        struct Texts
        {
            QAnyStringView descriptionHtml;
            QAnyStringView descriptionText;
            QAnyStringView rawCoordinates;
            std::span<const QString> photoReferences;
            std::span<const QString *const> matchedPhotoNames;
        };
        // `data`'s own texts of these kinds are left out.
        ImportPinPreview add(Data data, const Texts &texts);
        // A pin with a long description: its plain text is made by
        // `makeText` from the HTML as the store keeps it, once the HTML is
        // in (the caller may let its own copy go first), and is kept as a
        // text of its own, which the pin hands out shared rather than
        // copied. `texts.descriptionText` is not read.
        ImportPinPreview add(Data data, const Texts &texts,
                             const std::function<QString(QAnyStringView html)> &makeText);
        // The bytes of the buffer the texts of a pin without photo references
        // or matched names take; room for many pins at once spares the buffer
        // its growing.
        static qsizetype bytesFor(QStringView html, QStringView text, QStringView coordinates);
        void reserveBytes(qsizetype bytes);
        // Gives back what the buffers hold beyond their texts.
        void finish();

    private:
        static bool isWide(const Texts &texts);
        static qsizetype textBytes(const Texts &texts, bool wide);

        QExplicitlySharedDataPointer<Store> m_store;
    };

    ImportPinPreview();
    explicit ImportPinPreview(Data data);
    ImportPinPreview(const ImportPinPreview &other);
    ImportPinPreview(ImportPinPreview &&other) noexcept;
    ImportPinPreview &operator=(const ImportPinPreview &other);
    ImportPinPreview &operator=(ImportPinPreview &&other) noexcept;
    ~ImportPinPreview();

    int index() const { return m_index; }
    const QString &sourcePinId() const;
    const QString &name() const { return m_name; }
    std::optional<double> latitude() const;
    std::optional<double> longitude() const;
    // The texts and lists are kept packed and unpacked when asked for.
    QString descriptionHtml() const;
    QString descriptionText() const;
    // Parts of the texts, for a reader that goes through a very long one
    // piece by piece rather than holding a copy of it whole: the sizes in
    // characters, `size` characters from `from`, and the text without the
    // white space at its ends (one copy, of what is kept only).
    qsizetype descriptionHtmlSize() const;
    qsizetype descriptionTextSize() const;
    QString descriptionHtmlMid(qsizetype from, qsizetype size) const;
    QString descriptionTextMid(qsizetype from, qsizetype size) const;
    QString descriptionHtmlTrimmed() const;
    // Shares the text where the pin keeps a long one of its own.
    QString descriptionTextTrimmed() const;
    // The bytes of texts this pin keeps alive: its own and those of the pins
    // that share its store (a copy of the pin holds them all).
    qsizetype storeBytes() const;
    // The same for pins that share a store.
    const void *storeKey() const;
    QString rawCoordinates() const;
    QStringList photoReferences() const;
    qsizetype photoReferenceCount() const;
    QString photoReference(qsizetype i) const;
    QStringList matchedPhotoNames() const;
    qsizetype matchedPhotoCount() const;
    const QStringList &missingPhotoReferences() const;
    const QString &folderPath() const;
    const QString &sourcePath() const;
    const QString &colorHex() const;
    const SourceFields &sourceFields() const;
    // The value of one source field, or an empty text.
    QString sourceField(const QString &name) const;

    bool hasCoordinates() const;
    // A description whose plain text is not blank.
    bool hasDescription() const;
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
    struct Record;
    ImportPinPreview(QExplicitlySharedDataPointer<const Store> store, quint32 slot, int index, QString name);
    const Record &record() const;
    QString packedText(qsizetype from, qsizetype size) const;
    // The packed text at `from` of `size` characters without the white
    // space at its ends.
    QString packedTrimmed(qsizetype from, qsizetype size) const;
    // The packed list that starts `from` characters into the pin's texts.
    QStringList packedList(qsizetype from, qsizetype count) const;
    qsizetype listStart(qsizetype list) const;
    // The characters of plain text in the packed texts (none where the pin
    // keeps its text apart).
    qsizetype packedTextSize() const;
    // The text the pin keeps apart, or null.
    const QString *longText() const;

    QExplicitlySharedDataPointer<const Store> m_store;
    quint32 m_slot = 0;
    int m_index = 0;
    QString m_name; // kept whole: links and media name pins by it, sharing it
};

} // namespace ostrel

// Made of a Qt value, a shared pointer and plain numbers only: a list of a
// million of them grows by moving bytes, not by constructing each element
// again.
Q_DECLARE_TYPEINFO(ostrel::ImportPinPreview, Q_RELOCATABLE_TYPE);
