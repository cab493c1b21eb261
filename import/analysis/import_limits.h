#pragma once
// Bounds that keep a hostile or broken archive from exhausting the machine:
// an analysis that would cross one ends in an error result instead.
#include <QtGlobal>

namespace ostrel {

struct ImportLimits
{
    // Real decompressed size of the map data file that is read (KML inside
    // an archive, or a KML or GeoJSON file).
    qint64 maxMapFileBytes = qint64(256) * 1024 * 1024;
    // Uncompressed size of any one archive entry.
    qint64 maxEntryBytes = qint64(4) * 1024 * 1024 * 1024;
    // Uncompressed size of all archive entries together.
    qint64 maxTotalBytes = qint64(64) * 1024 * 1024 * 1024;
    // Entries in the archive's directory.
    qint64 maxEntryCount = 100000;
};

} // namespace ostrel
