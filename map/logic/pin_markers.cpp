/*
 * Decides how pins are drawn. In the heat view, large pin sets are thinned to every step-th pin.
 * The marker colour comes from the asset's hex colour or its issue state, and markerGeometry sizes
 * the symbol and its surrounding box. Labels show a name, a number or both. The number comes from
 * the pin's debug JSON, else from a name like "Pin 12", and PinNumberCache keeps each pin's
 * result, including none, so the JSON is parsed once per pin id.
 */
#include "map/logic/pin_markers.h"

#include "common/json.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

int mapPinDrawStep(qsizetype pinCount, bool heatmap)
{
    if (!heatmap || pinCount <= kHeatPinLimit)
        return 1;
    // Ceiling division keeps the drawn count at most kHeatPinLimit: 301 pins give step 2, 900 give
    // 3, 901 give 4.
    return int((pinCount + kHeatPinLimit - 1) / kHeatPinLimit);
}

qsizetype mapDrawnPinCount(qsizetype pinCount, bool heatmap)
{
    const int step = mapPinDrawStep(pinCount, heatmap);
    // Counts the indices 0, step, 2·step and so on below pinCount: 901 pins at step 4 draw (901 +
    // 3) / 4 = 226.
    return (pinCount + step - 1) / step;
}

QColor assetMarkerColor(const QString &colorHex, bool issueOpen)
{
    // Worked out for every pin of a workspace, off the UI thread: plain
    // character tests, no shared pattern object.
    QStringView hex = QStringView(colorHex).trimmed();
    if (hex.startsWith(QLatin1Char('#')))
        hex = hex.mid(1);
    const auto hexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    if (hex.size() == 6 && std::all_of(hex.begin(), hex.end(), hexDigit))
        return QColor::fromRgb(QRgb(hex.toUInt(nullptr, 16)));
    // Any other text, including an empty one or three-digit shorthand, falls back to the issue
    // colours.
    return issueOpen ? QColor(0xFF, 0xAB, 0x40) : QColor(0x4D, 0xA3, 0xFF);
}

MarkerGeometry markerGeometry(double pinSize, bool heatmap, bool showLabels)
{
    MarkerGeometry g;
    g.heat = heatmap;
    // Labels are off in the heat view whatever showLabels says.
    g.labels = showLabels && !heatmap;
    const double s = pinSize;
    if (heatmap) {
        // Heat symbols shrink to a quarter of the pin size but not below 4.5: size 24 gives 6,
        // size 12 gives 4.5.
        g.iconSize = std::max(s * 0.25, 4.5);
        g.iconAlpha = 0.12;
        g.shadow = false;
    } else {
        g.iconSize = s;
    }
    if (g.labels) {
        // A label goes to the right of its symbol, or to the left where the
        // right is taken, never over a symbol.
        g.labelGap = 4.0;
        // The box is symmetric so a label fits on either side: for s = 24 it is 2·(12 + 4 + 180) =
        // 392 wide and max(32, 32) = 32 high.
        g.box = QSizeF(2.0 * (s / 2.0 + g.labelGap + kLabelMaxWidth), std::max(s + 8.0, 32.0));
    } else {
        // Heat boxes are at least 18 wide; for pinSize 24 both branches give 32.
        const double side = heatmap ? std::max(s + 8.0, 18.0) : s + 8.0;
        g.box = QSizeF(side, side);
    }
    return g;
}

QString pinLabelText(const QString &labelMode, const QString &name, std::optional<int> number)
{
    if (labelMode == QLatin1String("number"))
        return number ? QString::number(*number) : name;
    if (labelMode == QLatin1String("name_number"))
        return number ? QString::number(*number) + QStringLiteral(" \u00B7 ") + name : name;
    return name;
}

static std::optional<int> parseDecimalInt(const QString &text)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    // Only an optional sign and digits pass, so "1.5" or "12abc" give none; the ok flag then
    // rejects values that overflow int.
    if (!integer.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> pinNumberFromDebugJson(const QString &debugJson)
{
    const QString trimmed = debugJson.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The third argument false makes a parse error produce a discarded value instead of throwing.
    const Json doc = Json::parse(trimmed.toStdString(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    const auto simplified = doc.find("simplifiedValues");
    if (simplified == doc.end() || !simplified->is_object())
        return std::nullopt;
    const auto number = simplified->find("number");
    if (number == simplified->end())
        return std::nullopt;
    if (number->is_number_integer()) {
        // Signed and unsigned integers are widened to double so one range test covers both:
        // 3000000000 gives none.
        const auto wide = number->is_number_unsigned() ? double(number->get<std::uint64_t>())
                                                       : double(number->get<std::int64_t>());
        if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(wide);
    }
    if (number->is_number_float()) {
        // Fractions are cut towards zero, 12.9 giving 12 and -3.7 giving -3; NaN and infinities
        // give none.
        const double value = std::trunc(number->get<double>());
        if (!std::isfinite(value) || value < std::numeric_limits<int>::min()
            || value > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(value);
    }
    if (number->is_string())
        return parseDecimalInt(QString::fromStdString(number->get<std::string>()));
    // Null, booleans, arrays and objects are dumped to text, which the digit pattern rejects, so
    // they give none.
    return parseDecimalInt(QString::fromStdString(number->dump()));
}

std::optional<int> pinNumberFromName(const QString &name)
{
    // Matched against the whole trimmed name, ignoring case: "pin 12" and "PIN  12" match, "Pin
    // 12a" does not.
    static const QRegularExpression pattern(QStringLiteral("^Pin\\s+([0-9]+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(name.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = match.captured(1).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> PinNumberCache::numberFor(const MapPin &pin)
{
    const auto cached = m_numbers.constFind(pin.id);
    if (cached != m_numbers.constEnd())
        return *cached;
    std::optional<int> number = pinNumberFromDebugJson(pin.debugJson());
    if (!number)
        number = pinNumberFromName(pin.name);
    // A missing number is stored too, so pins without one are not parsed again until clear().
    m_numbers.insert(pin.id, number);
    return number;
}

double gpsAccuracyRadiusMeters(double accuracy)
{
    const double radius = std::isfinite(accuracy) ? accuracy : 30.0;
    // Non-finite accuracy such as NaN uses 30; 5 becomes 12 and 400 becomes 250.
    return std::clamp(radius, 12.0, 250.0);
}

} // namespace ostrel
