/*
 * Reads stored JSON objects under fixed rules and writes values back in the matching forms. A null
 * value always counts as missing. Text is taken from a value of any kind through textOf, while
 * numbers and lists throw Error when the stored kind is wrong, so one bad field fails the whole
 * record. The free functions search the object for each key; FieldReader applies the same rules
 * but keeps an iterator so keys read in stored order are found without a search.
 */
#include "workspace/logic/json_rules.h"

#include "common/error.h"
#include "workspace/logic/text_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::jsonrules {

namespace {

// The thrown message names the key and the kind it should have had, e.g. "a number" or "a list".
[[noreturn]] void wrongKind(const char *key, const char *expected)
{
    throw Error(QStringLiteral("The stored value of \"%1\" is not %2.")
                    .arg(QLatin1StringView(key), QLatin1StringView(expected)));
}

} // namespace

const Json *present(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString text(const Json &object, const char *key, const QString &fallback)
{
    const Json *v = present(object, key);
    return v ? textOf(*v) : fallback;
}

// Empty text counts as none, but text of spaces only is kept.
std::optional<QString> textOrNone(const Json &object, const char *key)
{
    const Json *v = present(object, key);
    if (!v)
        return std::nullopt;
    QString t = textOf(*v);
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

double number(const Json &object, const char *key, double fallback)
{
    const Json *v = present(object, key);
    if (!v)
        return fallback;
    // A string such as "5" is not accepted as a number and throws.
    if (!v->is_number())
        wrongKind(key, "a number");
    return v->get<double>();
}

namespace {
// Every number kind is accepted and forced into int: 3.9 gives 3, -3.9 gives -3, 1e12 and any
// larger unsigned value give INT_MAX, NaN gives the fallback. Any other kind throws, so no return
// is needed after wrongKind.
int integerOf(const Json *v, const char *key, int fallback)
{
    if (!v)
        return fallback;
    if (v->is_number_integer())
        return int(std::clamp<qint64>(v->get<qint64>(), std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max()));
    if (v->is_number_unsigned())
        return int(std::min<quint64>(v->get<quint64>(), quint64(std::numeric_limits<int>::max())));
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isnan(d))
            return fallback;
        // Drop the fraction; clamp what does not fit.
        return int(std::clamp(std::trunc(d), double(std::numeric_limits<int>::min()),
                              double(std::numeric_limits<int>::max())));
    }
    wrongKind(key, "a number");
}

// The caller has already checked that v is an array. With dropBlank, elements whose text is blank
// after trimming are skipped.
QStringList textListOf(const Json *v, bool dropBlank)
{
    QStringList out;
    if (v) {
        out.reserve(qsizetype(v->size()));
        for (const Json &item : *v) {
            QString t = textOf(item);
            if (!dropBlank || !isBlank(t))
                out.append(std::move(t));
        }
    }
    return out;
}
} // namespace

int integer(const Json &object, const char *key, int fallback)
{
    return integerOf(present(object, key), key, fallback);
}

const Json *list(const Json &object, const char *key)
{
    const Json *v = present(object, key);
    if (!v)
        return nullptr;
    if (!v->is_array())
        wrongKind(key, "a list");
    return v;
}

QStringList textList(const Json &object, const char *key)
{
    QStringList out;
    if (const Json *v = list(object, key)) {
        out.reserve(qsizetype(v->size()));
        for (const Json &item : *v)
            out.append(textOf(item));
    }
    return out;
}

QStringList nonBlankTextList(const Json &object, const char *key)
{
    QStringList out;
    if (const Json *v = list(object, key)) {
        out.reserve(qsizetype(v->size()));
        for (const Json &item : *v) {
            QString t = textOf(item);
            if (!isBlank(t))
                out.append(std::move(t));
        }
    }
    return out;
}

// Only a stored boolean true counts; the string "true", the number 1, null and a missing key all
// give false.
bool isTrue(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const Json *FieldReader::lookup(const char *key)
{
    // Fast path: when the key is the entry right after the last one found, it is taken without a
    // search.
    if (m_next != m_object.end() && m_next.key() == key)
        return &*(m_next++);
    // A miss falls back to a full search; the iterator moves only when the key is found, so a
    // missing key leaves the fast path where it was.
    const auto it = m_object.find(key);
    if (it == m_object.end())
        return nullptr;
    m_next = std::next(it);
    return &*it;
}

const Json *FieldReader::present(const char *key)
{
    const Json *v = lookup(key);
    return v && !v->is_null() ? v : nullptr;
}

QString FieldReader::text(const char *key, const QString &fallback)
{
    const Json *v = present(key);
    return v ? textOf(*v) : fallback;
}

std::optional<QString> FieldReader::textOrNone(const char *key)
{
    const Json *v = present(key);
    if (!v)
        return std::nullopt;
    QString t = textOf(*v);
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

double FieldReader::number(const char *key, double fallback)
{
    const Json *v = present(key);
    if (!v)
        return fallback;
    if (!v->is_number())
        wrongKind(key, "a number");
    return v->get<double>();
}

int FieldReader::integer(const char *key, int fallback) { return integerOf(present(key), key, fallback); }

const Json *FieldReader::list(const char *key)
{
    const Json *v = present(key);
    // The same rule as the free list(): missing or null gives nullptr, any kind other than an
    // array throws.
    if (v && !v->is_array())
        wrongKind(key, "a list");
    return v;
}

QStringList FieldReader::textList(const char *key) { return textListOf(list(key), false); }
QStringList FieldReader::nonBlankTextList(const char *key) { return textListOf(list(key), true); }

bool FieldReader::isTrue(const char *key)
{
    const Json *v = lookup(key);
    return v && v->is_boolean() && v->get<bool>();
}

// A missing key, null or a non-boolean gives false here and in isTrue alike, so the two are not
// negations of each other.
bool FieldReader::isFalse(const char *key)
{
    const Json *v = lookup(key);
    return v && v->is_boolean() && !v->get<bool>();
}

Json finiteOrNull(double value)
{
    if (!std::isfinite(value))
        return Json(nullptr);
    return Json(value);
}

// No value is written as null, while an empty string stays "".
Json textOrNull(const std::optional<QString> &value)
{
    if (!value)
        return Json(nullptr);
    return toJsonText(*value);
}

Json toJsonList(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

} // namespace ostrel::jsonrules
