#include "import/model/import_pin_preview.h"

namespace ostrel {

QString ImportPinPreview::sourceField(const QString &name) const
{
    for (const auto &field : d.sourceFields) {
        if (field.first == name)
            return field.second;
    }
    return QString();
}

bool ImportPinPreview::hasDescription() const
{
    return !d.descriptionText.trimmed().isEmpty();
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
    return QString::number(*d.latitude, 'f', 6) + QStringLiteral(", ") + QString::number(*d.longitude, 'f', 6);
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
    for (const auto &field : d.sourceFields)
        fields[toStd(field.first)] = toStd(field.second);
    Json json = Json::object();
    json["index"] = d.index;
    json["sourcePinId"] = toStd(d.sourcePinId);
    json["name"] = toStd(d.name);
    json["latitude"] = d.latitude ? Json(*d.latitude) : Json(nullptr);
    json["longitude"] = d.longitude ? Json(*d.longitude) : Json(nullptr);
    json["descriptionHtml"] = toStd(d.descriptionHtml);
    json["descriptionText"] = toStd(d.descriptionText);
    json["folderPath"] = toStd(d.folderPath);
    json["sourcePath"] = toStd(d.sourcePath);
    json["sourceFields"] = std::move(fields);
    json["rawCoordinates"] = toStd(d.rawCoordinates);
    json["photoReferences"] = toJsonArray(d.photoReferences);
    json["matchedPhotoNames"] = toJsonArray(d.matchedPhotoNames);
    json["missingPhotoReferences"] = toJsonArray(d.missingPhotoReferences);
    json["needsReview"] = needsReview();
    return json;
}

} // namespace ostrel
