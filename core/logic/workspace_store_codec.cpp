#include "workspace_store_codec.h"

#include "ostrel/error.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ostrel {

namespace {

// Writes JSON text straight into UTF-16, escaping as the JSON library's
// compact dump does (control characters as \uXXXX in lower-case hex, the
// usual short escapes, everything else as it is). The same code runs twice:
// once with a counting sink to size the text exactly, once to fill it, so
// the large text is never reallocated.
struct CountingSink {
    qsizetype size = 0;
    void put(char16_t) { ++size; }
    void put(const QChar *, qsizetype n) { size += n; }
    void putLatin1(const char *, qsizetype n) { size += n; }
};

struct FillingSink {
    char16_t *cursor;
    void put(char16_t c) { *cursor++ = c; }
    void put(const QChar *p, qsizetype n)
    {
        std::memcpy(cursor, p, size_t(n) * sizeof(char16_t));
        cursor += n;
    }
    void putLatin1(const char *p, qsizetype n)
    {
        for (qsizetype i = 0; i < n; ++i)
            *cursor++ = char16_t(uchar(p[i]));
    }
};

template<typename Sink>
class Writer
{
public:
    explicit Writer(Sink &sink) : m_sink(sink) {}

    void raw(char c) { m_sink.put(char16_t(c)); }
    template<size_t N>
    void raw(const char (&s)[N]) { m_sink.putLatin1(s, N - 1); }
    void key(const char *name)
    {
        if (!m_first)
            raw(',');
        m_first = false;
        raw('"');
        m_sink.putLatin1(name, qsizetype(std::strlen(name)));
        raw("\":");
    }
    void beginObject() { raw('{'); m_first = true; }
    void endObject() { raw('}'); m_first = false; }

    void string(QStringView s)
    {
        raw('"');
        const QChar *p = s.data();
        const QChar *end = p + s.size();
        const QChar *run = p;
        for (; p < end; ++p) {
            const char16_t c = p->unicode();
            if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c))
                continue;
            if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1].unicode())) {
                ++p;
                continue;
            }
            if (p > run)
                m_sink.put(run, p - run);
            run = p + 1;
            switch (c) {
            case u'"': raw("\\\""); break;
            case u'\\': raw("\\\\"); break;
            case u'\b': raw("\\b"); break;
            case u'\f': raw("\\f"); break;
            case u'\n': raw("\\n"); break;
            case u'\r': raw("\\r"); break;
            case u'\t': raw("\\t"); break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    const char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    m_sink.putLatin1(buf, 6);
                } else {
                    m_sink.put(char16_t(0xFFFD)); // a lone surrogate
                }
            }
        }
        if (end > run)
            m_sink.put(run, end - run);
        raw('"');
    }
    void optionalString(const std::optional<QString> &s)
    {
        if (s)
            string(*s);
        else
            raw("null");
    }
    void boolean(bool b)
    {
        if (b)
            raw("true");
        else
            raw("false");
    }
    void integer(qint64 v)
    {
        char buf[24];
        const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        m_sink.putLatin1(buf, n);
    }
    void number(double v)
    {
        if (!std::isfinite(v)) {
            raw("null");
            return;
        }
        std::array<char, 64> buf{};
        char *end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
        m_sink.putLatin1(buf.data(), end - buf.data());
    }
    void stringList(const QStringList &list)
    {
        raw('[');
        bool first = true;
        for (const QString &s : list) {
            if (!first)
                raw(',');
            first = false;
            string(s);
        }
        raw(']');
    }

private:
    Sink &m_sink;
    bool m_first = true;
};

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
    const WorkspaceAsset::Fields &f = a.fields();
    w.beginObject();
    w.key("id"); w.string(f.id);
    w.key("name"); w.string(f.name);
    w.key("type"); w.string(f.type);
    w.key("lat"); w.number(f.lat);
    w.key("lng"); w.number(f.lng);
    w.key("description"); w.string(f.description);
    w.key("issueOpen"); w.boolean(f.issueOpen);
    w.key("photoCount"); w.integer(f.photoCount);
    w.key("photoNames"); w.stringList(f.photoNames);
    w.key("operationalPhotoNames"); w.stringList(f.operationalPhotoNames);
    w.key("auditPhotoNames"); w.stringList(f.auditPhotoNames);
    w.key("attachmentPaths"); w.stringList(f.attachmentPaths);
    w.key("fileIds"); w.stringList(f.fileIds);
    w.key("fileNames"); w.stringList(f.fileNames);
    w.key("colorHex"); w.string(f.colorHex);
    w.key("firestoreDebugJson"); w.string(f.firestoreDebugJson);
    w.endObject();
}

template<typename W>
void writeRecord(W &w, const WorkspaceRecord &r)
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
    for (qsizetype i = 0; i < f.assets.size(); ++i) {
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

template<typename Sink>
void writeAll(Sink &sink, const QList<WorkspaceRecord> &records)
{
    Writer<Sink> w(sink);
    w.raw('[');
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i)
            w.raw(',');
        writeRecord(w, records[i]);
    }
    w.raw(']');
}

} // namespace

QString WorkspaceStoreCodec::encode(const QList<WorkspaceRecord> &records)
{
    CountingSink counter;
    writeAll(counter, records);
    QString out(counter.size, Qt::Uninitialized);
    FillingSink filler{reinterpret_cast<char16_t *>(out.data())};
    writeAll(filler, records);
    Q_ASSERT(filler.cursor == reinterpret_cast<char16_t *>(out.data()) + out.size());
    return out;
}

DecodedWorkspaceStore WorkspaceStoreCodec::decode(QStringView text)
{
    DecodedWorkspaceStore result;
    const QByteArray utf8 = text.toUtf8();
    Json doc = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
        result.complete = false;
        return result;
    }
    result.records.reserve(qsizetype(doc.size()));
    for (Json &element : doc) {
        if (!element.is_object())
            continue;
        try {
            result.records.append(WorkspaceRecord::fromJson(element));
        } catch (const Error &) {
            result.complete = false;
            break;
        }
        element = nullptr; // free each record's tree as soon as it is read
    }
    return result;
}

} // namespace ostrel
