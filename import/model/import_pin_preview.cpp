#include "import/model/import_pin_preview.h"

#include <cstring>

namespace ostrel {

namespace {

bool fitsInOneByte(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

void appendText(QByteArray &out, const QString &text, bool wide)
{
    if (wide) {
        out.append(reinterpret_cast<const char *>(text.constData()), text.size() * qsizetype(sizeof(QChar)));
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char *to = out.data() + at;
    for (const QChar c : text)
        *to++ = char(c.unicode()); // every character fits: checked before

}

const QString &emptyText()
{
    static const QString empty;
    return empty;
}

} // namespace

ImportPinPreview::ImportPinPreview(Data data)
    : m_index(data.index), m_name(std::move(data.name)), m_photoReferences(std::move(data.photoReferences)),
      m_matchedPhotoNames(std::move(data.matchedPhotoNames)), m_folderPath(std::move(data.folderPath)),
      m_sourcePath(std::move(data.sourcePath))
{
    if (data.latitude) {
        m_flags |= hasLatitude;
        m_latitude = *data.latitude;
    }
    if (data.longitude) {
        m_flags |= hasLongitude;
        m_longitude = *data.longitude;
    }
    if (!data.descriptionText.trimmed().isEmpty())
        m_flags |= describedFlag;
    const bool wide = !fitsInOneByte(data.descriptionHtml) || !fitsInOneByte(data.descriptionText)
        || !fitsInOneByte(data.rawCoordinates);
    if (wide)
        m_flags |= wideTextFlag;
    const qsizetype total = data.descriptionHtml.size() + data.descriptionText.size() + data.rawCoordinates.size();
    if (total > 0) {
        m_texts.reserve(total * (wide ? 2 : 1));
        appendText(m_texts, data.descriptionHtml, wide);
        appendText(m_texts, data.descriptionText, wide);
        appendText(m_texts, data.rawCoordinates, wide);
    }
    m_htmlSize = quint32(data.descriptionHtml.size());
    m_textSize = quint32(data.descriptionText.size());
    if (!data.sourcePinId.isEmpty() || !data.colorHex.isEmpty() || !data.missingPhotoReferences.isEmpty()
        || !data.sourceFields.isEmpty()) {
        m_rare = std::make_shared<const Rare>(Rare{std::move(data.sourcePinId), std::move(data.colorHex),
                                                   std::move(data.missingPhotoReferences),
                                                   std::move(data.sourceFields)});
    }
}

QString ImportPinPreview::packedText(qsizetype from, qsizetype size) const
{
    if (size <= 0)
        return QString();
    if (m_flags & wideTextFlag) {
        QString text(size, Qt::Uninitialized);
        std::memcpy(text.data(), m_texts.constData() + from * qsizetype(sizeof(QChar)), size_t(size) * sizeof(QChar));
        return text;
    }
    return QString::fromLatin1(m_texts.constData() + from, size);
}

const QString &ImportPinPreview::sourcePinId() const
{
    return m_rare ? m_rare->sourcePinId : emptyText();
}

std::optional<double> ImportPinPreview::latitude() const
{
    return (m_flags & hasLatitude) ? std::optional<double>(m_latitude) : std::nullopt;
}

std::optional<double> ImportPinPreview::longitude() const
{
    return (m_flags & hasLongitude) ? std::optional<double>(m_longitude) : std::nullopt;
}

QString ImportPinPreview::descriptionHtml() const
{
    return packedText(0, m_htmlSize);
}

QString ImportPinPreview::descriptionText() const
{
    return packedText(m_htmlSize, m_textSize);
}

QString ImportPinPreview::rawCoordinates() const
{
    const qsizetype start = qsizetype(m_htmlSize) + qsizetype(m_textSize);
    const qsizetype all = m_texts.size() / ((m_flags & wideTextFlag) ? qsizetype(sizeof(QChar)) : 1);
    return packedText(start, all - start);
}

const QStringList &ImportPinPreview::missingPhotoReferences() const
{
    static const QStringList none;
    return m_rare ? m_rare->missingPhotoReferences : none;
}

const QString &ImportPinPreview::colorHex() const
{
    return m_rare ? m_rare->colorHex : emptyText();
}

const ImportPinPreview::SourceFields &ImportPinPreview::sourceFields() const
{
    static const SourceFields none;
    return m_rare ? m_rare->sourceFields : none;
}

ImportPinPreview::Data ImportPinPreview::data() const
{
    Data d;
    d.index = m_index;
    d.sourcePinId = sourcePinId();
    d.name = m_name;
    d.latitude = latitude();
    d.longitude = longitude();
    d.descriptionHtml = descriptionHtml();
    d.descriptionText = descriptionText();
    d.photoReferences = m_photoReferences;
    d.matchedPhotoNames = m_matchedPhotoNames;
    d.missingPhotoReferences = missingPhotoReferences();
    d.folderPath = m_folderPath;
    d.rawCoordinates = rawCoordinates();
    d.sourcePath = m_sourcePath;
    d.colorHex = colorHex();
    d.sourceFields = sourceFields();
    return d;
}

QString ImportPinPreview::sourceField(const QString &name) const
{
    for (const auto &field : sourceFields()) {
        if (field.first == name)
            return field.second;
    }
    return QString();
}

bool ImportPinPreview::needsReview() const
{
    if (!hasCoordinates())
        return true;
    return hasMissingPhotos() || !hasDescription();
}

QString ImportPinPreview::coordinateLabel() const
{
    if (!hasCoordinates())
        return QStringLiteral("No coordinates");
    return QString::number(m_latitude, 'f', 6) + QStringLiteral(", ") + QString::number(m_longitude, 'f', 6);
}

namespace {
Json toJsonArray(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &s : list)
        array.push_back(toStd(s));
    return array;
}
} // namespace

Json ImportPinPreview::toWorkspaceJson() const
{
    Json fields = Json::object();
    for (const auto &field : sourceFields())
        fields[toStd(field.first)] = toStd(field.second);
    Json json = Json::object();
    json["index"] = m_index;
    json["sourcePinId"] = toStd(sourcePinId());
    json["name"] = toStd(m_name);
    json["latitude"] = (m_flags & hasLatitude) ? Json(m_latitude) : Json(nullptr);
    json["longitude"] = (m_flags & hasLongitude) ? Json(m_longitude) : Json(nullptr);
    json["descriptionHtml"] = toStd(descriptionHtml());
    json["descriptionText"] = toStd(descriptionText());
    json["folderPath"] = toStd(m_folderPath);
    json["sourcePath"] = toStd(m_sourcePath);
    json["sourceFields"] = std::move(fields);
    json["rawCoordinates"] = toStd(rawCoordinates());
    json["photoReferences"] = toJsonArray(m_photoReferences);
    json["matchedPhotoNames"] = toJsonArray(m_matchedPhotoNames);
    json["missingPhotoReferences"] = toJsonArray(missingPhotoReferences());
    json["needsReview"] = needsReview();
    return json;
}

} // namespace ostrel
