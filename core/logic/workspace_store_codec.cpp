#include "workspace_store_codec.h"

#include "ostrel/error.h"

#include <cmath>

namespace ostrel {

namespace {

// Appends JSON text straight to a UTF-16 buffer, escaping as the JSON
// library's compact dump does (control characters as \uXXXX in lower-case
// hex, the usual short escapes, everything else as it is).
class Writer
{
public:
    explicit Writer(QString &out) : m_out(out) {}

    void raw(char c) { m_out.append(QLatin1Char(c)); }
    void raw(QLatin1StringView s) { m_out.append(s); }
    void key(const char *name)
    {
        if (!m_first)
            raw(',');
        m_first = false;
        raw('"');
        raw(QLatin1StringView(name));
        raw(QLatin1StringView("\":"));
    }
    void beginObject() { raw('{'); m_first = true; }
    void endObject() { raw('}'); m_first = false; }

    void string(QStringView s)
    {
        m_out.reserve(m_out.size() + s.size() + 2);
        raw('"');
        const QChar *p = s.data();
        const QChar *end = p + s.size();
        const QChar *run = p;
        auto flush = [&](const QChar *upto) {
            if (upto > run)
                m_out.append(run, upto - run);
        };
        for (; p < end; ++p) {
            const char16_t c = p->unicode();
            if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c))
                continue;
            if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1].unicode())) {
                ++p;
                continue;
            }
            flush(p);
            run = p + 1;
            switch (c) {
            case u'"': raw(QLatin1StringView("\\\"")); break;
            case u'\\': raw(QLatin1StringView("\\\\")); break;
            case u'\b': raw(QLatin1StringView("\\b")); break;
            case u'\f': raw(QLatin1StringView("\\f")); break;
            case u'\n': raw(QLatin1StringView("\\n")); break;
            case u'\r': raw(QLatin1StringView("\\r")); break;
            case u'\t': raw(QLatin1StringView("\\t")); break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    const char buf[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0};
                    raw(QLatin1StringView(buf));
                } else {
                    m_out.append(QChar(0xFFFD)); // a lone surrogate
                }
            }
        }
        flush(end);
        raw('"');
    }
    void optionalString(const std::optional<QString> &s)
    {
        if (s)
            string(*s);
        else
            raw(QLatin1StringView("null"));
    }
    void boolean(bool b) { raw(b ? QLatin1StringView("true") : QLatin1StringView("false")); }
    void integer(qint64 v) { m_out.append(QString::number(v)); }
    void number(double v)
    {
        if (!std::isfinite(v)) {
            raw(QLatin1StringView("null"));
            return;
        }
        std::array<char, 64> buf{};
        char *end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
        m_out.append(QLatin1StringView(buf.data(), end - buf.data()));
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
    QString &m_out;
    bool m_first = true;
};

void writeUser(Writer &w, const WorkspaceUser &u)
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

void writeAsset(Writer &w, const WorkspaceAsset &a)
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

void writeRecord(Writer &w, const WorkspaceRecord &r)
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

qsizetype estimatedSize(const QList<WorkspaceRecord> &records)
{
    qsizetype size = 2;
    for (const WorkspaceRecord &r : records) {
        size += 600;
        for (const WorkspaceAsset &a : r.assets()) {
            const auto &f = a.fields();
            size += 400 + f.description.size() + f.firestoreDebugJson.size() * 9 / 8 + f.name.size();
            for (const QStringList *l : {&f.photoNames, &f.operationalPhotoNames, &f.auditPhotoNames})
                for (const QString &s : *l)
                    size += s.size() + 3;
        }
    }
    return size;
}

} // namespace

QString WorkspaceStoreCodec::encode(const QList<WorkspaceRecord> &records)
{
    QString out;
    out.reserve(estimatedSize(records));
    Writer w(out);
    w.raw('[');
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i)
            w.raw(',');
        writeRecord(w, records[i]);
    }
    w.raw(']');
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
