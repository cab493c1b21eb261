/*
 * Turns JSON values and doubles into display text. jsonText walks a value recursively and passes
 * doubles to shortestNumberText, which picks the fixed or exponent form by magnitude.
 */
#include "common/json_text.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace ostrel {

namespace {
// nlohmann strings hold UTF-8 bytes; passing the size keeps any embedded NUL bytes.
QString utf8(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
} // namespace

QString shortestNumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    const double magnitude = std::fabs(value);
    // Zero is kept out of the exponent form, so it is written in the fixed form and gains ".0".
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        QString text = QString::number(value, 'e', QLocale::FloatingPointShortest);
        // "1e-07" -> "1e-7": the exponent carries no leading zeros.
        const qsizetype digits = text.indexOf(QLatin1Char('e')) + 2;
        // The loop stops before the last character, so an all-zero exponent keeps one digit;
        // "1e+21" has no leading zero and stays as it is.
        while (digits < text.size() - 1 && text.at(digits) == QLatin1Char('0'))
            text.remove(digits, 1);
        return text;
    }
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // The shortest fixed form of 28.0 is "28", which becomes "28.0"; "0.5" already has a point.
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString jsonText(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return utf8(value.get_ref<const std::string &>());
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        // Integers take their own branches, so 5 prints as "5" and never gets ".0".
        return QString::number(value.get<qint64>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
        return shortestNumberText(value.get<double>());
    case Json::value_t::array: {
        QStringList parts;
        parts.reserve(qsizetype(value.size()));
        for (const Json &item : value)
            parts.append(jsonText(item));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object: {
        QStringList parts;
        parts.reserve(qsizetype(value.size()));
        for (auto it = value.begin(); it != value.end(); ++it)
            parts.append(utf8(it.key()) + QStringLiteral(": ") + jsonText(it.value()));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        // Any other value type, such as binary or discarded, gives empty text.
        return QString();
    }
}

} // namespace ostrel
