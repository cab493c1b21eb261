#pragma once
// Values carried over the engine's message channels and the standard binary
// codec that encodes them (null, bool, 32/64-bit integers, double, UTF-8
// string, bytes, list, map).
#include "engine/engine_export.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;

class OSTREL_ENGINE_EXPORT EncodableValue
{
public:
    using Storage = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, QString,
                                 QByteArray, EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool v) : m_value(v) {}
    EncodableValue(std::int32_t v) : m_value(v) {}
    EncodableValue(std::int64_t v) : m_value(v) {}
    EncodableValue(double v) : m_value(v) {}
    EncodableValue(const QString &v) : m_value(v) {}
    EncodableValue(const char *v) : m_value(QString::fromUtf8(v)) {}
    EncodableValue(const QByteArray &v) : m_value(v) {}
    EncodableValue(EncodableList v) : m_value(std::move(v)) {}
    EncodableValue(EncodableMap v) : m_value(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    template<typename T> bool is() const { return std::holds_alternative<T>(m_value); }
    template<typename T> const T &as() const { return std::get<T>(m_value); }
    template<typename T> const T *tryAs() const { return std::get_if<T>(&m_value); }
    const Storage &storage() const { return m_value; }

    // Either integer width as a 64-bit value.
    std::optional<std::int64_t> toInt() const;
    // The text, or an empty text when the value is not a string.
    QString toString() const;
    // Looks a text key up in a map value; null when absent or not a map.
    EncodableValue value(const QString &key) const;

    bool operator==(const EncodableValue &other) const { return m_value == other.m_value; }

private:
    Storage m_value;
};

// Builds a map with text keys in the given order.
OSTREL_ENGINE_EXPORT EncodableMap makeMap(std::initializer_list<std::pair<const char *, EncodableValue>> items);

class OSTREL_ENGINE_EXPORT StandardMessageCodec
{
public:
    static QByteArray encode(const EncodableValue &value);
    // Nothing when the bytes are not one well-formed value.
    static std::optional<EncodableValue> decode(const QByteArray &bytes);
};

struct MethodCall {
    QString method;
    EncodableValue arguments;
};

// A reply envelope: success with a value, or an error with code, message and
// details.
struct MethodReply {
    bool success = true;
    EncodableValue value;   // on success
    QString errorCode;      // on error
    QString errorMessage;   // on error
    EncodableValue errorDetails;
};

class OSTREL_ENGINE_EXPORT StandardMethodCodec
{
public:
    static QByteArray encodeMethodCall(const MethodCall &call);
    static std::optional<MethodCall> decodeMethodCall(const QByteArray &bytes);
    static QByteArray encodeSuccess(const EncodableValue &value);
    static QByteArray encodeError(const QString &code, const QString &message,
                                  const EncodableValue &details = EncodableValue());
    static std::optional<MethodReply> decodeReply(const QByteArray &bytes);
};

} // namespace ostrel::engine
