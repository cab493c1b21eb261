#pragma once
// The reading rules of the stored JSON values: the text form of any value,
// "text or none", numbers and lists that fail the whole record when they
// hold a value of the wrong kind.
#include "common/json.h"
#include "common/json_text.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel::jsonrules {

// The text form of a JSON value (common/json_text.h), under the name the
// readers use.
inline QString textOf(const Json &value) { return jsonText(value); }

// The value under `key`, or nullptr when it is missing or null.
const Json *present(const Json &object, const char *key);

QString text(const Json &object, const char *key, const QString &fallback);
std::optional<QString> textOrNone(const Json &object, const char *key);
double number(const Json &object, const char *key, double fallback);
int integer(const Json &object, const char *key, int fallback);
// nullptr for a missing or null key, else the array; throws for any other kind.
const Json *list(const Json &object, const char *key);
// Every element in its text form.
QStringList textList(const Json &object, const char *key);
// Every element in its text form; elements blank after trimming are dropped.
QStringList nonBlankTextList(const Json &object, const char *key);
bool isTrue(const Json &object, const char *key);

// The same rules over one object, read key by key. Stored objects keep the
// writer's key order, so each lookup first tries the entry after the last
// one found (no search, no key copies) and searches only when that misses.
class FieldReader
{
public:
    explicit FieldReader(const Json &object) : m_object(object), m_next(object.begin()) {}

    const Json *present(const char *key);
    bool has(const char *key) { return present(key) != nullptr; }
    // True when the key is stored at all, null included.
    bool stored(const char *key) { return lookup(key) != nullptr; }
    QString text(const char *key, const QString &fallback);
    std::optional<QString> textOrNone(const char *key);
    double number(const char *key, double fallback);
    int integer(const char *key, int fallback);
    const Json *list(const char *key);
    QStringList textList(const char *key);
    QStringList nonBlankTextList(const char *key);
    bool isTrue(const char *key);
    // True when the value under `key` is the boolean false.
    bool isFalse(const char *key);

private:
    const Json *lookup(const char *key); // including null values
    const Json &m_object;
    Json::const_iterator m_next;
};

// A finite number as a JSON number; NaN and infinities as null, so they are
// never written as numbers and read back as missing.
Json finiteOrNull(double value);
Json textOrNull(const std::optional<QString> &value);
inline Json toJsonText(const QString &text) { return Json(text.toStdString()); }
Json toJsonList(const QStringList &list);

} // namespace ostrel::jsonrules
