/*
 * Turns one archive file's size, type and pin link into the short texts shown for it.
 * importSizeLabel also serves any size a caller passes, with the caller's own placeholder.
 */
#include "import/model/import_media_preview.h"

namespace ostrel {

QString importSizeLabel(qint64 bytes, const QString &unknownText)
{
    if (bytes < 1)
        return unknownText;
    constexpr qint64 mb = 1024 * 1024;
    // From 1 MiB up, two decimals of MiB: 2621440 bytes gives "2.50 MB". Below that, one decimal
    // of KiB: 512 bytes gives "0.5 KB".
    if (bytes >= mb)
        return QString::number(double(bytes) / double(mb), 'f', 2) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

QString ImportMediaPreview::statusLabel() const
{
    // Only images are matched to pins, so any other type reads "Detected" whatever its link says.
    if (!isImage())
        return QStringLiteral("Detected");
    return d.linked ? QStringLiteral("Matched") : QStringLiteral("Orphan");
}

QString ImportMediaPreview::matchLabel() const
{
    if (!isImage())
        return QStringLiteral("Not applicable");
    if (!d.linked)
        return QStringLiteral("No pin link");
    return d.matchMethod + QStringLiteral(" \u2022 ") + QString::number(d.confidence) + QLatin1Char('%');
}

QString ImportMediaPreview::sizeLabel() const
{
    return importSizeLabel(d.sizeBytes, QStringLiteral("Unknown size"));
}

} // namespace ostrel
