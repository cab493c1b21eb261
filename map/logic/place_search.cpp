/*
 * Resolves typed text into a map move. The local step tries coordinates first, then an exact and
 * then a substring match in the saved-places table, and returns nothing when the online geocoder
 * must be asked. HttpPlaceGeocoder builds a search request and sends it through the shared HTTP
 * client under a deadline. It then reads the first entry of the JSON array reply. Every path ends
 * in a MapMoveOutcome with an optional target, a zoom and a message for the user, so failures
 * reach the user as messages and not exceptions.
 */
#include "map/logic/place_search.h"

#include "common/config.h"
#include "common/json.h"

#include "net/http_client.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

// Q_INIT_RESOURCE has to be used outside any namespace, hence this wrapper before namespace ostrel
// opens.
static void initMapResources() { Q_INIT_RESOURCE(map_data); }

namespace ostrel {

std::optional<MapLatLng> parseMapCoordinates(const QString &text)
{
    // ASCII digits only: a coordinate is never written with other scripts.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(-?[0-9]+(?:\\.[0-9]+)?)\\s*[, ]\\s*(-?[0-9]+(?:\\.[0-9]+)?)\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool okLat = false, okLng = false;
    const double lat = match.captured(1).toDouble(&okLat);
    const double lng = match.captured(2).toDouble(&okLng);
    // Out-of-range values such as "95, 10" give none, so the text can still be tried as a place
    // name.
    if (!okLat || !okLng || lat < -90.0 || lat > 90.0 || lng < -180.0 || lng > 180.0)
        return std::nullopt;
    return MapLatLng{lat, lng};
}

QVector<SavedPlace> parseSavedPlaces(const QByteArray &json)
{
    QVector<SavedPlace> places;
    const Json doc = Json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    // A malformed document or a missing "places" array gives an empty list rather than an error.
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("places") || !doc["places"].is_array())
        return places;
    for (const Json &row : doc["places"]) {
        // Rows without a string name or numeric lat and lng are skipped one by one; the rest still
        // load.
        if (!row.is_object() || !row.contains("name") || !row["name"].is_string()
            || !row.contains("lat") || !row["lat"].is_number() || !row.contains("lng")
            || !row["lng"].is_number())
            continue;
        // Names are stored trimmed and lower-case, so the lookups can compare them with the
        // lower-cased typed text.
        const QString name = QString::fromStdString(row["name"].get<std::string>()).trimmed().toLower();
        if (name.isEmpty())
            continue;
        places.push_back({name, {row["lat"].get<double>(), row["lng"].get<double>()}});
    }
    return places;
}

const QVector<SavedPlace> &builtInSavedPlaces()
{
    // The lambda runs once, on the first call; if the resource cannot be opened, the table stays
    // empty for the rest of the process.
    static const QVector<SavedPlace> places = [] {
        initMapResources();
        QFile file(QStringLiteral(":/ostrel/map/saved_places.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QVector<SavedPlace>();
        return parseSavedPlaces(file.readAll());
    }();
    return places;
}

std::optional<MapMoveOutcome> resolvePlaceLocally(const QString &typedText,
                                                  const QVector<SavedPlace> &savedPlaces)
{
    const QString text = typedText.trimmed();
    if (text.isEmpty())
        return MapMoveOutcome{std::nullopt, 0.0, placesearch::kEmptyText};
    if (const auto point = parseMapCoordinates(text))
        return MapMoveOutcome{*point, placesearch::kCoordinateZoom, placesearch::kMovedToCoordinates};
    const QString lower = text.toLower();
    // A full pass for an exact match runs before any partial match: with "park lane" listed before
    // "park", typing "Park" still finds "park".
    for (const SavedPlace &place : savedPlaces) {
        if (place.name == lower)
            return MapMoveOutcome{place.position, placesearch::kSavedPlaceZoom,
                                  QStringLiteral("Found ") + text + QStringLiteral(".")};
    }
    // The partial pass reports the stored lower-case name, since the typed text is only part of
    // it.
    for (const SavedPlace &place : savedPlaces) {
        if (place.name.contains(lower))
            return MapMoveOutcome{place.position, placesearch::kSavedPlaceZoom,
                                  QStringLiteral("Found ") + place.name + QStringLiteral(".")};
    }
    // None tells the caller to go on to the geocoder.
    return std::nullopt;
}

HttpPlaceGeocoder::HttpPlaceGeocoder(HttpClient &client, QString baseUrl)
    : m_baseUrl(baseUrl.isEmpty() ? configuredBaseUrl() : std::move(baseUrl))
    , m_client(client)
{
    // Trailing slashes are dropped so the later "/search" join gives no "//".
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

QString HttpPlaceGeocoder::configuredBaseUrl()
{
    return config::setting("OSTREL_GEOCODER_URL", "https://nominatim.openstreetmap.org");
}

QByteArray HttpPlaceGeocoder::userAgent() { return QByteArrayLiteral("OstrelManagerDesktop/0.6.1"); }

QUrl HttpPlaceGeocoder::searchUrl(const QString &baseUrl, const QString &typedText)
{
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Every reserved character of the text is encoded, so "&", "=", "+" or
    // "#" in a place name stay part of the query value.
    const QByteArray query = QByteArrayLiteral("q=") + QUrl::toPercentEncoding(typedText)
        + QByteArrayLiteral("&format=json&limit=1");
    QUrl url(base + QStringLiteral("/search"), QUrl::StrictMode);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

static std::optional<double> readCoordinate(const Json &value)
{
    QString text;
    // Coordinates are accepted as strings such as " 52.52 " or as JSON numbers, which are dumped
    // to text and parsed the same way.
    if (value.is_string())
        text = QString::fromStdString(value.get<std::string>());
    else if (value.is_number())
        text = QString::fromStdString(value.dump());
    else
        return std::nullopt;
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    // A failed parse or a non-finite result gives none.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

MapMoveOutcome HttpPlaceGeocoder::interpretReply(const QByteArray &body, const QString &typedText)
{
    const Json doc = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    // A body that is not a JSON array, such as an HTML error page, counts as the service being
    // unavailable.
    if (doc.is_discarded() || !doc.is_array())
        return {std::nullopt, 0.0, placesearch::kUnavailable};
    if (doc.empty())
        return {std::nullopt, 0.0, placesearch::kNoLocations};
    const Json &first = doc.front();
    if (!first.is_object())
        return {std::nullopt, 0.0, placesearch::kUnavailable};
    // Only the first entry is read; a missing or unreadable lat or lon gives the unreadable
    // message.
    const auto lat = first.contains("lat") ? readCoordinate(first["lat"]) : std::nullopt;
    const auto lon = first.contains("lon") ? readCoordinate(first["lon"]) : std::nullopt;
    if (!lat || !lon)
        return {std::nullopt, 0.0, placesearch::kUnreadable};
    // The display name replaces the typed text when present; a non-string value is shown as its
    // JSON text.
    QString name = typedText;
    const auto displayName = first.find("display_name");
    if (displayName != first.end() && !displayName->is_null())
        name = displayName->is_string() ? QString::fromStdString(displayName->get<std::string>())
                                        : QString::fromStdString(displayName->dump());
    return {MapLatLng{*lat, *lon}, placesearch::kGeocoderZoom,
            QStringLiteral("Found ") + name + QStringLiteral(".")};
}

QCoro::Task<MapMoveOutcome> HttpPlaceGeocoder::search(QString typedText)
{
    HttpRequest request;
    request.url = searchUrl(m_baseUrl, typedText);
    request.headers = {{QByteArrayLiteral("User-Agent"), userAgent()},
                       {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    // The deadline bounds the wait at kTimeoutMs, 8 seconds.
    request.deadline = std::chrono::milliseconds(kTimeoutMs);
    HttpResponse response;
    try {
        // The address is checked with config::isAllowedServiceUrl before anything is sent; a
        // refused address reads as unavailable.
        if (!config::isAllowedServiceUrl(request.url))
            co_return MapMoveOutcome{std::nullopt, 0.0, placesearch::kUnavailable};
        auto sending = m_client.send(std::move(request));
        // Any exception from sending or awaiting is caught below and becomes the unavailable
        // outcome, so search itself never throws.
        response = co_await std::move(sending);
    } catch (...) {
        co_return MapMoveOutcome{std::nullopt, 0.0, placesearch::kUnavailable};
    }
    // The body is read whatever the HTTP status; a non-JSON error body ends in the unavailable
    // case.
    co_return interpretReply(response.body, typedText);
}

} // namespace ostrel
