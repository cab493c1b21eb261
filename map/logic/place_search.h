#pragma once
// Place search of the map: typed coordinates, the saved-places table, then
// an online geocoder. Every step ends in a move (or none) and a message.
#include "map/logic/map_geo.h"

#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

#include <optional>

namespace ostrel {

class HttpClient;

struct MapMoveOutcome
{
    std::optional<MapLatLng> target;
    double zoom = 0.0;
    QString message;
};

// Two decimal numbers separated by a comma or a blank, latitude first, both
// in range; anything else is no coordinate.
std::optional<MapLatLng> parseMapCoordinates(const QString &text);

struct SavedPlace
{
    QString name; // lower case
    MapLatLng position;
};

// The built-in saved places, in table order, read from the data file shipped
// with the program (":/ostrel/map/saved_places.json").
const QVector<SavedPlace> &builtInSavedPlaces();
QVector<SavedPlace> parseSavedPlaces(const QByteArray &json);

// Steps 1 to 3 of the search: an outcome, or none when the geocoder is next.
std::optional<MapMoveOutcome> resolvePlaceLocally(const QString &typedText,
                                                  const QVector<SavedPlace> &savedPlaces);

// The online geocoder.
class PlaceGeocoder
{
public:
    virtual ~PlaceGeocoder() = default;
    // Never fails: every failure is an outcome with its message.
    virtual QCoro::Task<MapMoveOutcome> search(QString typedText) = 0;
};

class HttpPlaceGeocoder : public PlaceGeocoder
{
public:
    // `baseUrl` empty: the setting OSTREL_GEOCODER_URL. `client` must
    // outlive the geocoder.
    explicit HttpPlaceGeocoder(HttpClient &client, QString baseUrl = {});

    static QString configuredBaseUrl();
    static QByteArray userAgent();
    static constexpr int kTimeoutMs = 8000;

    // The request address: base + "/search" with q, format=json, limit=1,
    // the query text percent-encoded in full.
    static QUrl searchUrl(const QString &baseUrl, const QString &typedText);

    // Steps 3 to 6 on a response body, whatever its HTTP status.
    static MapMoveOutcome interpretReply(const QByteArray &body, const QString &typedText);

    QCoro::Task<MapMoveOutcome> search(QString typedText) override;

private:
    QString m_baseUrl;
    HttpClient &m_client;
};

namespace placesearch {
inline const QString kEmptyText = QStringLiteral("Type a place name or coordinates first.");
inline const QString kMovedToCoordinates = QStringLiteral("Moved to coordinates.");
inline const QString kNoLocations = QStringLiteral("No locations found.");
inline const QString kUnreadable = QStringLiteral("Location result could not be read.");
inline const QString kUnavailable =
    QStringLiteral("Online place search unavailable. Coordinates and saved places still work.");
inline constexpr double kCoordinateZoom = 17.0;
inline constexpr double kSavedPlaceZoom = 16.5;
inline constexpr double kGeocoderZoom = 16.0;
} // namespace placesearch

} // namespace ostrel
