#include "workspace/logic/workspace_store_codec.h"

#include "workspace/logic/json_rules.h"
#include "common/error.h"
#include "common/json_text.h"
#include "workspace/logic/pin_storage.h"
#include "workspace/logic/stored_text.h"
#include "workspace/logic/stored_fields.h"
#include "workspace/logic/text_pieces.h"

#include <QByteArray>
#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel {

namespace {

// A large store's text is one block of many megabytes, written from start
// to end. Backed by 4 KB pages it costs one page fault per page (tens of
// thousands, each slow in a virtual machine), which was most of the time of
// a save; on Linux, ask for transparent huge pages instead. Only blocks this
// large are their own mapping (the allocator's heap is never marked), and
// the request is only advice: nothing changes where it is not available.
void preferLargePagesFor(void *block, qsizetype bytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr qsizetype kOwnMapping = 32 << 20; // bytes; glibc maps larger blocks by themselves
    constexpr uintptr_t kHugePage = 2 << 20;
    if (bytes < kOwnMapping)
        return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + uintptr_t(bytes)) & ~(kHugePage - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(block);
    Q_UNUSED(bytes);
#endif
}

// What the two writers below write alike, from their raw() and string():
// the separators of objects and lists, null, true and false.
template<typename Derived>
class JsonWriterBase
{
public:
    void beginObject()
    {
        self().raw('{');
        m_first = true;
    }
    void endObject()
    {
        self().raw('}');
        m_first = false;
    }
    void optionalString(const std::optional<QString> &s)
    {
        if (s)
            self().string(*s);
        else
            self().raw("null");
    }
    void boolean(bool b)
    {
        if (b)
            self().raw("true");
        else
            self().raw("false");
    }
    void stringList(const QStringList &list)
    {
        self().raw('[');
        bool first = true;
        for (const QString &s : list) {
            if (!first)
                self().raw(',');
            first = false;
            self().string(s);
        }
        self().raw(']');
    }

protected:
    bool m_first = true; // no key written yet in the open object

private:
    Derived &self() { return static_cast<Derived &>(*this); }
};

// Writes JSON text straight into the UTF-16 of the result, escaping as the
// JSON library's compact dump does (control characters as \uXXXX in
// lower-case hex, the usual short escapes, everything else as it is; a lone
// surrogate becomes U+FFFD). The text is sized from an estimate made from
// the lengths of the values and grows if escapes need more; large blocks
// grow and shrink in place, so the text is written once and never copied.
class Writer : public JsonWriterBase<Writer>
{
public:
    explicit Writer(qsizetype estimate)
    {
        m_text.resize(std::max<qsizetype>(estimate, 64));
        repoint(0);
        preferLargePages();
    }

    QString finish()
    {
        m_text.resize(m_cursor - begin());
        m_text.squeeze();
        return std::move(m_text);
    }

    void raw(char c)
    {
        room(1);
        *m_cursor++ = char16_t(c);
    }
    template<size_t N>
    void raw(const char (&s)[N])
    {
        latin1(s, N - 1);
    }
    template<size_t N>
    void key(const char (&name)[N])
    {
        room(N + 3);
        if (!m_first)
            *m_cursor++ = u',';
        m_first = false;
        *m_cursor++ = u'"';
        for (size_t i = 0; i + 1 < N; ++i)
            *m_cursor++ = char16_t(name[i]);
        *m_cursor++ = u'"';
        *m_cursor++ = u':';
    }

    void string(QStringView s)
    {
        room(roomForString(s));
        m_cursor = quoted(m_cursor, s);
    }

    // The worst case of a quoted string: every character a six-character escape.
    static qsizetype roomForString(QStringView s) { return 6 * s.size() + 2; }

    // Writes `s` quoted and escaped at `out`, which has roomForString(s);
    // returns where it ended.
    static char16_t *quoted(char16_t *out, QStringView s)
    {
        *out++ = u'"';
        const char16_t *p = s.utf16();
        const char16_t *end = p + s.size();
        while (p < end) {
            const qsizetype plain = plainRun(p, end, out);
            p += plain;
            out += plain;
            if (p < end)
                p = special(p, end, out);
        }
        *out++ = u'"';
        return out;
    }
    void utf8String(const QByteArray &s) { string(QString::fromUtf8(s)); }
    void utf8Pieces(const TextPieces &text) { utf8String(text.joined()); }
    void integer(qint64 v)
    {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        latin1(buf, r.ptr - buf);
    }
    void number(double v)
    {
        if (!std::isfinite(v)) {
            raw("null");
            return;
        }
        std::array<char, 64> buf{};
        char *end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
        latin1(buf.data(), end - buf.data());
    }

private:
    char16_t *begin() { return reinterpret_cast<char16_t *>(m_text.data()); }
    void repoint(qsizetype used)
    {
        m_cursor = begin() + used;
        m_limit = begin() + m_text.size();
    }
    void room(qsizetype n)
    {
        if (m_limit - m_cursor < n) [[unlikely]]
            grow(n);
    }
    void grow(qsizetype n)
    {
        const qsizetype used = m_cursor - begin();
        m_text.resize(std::max(used + n, m_text.size() + m_text.size() / 2));
        repoint(used);
        preferLargePages();
    }
    void preferLargePages() { preferLargePagesFor(m_text.data(), m_text.size() * qsizetype(sizeof(char16_t))); }
    void latin1(const char *p, qsizetype n)
    {
        room(n);
        for (qsizetype i = 0; i < n; ++i)
            *m_cursor++ = char16_t(uchar(p[i]));
    }

    // Copies the characters from `p` that need no escape to `out` and returns
    // how many there were. Whole blocks of eight are stored before they are
    // checked: the room asked for the string covers them.
    static qsizetype plainRun(const char16_t *p, const char16_t *end, char16_t *out)
    {
        const char16_t *start = p;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i below20 = _mm_set1_epi16(0x1F);
        const __m128i quote = _mm_set1_epi16(u'"');
        const __m128i backslash = _mm_set1_epi16(u'\\');
        const __m128i surrogateMask = _mm_set1_epi16(short(0xF800));
        const __m128i surrogate = _mm_set1_epi16(short(0xD800));
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + (p - start)), v);
            __m128i hit = _mm_cmpeq_epi16(_mm_subs_epu16(v, below20), zero); // c < 0x20
            hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, quote));
            hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, backslash));
            hit = _mm_or_si128(hit, _mm_cmpeq_epi16(_mm_and_si128(v, surrogateMask), surrogate));
            const int mask = _mm_movemask_epi8(hit);
            if (mask)
                return (p - start) + std::countr_zero(unsigned(mask)) / 2;
            p += 8;
        }
#endif
        for (; p < end; ++p) {
            const char16_t c = *p;
            if (c < 0x20 || c == u'"' || c == u'\\' || QChar::isSurrogate(c))
                break;
            out[p - start] = c;
        }
        return p - start;
    }

    // Writes the character at `p` that needs care; returns where to go on.
    static const char16_t *special(const char16_t *p, const char16_t *end, char16_t *&out)
    {
        const char16_t c = *p;
        switch (c) {
        case u'"': *out++ = u'\\'; *out++ = u'"'; return p + 1;
        case u'\\': *out++ = u'\\'; *out++ = u'\\'; return p + 1;
        case u'\b': *out++ = u'\\'; *out++ = u'b'; return p + 1;
        case u'\f': *out++ = u'\\'; *out++ = u'f'; return p + 1;
        case u'\n': *out++ = u'\\'; *out++ = u'n'; return p + 1;
        case u'\r': *out++ = u'\\'; *out++ = u'r'; return p + 1;
        case u'\t': *out++ = u'\\'; *out++ = u't'; return p + 1;
        default:
            break;
        }
        if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            const char16_t escape[6] = {u'\\', u'u', u'0', u'0', char16_t(hex[c >> 4]), char16_t(hex[c & 15])};
            std::memcpy(out, escape, sizeof escape);
            out += 6;
            return p + 1;
        }
        if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            *out++ = c;
            *out++ = p[1];
            return p + 2;
        }
        *out++ = char16_t(0xFFFD); // a lone surrogate
        return p + 1;
    }

    QString m_text;
    char16_t *m_cursor = nullptr;
    char16_t *m_limit = nullptr;
};

// The same text as Writer, as UTF-8 (what the store keeps of a row), made
// without a copy of it in UTF-16 first. A long value is written a block at a
// time, so the room asked for ahead is a block's worst case, not the value's.
class Utf8Writer : public JsonWriterBase<Utf8Writer>
{
public:
    // Where a writer given one puts its text a buffer at a time, instead of
    // keeping it whole.
    using Sink = std::function<void(const char *, qsizetype)>;

    explicit Utf8Writer(qsizetype estimate, const Sink *sink = nullptr) : m_sink(sink)
    {
        m_text.resize(std::max<qsizetype>(sink ? kSinkBuffer : estimate, 64));
        repoint(0);
    }

    QByteArray finish()
    {
        if (m_sink) {
            flush();
            return QByteArray();
        }
        m_text.resize(m_cursor - m_text.data());
        return std::move(m_text);
    }

    void raw(char c)
    {
        room(1);
        *m_cursor++ = c;
    }
    template<size_t N>
    void raw(const char (&s)[N])
    {
        bytes(s, N - 1);
    }
    template<size_t N>
    void key(const char (&name)[N])
    {
        room(N + 3);
        if (!m_first)
            *m_cursor++ = ',';
        m_first = false;
        *m_cursor++ = '"';
        std::memcpy(m_cursor, name, N - 1);
        m_cursor += N - 1;
        *m_cursor++ = '"';
        *m_cursor++ = ':';
    }

    void string(QStringView s)
    {
        raw('"');
        stringContent(s);
        raw('"');
    }
    // A text given as UTF-8 pieces, written as utf8String writes it joined:
    // each piece holds whole characters, so it is taken (or, not well-formed,
    // decoded) on its own, and only a piece is ever held.
    void utf8Pieces(const TextPieces &text)
    {
        raw('"');
        bool first = true;
        text.write([&](const char *data, qsizetype n) {
            const bool byteOrderMark = first && n >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0;
            first = false;
            if (!byteOrderMark) {
                room(6 * n); // the whole piece: a flush never falls inside it
                char *const at = m_cursor;
                const char *end = data + n;
                const char *p = data;
                while (p && p < end)
                    p = copyUtf8(p, end, end, m_cursor);
                if (p)
                    return;
                m_cursor = at;
            }
            stringContent(QString::fromUtf8(data, n));
        });
        raw('"');
    }
    // A text given as UTF-8, written as string() writes it once decoded:
    // valid UTF-8 is kept byte for byte, and anything else (and a leading
    // byte-order mark) takes the way through UTF-16.
    void utf8String(const QByteArray &s)
    {
        // What is given to a sink cannot be taken back: the text is checked first.
        if (!s.startsWith("\xEF\xBB\xBF") && (!m_sink || isValidUtf8(s))) {
            const qsizetype at = m_cursor - m_text.data();
            raw('"');
            const char *p = s.constData();
            const char *end = p + s.size();
            bool valid = true;
            while (valid && p < end) {
                const char *blockEnd = p + std::min<qsizetype>(end - p, kBlock);
                room(6 * (blockEnd - p));
                while (valid && p < blockEnd) {
                    p = copyUtf8(p, blockEnd, end, m_cursor);
                    valid = p != nullptr;
                }
            }
            if (valid) {
                raw('"');
                return;
            }
            m_cursor = m_text.data() + at;
        }
        string(QString::fromUtf8(s));
    }
    void integer(qint64 v)
    {
        room(24);
        m_cursor = std::to_chars(m_cursor, m_limit, v).ptr;
    }
    void number(double v)
    {
        if (!std::isfinite(v)) {
            raw("null");
            return;
        }
        room(64);
        m_cursor = nlohmann::detail::to_chars(m_cursor, m_cursor + 64, v);
    }

private:
    static constexpr qsizetype kBlock = 1 << 16;

    void stringContent(QStringView s)
    {
        const char16_t *p = s.utf16();
        const char16_t *end = p + s.size();
        while (p < end) {
            // Six bytes at most for a unit (a \u escape); a pair whose low
            // half lies past the block takes four for its high half.
            const char16_t *blockEnd = p + std::min<qsizetype>(end - p, kBlock);
            room(6 * (blockEnd - p));
            while (p < blockEnd)
                p = encodeUtf16(p, blockEnd, end, m_cursor);
        }
    }
    static constexpr qsizetype kSinkBuffer = 8 * kBlock; // room for a block's worst case

    void repoint(qsizetype used)
    {
        m_cursor = m_text.data() + used;
        m_limit = m_text.data() + m_text.size();
    }
    void room(qsizetype n)
    {
        if (m_limit - m_cursor < n) [[unlikely]]
            grow(n);
    }
    void grow(qsizetype n)
    {
        if (m_sink) {
            flush();
            if (m_text.size() >= n)
                return;
        }
        const qsizetype used = m_cursor - m_text.data();
        m_text.resize(std::max(used + n, m_text.size() + m_text.size() / 2));
        repoint(used);
        preferLargePagesFor(m_text.data(), m_text.size());
    }
    void flush()
    {
        if (const qsizetype used = m_cursor - m_text.data(); used > 0)
            (*m_sink)(m_text.constData(), used);
        repoint(0);
    }
    // Whether utf8String would keep `s` byte for byte (it is well-formed).
    static bool isValidUtf8(const QByteArray &s)
    {
        std::vector<char> scratch(size_t(6 * kBlock));
        const char *p = s.constData();
        const char *end = p + s.size();
        while (p < end) {
            const char *blockEnd = p + std::min<qsizetype>(end - p, kBlock);
            char *out = scratch.data();
            while (p && p < blockEnd)
                p = copyUtf8(p, blockEnd, end, out);
            if (!p)
                return false;
        }
        return true;
    }
    void bytes(const char *p, qsizetype n)
    {
        room(n);
        std::memcpy(m_cursor, p, size_t(n));
        m_cursor += n;
    }

    // The escape of an ASCII character that needs one, as Writer writes it.
    static char *escaped(char16_t c, char *out)
    {
        switch (c) {
        case u'"': *out++ = '\\'; *out++ = '"'; return out;
        case u'\\': *out++ = '\\'; *out++ = '\\'; return out;
        case u'\b': *out++ = '\\'; *out++ = 'b'; return out;
        case u'\f': *out++ = '\\'; *out++ = 'f'; return out;
        case u'\n': *out++ = '\\'; *out++ = 'n'; return out;
        case u'\r': *out++ = '\\'; *out++ = 'r'; return out;
        case u'\t': *out++ = '\\'; *out++ = 't'; return out;
        default:
            break;
        }
        static const char hex[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        std::memcpy(out, escape, sizeof escape);
        return out + 6;
    }
    static bool needsEscape(char16_t c) { return c < 0x20 || c == u'"' || c == u'\\'; }

    // Writes the UTF-16 at `p` (a run of plain ASCII, or one character) as
    // escaped UTF-8; returns where to go on. `end` is the value's end, for
    // a pair across the block's.
    static const char16_t *encodeUtf16(const char16_t *p, const char16_t *blockEnd, const char16_t *end, char *&out)
    {
#if defined(__SSE2__)
        const __m128i below = _mm_set1_epi16(0x20);
        const __m128i above = _mm_set1_epi16(0x7F);
        const __m128i quote = _mm_set1_epi16(u'"');
        const __m128i backslash = _mm_set1_epi16(u'\\');
        while (blockEnd - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Signed: units from 0x8000 are below 0x20 too.
            __m128i hit = _mm_or_si128(_mm_cmplt_epi16(v, below), _mm_cmpgt_epi16(v, above));
            hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
            if (_mm_movemask_epi8(hit))
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
            out += 8;
            p += 8;
        }
        if (p == blockEnd)
            return p;
#endif
        const char16_t c = *p;
        if (c < 0x80) {
            if (needsEscape(c))
                out = escaped(c, out);
            else
                *out++ = char(c);
            return p + 1;
        }
        if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
            return p + 1;
        }
        if (!QChar::isSurrogate(c)) {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
            return p + 1;
        }
        if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            const char32_t u = QChar::surrogateToUcs4(c, p[1]);
            *out++ = char(0xF0 | (u >> 18));
            *out++ = char(0x80 | ((u >> 12) & 0x3F));
            *out++ = char(0x80 | ((u >> 6) & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
            return p + 2;
        }
        // A lone surrogate, as Writer: U+FFFD.
        *out++ = char(0xEF);
        *out++ = char(0xBF);
        *out++ = char(0xBD);
        return p + 1;
    }

    // Copies the UTF-8 at `p` (a run of plain ASCII, or one character)
    // escaped; returns where to go on, or null at a byte that is not valid
    // UTF-8. `end` is the value's end, for a character across the block's.
    static const char *copyUtf8(const char *p, const char *blockEnd, const char *end, char *&out)
    {
#if defined(__SSE2__)
        const __m128i below = _mm_set1_epi8(0x20);
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (blockEnd - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Signed: bytes from 0x80 are below 0x20 too.
            const __m128i hit = _mm_or_si128(_mm_cmplt_epi8(v, below),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
            if (_mm_movemask_epi8(hit))
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
            out += 16;
            p += 16;
        }
        if (p == blockEnd)
            return p;
#endif
        const uchar b = uchar(*p);
        if (b < 0x80) {
            if (needsEscape(b))
                out = escaped(b, out);
            else
                *out++ = char(b);
            return p + 1;
        }
        // The well-formed sequences (no overlong forms, no surrogates,
        // nothing past U+10FFFF), as the decoder takes them.
        qsizetype n;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return nullptr;
        }
        if (end - p < n)
            return nullptr;
        const uchar second = uchar(p[1]);
        if (second < low || second > high)
            return nullptr;
        for (qsizetype k = 2; k < n; ++k) {
            if ((uchar(p[k]) & 0xC0) != 0x80)
                return nullptr;
        }
        std::memcpy(out, p, size_t(n));
        out += n;
        return p + n;
    }

    const Sink *m_sink = nullptr;
    QByteArray m_text;
    char *m_cursor = nullptr;
    char *m_limit = nullptr;
};

} // namespace

void WorkspaceStoreCodec::appendJsonString(QString &out, QStringView text)
{
    const qsizetype at = out.size();
    out.resize(at + Writer::roomForString(text));
    char16_t *begin = reinterpret_cast<char16_t *>(out.data());
    const char16_t *end = Writer::quoted(begin + at, text);
    out.resize(end - begin);
}

namespace {

// A close estimate of the stored text's length: the values' lengths and
// what the keys and punctuation add, with a margin for escapes.
qsizetype lengthOf(const QStringList &list)
{
    qsizetype n = 2;
    for (const QString &s : list)
        n += s.size() + 3;
    return n;
}

qsizetype estimatedLength(const QList<WorkspaceRecord> &records)
{
    qsizetype n = 2;
    for (const WorkspaceRecord &r : records) {
        const WorkspaceRecord::Fields &f = r.fields();
        n += 640 + f.id.size() + f.name.size() + f.companyName.size() + f.website.size() + f.contactDetails.size()
            + f.sourceType.size() + f.syncStatus.size() + f.lastSyncIso.size();
        for (const auto *path : {&f.logoPath, &f.sidebarLogoPath, &f.reportLogoPath, &f.splashLogoPath,
                                 &f.remoteWorkspaceId})
            n += *path ? (*path)->size() : 0;
        for (const WorkspaceUser &u : f.users)
            n += 160 + u.id().size() + u.displayName().size() + u.email().size() + u.role().size()
                + u.createdAtIso().size();
        for (const WorkspaceAsset &asset : f.assets) {
            const WorkspaceAsset &a = asset;
            n += 400 + a.id().size() + a.name().size() + a.type().size() + a.description().size()
                + a.colorHex().size() + a.firestoreDebugJsonLengthBound() + lengthOf(a.photoNames())
                + lengthOf(a.operationalPhotoNames()) + lengthOf(a.auditPhotoNames())
                + lengthOf(a.attachmentPaths()) + lengthOf(a.fileIds()) + lengthOf(a.fileNames());
        }
    }
    return n + n / 8;
}

template<typename W>
void writeUser(W &w, const WorkspaceUser &u)
{
    w.beginObject();
    w.key("id"); w.string(u.id());
    w.key("displayName"); w.string(u.displayName());
    w.key("email"); w.string(u.email());
    w.key("role"); w.string(u.role());
    w.key("isPrimary"); w.boolean(u.isPrimary());
    w.key("isActive"); w.boolean(u.isActive());
    w.key("createdAtIso"); w.string(u.createdAtIso());
    w.endObject();
}

template<typename W>
void writeAsset(W &w, const WorkspaceAsset &a)
{
    w.beginObject();
    w.key("id"); w.string(a.id());
    w.key("name"); w.string(a.name());
    w.key("type"); w.string(a.type());
    w.key("lat"); w.number(a.lat());
    w.key("lng"); w.number(a.lng());
    w.key("description"); w.string(a.description());
    w.key("issueOpen"); w.boolean(a.issueOpen());
    w.key("photoCount"); w.integer(a.photoCount());
    w.key("photoNames"); w.stringList(a.photoNames());
    w.key("operationalPhotoNames"); w.stringList(a.operationalPhotoNames());
    w.key("auditPhotoNames"); w.stringList(a.auditPhotoNames());
    w.key("attachmentPaths"); w.stringList(a.attachmentPaths());
    w.key("fileIds"); w.stringList(a.fileIds());
    w.key("fileNames"); w.stringList(a.fileNames());
    w.key("colorHex"); w.string(a.colorHex());
    w.key("firestoreDebugJson");
    if (const TextPieces *pieces = a.firestoreDebugJsonPieces()) {
        w.utf8Pieces(*pieces);
    } else if (a.firestoreDebugJsonIsUtf8()) {
        // Written from its UTF-8, not kept as text in the value.
        const QByteArray debug = a.firestoreDebugJsonUtf8();
        // Left in the store and not to be read there any more: never
        // written as an empty record in its place.
        if (debug.isNull() && a.firestoreDebugJsonLengthBound() > 0)
            throw Error(QStringLiteral("A pin's import record could not be read from the local store."));
        w.utf8String(debug);
    } else {
        w.string(a.firestoreDebugJson());
    }
    w.endObject();
}

template<typename W>
void writeRecord(W &w, const WorkspaceRecord &r, bool withAssets = true)
{
    const WorkspaceRecord::Fields &f = r.fields();
    w.beginObject();
    w.key("id"); w.string(f.id);
    w.key("name"); w.string(f.name);
    w.key("companyName"); w.string(f.companyName);
    w.key("logoPath"); w.optionalString(f.logoPath);
    w.key("sidebarLogoPath"); w.optionalString(f.sidebarLogoPath);
    w.key("reportLogoPath"); w.optionalString(f.reportLogoPath);
    w.key("splashLogoPath"); w.optionalString(f.splashLogoPath);
    w.key("website"); w.string(f.website);
    w.key("contactDetails"); w.string(f.contactDetails);
    w.key("homeLat"); w.number(f.homeLat);
    w.key("homeLng"); w.number(f.homeLng);
    w.key("homeZoom"); w.number(f.homeZoom);
    w.key("users");
    w.raw('[');
    for (qsizetype i = 0; i < f.users.size(); ++i) {
        if (i)
            w.raw(',');
        writeUser(w, f.users[i]);
    }
    w.raw(']');
    w.key("assets");
    w.raw('[');
    for (qsizetype i = 0; withAssets && i < f.assets.size(); ++i) {
        if (i)
            w.raw(',');
        writeAsset(w, f.assets[i]);
    }
    w.raw(']');
    w.key("reports"); w.integer(f.reports);
    w.key("orphanPhotos"); w.integer(f.orphanPhotos);
    w.key("missingPhotos"); w.integer(f.missingPhotos);
    w.key("sourceType"); w.string(f.sourceType);
    w.key("remoteWorkspaceId"); w.optionalString(f.remoteWorkspaceId);
    w.key("syncStatus"); w.string(f.syncStatus);
    w.key("lastSyncIso"); w.string(f.lastSyncIso);
    w.key("updatedAt"); w.string(f.updatedAt.toIsoString());
    w.endObject();
}

void writeAll(Writer &w, const QList<WorkspaceRecord> &records)
{
    w.raw('[');
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i)
            w.raw(',');
        writeRecord(w, records[i]);
    }
    w.raw(']');
}

// --- Reading ---------------------------------------------------------------
// The stored text is read as a stream of JSON events straight into the
// values, with no JSON tree in between; the model's readers then apply the
// same rules to the collected fields as fromJson applies to a tree.

using storedfields::Slot;
using storedfields::StoredList;
using storedfields::StoredObject;

// UTF-8 of the stored text in small pieces, so a large store is never held
// a second time in memory while it is read. Each piece is converted as
// QString::toUtf8 converts the whole text (a lone surrogate becomes "?"); a
// surrogate pair is never cut.
class Utf8Chunks
{
public:
    explicit Utf8Chunks(QStringView text) : m_rest(text) {}

    // The input iterator the JSON parser reads through; a default one is the
    // end. It walks the current piece itself and asks for the next one only
    // when that is used up.
    class Iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char *;
        using reference = const char &;

        Iterator() = default;
        explicit Iterator(Utf8Chunks *source) : m_source(source) {}

        char operator*() const { return *m_p; }
        Iterator &operator++()
        {
            ++m_p;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++m_p;
            return old;
        }
        // The parser compares with the end before every character.
        bool operator==(const Iterator &other) const { return atEnd() == other.atEnd(); }

    private:
        bool atEnd() const
        {
            if (m_p != m_end) [[likely]]
                return false;
            return !m_source || !m_source->next(m_p, m_end);
        }

        Utf8Chunks *m_source = nullptr;
        mutable const char *m_p = nullptr;
        mutable const char *m_end = nullptr;
    };

private:
    static constexpr qsizetype kChunk = 16 * 1024;

    // The next piece, or false at the end of the text.
    Q_NEVER_INLINE bool next(const char *&begin, const char *&end)
    {
        while (!m_rest.isEmpty()) {
            qsizetype n = std::min(kChunk, m_rest.size());
            if (n < m_rest.size() && m_rest[n - 1].isHighSurrogate() && m_rest[n].isLowSurrogate())
                --n;
            m_piece = m_rest.first(n).toUtf8();
            m_rest = m_rest.sliced(n);
            if (!m_piece.isEmpty()) {
                begin = m_piece.constData();
                end = begin + m_piece.size();
                return true;
            }
        }
        return false;
    }

    QStringView m_rest;
    QByteArray m_piece;
};

// The texts of string values, kept in the thread's pin storage. A pin's
// short texts are often the same as the pin's before it (its type, its
// colour): those are shared.
class AssetTexts
{
public:
    // `key`: the value's place in the asset key table, or -1 for a text
    // that is not directly under an asset's key.
    QString text(int key, std::string_view utf8)
    {
        if (key < 0 || utf8.size() > kSharedTextBytes)
            return m_storage.fromUtf8(utf8.data(), qsizetype(utf8.size()));
        Last &last = m_last[size_t(key)];
        if (!last.valid || last.bytes != utf8) {
            last.bytes = utf8;
            last.text = m_storage.fromUtf8(utf8.data(), qsizetype(utf8.size()));
            last.valid = true;
        }
        return last.text;
    }

    // Sets `s` to the string `utf8` under asset key `key` (as text()). A
    // pin's firestoreDebugJson, most of its bytes and rarely read, stays
    // UTF-8 (see WorkspaceAsset::inPinStorage).
    void set(Slot &s, int key, std::string_view utf8)
    {
        s.kind = Slot::Kind::String;
        s.stored.reset();
        if (key == storedfields::kAssetDebugJsonKey && storedfields::debugJsonKeptApart(utf8)) {
            s.text = QString();
            s.utf8 = m_storage.bytes(utf8.data(), qsizetype(utf8.size()));
            return;
        }
        s.utf8 = QByteArray();
        s.text = text(key, utf8);
    }

private:
    static constexpr size_t kSharedTextBytes = 48;
    struct Last {
        bool valid = false;
        std::string bytes;
        QString text;
    };
    PinStorage &m_storage = PinStorage::forThisThread();
    std::vector<Last> m_last = std::vector<Last>(size_t(storedfields::kAssetKeyCount));
};

// The JSON event handler: the store's top-level list, its workspaces, their
// users and assets, and the values under their keys. Any other container is
// skipped. A syntax error anywhere drops every record, as a failed parse of
// the whole text would; after a record fails to read, the rest of the text
// is only checked.
class StoreReader
{
public:
    using string_t = Json::string_t;

    DecodedWorkspaceStore take() { return std::move(m_result); }

    bool null()
    {
        if (inTree())
            return m_dom->null();
        return scalar([](Slot &s) { s.kind = Slot::Kind::Null; });
    }
    bool boolean(bool v)
    {
        if (inTree())
            return m_dom->boolean(v);
        return scalar([v](Slot &s) {
            s.kind = Slot::Kind::Boolean;
            s.boolean = v;
        });
    }
    bool number_integer(Json::number_integer_t v)
    {
        if (inTree())
            return m_dom->number_integer(v);
        return scalar([v](Slot &s) {
            s.kind = Slot::Kind::Integer;
            s.integer = v;
        });
    }
    bool number_unsigned(Json::number_unsigned_t v)
    {
        if (inTree())
            return m_dom->number_unsigned(v);
        return scalar([v](Slot &s) {
            s.kind = Slot::Kind::Unsigned;
            s.unsignedInteger = v;
        });
    }
    bool number_float(Json::number_float_t v, const string_t &text)
    {
        if (inTree())
            return m_dom->number_float(v, text);
        return scalar([v](Slot &s) {
            s.kind = Slot::Kind::Float;
            s.floating = v;
        });
    }
    bool string(string_t &v)
    {
        if (inTree())
            return m_dom->string(v);
        return scalar([&](Slot &s) { setString(s, v); });
    }
    bool binary(Json::binary_t &) { return true; } // not in JSON text

    bool key(string_t &name)
    {
        switch (m_frames.back()) {
        case Frame::Record:
            m_listKey = name == "users" ? ListKey::Users : name == "assets" ? ListKey::Assets : ListKey::None;
            m_slot = m_listKey == ListKey::None ? m_record.slotFor(name) : nullptr;
            break;
        case Frame::User:
            m_slot = m_user.slotFor(name);
            break;
        case Frame::Asset:
            m_slot = m_asset.slotFor(name);
            break;
        case Frame::Tree:
            return m_dom->key(name);
        default:
            break; // Skip
        }
        return true;
    }

    bool start_object(std::size_t)
    {
        if (m_frames.empty()) {
            m_result.complete = false; // not a list
            return false;
        }
        switch (m_frames.back()) {
        case Frame::Top:
            if (m_failed)
                return skip();
            m_record.clear();
            m_users.clear();
            m_assets.clear();
            m_slot = nullptr;
            m_listKey = ListKey::None;
            return push(Frame::Record);
        case Frame::Users:
            if (m_users.state == StoredList<WorkspaceUser>::State::FailedElement)
                return skip();
            m_user.clear();
            m_slot = nullptr;
            return push(Frame::User);
        case Frame::Assets:
            if (m_assets.state == StoredList<WorkspaceAsset>::State::FailedElement)
                return skip();
            m_asset.clear();
            m_slot = nullptr;
            return push(Frame::Asset);
        case Frame::Record:
            if (m_listKey != ListKey::None) {
                markList(StoredListState::WrongKind);
                return skip();
            }
            [[fallthrough]];
        case Frame::User:
        case Frame::Asset:
            if (!m_slot)
                return skip();
            startTree(m_slot, true);
            return m_dom->start_object(std::size_t(-1));
        case Frame::Items:
            startTree(m_itemsSlot, false);
            return m_dom->start_object(std::size_t(-1));
        case Frame::Tree:
            ++m_treeDepth;
            return m_dom->start_object(std::size_t(-1));
        case Frame::Skip:
            ++m_skipDepth;
            return true;
        }
        return true;
    }

    bool end_object()
    {
        switch (m_frames.back()) {
        case Frame::Record:
            m_frames.pop_back();
            try {
                m_result.records.append(storedfields::readRecord(m_record, m_users, m_assets));
            } catch (const Error &) {
                m_failed = true;
                m_result.complete = false;
            }
            return true;
        case Frame::User:
            m_frames.pop_back();
            finishElement(m_users, [this] { return storedfields::readUser(m_user); });
            return true;
        case Frame::Asset:
            m_frames.pop_back();
            finishElement(m_assets, [this] { return storedfields::readAsset(m_asset); });
            return true;
        default:
            return endContainer([](Dom &d) { return d.end_object(); });
        }
    }

    bool start_array(std::size_t)
    {
        if (m_frames.empty())
            return push(Frame::Top);
        switch (m_frames.back()) {
        case Frame::Record:
            if (m_listKey == ListKey::Users) {
                m_users.clear();
                m_users.state = StoredList<WorkspaceUser>::State::List;
                return push(Frame::Users);
            }
            if (m_listKey == ListKey::Assets) {
                m_assets.clear();
                m_assets.state = StoredList<WorkspaceAsset>::State::List;
                return push(Frame::Assets);
            }
            [[fallthrough]];
        case Frame::User:
        case Frame::Asset:
            if (!m_slot)
                return skip();
            m_slot->kind = Slot::Kind::Array;
            m_slot->items.clear();
            m_itemsSlot = m_slot;
            return push(Frame::Items);
        case Frame::Items:
            startTree(m_itemsSlot, false);
            return m_dom->start_array(std::size_t(-1));
        case Frame::Tree:
            ++m_treeDepth;
            return m_dom->start_array(std::size_t(-1));
        case Frame::Skip:
            ++m_skipDepth;
            return true;
        default: // an element of the top list or of users/assets that is not an object
            return skip();
        }
    }

    bool end_array()
    {
        switch (m_frames.back()) {
        case Frame::Top:
        case Frame::Users:
        case Frame::Assets:
        case Frame::Items:
            m_frames.pop_back();
            return true;
        default:
            return endContainer([](Dom &d) { return d.end_array(); });
        }
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        m_result.records.clear();
        m_result.complete = false;
        return false;
    }

private:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
    enum class Frame : quint8 { Top, Skip, Record, Users, Assets, User, Asset, Items, Tree };
    enum class ListKey : quint8 { None, Users, Assets };
    using StoredListState = StoredList<WorkspaceAsset>::State; // the same states for users

    void setString(Slot &s, const string_t &v)
    {
        const int at = m_frames.back() == Frame::Asset ? m_asset.indexOf(&s) : -1;
        m_texts.set(s, at, v);
    }

    bool push(Frame f)
    {
        m_frames.push_back(f);
        return true;
    }
    bool skip()
    {
        m_skipDepth = 0;
        return push(Frame::Skip);
    }

    // A value that is not a container, in the innermost frame.
    template<typename Set>
    bool scalar(Set &&set)
    {
        if (m_frames.empty()) {
            m_result.complete = false; // not a list
            return false;
        }
        switch (m_frames.back()) {
        case Frame::Record:
            if (m_listKey != ListKey::None) {
                Slot probe;
                set(probe);
                markList(probe.kind == Slot::Kind::Null ? StoredListState::Missing : StoredListState::WrongKind);
                return true;
            }
            [[fallthrough]];
        case Frame::User:
        case Frame::Asset:
            if (m_slot)
                set(*m_slot);
            return true;
        case Frame::Items: {
            Slot item;
            set(item);
            m_itemsSlot->items.append(storedfields::textOf(item));
            return true;
        }
        default:
            return true; // top-level or list elements that are not objects, skipped values
        }
    }

    void markList(StoredListState state)
    {
        if (m_listKey == ListKey::Users) {
            m_users.clear();
            m_users.state = StoredList<WorkspaceUser>::State(state);
        } else {
            m_assets.clear();
            m_assets.state = state;
        }
    }

    template<typename T, typename Read>
    void finishElement(StoredList<T> &list, Read &&read)
    {
        try {
            list.values.append(read());
        } catch (const Error &e) {
            list.state = StoredList<T>::State::FailedElement;
            list.failure = e.message();
        }
    }

    // An object or list under a key of a stored object, or nested in a
    // list's element, is kept as a JSON value for its text form.
    // The caller then opens the tree's root.
    void startTree(Slot *target, bool intoSlot)
    {
        m_tree = Json();
        m_dom.emplace(m_tree, false);
        m_treeSlot = target;
        m_treeIntoSlot = intoSlot;
        m_treeDepth = 1;
        push(Frame::Tree);
    }

    bool inTree() const { return !m_frames.empty() && m_frames.back() == Frame::Tree; }

    template<typename Close>
    bool endContainer(const Close &close)
    {
        if (m_frames.back() == Frame::Skip) {
            if (m_skipDepth == 0)
                m_frames.pop_back();
            else
                --m_skipDepth;
            return true;
        }
        // Tree
        close(*m_dom);
        if (--m_treeDepth > 0)
            return true;
        m_frames.pop_back();
        m_dom.reset();
        if (m_treeIntoSlot) {
            m_treeSlot->kind = Slot::Kind::Object;
            m_treeSlot->object = std::move(m_tree);
        } else {
            m_treeSlot->items.append(jsonrules::textOf(m_tree));
        }
        m_tree = Json();
        return true;
    }

    DecodedWorkspaceStore m_result;
    AssetTexts m_texts;
    std::vector<Frame> m_frames;
    bool m_failed = false;

    StoredObject m_record{storedfields::kRecordKeys, storedfields::kRecordKeyCount};
    StoredObject m_user{storedfields::kUserKeys, storedfields::kUserKeyCount};
    StoredObject m_asset{storedfields::kAssetKeys, storedfields::kAssetKeyCount};
    StoredList<WorkspaceUser> m_users;
    StoredList<WorkspaceAsset> m_assets;
    Slot *m_slot = nullptr; // where the value after the current key goes
    ListKey m_listKey = ListKey::None;
    Slot *m_itemsSlot = nullptr;
    int m_skipDepth = 0;

    Json m_tree;
    std::optional<Dom> m_dom;
    Slot *m_treeSlot = nullptr;
    bool m_treeIntoSlot = false;
    int m_treeDepth = 0;
};

// The rows of the database store, each one asset's JSON object as our
// writer writes it, read without the JSON parser's events, straight into
// the fields. It takes the plain forms only: a row holding anything else
// (a \u escape, an object or a nested list as a value, a number it cannot
// read exactly as the parser does, anything that is not JSON) is left to
// the general reader, so both give the same pins and the same failures.
class AssetRowReader
{
public:
    // Rows read with their key (read's `rowId`) then leave each pin's
    // import record in the row until it is asked for.
    void leaveImportRecordsIn(std::shared_ptr<StoredRowSource> rows) { m_rows = std::move(rows); }

    // Appends the asset of row [p, end) to `out`; false when the row needs
    // the general reader. Throws ostrel::Error as readAsset does.
    bool read(const char *p, const char *end, QList<WorkspaceAsset> &out, qint64 rowId = -1)
    {
        m_rowId = rowId;
        m_end = end;
        m_asset.clear();
        p = space(p);
        if (p == end || *p != '{')
            return false;
        p = space(p + 1);
        if (p < end && *p == '}') {
            ++p;
        } else {
            for (;;) {
                if (p == end || *p != '"')
                    return false;
                const char *key = ++p;
                while (p < end && *p != '"' && uchar(*p) >= 0x20 && uchar(*p) < 0x80 && *p != '\\')
                    ++p;
                if (p == end || *p != '"')
                    return false;
                Slot *slot = m_asset.slotFor(std::string_view(key, size_t(p - key)));
                p = space(p + 1);
                if (p == end || *p != ':')
                    return false;
                p = value(space(p + 1), slot);
                if (!p)
                    return false;
                p = space(p);
                if (p < end && *p == ',') {
                    p = space(p + 1);
                    continue;
                }
                if (p < end && *p == '}') {
                    ++p;
                    break;
                }
                return false;
            }
        }
        if (space(p) != end)
            return false;
        out.append(storedfields::readAsset(m_asset));
        return true;
    }

private:
    const char *space(const char *p) const
    {
        while (p < m_end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
        return p;
    }

    // One value into `slot` (nullptr: a key no reader asks for); the
    // position after it, or nullptr to leave the row to the general reader.
    const char *value(const char *p, Slot *slot)
    {
        if (p == m_end)
            return nullptr;
        if (*p == '[') {
            if (!slot)
                return array(p, nullptr);
            slot->kind = Slot::Kind::Array;
            // A list the same, byte for byte, as the one under this key in
            // the row before (a file name most pins of an import share) is
            // that list again, shared.
            LastList &last = m_lastLists[size_t(m_asset.indexOf(slot))];
            if (last.valid && size_t(m_end - p) >= last.bytes.size()
                && std::memcmp(p, last.bytes.data(), last.bytes.size()) == 0) {
                slot->items = last.items;
                return p + last.bytes.size();
            }
            // Built apart and then moved in: one allocation of the list's
            // own size (clearing a list shared with the row before would
            // allocate one of that list's size, then grow it).
            slot->items = QStringList();
            const char *end = array(p, &slot->items);
            if (end) {
                last.valid = true;
                last.bytes.assign(p, size_t(end - p));
                last.items = slot->items;
            }
            return end;
        }
        if (!slot) {
            Slot ignored;
            return scalar(p, ignored, -1);
        }
        return scalar(p, *slot, m_asset.indexOf(slot));
    }

    // The array at `p` (its '['), its elements' texts appended to `items`
    // unless that is null; the position after it, or nullptr.
    const char *array(const char *p, QStringList *items)
    {
        p = space(p + 1);
        if (p < m_end && *p == ']')
            return p + 1;
        m_items.clear(); // keeps its capacity: it is never shared
        for (;;) {
            Slot &item = m_item;
            item.kind = Slot::Kind::Missing;
            p = scalar(p, item, -1);
            if (!p)
                return nullptr;
            if (items)
                m_items.append(storedfields::textOf(item));
            p = space(p);
            if (p < m_end && *p == ',') {
                p = space(p + 1);
                continue;
            }
            if (p < m_end && *p == ']')
                break;
            return nullptr;
        }
        if (items) {
            items->reserve(m_items.size());
            for (QString &text : m_items)
                items->append(std::move(text));
        }
        return p + 1;
    }

    // A value that is not a container, set into `s` as the event reader
    // sets it.
    const char *scalar(const char *p, Slot &s, int key)
    {
        switch (*p) {
        case '"':
            return string(p + 1, s, key);
        case 't':
            return literal(p, "true") ? (s.kind = Slot::Kind::Boolean, s.boolean = true, p + 4) : nullptr;
        case 'f':
            return literal(p, "false") ? (s.kind = Slot::Kind::Boolean, s.boolean = false, p + 5) : nullptr;
        case 'n':
            return literal(p, "null") ? (s.kind = Slot::Kind::Null, p + 4) : nullptr;
        default:
            return number(p, s);
        }
    }

    template<size_t N>
    bool literal(const char *p, const char (&word)[N]) const
    {
        return m_end - p >= qsizetype(N - 1) && std::memcmp(p, word, N - 1) == 0;
    }

    // The JSON number grammar; integers as the parser keeps them (negative
    // ones signed, others unsigned), fractions and exponents as doubles.
    // Long integers and doubles out of range are left to the general reader.
    const char *number(const char *p, Slot &s)
    {
        const char *start = p;
        const bool negative = p < m_end && *p == '-';
        if (negative)
            ++p;
        const char *digits = p;
        if (p < m_end && *p == '0') {
            ++p;
        } else {
            if (p == m_end || *p < '1' || *p > '9')
                return nullptr;
            while (p < m_end && *p >= '0' && *p <= '9')
                ++p;
        }
        const char *integerEnd = p;
        bool isFloat = false;
        if (p < m_end && *p == '.') {
            isFloat = true;
            ++p;
            const char *fraction = p;
            while (p < m_end && *p >= '0' && *p <= '9')
                ++p;
            if (p == fraction)
                return nullptr;
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            isFloat = true;
            ++p;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            const char *exponent = p;
            while (p < m_end && *p >= '0' && *p <= '9')
                ++p;
            if (p == exponent)
                return nullptr;
        }
        if (!isFloat) {
            if (integerEnd - digits > 18)
                return nullptr;
            qint64 v = 0;
            for (const char *d = digits; d < integerEnd; ++d)
                v = v * 10 + (*d - '0');
            if (negative) {
                s.kind = Slot::Kind::Integer;
                s.integer = -v;
            } else {
                s.kind = Slot::Kind::Unsigned;
                s.unsignedInteger = quint64(v);
            }
            return p;
        }
        double v = 0;
        const auto r = std::from_chars(start, p, v);
        if (r.ec != std::errc() || r.ptr != p || !std::isfinite(v))
            return nullptr;
        s.kind = Slot::Kind::Float;
        s.floating = v;
        return p;
    }

    // A string after its opening quote. Short escapes are taken; a \u
    // escape, a control character or text that is not well-formed UTF-8
    // is left to the general reader.
    const char *string(const char *p, Slot &s, int key)
    {
        const char *start = p;
        bool escaped = false;
        p = stringEnd(p, escaped);
        if (!p)
            return nullptr;
        std::string_view text(start, size_t(p - start));
        if (key == storedfields::kAssetDebugJsonKey && m_rows && m_rowId >= 0 && storedfields::debugJsonKeptApart(text)) {
            // Left in the row (it reads as this reader reads it: short
            // escapes only).
            s.kind = Slot::Kind::String;
            s.text = QString();
            s.utf8 = QByteArray();
            s.stored = std::allocate_shared<const StoredText>(PinStorage::BodyAllocator<StoredText>(), m_rows,
                                                              m_rowId, text);
            return p + 1;
        }
        if (escaped) {
            m_unescaped.clear();
            if (!storedtext::appendUnescaped(text, m_unescaped))
                return nullptr;
            text = m_unescaped;
        }
        m_texts.set(s, key, text);
        return p + 1;
    }

    // The closing quote of the string whose text starts at `p`, or nullptr
    // where the string is not in the plain forms (see string()); `escaped`
    // is set when it holds an escape. Most of a pin's text needs nothing
    // done, and an import record has an escaped quote every few characters:
    // blocks of sixteen are checked at once, and each byte found in a block
    // (a quote, a backslash, a control character or a byte of a multi-byte
    // character) is handled without checking the block again.
    const char *stringEnd(const char *p, bool &escaped) const
    {
        // The byte at `at` (one found): the position after what it starts,
        // `at` itself for the closing quote, or nullptr.
        const auto special = [&](const char *at) -> const char * {
            const uchar c = uchar(*at);
            if (c == '"')
                return at;
            if (c == '\\') {
                escaped = true;
                if (at + 1 == m_end || !jsonShortEscape(at[1]))
                    return nullptr; // \u and the like: the general reader's
                return at + 2;
            }
            if (c < 0x20)
                return nullptr;
            if (c < 0x80)
                return at + 1;
            return utf8Sequence(at);
        };
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        // Signed: below 0x20 and from 0x80 on are both "less than 0x20".
        const __m128i space = _mm_set1_epi8(0x20);
        while (m_end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                             _mm_cmplt_epi8(v, space));
            unsigned mask = unsigned(_mm_movemask_epi8(hit));
            const char *next = p + 16;
            while (mask) {
                const char *at = p + std::countr_zero(mask);
                const char *after = special(at);
                if (!after || after == at)
                    return after;
                next = after;
                // What that took (an escaped quote, a character's other
                // bytes) is not looked at again.
                const ptrdiff_t taken = after - p;
                mask = taken >= 16 ? 0 : mask & ~((1u << taken) - 1);
            }
            p = std::max(next, p + 16);
        }
#endif
        while (p < m_end) {
            const uchar c = uchar(*p);
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++p;
                continue;
            }
            const char *after = special(p);
            if (!after || after == p)
                return after;
            p = after;
        }
        return nullptr;
    }

    // The end of the well-formed UTF-8 sequence at `p` (its lead byte at
    // or above 0x80), or nullptr.
    const char *utf8Sequence(const char *p) const
    {
        const uchar c = uchar(*p);
        int more;
        uchar low = 0x80, high = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return nullptr;
        }
        if (m_end - p <= more)
            return nullptr;
        const uchar second = uchar(p[1]);
        if (second < low || second > high)
            return nullptr;
        for (int i = 2; i <= more; ++i) {
            if ((uchar(p[i]) & 0xC0) != 0x80)
                return nullptr;
        }
        return p + more + 1;
    }

    const char *m_end = nullptr;
    StoredObject m_asset{storedfields::kAssetKeys, storedfields::kAssetKeyCount};
    AssetTexts m_texts;
    std::string m_unescaped;
    QStringList m_items; // an array's texts while it is read
    Slot m_item;         // an array's element while it is read
    struct LastList {
        bool valid = false;
        std::string bytes;
        QStringList items;
    };
    std::vector<LastList> m_lastLists = std::vector<LastList>(size_t(storedfields::kAssetKeyCount));
    std::shared_ptr<StoredRowSource> m_rows; // where the rows come from, if known
    qint64 m_rowId = -1; // the key of the row being read, -1 when not known
};

} // namespace

QString WorkspaceStoreCodec::encode(const QList<WorkspaceRecord> &records)
{
    Writer w(estimatedLength(records));
    writeAll(w, records);
    return w.finish();
}

QString WorkspaceStoreCodec::encodeRecordWithoutAssets(const WorkspaceRecord &record)
{
    Writer w(1024);
    writeRecord(w, record, false);
    return w.finish();
}

QString WorkspaceStoreCodec::encodeAsset(const WorkspaceAsset &asset)
{
    Writer w(512);
    writeAsset(w, asset);
    return w.finish();
}

QByteArray WorkspaceStoreCodec::encodeAssetUtf8(const WorkspaceAsset &asset)
{
    Utf8Writer w(512);
    writeAsset(w, asset);
    return w.finish();
}

void WorkspaceStoreCodec::writeAssetUtf8(const WorkspaceAsset &asset,
                                         const std::function<void(const char *, qsizetype)> &piece)
{
    Utf8Writer w(0, &piece);
    writeAsset(w, asset);
    w.finish();
}

DecodedWorkspaceStore WorkspaceStoreCodec::decodeUtf8(const char *begin, const char *end)
{
    StoreReader reader;
    Json::sax_parse(begin, end, &reader);
    return reader.take();
}

std::optional<QList<WorkspaceAsset>> WorkspaceStoreCodec::decodeAssetRows(const QByteArray &rows,
                                                                         const std::vector<qsizetype> &ends,
                                                                         bool *readDirectly)
{
    if (readDirectly)
        *readDirectly = true;
    AssetRowStream stream(qsizetype(ends.size()));
    qsizetype from = 0;
    try {
        for (const qsizetype to : ends) {
            if (!stream.add(rows.constData() + from, rows.constData() + to)) {
                if (readDirectly)
                    *readDirectly = false;
                return decodeAssetRowsInOne(rows, ends);
            }
            from = to;
        }
    } catch (const Error &) {
        return std::nullopt;
    }
    return stream.take();
}

struct WorkspaceStoreCodec::AssetRowStream::Reader : AssetRowReader {
};

WorkspaceStoreCodec::AssetRowStream::AssetRowStream(qsizetype expectedRows) : m_reader(std::make_unique<Reader>())
{
    m_assets.reserve(expectedRows);
}

WorkspaceStoreCodec::AssetRowStream::~AssetRowStream() = default;

void WorkspaceStoreCodec::AssetRowStream::leaveImportRecordsIn(std::shared_ptr<StoredRowSource> rows)
{
    m_reader->leaveImportRecordsIn(std::move(rows));
}

bool WorkspaceStoreCodec::AssetRowStream::add(const char *begin, const char *end, qint64 rowId)
{
    return m_reader->read(begin, end, m_assets, rowId);
}

QList<WorkspaceAsset> WorkspaceStoreCodec::AssetRowStream::take() { return std::exchange(m_assets, {}); }

// The rows as one stored record's "assets" list, read by the general reader.
std::optional<QList<WorkspaceAsset>> WorkspaceStoreCodec::decodeAssetRowsInOne(const QByteArray &rows,
                                                                              const std::vector<qsizetype> &ends)
{
    QByteArray text;
    text.reserve(rows.size() + qsizetype(ends.size()) + 16);
    text.append("[{\"assets\":[");
    qsizetype from = 0;
    for (const qsizetype to : ends) {
        if (from > 0)
            text.append(',');
        text.append(rows.constData() + from, to - from);
        from = to;
    }
    text.append("]}]");
    const DecodedWorkspaceStore d = decodeUtf8(text.constBegin(), text.constEnd());
    if (!d.complete || d.records.size() != 1)
        return std::nullopt;
    // A row that is not one object (null, a number, a list, two objects)
    // would give no pin or two: the rows and the pins no longer pair up.
    if (d.records.first().assets().size() != qsizetype(ends.size()))
        return std::nullopt;
    return d.records.first().assets().toList();
}

DecodedWorkspaceStore WorkspaceStoreCodec::decode(QStringView text)
{
    StoreReader reader;
    Utf8Chunks chunks(text);
    Json::sax_parse(Utf8Chunks::Iterator(&chunks), Utf8Chunks::Iterator(), &reader);
    return reader.take();
}

} // namespace ostrel
