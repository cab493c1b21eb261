#pragma once
// One non-KML file of an archive (an image, a document or another file) and
// whether pins link to it. Immutable; made by ImportService only.
#include <QString>
#include <QStringList>

#include <utility>

namespace ostrel {

class ImportMediaPreview
{
public:
    struct Data
    {
        int index = 0;
        QString fileName;
        QString path;
        QString mediaType; // "Image", "Document" or "Other"
        qint64 sizeBytes = 0;
        bool linked = false;
        QStringList linkedPinNames;
        QString matchMethod;
        int confidence = 0;
    };

    ImportMediaPreview() = default;
    explicit ImportMediaPreview(Data data) : d(std::move(data)) {}

    int index() const { return d.index; }
    const QString &fileName() const { return d.fileName; }
    const QString &path() const { return d.path; }
    const QString &mediaType() const { return d.mediaType; }
    qint64 sizeBytes() const { return d.sizeBytes; }
    bool linked() const { return d.linked; }
    const QStringList &linkedPinNames() const { return d.linkedPinNames; }
    const QString &matchMethod() const { return d.matchMethod; }
    int confidence() const { return d.confidence; }

    bool isImage() const { return d.mediaType == QLatin1String("Image"); }
    // "Matched" / "Orphan" for images, "Detected" otherwise.
    QString statusLabel() const;
    // "Filename • 88%", "No pin link" or "Not applicable".
    QString matchLabel() const;
    // "Unknown size", or the size in KB or MB.
    QString sizeLabel() const;

    const Data &data() const { return d; }
    template<typename F>
    ImportMediaPreview copyWith(F &&change) const
    {
        Data copy = d;
        change(copy);
        return ImportMediaPreview(std::move(copy));
    }

private:
    Data d;
};

// "Unknown" below one byte, otherwise "2.50 MB" or "0.5 KB". The empty text
// replaces "Unknown" where a caller wants its own placeholder.
QString importSizeLabel(qint64 bytes, const QString &unknownText);

} // namespace ostrel
