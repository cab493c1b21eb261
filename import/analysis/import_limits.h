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

    // What making a workspace may write into its photo folder: any one
    // photo, and all photos of one import together (every archive of a
    // folder import counts)...
    qint64 maxPhotoBytes = qint64(64) * 1024 * 1024;
    qint64 maxImportPhotoBytes = qint64(8) * 1024 * 1024 * 1024;
    // ...and never so much that less than this stays free on the disk.
    qint64 diskMarginBytes = qint64(1) * 1024 * 1024 * 1024;
};

} // namespace ostrel
