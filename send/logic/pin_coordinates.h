#pragma once
// Whether a pin's position may be written to the live workspace. A value the
// database would accept but no map can place (latitude beyond a pole,
// longitude beyond the date line) counts as missing, like NaN.
#include <cmath>

namespace ostrel {

inline bool sendableCoordinates(double lat, double lng)
{
    return std::isfinite(lat) && std::isfinite(lng) && lat >= -90.0 && lat <= 90.0 && lng >= -180.0 && lng <= 180.0;
}

} // namespace ostrel
