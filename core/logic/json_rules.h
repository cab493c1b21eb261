#pragma once
// The reading rules of the stored JSON values: the text form of any value,
// "text or none", numbers and lists that fail the whole record when they
// hold a value of the wrong kind.
#include "ostrel/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel::jsonrules {

// The text of a JSON value as the stored data's writers print it: texts as
// they are, 5 as "5", 5.0 as "5.0", true as "true", null as "null", lists as
// "[a, b]" and objects as "{k: v}".
QString textOf(const Json &value);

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

// A finite number as a JSON number; NaN and infinities as null, so they are
// never written as numbers and read back as missing.
Json finiteOrNull(double value);
Json textOrNull(const std::optional<QString> &value);
inline Json toJsonText(const QString &text) { return Json(text.toStdString()); }
Json toJsonList(const QStringList &list);

} // namespace ostrel::jsonrules
