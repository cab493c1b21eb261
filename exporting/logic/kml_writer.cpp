/*
 * Writes a workspace's pins as KML, or as a KMZ archive holding that KML. writeWorkspaceKml writes
 * the document head, then one Style per distinct colour text, then placemarks. The placemarks are
 * built in parallel batches and written in pin order through an ExportTextSink, each taking its
 * style reference from the map filled first. Pin text goes through xmlCleanText and then
 * xmlEscape. writeKmzTo stores either a streaming KML writer's output or ready bytes as one
 * deflated ZIP entry on a device it leaves open.
 */
#include "exporting/logic/kml_writer.h"

#include "workspace/logic/text_rules.h"
#include "exporting/logic/export_text_sink.h"
#include "exporting/logic/workspace_export.h"
#include "workspace/logic/workspace_model.h"

#include "common/error.h"
#include "common/parallel.h"

#include <QHash>

#include <QBuffer>
#include <QStringBuilder>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace ostrel {

namespace {

// Pin text in KML: first stripped of what XML cannot hold, then escaped, so
// no pin can add or close an element.
QString kmlText(const QString &text) { return xmlEscape(xmlCleanText(text)); }

// Coordinates use eight fixed decimals, both in the point and in the extended data.
QString fixed8(double value) { return QString::number(value, 'f', 8); }

// The device's own reason for a failure when it has one, else `fallback`.
QString reasonOr(const QIODevice &device, const QString &fallback)
{
    const QString reason = device.errorString();
    // An "Unknown error" text counts as no reason.
    return reason.isEmpty() || reason == QLatin1String("Unknown error") ? fallback : reason;
}

// One placemark's lines, each ending with LF.
void appendPlacemark(QString &out, const WorkspaceAsset &asset, const QString &styleId, const QString &fileLabel)
{
    const auto line = [&out](auto &&...parts) {
        ((out += parts), ...);
        out += QLatin1Char('\n');
    };
    // Description lines are added in a fixed order, leaving out a blank type, blank text and blank
    // file names; the ID and status lines are always present, and all lines are joined with LF
    // before escaping.
    QStringList description;
    if (const QString type = trimmedText(asset.type()); !type.isEmpty())
        description.append(QStringLiteral("Asset type: ") + type);
    if (const QString text = trimmedText(asset.description()); !text.isEmpty())
        description.append(text);
    QStringList files;
    for (const QString &name : asset.fileNames()) {
        if (!isBlank(name))
            files.append(name);
    }
    if (!files.isEmpty())
        description.append(QStringLiteral("Files: ") + files.join(QStringLiteral(", ")));
    description.append(QStringLiteral("Ostrel ID: ") + asset.id());
    description.append(asset.issueOpen() ? QStringLiteral("Status: Open issue") : QStringLiteral("Status: No open issue"));

    const QString lat = fixed8(asset.lat());
    const QString lng = fixed8(asset.lng());
    line(QLatin1String("<Placemark>"));
    // The name is cleaned and escaped even when empty, giving an empty name element.
    line(QLatin1String("<name>"), kmlText(asset.name()), QLatin1String("</name>"));
    line(QLatin1String("<styleUrl>#"), styleId, QLatin1String("</styleUrl>"));
    line(QLatin1String("<description>"), kmlText(description.join(QLatin1Char('\n'))), QLatin1String("</description>"));
    line(QLatin1String("<ExtendedData>"));
    line(QLatin1String(R"(<Data name="ostrelId"><value>)"), kmlText(asset.id()), QLatin1String("</value></Data>"));
    line(QLatin1String(R"(<Data name="assetType"><value>)"), kmlText(asset.type()), QLatin1String("</value></Data>"));
    // fileLabel is inserted as it is; the caller has already passed it through kmlText.
    line(QLatin1String(R"(<Data name="file"><value>)"), fileLabel, QLatin1String("</value></Data>"));
    line(QLatin1String(R"(<Data name="issueOpen"><value>)"),
         asset.issueOpen() ? QLatin1String("true") : QLatin1String("false"), QLatin1String("</value></Data>"));
    line(QLatin1String(R"(<Data name="latitude"><value>)"), lat, QLatin1String("</value></Data>"));
    line(QLatin1String(R"(<Data name="longitude"><value>)"), lng, QLatin1String("</value></Data>"));
    line(QLatin1String("</ExtendedData>"));
    // KML coordinates are longitude first, then latitude, then altitude 0.
    line(QLatin1String("<Point><coordinates>"), lng, QLatin1Char(','), lat, QLatin1String(",0</coordinates></Point>"));
    line(QLatin1String("</Placemark>"));
}

} // namespace

QString workspaceKml(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                     const QList<WorkspaceAsset> &assets)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeWorkspaceKml(buffer, workspace, option, assets);
    return QString::fromUtf8(bytes);
}

void writeWorkspaceKml(QIODevice &device, const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                       const QList<WorkspaceAsset> &assets)
{
    ExportTextSink out(device);
    const auto line = [&out](auto &&...parts) {
        ((out << parts), ...);
        out << QLatin1Char('\n');
    };

    line(QLatin1String(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
    line(QLatin1String(R"(<kml xmlns="http://www.opengis.net/kml/2.2">)"));
    line(QLatin1String("<Document>"));
    line(QLatin1String("<name>"), kmlText(workspace.name() + QStringLiteral(" - ") + option.label), QLatin1String("</name>"));
    line(QLatin1String("<description>Exported from Ostrel Manager v0.13.41+180</description>"));

    // Styles by colour text exactly as stored, numbered in order of first use.
    QHash<QString, QString> styleIds;
    // Style ids come from the map's size, so the first colour seen becomes ostrel_style_0 and the
    // next ostrel_style_1, and pins with the same colour text share one style; #ff0000 and #FF0000
    // get separate styles although kmlColor maps them alike.
    for (const WorkspaceAsset &asset : assets) {
        if (styleIds.contains(asset.colorHex()))
            continue;
        const QString id = QStringLiteral("ostrel_style_") + QString::number(styleIds.size());
        styleIds.insert(asset.colorHex(), id);
        line(QLatin1String("<Style id=\""), id, QLatin1String("\">"));
        line(QLatin1String("<IconStyle><color>"), kmlColor(asset.colorHex()),
             QLatin1String("</color><scale>1.0</scale></IconStyle>"));
        line(QLatin1String("<LabelStyle><scale>0.85</scale></LabelStyle>"));
        line(QLatin1String("</Style>"));
        // Flushing between styles keeps the buffer bounded however many colours there are.
        out.flushIfFull();
    }

    // The placemarks are made on the pool's threads, a batch of pins each,
    // and written in order; only a few batches per thread are held at once.
    const QString fileLabel = kmlText(option.label);
    constexpr qsizetype pinsPerBatch = 256;
    // Each round covers four batches per worker thread; with 8 threads that is 256 * 4 * 8 = 8192
    // pins.
    const qsizetype pinsAtOnce = pinsPerBatch * 4 * qsizetype(std::max(1, workerThreadCount()));
    std::vector<QByteArray> made;
    for (qsizetype first = 0; first < assets.size(); first += pinsAtOnce) {
        const qsizetype pins = std::min(pinsAtOnce, assets.size() - first);
        // One slot per batch, rounded up: a round of 1000 pins gets (1000 + 255) / 256 = 4 slots.
        made.assign(std::size_t((pins + pinsPerBatch - 1) / pinsPerBatch), QByteArray());
        // The style map is only read here, after the style loop has filled it. Each slice writes
        // the slot from / pinsPerBatch, which relies on slices starting on multiples of
        // pinsPerBatch.
        parallelSlices(pins, pinsPerBatch, [&](qsizetype from, qsizetype to) {
            QString text;
            for (qsizetype i = first + from; i < first + to; ++i) {
                const WorkspaceAsset &asset = assets.at(i);
                appendPlacemark(text, asset, styleIds.value(asset.colorHex()), fileLabel);
            }
            made[std::size_t(from / pinsPerBatch)] = text.toUtf8();
        });
        // Slots are written in order, so the file keeps pin order; std::exchange leaves an empty
        // array behind, so each batch's bytes are released once written.
        for (QByteArray &bytes : made)
            out.write(std::exchange(bytes, QByteArray()));
    }

    line(QLatin1String("</Document>"));
    line(QLatin1String("</kml>"));
    out.flush();
}

QString kmlColor(const QString &hexColour)
{
    QString hex = hexColour.trimmed();
    hex.remove(QLatin1Char('#'));
    hex = hex.toUpper();
    // An eight-digit value drops its leading pair before the check.
    if (hex.size() == 8)
        hex.remove(0, 2);
    bool isHex = hex.size() == 6;
    for (const QChar c : hex) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            isHex = false;
    }
    if (!isHex)
        hex = QStringLiteral("2F80ED");
    // Example: #2F80ED gives FFED802F, alpha FF and then the blue, green and red pairs in that
    // order, as KML expects; anything that is not six hex digits falls back to 2F80ED.
    return QStringLiteral("FF") % QStringView(hex).mid(4, 2) % QStringView(hex).mid(2, 2) % QStringView(hex).mid(0, 2);
}

QString xmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        // All five XML special characters are replaced, so the text can stand inside element
        // content or a quoted attribute.
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

QString xmlCleanText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // CR LF and a lone CR both become one LF: a, CR LF, b, CR, c gives a, LF, b, LF, c.
        if (u == '\r') {
            out += QLatin1Char('\n');
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            continue;
        }
        // Other C0 controls, tab and LF apart, cannot appear in XML 1.0 text and are dropped, as
        // are U+FFFE and U+FFFF below.
        if (u < 0x20 && u != '\t' && u != '\n')
            continue;
        if (u == 0xfffe || u == 0xffff)
            continue;
        // A high surrogate is kept only together with a low surrogate right after it; an unpaired
        // half of either kind is dropped.
        if (c.isHighSurrogate()) {
            if (i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                out += c;
                out += text.at(++i);
            }
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        out += c;
    }
    return out;
}

namespace {

// Packs what `writeKml` writes as the single entry "doc.kml" of a ZIP on
// `target`, deflated as it streams.
void writeKmzTo(QIODevice &target, const QDateTime &stamp, const std::function<void(QIODevice &)> &writeKml)
{
    QuaZip zip(&target);
    zip.setUtf8Enabled(true);
    zip.setAutoClose(false); // the caller owns the device (an atomic file must not be closed here)
    if (!zip.open(QuaZip::mdCreate))
        throw Error(QStringLiteral("Could not create the KMZ archive (zip error %1).").arg(zip.getZipError()));

    // The entry carries the given time stamp and read-write permission for the owner, read for
    // group and others.
    QuaZipNewInfo info(QStringLiteral("doc.kml"));
    info.dateTime = stamp;
    info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    {
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION))
            throw Error(QStringLiteral("Could not add doc.kml to the KMZ archive (zip error %1).").arg(entry.getZipError()));
        // When the KML writer throws, the target device's reason replaces the writer's message if
        // it is a meaningful one; otherwise the original Error is rethrown.
        try {
            writeKml(entry);
        } catch (const Error &) {
            // The archive's own device knows why (a full disk, say).
            if (!target.errorString().isEmpty() && target.errorString() != QLatin1String("Unknown error"))
                throw Error(target.errorString());
            throw;
        }
        // Closing the entry finishes its compressed stream, and its error is checked before the
        // archive is closed.
        entry.close();
        if (entry.getZipError() != ZIP_OK)
            throw Error(reasonOr(target, QStringLiteral("Could not finish doc.kml in the KMZ archive (zip error %1).")
                                             .arg(entry.getZipError())));
    }
    // Closing the archive finishes it without closing target; a zip error then throws, using
    // target's reason if it has one.
    zip.close();
    if (zip.getZipError() != ZIP_OK)
        throw Error(reasonOr(target, QStringLiteral("Could not finish the KMZ archive (zip error %1).")
                                         .arg(zip.getZipError())));
}

} // namespace

void writeWorkspaceKmz(QIODevice &device, const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                       const QList<WorkspaceAsset> &assets, const QDateTime &stamp)
{
    // Streams the KML straight into the entry, so the document is never built as one string.
    writeKmzTo(device, stamp, [&](QIODevice &entry) { writeWorkspaceKml(entry, workspace, option, assets); });
}

// Packs KML bytes already in memory and returns the archive's bytes.
QByteArray kmzArchive(const QByteArray &kmlUtf8, const QDateTime &stamp)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeKmzTo(buffer, stamp, [&](QIODevice &entry) {
        // A short write into the entry throws and goes through writeKmzTo's catch.
        if (entry.write(kmlUtf8) != kmlUtf8.size())
            throw Error(QStringLiteral("Could not write doc.kml into the KMZ archive."));
    });
    return bytes;
}

} // namespace ostrel
