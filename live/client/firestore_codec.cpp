/*
 * Converts between plain JSON values and the service's typed value form (objects keyed
 * "stringValue", "integerValue", "mapValue" and so on), and reads loosely typed fields back as
 * text, integers, doubles or lists. Encoding walks the plain value and the matching original typed
 * value side by side. Wherever the original still decodes to an equal plain value, it reuses the
 * original as it stands, so typed kinds that decoding flattens come back unchanged in a
 * read-modify-write. Decoding never fails: unparseable payloads fall back to 0, 0.0 or "". The id
 * and comparison helpers are pure functions with no shared state.
 */
#include "live/client/firestore_codec.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

// Called only for non-finite values, which JSON cannot hold as numbers: NaN gives "NaN", positive
// infinity "Infinity", and anything else "-Infinity". A finite argument would therefore be
// labelled "-Infinity".
std::string doubleTypedText(double d)
{
    if (std::isnan(d))
        return "NaN";
    return d > 0 ? "Infinity" : "-Infinity";
}

// Parses a decimal integer the way a lenient reader would: optional sign,
// digits only, surrounding white space allowed.
std::optional<qint64> parseInt(const QString &text)
{
    // For example, " 42 " gives 42, while "4.2", "" and a value beyond the qint64 range
    // (toLongLong reports failure) give nothing.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

// Accepts the spellings doubleTypedText writes, plus "+Infinity", before the general decimal
// parse; " 1e3 " gives 1000.
std::optional<double> parseDouble(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (t == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (t == QLatin1String("Infinity") || t == QLatin1String("+Infinity"))
        return std::numeric_limits<double>::infinity();
    if (t == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Integer part of a double, or nothing when it is not finite or does not fit.
std::optional<qint64> truncateDouble(double d)
{
    if (!std::isfinite(d))
        return std::nullopt;
    const double t = std::trunc(d);
    // 2^63 is exactly representable as a double, so this keeps [-2^63, 2^63): 1e19 gives nothing,
    // and -2.7 truncates to -2.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(t);
}

// ASCII text is its own UTF-8 form: it goes out as it is, without the
// round trip through QString that makes any other text valid UTF-8 (photo
// chunks are tens of kilobytes of Base64).
bool isAscii(const std::string &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text of a typed value's payload (a JSON text or number).
QString payloadText(const Json &v)
{
    // A string payload is taken as it stands; a numeric payload, as the service may send for a
    // number, becomes its text.
    if (v.is_string())
        return fromStd(v.get<std::string>());
    return plainText(v);
}

} // namespace

// An integer never equals a float, even 1 against 1.0, so reusing an original never swaps
// integerValue for doubleValue. NaN equals NaN here, so a stored "NaN" double is reusable. Objects
// must list the same keys in the same iteration order.
bool samePlainValue(const Json &a, const Json &b)
{
    const bool aInt = a.is_number_integer();
    const bool bInt = b.is_number_integer();
    if (aInt || bInt) {
        if (!(aInt && bInt))
            return false;
        return a == b;
    }
    if (a.type() != b.type())
        return false;
    if (a.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!samePlainValue(a[i], b[i]))
                return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        auto ib = b.begin();
        for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key() || !samePlainValue(ia.value(), ib.value()))
                return false;
        }
        return true;
    }
    return a == b;
}

static Json encode(const Json &value, const Json *original)
{
    // Reuses the original when it decodes to the same plain value. For example, an original
    // {"timestampValue": T} compared with the plain string T is kept as a timestamp instead of
    // becoming a stringValue.
    if (original && original->is_object() && samePlainValue(firestoreValueToPlain(*original), value))
        return *original;
    if (value.is_null())
        return Json{{"nullValue", nullptr}};
    if (value.is_boolean())
        return Json{{"booleanValue", value.get<bool>()}};
    // Integers go out as decimal text, the service's form for 64-bit integers.
    if (value.is_number_integer())
        return Json{{"integerValue", toStd(plainText(value))}};
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            return Json{{"doubleValue", doubleTypedText(d)}};
        return Json{{"doubleValue", d}};
    }
    if (value.is_array()) {
        // An empty array is sent as an arrayValue with no "values" key.
        if (value.empty())
            return Json{{"arrayValue", Json::object()}};
        const Json *origValues = nullptr;
        if (original && original->is_object() && original->contains("arrayValue")) {
            const Json &av = (*original)["arrayValue"];
            if (av.is_object() && av.contains("values") && av["values"].is_array())
                origValues = &av["values"];
        }
        Json values = Json::array();
        for (size_t i = 0; i < value.size(); ++i) {
            // Elements pair with the original's values by index, so only the first n elements of
            // an original with n values can be reused.
            const Json *o = (origValues && i < origValues->size()) ? &(*origValues)[i] : nullptr;
            values.push_back(encode(value[i], o));
        }
        return Json{{"arrayValue", Json{{"values", std::move(values)}}}};
    }
    if (value.is_object()) {
        const Json *origFields = nullptr;
        if (original && original->is_object() && original->contains("mapValue")) {
            const Json &mv = (*original)["mapValue"];
            if (mv.is_object() && mv.contains("fields") && mv["fields"].is_object())
                origFields = &mv["fields"];
        }
        Json fields = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Keys inside maps are trimmed and blank ones dropped; top-level keys in
            // toFirestoreFields are not.
            const std::string key = toStd(fromStd(it.key()).trimmed());
            if (key.empty())
                continue;
            const Json *o = nullptr;
            if (origFields) {
                auto found = origFields->find(key);
                if (found != origFields->end())
                    o = &*found;
            }
            fields[key] = encode(it.value(), o);
        }
        return Json{{"mapValue", Json{{"fields", std::move(fields)}}}};
    }
    // Non-ASCII strings take the plainText path so the output is valid UTF-8.
    if (value.is_string() && isAscii(value.get_ref<const std::string &>()))
        return Json{{"stringValue", value}};
    return Json{{"stringValue", toStd(plainText(value))}};
}

Json toFirestoreValue(const Json &value) { return encode(value, nullptr); }

Json toFirestoreValue(const Json &value, const Json &original)
{
    // A null original means nothing to reuse, which is the same as the one-argument form.
    return encode(value, original.is_null() ? nullptr : &original);
}

// A non-object `fields` yields an empty map. Originals are matched by exact key, and fields
// missing from `originalFields` are encoded fresh.
Json toFirestoreFields(const Json &fields, const Json &originalFields)
{
    Json out = Json::object();
    if (!fields.is_object())
        return out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const Json *o = nullptr;
        if (originalFields.is_object()) {
            auto found = originalFields.find(it.key());
            if (found != originalFields.end())
                o = &*found;
        }
        out[it.key()] = encode(it.value(), o);
    }
    return out;
}

// Kinds are tried in this fixed order and the first key present decides. A non-object is returned
// unchanged; an unrecognised kind becomes the text of the whole object.
Json firestoreValueToPlain(const Json &value)
{
    if (!value.is_object())
        return value;
    if (auto it = value.find("stringValue"); it != value.end())
        return it->is_null() ? Json("") : Json(toStd(payloadText(*it)));
    // An unparseable or out-of-range integer payload decodes as 0.
    if (auto it = value.find("integerValue"); it != value.end())
        return Json(parseInt(payloadText(*it)).value_or(0));
    if (auto it = value.find("doubleValue"); it != value.end()) {
        // A double payload may be a JSON number or text such as "NaN" or "Infinity".
        if (it->is_number())
            return Json(it->get<double>());
        return Json(parseDouble(payloadText(*it)).value_or(0.0));
    }
    if (auto it = value.find("booleanValue"); it != value.end())
        return Json(it->is_boolean() && it->get<bool>());
    if (auto it = value.find("timestampValue"); it != value.end())
        return it->is_null() ? Json("") : Json(toStd(payloadText(*it)));
    if (auto it = value.find("arrayValue"); it != value.end()) {
        Json list = Json::array();
        if (it->is_object()) {
            auto values = it->find("values");
            if (values != it->end() && values->is_array())
                for (const auto &e : *values)
                    list.push_back(firestoreValueToPlain(e));
        }
        return list;
    }
    if (auto it = value.find("mapValue"); it != value.end()) {
        Json map = Json::object();
        if (it->is_object()) {
            auto fields = it->find("fields");
            // A mapValue without "fields" decodes as an empty map.
            if (fields != it->end())
                map = firestoreFieldsToPlain(*fields);
        }
        return map;
    }
    if (value.contains("nullValue"))
        return Json(nullptr);
    return Json(toStd(plainText(value)));
}

Json firestoreFieldsToPlain(const Json &fields)
{
    Json map = Json::object();
    if (!fields.is_object())
        return map;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        map[it.key()] = firestoreValueToPlain(it.value());
    return map;
}

// Returns the first key whose value has non-blank trimmed text. For a typed value, only the first
// non-null payload among the four kinds is looked at. If that payload is blank, the search moves
// on to the next key: with {"a":{"stringValue":" "},"b":"x"} and keys a, b, the result is "x".
QString firestoreString(const Json &fields, const QStringList &keys)
{
    if (!fields.is_object())
        return QString();
    for (const QString &key : keys) {
        auto it = fields.find(toStd(key));
        if (it == fields.end() || it->is_null())
            continue;
        if (it->is_object()) {
            for (const char *k : {"stringValue", "integerValue", "doubleValue", "booleanValue"}) {
                auto v = it->find(k);
                if (v != it->end() && !v->is_null()) {
                    const QString t = payloadText(*v).trimmed();
                    if (!t.isEmpty())
                        return t;
                    break;
                }
            }
            continue;
        }
        const QString t = plainText(*it).trimmed();
        if (!t.isEmpty())
            return t;
    }
    return QString();
}

std::optional<qint64> asInt(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_integer()) {
        // An unsigned value above the qint64 maximum gives nothing rather than wrapping.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.get<qint64>();
    }
    if (value.is_number_float())
        return truncateDouble(value.get<double>());
    // Strings and other kinds go through their text, so "12" gives 12.
    return parseInt(plainText(value));
}

std::optional<double> asDouble(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    // Integers are widened to double as well.
    if (value.is_number())
        return value.get<double>();
    return parseDouble(plainText(value));
}

// Array elements whose text is blank are dropped, but kept elements are not trimmed. A single
// non-array value becomes a one-element list of its trimmed text.
QStringList stringList(const Json &value)
{
    QStringList out;
    if (value.is_null())
        return out;
    if (value.is_array()) {
        for (const auto &e : value) {
            const QString t = plainText(e);
            if (!t.trimmed().isEmpty())
                out << t;
        }
        return out;
    }
    const QString t = plainText(value).trimmed();
    if (!t.isEmpty())
        out << t;
    return out;
}

// After trimming, each UTF-16 unit outside A–Z, a–z, 0–9, '.', '_' and '-' becomes '_'. For
// example, "a/b c" gives "a_b_c", and a character outside the BMP gives "__".
QString safeFirestoreId(const QString &value)
{
    QString out = value.trimmed();
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
                        || u == '_' || u == '-';
        if (!ok)
            c = QLatin1Char('_');
    }
    // "." and ".." would name the collection or its parent in a path.
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        out.fill(QLatin1Char('_'));
    // An empty result is replaced by the current time in microseconds since the epoch, as decimal
    // digits.
    if (out.isEmpty()) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        return QString::number(us.count());
    }
    return out;
}

// Equal JSON whatever the order of object keys; numbers by value.
bool sameFirestoreValue(const Json &a, const Json &b)
{
    // When either side is a float, both compare as doubles, so 1 equals 1.0 here, unlike in
    // samePlainValue. NaN never equals NaN here.
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float())
            return a.get<double>() == b.get<double>();
        return a == b;
    }
    if (a.type() != b.type())
        return false;
    // Keys are looked up in `b`, so iteration order does not matter; equal sizes plus every key
    // found means the key sets match.
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !sameFirestoreValue(*it, *other))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameFirestoreValue(a[i], b[i]))
                return false;
        return true;
    }
    return a == b;
}


} // namespace ostrel
