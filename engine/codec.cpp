/*
 * Encodes and decodes EncodableValue trees as a tagged byte stream: each value is one type byte
 * followed by its payload, with lengths in a compact variable-size form and doubles padded to an
 * 8-byte offset from the start of the buffer. Writer appends to a growing array and cannot fail.
 * Reader walks a borrowed byte array and returns false at the first truncated, unknown or too
 * deeply nested input, which the public decode functions turn into an empty optional. The method
 * codec frames a call as two values, name then arguments. A reply starts with an envelope byte: 0
 * for success with one value, or 1 for an error with code, message and details.
 */
#include "engine/codec.h"

#include <cstring>

namespace ostrel::engine {

namespace {

enum Type : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kBytes = 8,
    kList = 12,
    kMap = 13,
};

// Nesting limit for decoding: value() rejects input once depth exceeds 64, so the outermost value
// plus 64 nested levels of lists or maps are accepted, and deeper input fails instead of recursing
// further.
constexpr int kMaxDepth = 64;

class Writer
{
public:
    QByteArray out;

    void byte(std::uint8_t b) { out.append(char(b)); }
    template<typename T> void raw(T v)
    {
        char buf[sizeof(T)];
        std::memcpy(buf, &v, sizeof(T));
        out.append(buf, sizeof(T));
    }
    // Writes a length in 1, 3 or 5 bytes in host byte order. For example, 253 becomes one byte;
    // 300 becomes 254 followed by a 16-bit 300; 70000 becomes 255 followed by a 32-bit 70000.
    // Reader::size reverses exactly these three forms.
    void size(std::uint32_t n)
    {
        if (n < 254) {
            byte(std::uint8_t(n));
        } else if (n <= 0xffff) {
            byte(254);
            raw<std::uint16_t>(std::uint16_t(n));
        } else {
            byte(255);
            raw<std::uint32_t>(n);
        }
    }
    // Pads with zero bytes until the output length is a multiple of `to`. Offsets count from the
    // start of this writer's buffer, so a leading envelope byte is included. Example: after the
    // type byte of a lone double the size is 1, so seven zeros follow and the double starts at
    // offset 8.
    void align(int to)
    {
        while (out.size() % to)
            byte(0);
    }
    void value(const EncodableValue &v)
    {
        // Each branch writes the type byte first; for lists and maps the element count comes
        // before the recursively written elements, and map entries go out as key then value in the
        // vector's order.
        const auto &s = v.storage();
        if (std::holds_alternative<std::monostate>(s)) {
            byte(kNull);
        } else if (auto b = std::get_if<bool>(&s)) {
            byte(*b ? kTrue : kFalse);
        } else if (auto i = std::get_if<std::int32_t>(&s)) {
            byte(kInt32);
            raw(*i);
        } else if (auto l = std::get_if<std::int64_t>(&s)) {
            byte(kInt64);
            raw(*l);
        } else if (auto d = std::get_if<double>(&s)) {
            byte(kFloat64);
            align(8);
            raw(*d);
        } else if (auto str = std::get_if<QString>(&s)) {
            // The written length is the UTF-8 byte count, not the character count, because the
            // reader slices that many bytes before converting them.
            const QByteArray utf8 = str->toUtf8();
            byte(kString);
            size(std::uint32_t(utf8.size()));
            out.append(utf8);
        } else if (auto bytes = std::get_if<QByteArray>(&s)) {
            byte(kBytes);
            size(std::uint32_t(bytes->size()));
            out.append(*bytes);
        } else if (auto list = std::get_if<EncodableList>(&s)) {
            byte(kList);
            size(std::uint32_t(list->size()));
            for (const auto &item : *list)
                value(item);
        } else if (auto map = std::get_if<EncodableMap>(&s)) {
            byte(kMap);
            size(std::uint32_t(map->size()));
            for (const auto &[k, item] : *map) {
                value(k);
                value(item);
            }
        }
    }
};

class Reader
{
public:
    // Holds a reference, not a copy, so the byte array must outlive the reader; each use below is
    // a local inside a function that receives the bytes.
    explicit Reader(const QByteArray &bytes) : m_data(bytes) {}

    bool atEnd() const { return m_pos == m_data.size(); }

    bool byte(std::uint8_t &b)
    {
        if (m_pos >= m_data.size())
            return false;
        b = std::uint8_t(m_data[m_pos++]);
        return true;
    }
    template<typename T> bool raw(T &v)
    {
        // Compares against the remaining length rather than adding to m_pos, and fails without
        // moving when fewer than sizeof(T) bytes are left.
        if (m_data.size() - m_pos < qsizetype(sizeof(T)))
            return false;
        std::memcpy(&v, m_data.constData() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }
    bool size(std::uint32_t &n)
    {
        std::uint8_t b;
        if (!byte(b))
            return false;
        if (b < 254) {
            n = b;
            return true;
        }
        if (b == 254) {
            std::uint16_t v;
            if (!raw(v))
                return false;
            n = v;
            return true;
        }
        return raw(n);
    }
    bool bytes(std::uint32_t n, QByteArray &out)
    {
        if (m_data.size() - m_pos < qsizetype(n))
            return false;
        out = m_data.mid(m_pos, n);
        m_pos += n;
        return true;
    }
    // Skips to the same multiple-of-`to` offset the writer padded to; the skipped bytes are not
    // checked for being zero.
    bool align(int to)
    {
        while (m_pos % to) {
            if (m_pos >= m_data.size())
                return false;
            ++m_pos;
        }
        return true;
    }
    // On false, `v` is not assigned but the position may already have advanced, so callers give up
    // on the whole input rather than retrying.
    bool value(EncodableValue &v, int depth = 0)
    {
        if (depth > kMaxDepth)
            return false;
        std::uint8_t type;
        if (!byte(type))
            return false;
        switch (type) {
        case kNull:
            v = EncodableValue();
            return true;
        case kTrue:
            v = EncodableValue(true);
            return true;
        case kFalse:
            v = EncodableValue(false);
            return true;
        case kInt32: {
            std::int32_t i;
            if (!raw(i))
                return false;
            v = EncodableValue(i);
            return true;
        }
        case kInt64: {
            std::int64_t l;
            if (!raw(l))
                return false;
            v = EncodableValue(l);
            return true;
        }
        case kFloat64: {
            double d;
            if (!align(8) || !raw(d))
                return false;
            v = EncodableValue(d);
            return true;
        }
        case kString:
        case kBytes: {
            std::uint32_t n;
            QByteArray data;
            if (!size(n) || !bytes(n, data))
                return false;
            // Invalid UTF-8 does not fail decoding, because QString::fromUtf8 substitutes
            // replacement characters.
            v = type == kString ? EncodableValue(QString::fromUtf8(data)) : EncodableValue(data);
            return true;
        }
        case kList: {
            std::uint32_t n;
            // Every element takes at least one byte, so a count larger than the bytes left can
            // never be satisfied; rejecting it here also bounds what reserve() below allocates.
            if (!size(n) || n > std::uint32_t(m_data.size() - m_pos))
                return false;
            EncodableList list;
            list.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                EncodableValue item;
                if (!value(item, depth + 1))
                    return false;
                list.push_back(std::move(item));
            }
            v = EncodableValue(std::move(list));
            return true;
        }
        case kMap: {
            std::uint32_t n;
            // Same bound as for lists; each entry needs at least two bytes, and the loop still
            // returns false when they run out.
            if (!size(n) || n > std::uint32_t(m_data.size() - m_pos))
                return false;
            EncodableMap map;
            map.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                EncodableValue key, item;
                if (!value(key, depth + 1) || !value(item, depth + 1))
                    return false;
                // Duplicate keys are kept in arrival order; EncodableValue::value() returns the
                // first match.
                map.emplace_back(std::move(key), std::move(item));
            }
            v = EncodableValue(std::move(map));
            return true;
        }
        // Any type byte not named in the enum is rejected, including the numbers skipped between
        // its entries.
        default:
            return false;
        }
    }

private:
    const QByteArray &m_data;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<std::int64_t> EncodableValue::toInt() const
{
    if (auto i = std::get_if<std::int32_t>(&m_value))
        return *i;
    if (auto l = std::get_if<std::int64_t>(&m_value))
        return *l;
    return std::nullopt;
}

QString EncodableValue::toString() const
{
    if (auto s = std::get_if<QString>(&m_value))
        return *s;
    return QString();
}

// Linear search of the map's entries for a string key equal to `key`. Non-string keys are skipped,
// and the first match wins, so later duplicates are never returned here.
EncodableValue EncodableValue::value(const QString &key) const
{
    if (auto map = std::get_if<EncodableMap>(&m_value)) {
        for (const auto &[k, v] : *map) {
            if (auto s = k.tryAs<QString>(); s && *s == key)
                return v;
        }
    }
    return EncodableValue();
}

// Keeps the given order and does not check for repeated names.
EncodableMap makeMap(std::initializer_list<std::pair<const char *, EncodableValue>> items)
{
    EncodableMap map;
    map.reserve(items.size());
    for (const auto &[k, v] : items)
        map.emplace_back(EncodableValue(QString::fromUtf8(k)), v);
    return map;
}

QByteArray StandardMessageCodec::encode(const EncodableValue &value)
{
    Writer w;
    w.value(value);
    return w.out;
}

std::optional<EncodableValue> StandardMessageCodec::decode(const QByteArray &bytes)
{
    Reader r(bytes);
    EncodableValue v;
    // Trailing bytes after one complete value make the whole input invalid.
    if (!r.value(v) || !r.atEnd())
        return std::nullopt;
    return v;
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall &call)
{
    Writer w;
    w.value(EncodableValue(call.method));
    w.value(call.arguments);
    return w.out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray &bytes)
{
    Reader r(bytes);
    EncodableValue name, args;
    // The method name must decode as a string; the arguments may be any value, null included.
    if (!r.value(name) || !name.is<QString>() || !r.value(args) || !r.atEnd())
        return std::nullopt;
    return MethodCall{name.as<QString>(), std::move(args)};
}

QByteArray StandardMethodCodec::encodeSuccess(const EncodableValue &value)
{
    Writer w;
    w.byte(0);
    w.value(value);
    return w.out;
}

QByteArray StandardMethodCodec::encodeError(const QString &code, const QString &message,
                                            const EncodableValue &details)
{
    Writer w;
    w.byte(1);
    w.value(EncodableValue(code));
    // A null message is written as null rather than as an empty string; decodeReply reads either
    // back as an empty errorMessage.
    w.value(message.isNull() ? EncodableValue() : EncodableValue(message));
    w.value(details);
    return w.out;
}

std::optional<MethodReply> StandardMethodCodec::decodeReply(const QByteArray &bytes)
{
    Reader r(bytes);
    std::uint8_t kind;
    if (!r.byte(kind))
        return std::nullopt;
    MethodReply reply;
    if (kind == 0) {
        if (!r.value(reply.value) || !r.atEnd())
            return std::nullopt;
        return reply;
    }
    // Envelope bytes other than 0 and 1 make the reply undecodable.
    if (kind != 1)
        return std::nullopt;
    EncodableValue code, message;
    if (!r.value(code) || !r.value(message) || !r.value(reply.errorDetails) || !r.atEnd())
        return std::nullopt;
    reply.success = false;
    // A code or message that is not a string is still accepted; toString() turns it into an empty
    // text.
    reply.errorCode = code.toString();
    reply.errorMessage = message.toString();
    return reply;
}

} // namespace ostrel::engine
