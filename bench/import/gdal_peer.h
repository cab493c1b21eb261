#pragma once
// The fair in-process peer of a warm analysis: GDAL's C API reading every
// feature of a file in this process (its geometry's position and each
// field's text), as our analysis reads every placemark.
#include <QString>

namespace ostrel::bench {

// Whether this benchmark was built with GDAL's library.
bool gdalPeerAvailable();
// The features read, or -1 when the file could not be opened (or GDAL is
// not linked). `driver` names the only driver GDAL may use ("KML",
// "GeoJSON").
long long gdalReadAllFeatures(const QString &path, const char *driver);

} // namespace ostrel::bench
