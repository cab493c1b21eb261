/*
 * Reads every feature of a vector file through GDAL's C API, opening it read-only with a single
 * allowed driver and touching each feature's first point and each set field's text, then returns
 * the feature count. Builds without GDAL report the peer unavailable and return -1.
 */
#include "bench/import/gdal_peer.h"

#ifdef OSTREL_HAVE_GDAL
#include <gdal.h>
#include <ogr_api.h>
#include <cpl_conv.h>
#endif

#include <mutex>
#include <string>

namespace ostrel::bench {

#ifdef OSTREL_HAVE_GDAL

bool gdalPeerAvailable()
{
    return true;
}

long long gdalReadAllFeatures(const QString &path, const char *driver)
{
    static std::once_flag registered;
    // GDAL's drivers are registered once per process, even across threads, so repeated rounds skip
    // that cost.
    std::call_once(registered, [] { GDALAllRegister(); });
    // GDALOpenEx expects a null-terminated list of allowed drivers.
    const char *const drivers[] = {driver, nullptr};
    GDALDatasetH dataset = GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers,
                                      nullptr, nullptr);
    if (!dataset)
        return -1;
    long long features = 0;
    double sink = 0;
    std::size_t textBytes = 0;
    for (int l = 0; l < GDALDatasetGetLayerCount(dataset); ++l) {
        OGRLayerH layer = GDALDatasetGetLayer(dataset, l);
        OGR_L_ResetReading(layer);
        while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
            ++features;
            if (OGRGeometryH geometry = OGR_F_GetGeometryRef(feature))
                sink += OGR_G_GetX(geometry, 0) + OGR_G_GetY(geometry, 0);
            for (int f = 0; f < OGR_F_GetFieldCount(feature); ++f) {
                if (OGR_F_IsFieldSetAndNotNull(feature, f))
                    textBytes += std::char_traits<char>::length(OGR_F_GetFieldAsString(feature, f));
            }
            // The caller owns each feature; its geometry reference belongs to it and goes with it.
            OGR_F_Destroy(feature);
        }
    }
    GDALClose(dataset);
    // What was read must be used, or it could be left unread.
    return sink == -1.0 && textBytes == 0 ? features + 1 : features;
}

#else

bool gdalPeerAvailable()
{
    return false;
}

long long gdalReadAllFeatures(const QString &, const char *)
{
    return -1;
}

#endif

} // namespace ostrel::bench
