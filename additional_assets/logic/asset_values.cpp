/*
 * Converts between the database's typed-value JSON and plain JSON, and compares plain values.
 * decodeValue dispatches on the first tag it finds in a fixed order, recursing into lists and
 * maps. encodeValue does the reverse, but first returns the original typed value whenever that
 * decodes to the same plain value; it recurses element by element for lists and key by key for
 * maps, so untouched parts go back verbatim. sameValue is the kind-strict equality behind that
 * reuse, and sameForChanges loosens it for empty values; asText and textForm render values for
 * display.
 */
#include "additional_assets/logic/asset_values.h"

#include "live/client/firestore_codec.h"

#include <cmath>

namespace ostrel::additional_assets {

namespace {

QString scalarText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return plainText(value);
}

// Null, "" and [] count as empty; an empty map does not. For example, a note of "" and an absent
// note are the same for changes.
bool isEmptyForChanges(const Json &value)
{
    return value.is_null() || (value.is_string() && value.get_ref<const std::string &>().empty())
           || (value.is_array() && value.empty());
}

// JSON numbers cannot carry NaN or infinities, so these go out as the strings that decodeValue
// reads back.
Json encodeDouble(double d)
{
    if (std::isnan(d))
        return Json{{"doubleValue", "NaN"}};
    if (std::isinf(d))
        return Json{{"doubleValue", d > 0 ? "Infinity" : "-Infinity"}};
    return Json{{"doubleValue", d}};
}

} // namespace

// Tags are tested in this order, so an object carrying two tags reads as the first one found here.
Json decodeValue(const Json &typed)
{
    if (!typed.is_object())
        return Json();
    if (auto it = typed.find("stringValue"); it != typed.end())
        return it->is_null() ? Json("") : Json(toStd(scalarText(*it)));
    if (auto it = typed.find("integerValue"); it != typed.end()) {
        if (it->is_number_integer())
            return Json(it->get<qint64>());
        bool ok = false;
        // Integers usually arrive as text. Unparseable text becomes 0, e.g. "12x" gives 0, while "
        // 42 " gives 42.
        const qint64 v = scalarText(*it).trimmed().toLongLong(&ok);
        return Json(ok ? v : qint64(0));
    }
    if (auto it = typed.find("doubleValue"); it != typed.end()) {
        if (it->is_number())
            return Json(it->get<double>());
        const QString text = scalarText(*it).trimmed();
        if (text == QLatin1String("NaN"))
            return Json(std::nan(""));
        if (text == QLatin1String("Infinity"))
            return Json(HUGE_VAL);
        if (text == QLatin1String("-Infinity"))
            return Json(-HUGE_VAL);
        bool ok = false;
        const double d = text.toDouble(&ok);
        // As with integers, unparseable text becomes 0.0.
        return Json(ok ? d : 0.0);
    }
    if (auto it = typed.find("booleanValue"); it != typed.end())
        return Json(it->is_boolean() && it->get<bool>());
    if (auto it = typed.find("timestampValue"); it != typed.end())
        return Json(toStd(it->is_null() ? QString() : scalarText(*it)));
    if (typed.contains("nullValue"))
        return Json();
    if (auto it = typed.find("arrayValue"); it != typed.end()) {
        Json list = Json::array();
        if (it->is_object()) {
            if (auto values = it->find("values"); values != it->end() && values->is_array())
                for (const Json &element : *values)
                    list.push_back(decodeValue(element));
        }
        // An arrayValue without "values", which is how an empty list arrives, reads as [].
        return list;
    }
    if (auto it = typed.find("mapValue"); it != typed.end()) {
        if (it->is_object()) {
            if (auto fields = it->find("fields"); fields != it->end() && fields->is_object())
                return decodeFields(*fields);
        }
        return Json::object();
    }
    // Geo points, references, bytes and unknown tags read as null. Because the listed value is
    // then null as well, encodeValue sends their original back unchanged.
    return Json();
}

Json decodeFields(const Json &fields)
{
    Json map = Json::object();
    if (!fields.is_object())
        return map;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        map[it.key()] = decodeValue(it.value());
    return map;
}

Json encodeValue(const Json &value, const Json &original)
{
    // For example, original {"integerValue":"5"} decodes to 5; with value 5 the original is
    // returned as it came. A geo point original decodes to null, and with value null it is kept
    // too.
    if (original.is_object() && sameValue(decodeValue(original), value))
        return original;
    if (value.is_null())
        return Json{{"nullValue", nullptr}};
    if (value.is_string())
        return Json{{"stringValue", value}};
    if (value.is_boolean())
        return Json{{"booleanValue", value}};
    // Unsigned is tested first so values above INT64_MAX keep all their digits.
    if (value.is_number_unsigned())
        return Json{{"integerValue", std::to_string(value.get<std::uint64_t>())}};
    if (value.is_number_integer())
        return Json{{"integerValue", std::to_string(value.get<std::int64_t>())}};
    if (value.is_number_float())
        return encodeDouble(value.get<double>());
    if (value.is_array()) {
        const Json *oldValues = nullptr;
        if (original.is_object()) {
            auto a = original.find("arrayValue");
            if (a != original.end() && a->is_object()) {
                auto v = a->find("values");
                if (v != a->end() && v->is_array())
                    oldValues = &*v;
            }
        }
        Json values = Json::array();
        for (std::size_t i = 0; i < value.size(); ++i)
            values.push_back(encodeValue(value[i], oldValues && i < oldValues->size() ? (*oldValues)[i] : Json()));
        return Json{{"arrayValue", Json{{"values", values}}}};
    }
    if (value.is_object()) {
        const Json *oldFields = nullptr;
        if (original.is_object()) {
            auto m = original.find("mapValue");
            if (m != original.end() && m->is_object()) {
                auto f = m->find("fields");
                if (f != m->end() && f->is_object())
                    oldFields = &*f;
            }
        }
        Json fields = Json::object();
        // Keys missing from `value` are dropped from the result; new keys are encoded with a null
        // original.
        for (auto it = value.begin(); it != value.end(); ++it) {
            Json old;
            if (oldFields) {
                auto o = oldFields->find(it.key());
                if (o != oldFields->end())
                    old = *o;
            }
            fields[it.key()] = encodeValue(it.value(), old);
        }
        return Json{{"mapValue", Json{{"fields", fields}}}};
    }
    return Json{{"nullValue", nullptr}};
}

bool sameValue(const Json &a, const Json &b)
{
    // Null equals only null. The kind checks come first, so a string never equals a number and ""
    // never equals null.
    if (a.is_null() || b.is_null())
        return a.is_null() && b.is_null();
    if (a.is_string() || b.is_string())
        return a.is_string() && b.is_string() && a.get_ref<const std::string &>() == b.get_ref<const std::string &>();
    if (a.is_boolean() || b.is_boolean())
        return a.is_boolean() && b.is_boolean() && a.get<bool>() == b.get<bool>();
    // 1 and 1.0 differ because only one of them is a float. NaN equals NaN here, so a NaN field
    // that was not edited keeps its original.
    if (a.is_number_float() || b.is_number_float()) {
        if (!a.is_number_float() || !b.is_number_float())
            return false;
        const double x = a.get<double>();
        const double y = b.get<double>();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.is_number() || b.is_number()) {
        if (!a.is_number() || !b.is_number())
            return false;
        if (a.is_number_unsigned() && b.is_number_unsigned())
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        // An unsigned value above INT64_MAX cannot equal any signed one. Otherwise both compare as
        // int64, so unsigned 5 equals signed 5.
        if (a.is_number_unsigned() && a.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return false;
        if (b.is_number_unsigned() && b.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return false;
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (a.is_array() || b.is_array()) {
        if (!a.is_array() || !b.is_array() || a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i]))
                return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        // Equal sizes plus every key of `a` found in `b` make key order irrelevant.
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !sameValue(it.value(), *other))
                return false;
        }
        return true;
    }
    return false;
}

bool sameForChanges(const Json &a, const Json &b)
{
    if (isEmptyForChanges(a) && isEmptyForChanges(b))
        return true;
    return sameValue(a, b);
}

QString textForm(const Json &value)
{
    return scalarText(value);
}

QString asText(const Json &value)
{
    if (value.is_null())
        return QString();
    // Lists flatten recursively: ["a", ["b", "c"]] gives "a, b, c", and a null element gives an
    // empty part.
    if (value.is_array()) {
        QStringList parts;
        for (const Json &element : value)
            parts << asText(element);
        return parts.join(QStringLiteral(", "));
    }
    return scalarText(value);
}

} // namespace ostrel::additional_assets
