/*
 * Turns database documents of a workspace into map pins (WorkspaceAsset), reading fields whose
 * names and types vary between writers. File documents are indexed into two lookups, photo
 * references by lowercased key and display names by id, and workspaceAssetFromFirestoreDocument
 * uses both while mapping one pin document. Photo references from a pin's own fields and from its
 * auditInfo map are gathered and mapped to a form that can be shown, or dropped. They are then
 * deduplicated within each list and merged by base name. Colour, description, issue state and a
 * debug JSON text are derived from the same fields and audit maps.
 */
#include "live/client/live_pin_mapping.h"

#include "common/hex_digits.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"

#include "workspace/logic/photo_identity.h"
#include "workspace/logic/workspace_model.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Field names read for a pin's operational photos, in this order; each reference keeps the place
// where it was first met, so this order sets the order of the resulting list.
const QStringList kOperationalPhotoKeys{
    "photoPaths", "photoPath", "photoUrls", "photoUrl", "photos", "photo", "imagePaths",
    "imagePath", "imageUrls", "imageUrl", "images", "image", "attachments", "attachmentIds",
    "attachmentId", "storagePaths", "storagePath", "downloadUrls", "downloadUrl", "url", "urls"};
// Fields whose values are ids of file documents, resolved through the photo lookup; "attachments"
// and "attachmentIds" are also read directly as photo references through the list above.
const QStringList kPhotoLookupIdKeys{"fileIds", "fileId", "attachments", "attachmentIds", "attachmentId"};
// Field names read from the auditInfo map for audit photos; generic names such as "photos" appear
// here too, but they are looked up in the audit map, not at the top level.
const QStringList kAuditPhotoKeys{
    "photoPaths", "photoPath", "auditPhotos", "auditPhoto", "auditPhotoPaths", "auditPhotoPath",
    "auditPhotoUrls", "auditPhotoUrl", "photos", "photo", "imagePaths", "imagePath", "imageUrls",
    "imageUrl", "images", "image"};
// Colour field names in priority order: firestorePinColorHex tries each name in the top-level
// fields and then in the audit map before it moves to the next name.
const QStringList kColourKeys{
    "colorHex", "colourHex", "pinColorHex", "pinColourHex", "markerColorHex", "markerColourHex",
    "pinColor", "pinColour", "markerColor", "markerColour", "color", "colour", "assetColor",
    "assetColour", "statusColor", "statusColour"};
// Fields of a file document that may hold its location, its name or inline image data;
// collectFileRefs keeps only the values that look like photo references.
const QStringList kFileReferenceKeys{
    "downloadUrl", "downloadURL", "url", "photoUrl", "imageUrl", "storageUrl", "storagePath", "path",
    "fullPath", "photoPath", "imagePath", "filePath", "name", "fileName", "filename", "originalName",
    "latestPhotoPreviewBase64", "base64", "photoBase64", "imageBase64", "data", "bytes"};

// The first source that is present and not null, even when blank.
const Json *firstPresent(const Json &object, std::initializer_list<const char *> keys)
{
    // A non-object (null, a list, a scalar) has no fields, so every lookup on it misses.
    if (!object.is_object())
        return nullptr;
    for (const char *key : keys) {
        auto it = object.find(key);
        // A null value counts as absent and lets a later key win, but a blank text does not:
        // {"lat": null, "latitude": 5} gives 5, while a blank "id" stops the search at the blank.
        if (it != object.end() && !it->is_null())
            return &*it;
    }
    return nullptr;
}

// Unlike firstPresent, a present null is returned as it is; the photo and colour readers it feeds
// return nothing for null.
const Json *field(const Json &object, const QString &key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(toStd(key));
    return it == object.end() ? nullptr : &*it;
}

// A missing source reads as empty text, so optional fields chain straight into isEmpty checks.
QString trimmedText(const Json *value) { return value ? plainText(*value).trimmed() : QString(); }

// Two-level lookup: audit first, then the top-level fields, per source list.
struct Source
{
    // Held by reference: a Source lives only inside the initializer list of one firstPresent call,
    // while the objects it names outlive that call.
    const Json &object;
    const char *key;
};

const Json *firstPresent(std::initializer_list<Source> sources)
{
    // Sources are tried in the order written, each under firstPresent's null rule, so {{audit,
    // "surface"}, {fields, "surface"}} prefers the audit value even when it is blank.
    for (const auto &s : sources) {
        if (const Json *v = firstPresent(s.object, {s.key}))
            return v;
    }
    return nullptr;
}

bool containsIgnoringCase(const QStringList &list, const QString &text)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const QString &e) { return e.compare(text, Qt::CaseInsensitive) == 0; });
}

bool isHexDigits(const QString &text, int count)
{
    // The length is checked first: "ABC" is never taken as six digits, and "#FFFFFF" fails because
    // of its sign.
    if (text.size() != count)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return isHexDigit(c.unicode()); });
}

bool acceptedPinPhotoText(const QString &lower)
{
    // URLs are matched by prefix and extensions anywhere, so "photo.jpg?alt=media" and
    // "pins/4/a.png" pass; a plain data URL, which has no dot, does not.
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))
           || lower.startsWith(QLatin1String("gs://")) || lower.contains(QLatin1String(".jpg"))
           || lower.contains(QLatin1String(".jpeg")) || lower.contains(QLatin1String(".png"))
           || lower.contains(QLatin1String(".webp"));
}

bool isBareBase64(const QString &text)
{
    // Short texts are never taken for image data; the 80-character floor keeps plain names and
    // ids, which also use base64 letters, out.
    if (text.size() <= 80)
        return false;
    // Only the base64 alphabet, padding and line breaks are allowed; one space or dash anywhere
    // refuses the text.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/'
               || u == '=' || u == '\r' || u == '\n';
    });
}

// Gathers photo references from a file document's field value. Lists and maps are walked through
// every element, scalars are kept as URLs, image paths or data URLs, and a long bare base64 text
// becomes a JPEG data URL. Duplicates are refused without regard to case.
void collectFileRefs(QStringList &refs, const Json &value)
{
    if (value.is_null())
        return;
    if (value.is_array()) {
        for (const auto &e : value)
            collectFileRefs(refs, e);
        return;
    }
    if (value.is_object()) {
        // Unlike addFirestorePhotoRef, every map value is walked, whatever its key.
        for (const auto &e : value)
            collectFileRefs(refs, e);
        return;
    }
    QString text = plainText(value).trimmed();
    if (text.isEmpty())
        return;
    const QString lower = text.toLower();
    if (acceptedPinPhotoText(lower) || lower.startsWith(QLatin1String("data:image/"))) {
        // accepted as it is
    } else if (isBareBase64(text)) {
        // Bare image data gets a JPEG data-URL header so that it can be shown like any other data
        // URL.
        text = QStringLiteral("data:image/jpeg;base64,") + text;
    } else {
        return;
    }
    if (!containsIgnoringCase(refs, text))
        refs << text;
}

QString lastSlashSegment(const QString &text)
{
    // No slash gives the whole text; a trailing slash gives an empty segment, which callers check
    // for.
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.mid(slash + 1);
}

// JSON has no NaN or infinity: the record keeps such a number as the text
// the database writes for it ("NaN", "Infinity", "-Infinity"), so the
// record stays JSON that the history and reports can read.
Json withNonFiniteAsText(Json value)
{
    // Only floating numbers can be non-finite; integers pass through unchanged.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d))
            return Json("NaN");
        if (std::isinf(d))
            return Json(d > 0 ? "Infinity" : "-Infinity");
        return value;
    }
    // Lists and maps are rewritten element by element, at any depth.
    if (value.is_structured())
        for (Json &e : value)
            e = withNonFiniteAsText(std::move(e));
    return value;
}

// NaN, infinities and values off the globe are no position: one such pin
// would move the workspace home and hide every pin of the map.
bool usableLatitude(double value) { return std::isfinite(value) && value >= -90.0 && value <= 90.0; }
// A coordinate is usable only when it is finite and within the globe's degree range; a pin needs
// both to pass.
bool usableLongitude(double value) { return std::isfinite(value) && value >= -180.0 && value <= 180.0; }

// Lists the keys of a map in sorted order so the debug view is stable; a non-object gives an empty
// list.
QStringList sortedKeys(const Json &map)
{
    QStringList keys;
    if (map.is_object())
        for (auto it = map.begin(); it != map.end(); ++it)
            keys << fromStd(it.key());
    std::sort(keys.begin(), keys.end()); // by UTF-16 code unit
    return keys;
}

Json toJsonList(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &s : list)
        out.push_back(toStd(s));
    return out;
}

} // namespace

// Adds the photo references found in a value to result, in the order met. Lists are walked element
// by element, and maps only through values whose key contains photo, image, url, storage, path or
// file in any case. So {"thumb": {"url": "a.jpg"}} yields nothing, while {"photoUrl": "a.jpg"}
// yields "a.jpg". A scalar is kept only when acceptedPinPhotoText takes it. seenKeys is shared
// across calls and drops a later reference that differs only in case.
void addFirestorePhotoRef(QStringList &result, QSet<QString> &seenKeys, const Json &value)
{
    if (value.is_null())
        return;
    if (value.is_array()) {
        for (const auto &e : value)
            addFirestorePhotoRef(result, seenKeys, e);
        return;
    }
    if (value.is_object()) {
        static const char *const kWords[] = {"photo", "image", "url", "storage", "path", "file"};
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString key = fromStd(it.key()).toLower();
            if (std::any_of(std::begin(kWords), std::end(kWords),
                            [&](const char *w) { return key.contains(QLatin1String(w)); }))
                addFirestorePhotoRef(result, seenKeys, it.value());
        }
        return;
    }
    const QString text = plainText(value).trimmed();
    if (text.isEmpty())
        return;
    const QString lower = text.toLower();
    if (!acceptedPinPhotoText(lower) || seenKeys.contains(lower))
        return;
    seenKeys.insert(lower);
    result << text;
}

// Gives the keys under which a reference may be found in the file lookup, lowercased and without
// duplicates: " Photos\IMG_1.JPG " gives "photos\img_1.jpg", "photos/img_1.jpg" and "img_1.jpg".
// The lookup is built and read with this same function, so its keys match.
QStringList firestorePhotoLookupKeys(const QString &reference)
{
    const QString trimmed = reference.trimmed();
    QStringList keys;
    if (trimmed.isEmpty())
        return keys;
    auto add = [&keys](const QString &k) {
        if (!keys.contains(k))
            keys << k;
    };
    add(trimmed.toLower());
    QString slashForm = trimmed;
    slashForm.replace(QLatin1Char('\\'), QLatin1Char('/'));
    slashForm = slashForm.toLower();
    add(slashForm);
    const QString last = lastSlashSegment(slashForm);
    // A reference ending in a slash has an empty last segment; the whole slash form stands in
    // instead, and add drops it as a duplicate.
    add(last.trimmed().isEmpty() ? slashForm : last.toLower());
    return keys;
}

// Collects a pin's operational photos: first the references written on the pin itself, then those
// of the file documents it names by id. One seen set spans both passes, so a file's photo that is
// also written on the pin is listed once, at the pin's position.
QStringList firestoreOperationalPhotoRefsFromData(const Json &fields, const PhotoRefsByKey &filePhotoRefsByKey)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &key : kOperationalPhotoKeys)
        if (const Json *v = field(fields, key))
            addFirestorePhotoRef(result, seen, *v);
    QStringList lookupIds;
    for (const QString &key : kPhotoLookupIdKeys) {
        const Json *v = field(fields, key);
        lookupIds << stringList(v ? *v : Json());
    }
    // Each id expands into its lookup keys. Every key that hits the lookup contributes all of that
    // file's references, which acceptedPinPhotoText filters again.
    for (const QString &id : lookupIds) {
        for (const QString &key : firestorePhotoLookupKeys(id)) {
            auto it = filePhotoRefsByKey.constFind(key);
            if (it == filePhotoRefsByKey.constEnd())
                continue;
            for (const QString &ref : *it)
                addFirestorePhotoRef(result, seen, Json(toStd(ref)));
        }
    }
    return result;
}

// Audit photos come only from the audit map's own fields; no file lookup is involved.
QStringList firestoreAuditPhotoRefsFromData(const Json &audit)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &key : kAuditPhotoKeys)
        if (const Json *v = field(audit, key))
            addFirestorePhotoRef(result, seen, *v);
    return result;
}

namespace {

// A ".." segment (either slash): such a path can step out of the storage
// namespace, or out of whatever folder it were read against.
bool hasParentSegment(const QString &reference)
{
    // Static, so the pattern is compiled once; it splits on both slash and backslash.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList segments = reference.split(separators);
    // Segments are trimmed, so " .. " also counts as a parent step.
    return std::any_of(segments.begin(), segments.end(),
                       [](const QString &segment) { return segment.trimmed() == QLatin1String(".."); });
}

// A storage object path: folders and a name, each segment named (no empty,
// "." or ".." one), no drive, scheme, backslash, or leading "/" or "~".
bool isRelativeStoragePath(const QString &reference)
{
    // At least one slash is needed: a bare "IMG_1.jpg" is a file name, not a storage path, and
    // falls through to the vault mapping.
    if (!reference.contains(QLatin1Char('/')) || reference.contains(QLatin1Char('\\')))
        return false;
    if (reference.startsWith(QLatin1Char('/')) || reference.startsWith(QLatin1Char('~')))
        return false;
    if (reference.contains(QLatin1Char(':'))) // a drive, or some scheme
        return false;
    const QStringList segments = reference.split(QLatin1Char('/'));
    // Example: "pins/4/photo.jpg" passes; "pins//photo.jpg", "pins/./a.jpg" and "pins/ /a.jpg" do
    // not.
    return std::none_of(segments.begin(), segments.end(), [](const QString &segment) {
        return segment.trimmed().isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

// A path on some computer's disk: it names a file of the device that wrote
// it, never one of this computer that may be read.
bool isLocalFilePath(const QString &reference)
{
    if (reference.startsWith(QLatin1Char('/')) || reference.startsWith(QLatin1Char('\\'))
        || reference.startsWith(QLatin1Char('~')) || reference.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return true;
    // A drive letter followed by either slash, such as "C:/x" or "d:\x"; a bare "C:" is too short.
    return reference.size() >= 3 && reference[0].isLetter() && reference[1] == QLatin1Char(':')
           && (reference[2] == QLatin1Char('/') || reference[2] == QLatin1Char('\\'));
}

bool isVaultReference(const QString &reference)
{
    return reference.startsWith(QLatin1String("ostrel-vault://"), Qt::CaseInsensitive);
}

// One photo named in two forms, its vault reference and another reference
// of the same file name ("photos/IMG_1.jpg"), is one photo of the pin: the
// first form is kept. Two references that are not vault references stay
// apart even with one file name (two hosts may hold two photos so named).
QStringList withoutSecondFormOfAPhoto(const QStringList &references)
{
    // Names seen so far are kept apart by form: a vault reference is dropped when either set holds
    // its name, any other reference only when the vault set does.
    QSet<QString> vaultNames;
    QSet<QString> otherNames;
    QStringList kept;
    for (const QString &ref : references) {
        const QString name = ostrelPhotoBaseName(ref).toLower();
        const bool vault = isVaultReference(ref);
        if (!name.isEmpty() && (vault ? (vaultNames.contains(name) || otherNames.contains(name)) : vaultNames.contains(name)))
            continue;
        (vault ? vaultNames : otherNames).insert(name);
        kept << ref;
    }
    return kept;
}

} // namespace

// Maps a stored photo reference to the form the workspace shows, or to empty text when it must not
// be shown. The checks run in a fixed order: URL and data forms pass unchanged, ".." paths are
// refused and relative storage paths pass. What is left (bare names and device paths) may become a
// vault reference built from workspaceId, vaultPinId and the base name.
QString firestoreLivePhotoRefForDisplay(const QString &reference, const QString &vaultPinId,
                                        const QString &workspaceId)
{
    const QString trimmed = reference.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QString lower = trimmed.toLower();
    // Schemes are matched without regard to case, but the reference is returned in its own case.
    for (const char *prefix : {"data:image/", "http://", "https://", "gs://", "ostrel-vault://"})
        if (lower.startsWith(QLatin1String(prefix)))
            return trimmed;
    // A path that steps through ".." names no storage object and could
    // reach a file of this computer: it is refused, whatever it is.
    if (hasParentSegment(trimmed))
        return QString();
    // A relative path with folders ("pins/4/photo.jpg") names a storage
    // object, which the photo subsystem downloads from the bucket; only a
    // bare file name, or a path on the device that took the photo, stands
    // for the photo-vault record of that name.
    if (isRelativeStoragePath(trimmed))
        return trimmed;
    // A local path from live data stands for the vault record of its file
    // name whatever its extension, and is dropped when there is no record to
    // stand for: it is never kept as a path this computer would read.
    const bool localPath = isLocalFilePath(trimmed);
    const QString baseName = ostrelPhotoBaseName(trimmed);
    const QString ws = workspaceId.trimmed();
    const QString pin = vaultPinId.trimmed();
    // A device path with no base name, workspace or pin has no vault record to stand for, so it is
    // dropped rather than returned.
    if (localPath && (baseName.trimmed().isEmpty() || ws.isEmpty() || pin.isEmpty()))
        return QString();
    // A bare name that is not an image, or any bare name without both workspace and pin, is
    // returned as written; only image names with both ids become vault references.
    if ((!localPath && !ostrelIsImagePath(baseName)) || ws.isEmpty() || pin.isEmpty())
        return trimmed;
    const QByteArray keep = "!*'()"; // encodeURIComponent leaves these (and -_.~) alone
    return QStringLiteral("ostrel-vault://") + QString::fromLatin1(QUrl::toPercentEncoding(ws, keep))
           + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(pin, keep)) + QLatin1Char('/')
           + QString::fromLatin1(QUrl::toPercentEncoding(baseName, keep));
}

// Merges photo references into one list, keeping the first reference of each lowercased base name;
// a reference with no base name is keyed by its whole lowercased text. Blank references are
// dropped and kept ones are trimmed. When operational photos come first, an audit photo of the
// same name is not listed again.
QStringList mergePhotoRefs(const QStringList &references)
{
    QStringList result;
    QSet<QString> keys;
    for (const QString &ref : references) {
        const QString trimmed = ref.trimmed();
        if (trimmed.isEmpty())
            continue;
        QString key = ostrelPhotoBaseName(trimmed).toLower();
        if (key.isEmpty())
            key = trimmed.toLower();
        if (keys.contains(key))
            continue;
        keys.insert(key);
        result << trimmed;
    }
    return result;
}

// Reads a colour as six uppercase hex digits, or empty text when none can be made out. A map is
// searched through hex, value, name, color and colour in that order. A number keeps its low 24
// bits, so 0x12ABCDEF gives "ABCDEF". A text loses its prefixes, and eight digits then lose their
// first two. A lone colour name comes from the fixed table.
QString normaliseFirestoreColor(const Json &value)
{
    if (value.is_null())
        return QString();
    if (value.is_object()) {
        for (const char *key : {"hex", "value", "name", "color", "colour"}) {
            auto it = value.find(key);
            if (it == value.end())
                continue;
            const QString hex = normaliseFirestoreColor(*it);
            if (!hex.isEmpty())
                return hex;
        }
        return QString();
    }
    if (value.is_number()) {
        // asInt refuses non-finite and out-of-range numbers; those go on as text.
        if (const auto whole = asInt(value)) {
            const qint64 rgb = *whole & 0xFFFFFF;
            // A zero result is not taken as a colour: it falls through to the text path, where a
            // lone zero matches no hex form or name and gives empty text.
            if (rgb != 0)
                return QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper();
        }
    }
    QString text = plainText(value).trimmed();
    if (text.isEmpty())
        return QString();
    // Each prefix is removed once, wherever it first occurs: "#FF112233" loses "#", is then eight
    // digits and becomes "112233"; "0xFF112233" loses "0xFF" and is already six.
    for (const char *prefix : {"0xFF", "0xff", "#"}) {
        const int at = text.indexOf(QLatin1String(prefix));
        if (at >= 0)
            text.remove(at, int(qstrlen(prefix)));
    }
    text = text.trimmed();
    if (isHexDigits(text, 8))
        text = text.mid(2);
    if (isHexDigits(text, 6))
        return text.toUpper();
    static const QHash<QString, QString> kNamed{
        {"red", "EF4444"},   {"orange", "F59E0B"}, {"amber", "F59E0B"},  {"yellow", "F59E0B"},
        {"green", "22C55E"}, {"blue", "3B82F6"},   {"purple", "A855F7"}, {"pink", "EC4899"},
        {"black", "111827"}, {"white", "F9FAFB"},  {"grey", "6B7280"},   {"gray", "6B7280"}};
    // Names match after lowercasing, so "Red" works; unknown names give empty text.
    return kNamed.value(text.toLower());
}

// Returns empty text only when no colour field in either map normalises to a colour; a field that
// fails to normalise does not stop the search.
QString firestorePinColorHex(const Json &fields, const Json &audit)
{
    for (const QString &key : kColourKeys) {
        for (const Json *source : {&fields, &audit}) {
            const Json *v = field(*source, key);
            const QString hex = v ? normaliseFirestoreColor(*v) : QString();
            if (!hex.isEmpty())
                return hex;
        }
    }
    return QString();
}

// Builds an indented JSON text of the document for inspection. It holds the id and path from
// "name", the sorted field names of the top level and of the audit map, and the decoded and the
// raw typed fields, with non-finite numbers turned into text.
QString firestoreDebugJson(const Json &document, const Json &fields, const Json &audit)
{
    const Json *name = document.is_object() ? firstPresent(document, {"name"}) : nullptr;
    const QString path = name ? plainText(*name) : QString();
    Json debug = Json::object();
    debug["documentId"] = toStd(name ? lastSlashSegment(path) : QString());
    // Without a name, the path is the text "null" while the id stays empty.
    debug["documentPath"] = toStd(name ? path : QStringLiteral("null"));
    debug["topLevelFieldNames"] = toJsonList(sortedKeys(fields));
    debug["auditInfoFieldNames"] = toJsonList(sortedKeys(audit));
    debug["simplifiedValues"] = withNonFiniteAsText(fields);
    debug["rawFirestoreFields"] = document.is_object() ? withNonFiniteAsText(document.value("fields", Json())) : Json();
    // If dump throws, the plain text form is returned instead, so building a pin does not fail on
    // its debug view.
    try {
        return fromStd(debug.dump(2));
    } catch (const Json::exception &) {
        return plainText(debug);
    }
}

namespace {

// Returns a copy of the auditInfo map, or an empty map when it is absent or not a map, so later
// lookups on it simply miss.
Json auditInfoOf(const Json &fields)
{
    if (auto it = fields.find("auditInfo"); it != fields.end() && it->is_object())
        return *it;
    return Json::object();
}

} // namespace

QString firestoreDebugJson(const Json &document)
{
    // The document is decoded once, and the audit map is read from the decoded fields.
    const Json fields = FirestoreClient::firestoreDocumentData(document);
    return firestoreDebugJson(document, fields, auditInfoOf(fields));
}

// Maps each file document to a display name taken from the first present name-like field, keyed
// both by its lowercased "id" field and by its lowercased document id. A present but blank "id"
// gives no id entry rather than falling back to the document id; a blank name falls back to the
// id. When two documents share a key, the later name replaces the earlier.
QHash<QString, QString> firestoreWorkspaceFileNamesById(const std::vector<Json> &fileDocuments)
{
    QHash<QString, QString> names;
    for (const Json &doc : fileDocuments) {
        const QString documentId = FirestoreClient::firestoreDocumentId(doc);
        const Json fields = FirestoreClient::firestoreDocumentData(doc);
        const Json *idValue = firstPresent(fields, {"id"});
        const QString fileId = idValue ? trimmedText(idValue) : documentId.trimmed();
        const Json *nameValue =
            firstPresent(fields, {"name", "title", "fileName", "filename", "displayName", "layerName", "fileTitle"});
        const QString displayName = nameValue ? trimmedText(nameValue) : fileId;
        if (!fileId.isEmpty())
            names.insert(fileId.toLower(), displayName.isEmpty() ? fileId : displayName);
        if (!documentId.isEmpty())
            names.insert(documentId.toLower(), displayName.isEmpty() ? documentId : displayName);
    }
    return names;
}

// Builds the photo lookup that firestoreOperationalPhotoRefsFromData reads. For each file document
// with at least one reference, every key maps to all of that document's references: its document
// id, its file name and the lookup keys of each reference. Keys are trimmed and lowercased.
// Documents sharing a key have their references appended under it, with duplicates refused without
// regard to case.
PhotoRefsByKey firestoreFilePhotoRefsByKey(const std::vector<Json> &documents)
{
    PhotoRefsByKey byKey;
    for (const Json &doc : documents) {
        const Json fields = FirestoreClient::firestoreDocumentData(doc);
        QStringList refs;
        for (const QString &key : kFileReferenceKeys)
            if (const Json *v = field(fields, key))
                collectFileRefs(refs, *v);
        // A file with no usable reference adds no keys at all.
        if (refs.isEmpty())
            continue;
        QStringList keys;
        auto addKey = [&keys](const QString &k) {
            if (!keys.contains(k))
                keys << k;
        };
        addKey(FirestoreClient::firestoreDocumentId(doc));
        addKey(trimmedText(firstPresent(fields, {"fileName", "filename", "name", "originalName"})));
        for (const QString &ref : refs)
            for (const QString &k : firestorePhotoLookupKeys(ref))
                addKey(k);
        for (const QString &rawKey : keys) {
            const QString key = rawKey.trimmed().toLower();
            if (key.isEmpty())
                continue;
            QStringList &list = byKey[key];
            for (const QString &ref : refs)
                if (!ref.trimmed().isEmpty() && !containsIgnoringCase(list, ref))
                    list << ref;
        }
    }
    return byKey;
}

// Maps one pin document to a WorkspaceAsset, or to nothing when it has no usable position. index
// serves only as a fallback for the pin id and for the number in a pin's name. fileNamesById is
// read with trimmed, lowercased ids, the form firestoreWorkspaceFileNamesById builds.
std::optional<WorkspaceAsset> workspaceAssetFromFirestoreDocument(const Json &document, int index,
                                                                  const QString &workspaceId,
                                                                  const PhotoRefsByKey &filePhotoRefsByKey,
                                                                  const QHash<QString, QString> &fileNamesById)
{
    const Json fields = FirestoreClient::firestoreDocumentData(document);
    Json audit = auditInfoOf(fields);

    const Json *latValue = firstPresent(fields, {"lat", "latitude"});
    const Json *lngValue = firstPresent(fields, {"lng", "longitude"});
    // A missing or non-numeric coordinate reads as NaN, which is not usable.
    const double lat = (latValue ? asDouble(*latValue) : std::nullopt).value_or(std::nan(""));
    const double lng = (lngValue ? asDouble(*lngValue) : std::nullopt).value_or(std::nan(""));
    // Both coordinates must pass, so {"lat": 91, "lng": 10} gives no pin.
    if (!usableLatitude(lat) || !usableLongitude(lng))
        return std::nullopt;

    const QString documentId = FirestoreClient::firestoreDocumentId(document);
    const QString idField = trimmedText(firstPresent(fields, {"id"}));
    // The "id" field wins over the document id: document "abc" with id " P-7 " gives pin id "P-7",
    // while vault references use "abc", because vaultPinId prefers the document id.
    QString pinId = (idField.isEmpty() ? documentId : idField).trimmed();
    if (pinId.isEmpty())
        pinId = QStringLiteral("firestore_pin_") + QString::number(index);
    const QString vaultPinId = documentId.trimmed().isEmpty() ? idField : documentId;

    const QString title = trimmedText(firstPresent(fields, {"title", "name"}));
    const Json *numberValue = firstPresent(fields, {"number"});
    const auto number = numberValue ? asInt(*numberValue) : std::nullopt;
    const QString assetType = trimmedText(firstPresent({{audit, "assetType"}, {fields, "assetType"}, {fields, "type"}}));
    const QString surface = trimmedText(firstPresent({{audit, "surface"}, {fields, "surface"}}));
    const QString model = trimmedText(firstPresent({{audit, "modelType"}, {fields, "modelType"}}));
    QString specification;
    // A "nozzle" entry wins even when it is blank; only when it is absent or null is the "nozzles"
    // list joined with commas.
    if (const Json *nozzle = firstPresent(audit, {"nozzle"}))
        specification = trimmedText(nozzle);
    else if (const Json *nozzles = firstPresent(audit, {"nozzles"}))
        specification = stringList(*nozzles).join(QStringLiteral(", ")).trimmed();
    const QString automation = trimmedText(
        firstPresent({{audit, "respondsToAutomation"}, {audit, "automationResponse"}, {fields, "respondsToAutomation"}}));
    const QString functionality =
        trimmedText(firstPresent({{audit, "functionalityStatus"}, {fields, "functionalityStatus"}}));
    const QString notes = trimmedText(firstPresent({{fields, "notes"}, {audit, "note"}}));
    const Json *workStatusValue = firstPresent(fields, {"workStatus"});
    const QString workStatus = workStatusValue ? plainText(*workStatusValue).toLower() : QString();

    QStringList fileIds;
    // File ids from both fields, in order, with blanks and exact duplicates dropped (case counts
    // here, unlike for file names).
    for (const char *key : {"fileIds", "fileId"}) {
        const Json *v = firstPresent(fields, {key});
        for (const QString &id : stringList(v ? *v : Json()))
            if (!id.trimmed().isEmpty() && !fileIds.contains(id))
                fileIds << id;
    }

    QStringList operational;
    for (const QString &ref : firestoreOperationalPhotoRefsFromData(fields, filePhotoRefsByKey)) {
        const QString shown = firestoreLivePhotoRefForDisplay(ref, vaultPinId, workspaceId);
        if (!shown.isEmpty() && !operational.contains(shown))
            operational << shown;
    }
    QStringList auditPhotos;
    for (const QString &ref : firestoreAuditPhotoRefsFromData(audit)) {
        const QString shown = firestoreLivePhotoRefForDisplay(ref, vaultPinId, workspaceId);
        if (!shown.isEmpty() && !auditPhotos.contains(shown))
            auditPhotos << shown;
    }
    // Second forms are removed within each list only after display mapping, since that mapping
    // turns bare names into vault references.
    operational = withoutSecondFormOfAPhoto(operational);
    auditPhotos = withoutSecondFormOfAPhoto(auditPhotos);
    // The lists are merged by base name, so photoCount counts distinct names across both lists.
    const QStringList photoNames = mergePhotoRefs(operational + auditPhotos);

    QStringList fileNames;
    for (const QString &id : fileIds) {
        // An id missing from the name lookup is shown as itself.
        const QString name = fileNamesById.value(id.trimmed().toLower(), id).trimmed();
        if (!name.isEmpty() && !containsIgnoringCase(fileNames, name))
            fileNames << name;
    }

    QStringList lines;
    if (!surface.isEmpty())
        lines << QStringLiteral("Surface: ") + surface;
    if (!model.isEmpty())
        lines << QStringLiteral("Model/Type: ") + model;
    // The text "null", in any case, is treated as no specification.
    if (!specification.isEmpty() && specification.toLower() != QLatin1String("null"))
        lines << QStringLiteral("Specification: ") + specification;
    if (!automation.isEmpty())
        lines << QStringLiteral("Automation response: ") + automation;
    if (!functionality.isEmpty())
        lines << QStringLiteral("Functionality: ") + functionality;
    if (!notes.isEmpty())
        lines << notes;
    // When no line was found, the description is a fixed text.
    const QString description =
        lines.isEmpty() ? QStringLiteral("Firestore workspace asset.") : lines.join(QLatin1Char('\n'));

    const QString lowerFunctionality = functionality.toLower();
    // An issue is open when workStatus is exactly "open" in any case (it is not trimmed), or when
    // functionality mentions review or not working, as in "Needs review".
    const bool issueOpen = workStatus == QLatin1String("open") || lowerFunctionality.contains(QLatin1String("review"))
                           || lowerFunctionality.contains(QLatin1String("not working"));

    WorkspaceAsset::Fields f;
    f.id = pinId;
    // Without a title, the name is "Pin " plus the number field, or else the 1-based index: index
    // 0 with no number gives "Pin 1".
    f.name = !title.isEmpty() ? title
                              : QStringLiteral("Pin ") + QString::number(number ? *number : qint64(index) + 1);
    // The type falls back to the title, then to "Asset".
    f.type = !assetType.isEmpty() ? assetType : (!title.isEmpty() ? title : QStringLiteral("Asset"));
    f.lat = lat;
    f.lng = lng;
    f.description = description;
    f.issueOpen = issueOpen;
    f.photoCount = int(photoNames.size());
    f.photoNames = photoNames;
    f.operationalPhotoNames = operational;
    f.auditPhotoNames = auditPhotos;
    f.fileIds = fileIds;
    f.fileNames = fileNames;
    f.colorHex = firestorePinColorHex(fields, audit);
    f.firestoreDebugJson = firestoreDebugJson(document, fields, audit);
    return WorkspaceAsset(std::move(f));
}

} // namespace ostrel
