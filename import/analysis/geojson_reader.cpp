#include "import/analysis/geojson_reader.h"

#include "common/json_text.h"

#include "import/analysis/kml_text.h"
#include "import/analysis/photo_matcher.h"
#include "common/json.h"

#include <QHash>
#include <QLocale>

#include <cmath>
#include <charconv>
#include <cstring>
#include <optional>

namespace ostrel::importing {

namespace {
std::optional<double> coordinateValue(const Json &value)
{
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (value.is_string())
        return parseFiniteDouble(QString::fromStdString(value.get<std::string>()));
    return std::nullopt;
}

QString valueText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::fromStdString(value.dump());
    if (value.is_number_float())
        return shortestNumberText(value.get<double>());
    return QString::fromStdString(value.dump());
}

// The first member of `names` that is present and not null, as text.
std::optional<QString> firstPresent(const Json &object, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const auto it = object.find(name);
        if (it != object.end() && !it->is_null())
            return valueText(*it);
    }
    return std::nullopt;
}
// A well-formed number whose magnitude is beyond the range of a double.
bool isOverflowingNumber(const QByteArray &token)
{
    double value = 0;
    const char *begin = token.constData();
    const char *end = begin + token.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc::result_out_of_range || ptr != end)
        return false;
    const qsizetype e = std::max(token.lastIndexOf('e'), token.lastIndexOf('E'));
    return e < 0 || token.at(e + 1) != '-'; // a negative exponent underflows to zero, which is fine
}

// The parser refuses numbers beyond the range of a double ("1e999"). Such a
// number is kept as its text, so it reads as a missing coordinate instead of
// failing the whole file.
QByteArray quoteOverflowingNumbers(const QByteArray &json)
{
    QByteArray out;
    out.reserve(json.size() + 16);
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (inString) {
            out.append(c);
            if (c == '\\' && i + 1 < json.size())
                out.append(json.at(++i));
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out.append(c);
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype j = i;
            while (j < json.size() && std::strchr("0123456789+-.eE", json.at(j)) && json.at(j) != '\0')
                ++j;
            const QByteArray token = json.mid(i, j - i);
            if (isOverflowingNumber(token))
                out.append('"').append(token).append('"');
            else
                out.append(token);
            i = j - 1;
            continue;
        }
        out.append(c);
    }
    return out;
}

Json parseJson(const QByteArray &json)
{
    try {
        return Json::parse(json.constBegin(), json.constEnd());
    } catch (const Json::out_of_range &e) {
        if (e.id != 406)
            throw;
    }
    const QByteArray quoted = quoteOverflowingNumbers(json);
    return Json::parse(quoted.constBegin(), quoted.constEnd());
}
} // namespace

ImportResult analyseGeoJson(const GeoJsonFileFacts &facts, const QByteArray &json)
{
    const Json root = parseJson(json);

    ImportResult::Data r;
    QHash<QString, int> nameCounts;
    if (root.is_object()) {
        const auto features = root.find("features");
        if (features != root.end() && features->is_array()) {
            for (const Json &feature : *features) {
                if (!feature.is_object())
                    continue;
                const auto geometry = feature.find("geometry");
                if (geometry == feature.end() || !geometry->is_object())
                    continue;
                const auto type = geometry->find("type");
                const auto coordinates = geometry->find("coordinates");
                if (type == geometry->end() || !type->is_string() || type->get<std::string>() != "Point"
                    || coordinates == geometry->end() || !coordinates->is_array() || coordinates->size() < 2)
                    continue;

                const int n = int(r.pins.size());
                ImportPinPreview::Data pin;
                pin.index = n + 1;
                pin.longitude = coordinateValue((*coordinates)[0]);
                pin.latitude = coordinateValue((*coordinates)[1]);
                if (!pin.latitude || !pin.longitude || !isValidPosition(*pin.latitude, *pin.longitude)) {
                    // A position off the globe is no position.
                    pin.latitude.reset();
                    pin.longitude.reset();
                }
                const auto properties = feature.find("properties");
                std::optional<QString> name;
                QString description;
                if (properties != feature.end() && properties->is_object()) {
                    name = firstPresent(*properties, {"name", "title", "id"});
                    description = firstPresent(*properties, {"description", "notes"}).value_or(QString());
                }
                pin.name = name.value_or(QStringLiteral("GeoJSON pin ") + QString::number(n + 1));
                pin.descriptionHtml = description;
                pin.descriptionText = plainText(description);
                pin.folderPath = QStringLiteral("GeoJSON");
                if (pin.latitude && pin.longitude)
                    pin.rawCoordinates = shortestNumberText(*pin.longitude) + QLatin1Char(',')
                        + shortestNumberText(*pin.latitude);
                pin.sourcePath = facts.fileName;
                ++nameCounts[pin.name];
                r.pins << ImportPinPreview(std::move(pin));
            }
        }
    }

    const int G = int(std::count_if(nameCounts.cbegin(), nameCounts.cend(), [](int c) { return c > 1; }));
    if (r.pins.isEmpty())
        r.errors << QStringLiteral("No point features were found.");
    if (G > 0)
        r.warnings << QString::number(G) + QStringLiteral(" duplicate pin name group(s) found.");

    r.fileName = facts.fileName;
    r.sourcePath = facts.sourcePath;
    r.suggestedWorkspaceName = facts.suggestedWorkspaceName;
    r.sourceType = QStringLiteral("GeoJSON");
    r.parsed = r.errors.isEmpty();
    r.fileSizeBytes = facts.fileSizeBytes;
    r.primaryKmlName = facts.fileName;
    r.folderNames = QStringList{QStringLiteral("GeoJSON")};
    r.pinCount = int(r.pins.size());
    for (const ImportPinPreview &pin : std::as_const(r.pins)) {
        r.pinsWithCoordinates += pin.hasCoordinates() ? 1 : 0;
        r.pinsWithDescriptions += pin.hasDescription() ? 1 : 0;
    }
    r.duplicatePinNameGroups = G;
    ConfidenceInputs score;
    score.duplicatePinNameGroups = G;
    score.pinCount = r.pinCount;
    score.pinsWithCoordinates = r.pinsWithCoordinates;
    score.parsed = r.parsed;
    r.confidenceScore = confidenceScore(score);
    r.steps << QStringLiteral("File selected") << QStringLiteral("Detected GeoJSON/JSON")
            << QStringLiteral("Point features extracted") << QStringLiteral("Validation complete");
    return ImportResult(std::move(r));
}

} // namespace ostrel::importing
