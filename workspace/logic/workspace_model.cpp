/*
 * Reads, writes and derives the three shared workspace values: users, pins (assets) and workspace
 * records. The reading rules for each value are written once as templates over a reader, so the
 * JSON-tree path (fromJson with a FieldReader) and the streamed-store path (readUser, readAsset
 * and readRecord over a storedfields::StoredObject) apply the same defaults and checks. An asset
 * keeps its six lists in one optional block and its firestoreDebugJson as text, raw UTF-8, a
 * stored text or pieces, and turns it into text at most once. A record remembers its photo and
 * issue counts in atomics, and copyWith carries them forward by recounting only the run of pins
 * that changed. StoredObject matches streamed keys against fixed key tables and answers the
 * readers' calls fastest when they come in table order.
 */
#include "workspace/logic/workspace_model.h"

#include "workspace/logic/json_rules.h"
#include "common/error.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/pin_list_difference.h"
#include "workspace/logic/pin_storage.h"
#include "workspace/logic/stored_text.h"
#include "workspace/logic/stored_fields.h"
#include "workspace/logic/text_pieces.h"
#include "workspace/logic/text_rules.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace ostrel {

using namespace jsonrules;

namespace {
// Throws an Error naming the kind of value, so no fromJson reads fields out of an array, string or
// number.
void requireObject(const Json &json, const char *what)
{
    if (!json.is_object())
        throw Error(QStringLiteral("A stored %1 is not a JSON object.").arg(QLatin1StringView(what)));
}

// The reading rules of the three values, written once over a reader: a
// jsonrules::FieldReader over a JSON tree (fromJson), or the fields the
// store codec collects while it streams the stored text
// (storedfields::StoredObject). Both readers take the same calls.

template<typename Reader>
WorkspaceUser::Fields readUserFields(Reader &r)
{
    WorkspaceUser::Fields f;
    // An asset or record id gets no prefix, but a user id made here starts with "user_" and is
    // built from uniqueMicrosecondText.
    f.id = r.has("id") ? r.text("id", {}) : QStringLiteral("user_") + uniqueMicrosecondText();
    // A display name that is empty after trimming keeps the Fields default "Workspace User".
    // Otherwise the trimmed text is stored.
    const QString displayName = trimmedText(r.text("displayName", {}));
    if (!displayName.isEmpty())
        f.displayName = displayName;
    f.email = r.text("email", {});
    // The comparison is exact. A role that is absent, null, spelled in another case (such as
    // "manager") or unknown leaves the default "Field User".
    if (const auto *role = r.present("role")) {
        const QString text = textOf(*role);
        if (text == u"Manager" || text == u"Field User" || text == u"Viewer")
            f.role = text;
    }
    f.isPrimary = r.isTrue("isPrimary");
    // isActive is the negation of isFalse, so a key that is absent, null or not a boolean leaves
    // the user active. isPrimary needs a stored true.
    f.isActive = !r.isFalse("isActive");
    f.createdAtIso = r.text("createdAtIso", {});
    return f;
}

// A pin coordinate: the default when the key is absent; missing (NaN) when it
// is stored as null, is not finite or lies outside -limit..limit.
template<typename Reader>
double readCoordinate(Reader &r, const char *key, double limit, double fallback)
{
    if (!r.stored(key))
        return fallback;
    // The NaN fallback also covers a key stored as null. With limit 90, a stored -33.9 is returned
    // as it is, while 91.5 or infinity becomes NaN.
    const double v = r.number(key, std::numeric_limits<double>::quiet_NaN());
    return std::isfinite(v) && std::abs(v) <= limit ? v : std::numeric_limits<double>::quiet_NaN();
}

template<typename Reader>
WorkspaceAsset::Fields readAssetFields(Reader &r)
{
    WorkspaceAsset::Fields f;
    f.id = r.has("id") ? r.text("id", {}) : uniqueMicrosecondText();
    // Passing the Fields default as the fallback keeps "Unnamed Asset" (and "Asset" for type) when
    // the key is absent or null.
    f.name = r.text("name", f.name);
    f.type = r.text("type", f.type);
    f.lat = readCoordinate(r, "lat", 90, kDefaultLatitude);
    f.lng = readCoordinate(r, "lng", 180, kDefaultLongitude);
    f.description = r.text("description", {});
    f.issueOpen = r.isTrue("issueOpen");
    f.photoCount = r.integer("photoCount", 0);
    f.photoNames = r.textList("photoNames");
    f.operationalPhotoNames = r.textList("operationalPhotoNames");
    f.auditPhotoNames = r.textList("auditPhotoNames");
    f.attachmentPaths = r.textList("attachmentPaths");
    // Only the file ids and file names drop blank entries. The photo and attachment lists are kept
    // exactly as stored.
    f.fileIds = r.nonBlankTextList("fileIds");
    f.fileNames = r.nonBlankTextList("fileNames");
    f.colorHex = r.text("colorHex", {});
    f.firestoreDebugJson = r.text("firestoreDebugJson", {});
    return f;
}

// `readLists(fields)` fills the users and assets (or throws), in their
// place among the other keys.
template<typename Reader, typename ReadLists>
WorkspaceRecord::Fields readRecordFields(Reader &r, ReadLists &&readLists)
{
    WorkspaceRecord::Fields f;
    // Keys are asked in the order of kRecordKeys, so StoredObject::lookup finds each one at its
    // m_next hint on the first comparison.
    f.id = r.has("id") ? r.text("id", {}) : uniqueMicrosecondText();
    f.name = r.text("name", f.name);
    f.companyName = r.text("companyName", {});
    f.logoPath = r.textOrNone("logoPath");
    f.sidebarLogoPath = r.textOrNone("sidebarLogoPath");
    // For the stored reader, textOrNone also gives none for empty text, so an empty sidebar path
    // takes the main logo path as well.
    if (!f.sidebarLogoPath)
        f.sidebarLogoPath = f.logoPath;
    f.reportLogoPath = r.textOrNone("reportLogoPath");
    f.splashLogoPath = r.textOrNone("splashLogoPath");
    f.website = r.text("website", {});
    f.contactDetails = r.text("contactDetails", {});
    f.homeLat = r.number("homeLat", kDefaultLatitude);
    f.homeLng = r.number("homeLng", kDefaultLongitude);
    f.homeZoom = r.number("homeZoom", 16.2);
    // users and assets are not in kRecordKeys. After homeZoom, the stored reader's hint already
    // points at "reports", the next key asked.
    readLists(f);
    f.reports = r.integer("reports", 0);
    f.orphanPhotos = r.integer("orphanPhotos", 0);
    f.missingPhotos = r.integer("missingPhotos", 0);
    f.sourceType = r.text("sourceType", f.sourceType);
    f.remoteWorkspaceId = r.textOrNone("remoteWorkspaceId");
    f.syncStatus = r.text("syncStatus", f.syncStatus);
    f.lastSyncIso = r.text("lastSyncIso", {});
    // An updatedAt that is absent, or that IsoTime::parse rejects, becomes the current local time.
    const std::optional<IsoTime> updated =
        r.has("updatedAt") ? IsoTime::parse(r.text("updatedAt", {})) : std::nullopt;
    f.updatedAt = updated ? *updated : IsoTime::nowLocal();
    return f;
}
} // namespace

// ---------------------------------------------------------------------------
// WorkspaceUser

WorkspaceUser::WorkspaceUser()
    : WorkspaceUser(Fields{.id = QStringLiteral("user_") + uniqueMicrosecondText()})
{
}

// The fields live in one const shared block, so copies of the value share them and nothing can
// change them afterwards.
WorkspaceUser::WorkspaceUser(Fields fields)
    : d(std::make_shared<const Fields>(std::move(fields)))
{
}

WorkspaceUser WorkspaceUser::fromJson(const Json &json)
{
    requireObject(json, "user");
    FieldReader r(json);
    return WorkspaceUser(readUserFields(r));
}

Json WorkspaceUser::toJson() const
{
    // Every key that readUserFields reads is written, so a stored user keeps its id instead of
    // getting a fresh one when read back.
    Json j = Json::object();
    j["id"] = toJsonText(d->id);
    j["displayName"] = toJsonText(d->displayName);
    j["email"] = toJsonText(d->email);
    j["role"] = toJsonText(d->role);
    j["isPrimary"] = d->isPrimary;
    j["isActive"] = d->isActive;
    j["createdAtIso"] = toJsonText(d->createdAtIso);
    return j;
}

WorkspaceUser WorkspaceUser::primaryFor(const WorkspaceRecord &workspace)
{
    // The id depends only on the workspace id, so repeated calls give the same id. createdAtIso,
    // however, is the time of each call.
    return WorkspaceUser(Fields{
        .id = QStringLiteral("primary_") + workspace.id(),
        .displayName = QStringLiteral("Workspace Manager"),
        .email = {},
        .role = QStringLiteral("Manager"),
        .isPrimary = true,
        .isActive = true,
        .createdAtIso = IsoTime::nowLocal().toIsoString(),
    });
}

// ---------------------------------------------------------------------------
// WorkspaceAsset

WorkspaceAsset::WorkspaceAsset()
    : WorkspaceAsset(Fields{.id = uniqueMicrosecondText()})
{
}

WorkspaceAsset::WorkspaceAsset(Fields fields)
    : d(std::make_shared<const Shared>(std::move(fields)))
{
}

// The one empty Lists that lists() returns for every asset whose lists pointer is null.
const WorkspaceAsset::Lists WorkspaceAsset::kNoLists;

WorkspaceAsset::Shared::Shared(Fields f, bool listsInPinStorage)
    : id(std::move(f.id)),
      name(std::move(f.name)),
      type(std::move(f.type)),
      description(std::move(f.description)),
      colorHex(std::move(f.colorHex)),
      firestoreDebugJson(std::move(f.firestoreDebugJson)),
      lat(f.lat),
      lng(f.lng),
      photoCount(f.photoCount),
      issueOpen(f.issueOpen)
{
    // The lists block is made only when at least one of the six lists is non-empty. Otherwise
    // lists stays null and every list getter reads kNoLists.
    if (!f.photoNames.isEmpty() || !f.operationalPhotoNames.isEmpty() || !f.auditPhotoNames.isEmpty()
        || !f.attachmentPaths.isEmpty() || !f.fileIds.isEmpty() || !f.fileNames.isEmpty()) {
        // A pin read among many keeps its lists beside its body: one
        // allocation less per pin, in memory already mapped.
        void *place = listsInPinStorage ? PinStorage::forThisThread().allocateBody(sizeof(Lists))
                                        : ::operator new(sizeof(Lists));
        // The Lists is built in raw memory and records where that memory came from, so that
        // ListsRelease can give it back to the matching allocator.
        lists.reset(new (place) const Lists{
            std::move(f.photoNames),
            std::move(f.operationalPhotoNames),
            std::move(f.auditPhotoNames),
            std::move(f.attachmentPaths),
            std::move(f.fileIds),
            std::move(f.fileNames),
            listsInPinStorage,
        });
    }
}

void WorkspaceAsset::ListsRelease::operator()(const Lists *lists) const noexcept
{
    // The flag is read before the destructor runs, because the Lists object no longer exists once
    // it has been destroyed.
    const bool inPinStorage = lists->inPinStorage;
    void *place = const_cast<Lists *>(lists);
    lists->~Lists();
    if (inPinStorage)
        PinStorage::releaseBody(place);
    else
        ::operator delete(place);
}

WorkspaceAsset::Fields WorkspaceAsset::fieldsButDebugJson() const
{
    const Lists &l = lists();
    return Fields{
        .id = d->id,
        .name = d->name,
        .type = d->type,
        .lat = d->lat,
        .lng = d->lng,
        .description = d->description,
        .issueOpen = d->issueOpen,
        .photoCount = d->photoCount,
        .photoNames = l.photoNames,
        .operationalPhotoNames = l.operationalPhotoNames,
        .auditPhotoNames = l.auditPhotoNames,
        .attachmentPaths = l.attachmentPaths,
        .fileIds = l.fileIds,
        .fileNames = l.fileNames,
        .colorHex = d->colorHex,
        .firestoreDebugJson = QString(),
    };
}

WorkspaceAsset::Fields WorkspaceAsset::fields() const
{
    // Unlike fieldsButDebugJson, this makes and copies the debug text, converting it from UTF-8 on
    // the first call if needed.
    Fields f = fieldsButDebugJson();
    f.firestoreDebugJson = firestoreDebugJson();
    return f;
}

QByteArray WorkspaceAsset::firestoreDebugJsonSource() const
{
    // Pieces win over a stored text, which wins over the held bytes. The inPinStorage overloads
    // each set only one of these three.
    if (d->debugJsonPieces)
        return d->debugJsonPieces->joined();
    return d->storedDebugJson ? d->storedDebugJson->utf8() : d->firestoreDebugJsonUtf8;
}

const QString &WorkspaceAsset::firestoreDebugJson() const
{
    // call_once makes the text at most once, even with several threads asking at the same time. A
    // value given as text returns its QString directly.
    if (firestoreDebugJsonIsUtf8()) {
        std::call_once(d->firestoreDebugJsonMade, [this] {
            d->firestoreDebugJson = QString::fromUtf8(firestoreDebugJsonSource());
        });
    }
    return d->firestoreDebugJson;
}

qsizetype WorkspaceAsset::firestoreDebugJsonLengthBound() const
{
    // A UTF-8 byte, or a byte of its JSON escaped form, makes at most one
    // UTF-16 unit.
    if (d->storedDebugJson)
        return d->storedDebugJson->lengthBound();
    // For pieces, the joined byte size is the bound. With no UTF-8 held, it is the text's own
    // length.
    if (d->debugJsonPieces)
        return d->debugJsonPieces->size();
    return d->firestoreDebugJsonUtf8.isNull() ? d->firestoreDebugJson.size() : d->firestoreDebugJsonUtf8.size();
}

bool WorkspaceAsset::settleFirestoreDebugJson() const
{
    // Only a value whose text is left in the store can fail here.
    return !d->storedDebugJson || d->storedDebugJson->settle();
}

std::shared_ptr<WorkspaceAsset::Shared> WorkspaceAsset::sharedInPinStorage(Fields fields)
{
    // allocate_shared with BodyAllocator puts the control block and the Shared in the calling
    // thread's pin storage, and the true flag sends the lists there as well.
    return std::allocate_shared<Shared>(PinStorage::BodyAllocator<Shared>(), std::move(fields), true);
}

WorkspaceAsset WorkspaceAsset::inPinStorage(Fields fields)
{
    return WorkspaceAsset(sharedInPinStorage(std::move(fields)));
}

WorkspaceAsset WorkspaceAsset::inPinStorage(Fields fields, QByteArray firestoreDebugJsonUtf8)
{
    const std::string_view utf8(firestoreDebugJsonUtf8.constData(), size_t(firestoreDebugJsonUtf8.size()));
    // UTF-8 that debugJsonKeptApart turns down is converted at once and kept as ordinary text.
    // Otherwise the bytes are kept and the text is made on first ask.
    if (!storedfields::debugJsonKeptApart(utf8)) {
        fields.firestoreDebugJson = QString::fromUtf8(firestoreDebugJsonUtf8);
        return inPinStorage(std::move(fields));
    }
    // The text field is cleared so that firestoreDebugJson() returns the text made from the bytes,
    // not a stale one given in fields.
    fields.firestoreDebugJson = QString();
    auto shared = sharedInPinStorage(std::move(fields));
    shared->firestoreDebugJsonUtf8 = std::move(firestoreDebugJsonUtf8);
    return WorkspaceAsset(std::move(shared));
}

WorkspaceAsset WorkspaceAsset::inPinStorage(Fields fields, std::shared_ptr<const StoredText> firestoreDebugJson)
{
    fields.firestoreDebugJson = QString();
    auto shared = sharedInPinStorage(std::move(fields));
    // The text stays in the store. settleFirestoreDebugJson reads it, and firestoreDebugJsonSource
    // takes its UTF-8 from it.
    shared->storedDebugJson = std::move(firestoreDebugJson);
    return WorkspaceAsset(std::move(shared));
}

WorkspaceAsset WorkspaceAsset::inPinStorage(Fields fields, std::shared_ptr<const TextPieces> firestoreDebugJson)
{
    fields.firestoreDebugJson = QString();
    auto shared = sharedInPinStorage(std::move(fields));
    shared->debugJsonPieces = std::move(firestoreDebugJson);
    return WorkspaceAsset(std::move(shared));
}

WorkspaceAsset::WorkspaceAsset(std::shared_ptr<const Shared> shared)
    : d(std::move(shared))
{
}

WorkspaceAsset WorkspaceAsset::fromJson(const Json &json)
{
    // A non-object throws before any field is read. The asset is built on the ordinary heap, not
    // in pin storage.
    requireObject(json, "asset");
    FieldReader r(json);
    return WorkspaceAsset(readAssetFields(r));
}

Json WorkspaceAsset::toJson() const
{
    Json j = Json::object();
    j["id"] = toJsonText(id());
    j["name"] = toJsonText(name());
    j["type"] = toJsonText(type());
    // finiteOrNull writes a NaN coordinate as null, which readCoordinate reads back as NaN rather
    // than as the default position.
    j["lat"] = finiteOrNull(lat());
    j["lng"] = finiteOrNull(lng());
    j["description"] = toJsonText(description());
    j["issueOpen"] = issueOpen();
    j["photoCount"] = photoCount();
    j["photoNames"] = toJsonList(photoNames());
    j["operationalPhotoNames"] = toJsonList(operationalPhotoNames());
    j["auditPhotoNames"] = toJsonList(auditPhotoNames());
    j["attachmentPaths"] = toJsonList(attachmentPaths());
    j["fileIds"] = toJsonList(fileIds());
    j["fileNames"] = toJsonList(fileNames());
    j["colorHex"] = toJsonText(colorHex());
    // Writing JSON makes the debug text, converting any UTF-8 form on the first call.
    j["firestoreDebugJson"] = toJsonText(firestoreDebugJson());
    return j;
}

WorkspaceAsset WorkspaceAsset::copyWith(const Changes &c) const
{
    // The import record stays as it is kept (not made into text here): a
    // copy shares what is left in the store, and the store's writer reads
    // it for both before the row changes.
    Fields f = fieldsButDebugJson();
    if (c.attachmentPaths)
        f.attachmentPaths = *c.attachmentPaths;
    if (c.colorHex)
        f.colorHex = *c.colorHex;
    if (c.description)
        f.description = *c.description;
    if (c.issueOpen)
        f.issueOpen = *c.issueOpen;
    if (c.name)
        f.name = *c.name;
    if (c.type)
        f.type = *c.type;
    // A value that holds its debug text as text only passes that text on, to an ordinary heap
    // value.
    if (!firestoreDebugJsonIsUtf8()) {
        f.firestoreDebugJson = d->firestoreDebugJson;
        return WorkspaceAsset(std::move(f));
    }
    // Otherwise the new heap value shares the same bytes, stored text or pieces pointers, so
    // nothing is converted or copied here.
    auto shared = std::make_shared<Shared>(std::move(f));
    shared->firestoreDebugJsonUtf8 = d->firestoreDebugJsonUtf8;
    shared->storedDebugJson = d->storedDebugJson;
    shared->debugJsonPieces = d->debugJsonPieces;
    return WorkspaceAsset(std::move(shared));
}

int WorkspaceAsset::photoReferenceCount() const
{
    // -1 means not yet counted. Relaxed ordering is enough, because any thread computes the same
    // number from immutable data; a race only repeats the work.
    int cached = d->photoReferences.load(std::memory_order_relaxed);
    if (cached >= 0)
        return cached;
    const AuditPhotoIntegrity integrity = AuditPhotoIntegrity::fromAsset(*this);
    // Photo references are the audit references plus the operational ones that AuditPhotoIntegrity
    // finds for this pin.
    cached = int(integrity.auditRefs().size() + integrity.operationalRefs().size());
    d->photoReferences.store(cached, std::memory_order_relaxed);
    return cached;
}

// ---------------------------------------------------------------------------
// WorkspaceRecord

WorkspaceRecord::WorkspaceRecord()
    : WorkspaceRecord(Fields{.id = uniqueMicrosecondText()})
{
}

// The new Shared starts with both count memos at -1 (not counted).
WorkspaceRecord::WorkspaceRecord(Fields fields)
    : d(std::make_shared<const Shared>(std::move(fields)))
{
}

WorkspaceRecord::WorkspaceRecord(std::shared_ptr<const Shared> shared)
    : d(std::move(shared))
{
}

WorkspaceRecord WorkspaceRecord::fromJson(const Json &json)
{
    requireObject(json, "workspace");
    FieldReader r(json);
    // Entries of users or assets that are not JSON objects are skipped without an error. A key
    // that is absent leaves the list empty.
    return WorkspaceRecord(readRecordFields(r, [&r](Fields &f) {
        if (const Json *users = r.list("users")) {
            f.users.reserve(qsizetype(users->size()));
            for (const Json &u : *users) {
                if (u.is_object())
                    f.users.append(WorkspaceUser::fromJson(u));
            }
        }
        if (const Json *assets = r.list("assets")) {
            QList<WorkspaceAsset> list;
            list.reserve(qsizetype(assets->size()));
            for (const Json &a : *assets) {
                if (a.is_object())
                    list.append(WorkspaceAsset::fromJson(a));
            }
            // The assets are gathered in a QList and then moved into the record's PinList in one
            // step.
            f.assets = std::move(list);
        }
    }));
}

Json WorkspaceRecord::toJson() const
{
    const Fields &f = d->fields;
    Json j = Json::object();
    j["id"] = toJsonText(f.id);
    j["name"] = toJsonText(f.name);
    j["companyName"] = toJsonText(f.companyName);
    // An optional path with no value is written as null, not as an empty string.
    j["logoPath"] = textOrNull(f.logoPath);
    j["sidebarLogoPath"] = textOrNull(f.sidebarLogoPath);
    j["reportLogoPath"] = textOrNull(f.reportLogoPath);
    j["splashLogoPath"] = textOrNull(f.splashLogoPath);
    j["website"] = toJsonText(f.website);
    j["contactDetails"] = toJsonText(f.contactDetails);
    j["homeLat"] = finiteOrNull(f.homeLat);
    j["homeLng"] = finiteOrNull(f.homeLng);
    j["homeZoom"] = finiteOrNull(f.homeZoom);
    Json users = Json::array();
    for (const WorkspaceUser &u : f.users)
        users.push_back(u.toJson());
    j["users"] = std::move(users);
    Json assets = Json::array();
    for (const WorkspaceAsset &a : f.assets)
        assets.push_back(a.toJson());
    j["assets"] = std::move(assets);
    j["reports"] = f.reports;
    j["orphanPhotos"] = f.orphanPhotos;
    j["missingPhotos"] = f.missingPhotos;
    j["sourceType"] = toJsonText(f.sourceType);
    j["remoteWorkspaceId"] = textOrNull(f.remoteWorkspaceId);
    j["syncStatus"] = toJsonText(f.syncStatus);
    j["lastSyncIso"] = toJsonText(f.lastSyncIso);
    j["updatedAt"] = toJsonText(f.updatedAt.toIsoString());
    return j;
}

WorkspaceRecord WorkspaceRecord::copyWith(const Changes &c) const
{
    // Copying Fields copies the PinList, whose chunks are shared with the earlier record rather
    // than duplicated.
    Fields f = d->fields;
    if (c.assets)
        f.assets = *c.assets;
    if (c.companyName)
        f.companyName = *c.companyName;
    if (c.homeLat)
        f.homeLat = *c.homeLat;
    if (c.homeLng)
        f.homeLng = *c.homeLng;
    if (c.homeZoom)
        f.homeZoom = *c.homeZoom;
    if (c.lastSyncIso)
        f.lastSyncIso = *c.lastSyncIso;
    if (c.logoPath)
        f.logoPath = *c.logoPath;
    if (c.name)
        f.name = *c.name;
    if (c.remoteWorkspaceId)
        f.remoteWorkspaceId = *c.remoteWorkspaceId;
    if (c.reportLogoPath)
        f.reportLogoPath = *c.reportLogoPath;
    if (c.sidebarLogoPath)
        f.sidebarLogoPath = *c.sidebarLogoPath;
    if (c.splashLogoPath)
        f.splashLogoPath = *c.splashLogoPath;
    if (c.syncStatus)
        f.syncStatus = *c.syncStatus;
    if (c.users)
        f.users = *c.users;
    // The clear flags are applied after the paths are set, so a clear flag removes a path given in
    // the same Changes.
    if (c.clearLogo)
        f.logoPath.reset();
    if (c.clearSidebarLogo)
        f.sidebarLogoPath.reset();
    if (c.clearReportLogo)
        f.reportLogoPath.reset();
    if (c.clearSplashLogo)
        f.splashLogoPath.reset();
    f.updatedAt = c.updatedAt ? *c.updatedAt : IsoTime::nowLocal();
    WorkspaceRecord next(std::move(f));
    // The new value's memos start at -1. takeCountsFrom fills them only when the earlier ones are
    // known and few pins differ.
    next.takeCountsFrom(*this);
    return next;
}

// A const method: it writes only the mutable atomic memos of a value no caller has been given yet.
void WorkspaceRecord::takeCountsFrom(const WorkspaceRecord &earlier) const
{
    // Beyond this many pins changed, counting the list again when asked is
    // about as quick.
    constexpr qsizetype kCarriedUpTo = 4096;
    const int photos = earlier.d->photoCount.load(std::memory_order_relaxed);
    const int issues = earlier.d->issueCount.load(std::memory_order_relaxed);
    // There is nothing to carry when neither count is known. A photo count that has reached
    // INT_MAX has been clamped, so the true sum cannot be adjusted from it.
    if ((photos < 0 || photos == std::numeric_limits<int>::max()) && issues < 0)
        return;
    const PinList &before = earlier.assets();
    const PinList &after = assets();
    // Used here as a common head up to index first and a common tail of suffix pins. For example,
    // 10 pins before and after with pin 4 replaced give first 4 and suffix 5, so one old pin and
    // one new pin are counted.
    const PinListDifference diff = differenceOf(before, after);
    const qsizetype beforeEnd = before.size() - diff.suffix;
    const qsizetype afterEnd = after.size() - diff.suffix;
    // The pins to count are the differing run on both sides. Above 4096, both memos are left at -1
    // and are counted in full when first asked.
    if ((beforeEnd - diff.first) + (afterEnd - diff.first) > kCarriedUpTo)
        return;
    // The photo change is 64-bit, so adding many reference counts cannot overflow before the
    // result is clamped.
    qint64 photoChange = 0;
    int issueChange = 0;
    for (qsizetype i = diff.first; i < beforeEnd; ++i) {
        photoChange -= before[i].photoReferenceCount();
        issueChange -= before[i].issueOpen() ? 1 : 0;
    }
    for (qsizetype i = diff.first; i < afterEnd; ++i) {
        photoChange += after[i].photoReferenceCount();
        issueChange += after[i].issueOpen() ? 1 : 0;
    }
    if (photos >= 0 && photos < std::numeric_limits<int>::max()) {
        // The sum is clamped to INT_MAX, which both photoCount and the check above treat as
        // saturated.
        d->photoCount.store(int(std::min<qint64>(photos + photoChange, std::numeric_limits<int>::max())),
                            std::memory_order_relaxed);
    }
    if (issues >= 0)
        d->issueCount.store(issues + issueChange, std::memory_order_relaxed);
}

WorkspaceRecord WorkspaceRecord::defaultWorkspace()
{
    // kDefaultWorkspaceId marks this placeholder. It has no users or pins, and its home position
    // and zoom differ from the Fields defaults only in zoom (5 instead of 16.2).
    return WorkspaceRecord(Fields{
        .id = kDefaultWorkspaceId,
        .name = QStringLiteral("No workspace"),
        .homeLat = -30.5595,
        .homeLng = 22.9375,
        .homeZoom = 5,
        .sourceType = QStringLiteral("empty"),
        .syncStatus = QStringLiteral("No workspace selected"),
    });
}

int WorkspaceRecord::photoCount() const
{
    int cached = d->photoCount.load(std::memory_order_relaxed);
    if (cached >= 0)
        return cached;
    // Each pin counts its references once per value. Pins shared with an earlier record already
    // hold their memo, so they are not looked at again.
    qint64 sum = 0;
    for (const WorkspaceAsset &a : d->fields.assets)
        sum += a.photoReferenceCount();
    // A sum over INT_MAX is stored as INT_MAX.
    cached = int(std::min<qint64>(sum, std::numeric_limits<int>::max()));
    d->photoCount.store(cached, std::memory_order_relaxed);
    return cached;
}

int WorkspaceRecord::issueCount() const
{
    int cached = d->issueCount.load(std::memory_order_relaxed);
    if (cached >= 0)
        return cached;
    cached = int(std::count_if(d->fields.assets.cbegin(), d->fields.assets.cend(),
                               [](const WorkspaceAsset &a) { return a.issueOpen(); }));
    d->issueCount.store(cached, std::memory_order_relaxed);
    return cached;
}

bool WorkspaceRecord::healthy() const
{
    // Computes the issue count if it is not yet known. A single open issue, orphan photo or
    // missing photo makes the record unhealthy.
    return issueCount() == 0 && d->fields.orphanPhotos == 0 && d->fields.missingPhotos == 0;
}

QString WorkspaceRecord::statusLabel() const
{
    return healthy() ? QStringLiteral("Healthy") : QStringLiteral("Warnings");
}

QList<WorkspaceUser> WorkspaceRecord::effectiveUsers() const
{
    // A record with no users gets a newly made primary Manager on every call, so its createdAtIso
    // changes from call to call.
    if (!d->fields.users.isEmpty())
        return d->fields.users;
    return {WorkspaceUser::primaryFor(*this)};
}

// ---------------------------------------------------------------------------
// Fields collected from a streamed store (see stored_fields.h)

namespace storedfields {

namespace {
// Being noreturn lets the switches in number and integer end with no return after their default
// case.
[[noreturn]] void wrongKind(const char *key, const char *expected)
{
    throw Error(QStringLiteral("The stored value of \"%1\" is not %2.")
                    .arg(QLatin1StringView(key), QLatin1StringView(expected)));
}
} // namespace

// The order of each table is the order that slotFor and lookup try first, and the readers ask for
// their keys in this same order.
const std::string_view kUserKeys[] = {"id", "displayName", "email", "role", "isPrimary", "isActive", "createdAtIso"};
const int kUserKeyCount = int(std::size(kUserKeys));
const std::string_view kAssetKeys[] = {
    "id", "name", "type", "lat", "lng", "description", "issueOpen", "photoCount", "photoNames",
    "operationalPhotoNames", "auditPhotoNames", "attachmentPaths", "fileIds", "fileNames", "colorHex",
    "firestoreDebugJson"};
const int kAssetKeyCount = int(std::size(kAssetKeys));
// Found by searching the table, so the index stays right if the asset keys are reordered.
const int kAssetDebugJsonKey =
    int(std::find(std::begin(kAssetKeys), std::end(kAssetKeys), "firestoreDebugJson") - std::begin(kAssetKeys));
const std::string_view kRecordKeys[] = {
    "id", "name", "companyName", "logoPath", "sidebarLogoPath", "reportLogoPath", "splashLogoPath", "website",
    "contactDetails", "homeLat", "homeLng", "homeZoom", "reports", "orphanPhotos", "missingPhotos", "sourceType",
    "remoteWorkspaceId", "syncStatus", "lastSyncIso", "updatedAt"};
const int kRecordKeyCount = int(std::size(kRecordKeys));

QString textOf(const Slot &slot)
{
    // Turns a slot of any kind into text. For example, Integer 42 gives "42", a null gives "null",
    // a missing slot gives an empty string, and an Array ["a", "b"] gives "[a, b]".
    switch (slot.kind) {
    case Slot::Kind::Missing:
        return QString();
    case Slot::Kind::Null:
        return QStringLiteral("null");
    case Slot::Kind::Boolean:
        return slot.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Slot::Kind::Integer:
        return QString::number(slot.integer);
    case Slot::Kind::Unsigned:
        return QString::number(slot.unsignedInteger);
    case Slot::Kind::Float:
        return jsonrules::textOf(Json(slot.floating));
    case Slot::Kind::String:
        return slot.text;
    case Slot::Kind::Array:
        return QLatin1Char('[') + slot.items.join(QStringLiteral(", ")) + QLatin1Char(']');
    case Slot::Kind::Object:
        return jsonrules::textOf(slot.object);
    }
    return QString();
}

// One slot per key in the table. Slot i belongs to keys[i].
StoredObject::StoredObject(const std::string_view *keys, int count)
    : m_keys(keys), m_count(count), m_slots(count)
{
}

Slot *StoredObject::slotFor(std::string_view key)
{
    // Stored keys mostly come in table order: the one after the last is tried first.
    if (m_nextSlot < m_count && m_keys[m_nextSlot] == key)
        return &m_slots[m_nextSlot++];
    // When the hint misses, a full scan runs and the hint moves past the key it found. A key the
    // table lacks gives nullptr.
    for (int i = 0; i < m_count; ++i) {
        if (m_keys[i] == key) {
            m_nextSlot = i + 1;
            return &m_slots[i];
        }
    }
    return nullptr;
}

void StoredObject::clear()
{
    // Only the slots that were filled are cleared. Both cursors are reset so the next object
    // starts again at the head of the table.
    for (Slot &slot : m_slots) {
        if (slot.kind != Slot::Kind::Missing)
            slot.clear();
    }
    m_next = 0;
    m_nextSlot = 0;
}

const Slot *StoredObject::lookup(const char *key) const
{
    // The readers ask with the literals the key tables are made of, which
    // the compiler keeps once: the same address is the same key.
    int i = m_next < m_count && m_keys[m_next].data() == key ? m_next : -1;
    if (i < 0) {
        const std::string_view name(key);
        // When the addresses differ, the text at the hint is compared next, and only then is the
        // whole table scanned.
        i = m_next < m_count && m_keys[m_next] == name ? m_next : -1;
        for (int k = 0; i < 0 && k < m_count; ++k) {
            if (m_keys[k] == name)
                i = k;
        }
    }
    Q_ASSERT_X(i >= 0, "StoredObject", "a key missing from the key table");
    // In release builds, a key missing from the table is treated as absent, and present passes
    // that on as nullptr.
    if (i < 0)
        return nullptr;
    // The hint moves past the key just read, so the reader's next key in table order is found on
    // the first comparison.
    m_next = i + 1;
    return &m_slots[i];
}

const Slot *StoredObject::present(const char *key) const
{
    const Slot *s = lookup(key);
    // Missing and null both count as absent here, so text, number, integer and the lists take
    // their fallback for a stored null.
    return s && s->kind != Slot::Kind::Missing && s->kind != Slot::Kind::Null ? s : nullptr;
}

QString StoredObject::text(const char *key, const QString &fallback) const
{
    const Slot *s = present(key);
    return s ? textOf(*s) : fallback;
}

std::optional<QString> StoredObject::textOrNone(const char *key) const
{
    const Slot *s = present(key);
    if (!s)
        return std::nullopt;
    QString t = textOf(*s);
    // Empty text is none, as an absent key would be.
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

double StoredObject::number(const char *key, double fallback) const
{
    const Slot *s = present(key);
    if (!s)
        return fallback;
    // A present value of any other kind, such as a string or a boolean, throws instead of falling
    // back.
    switch (s->kind) {
    case Slot::Kind::Integer:
        return double(s->integer);
    case Slot::Kind::Unsigned:
        return double(s->unsignedInteger);
    case Slot::Kind::Float:
        return s->floating;
    default:
        wrongKind(key, "a number");
    }
}

int StoredObject::integer(const char *key, int fallback) const
{
    const Slot *s = present(key);
    if (!s)
        return fallback;
    switch (s->kind) {
    case Slot::Kind::Integer:
        // Out-of-range values are clamped. For example, 5000000000 gives INT_MAX.
        return int(std::clamp<qint64>(s->integer, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    case Slot::Kind::Unsigned:
        // As the tree reading does it: every integer goes through a signed
        // 64-bit value, so one above its range comes out negative.
        return int(std::clamp<qint64>(qint64(s->unsignedInteger), std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max()));
    case Slot::Kind::Float:
        if (std::isnan(s->floating))
            return fallback;
        // Drop the fraction; clamp what does not fit.
        return int(std::clamp(std::trunc(s->floating), double(std::numeric_limits<int>::min()),
                              double(std::numeric_limits<int>::max())));
    default:
        wrongKind(key, "a number");
    }
}

QStringList StoredObject::textList(const char *key) const
{
    const Slot *s = present(key);
    if (!s)
        return {};
    // Any present value that is not an array throws. The items of an array are returned as they
    // were stored.
    if (s->kind != Slot::Kind::Array)
        wrongKind(key, "a list");
    return s->items;
}

QStringList StoredObject::nonBlankTextList(const char *key) const
{
    QStringList out = textList(key);
    out.removeIf([](const QString &t) { return isBlank(t); });
    return out;
}

bool StoredObject::isTrue(const char *key) const
{
    // Uses lookup rather than present, so the cursor still moves on. A null, or any value that is
    // not a boolean, is neither true nor false.
    const Slot *s = lookup(key);
    return s && s->kind == Slot::Kind::Boolean && s->boolean;
}

bool StoredObject::isFalse(const char *key) const
{
    const Slot *s = lookup(key);
    return s && s->kind == Slot::Kind::Boolean && !s->boolean;
}

WorkspaceUser readUser(const StoredObject &fields) { return WorkspaceUser(readUserFields(fields)); }

WorkspaceAsset readAsset(const StoredObject &fields)
{
    WorkspaceAsset::Fields f = readAssetFields(fields);
    // This ask comes after every other key, so the hint has already passed the end of the table
    // and lookup finds the key by scanning.
    const Slot *debug = fields.present("firestoreDebugJson");
    // A debug text left in the store is preferred over raw UTF-8, and both over the text that
    // readAssetFields put in f. The pin goes into pin storage in every case.
    if (debug && debug->kind == Slot::Kind::String && debug->stored)
        return WorkspaceAsset::inPinStorage(std::move(f), debug->stored);
    if (debug && debug->kind == Slot::Kind::String && !debug->utf8.isNull())
        return WorkspaceAsset::inPinStorage(std::move(f), debug->utf8);
    return WorkspaceAsset::inPinStorage(std::move(f));
}

namespace {
template<typename T>
QList<T> takeList(StoredList<T> &list, const char *key)
{
    // List moves the values out and leaves the StoredList empty, so a second take returns an empty
    // list. WrongKind and FailedElement both throw.
    switch (list.state) {
    case StoredList<T>::State::Missing:
        return {};
    case StoredList<T>::State::List:
        return std::exchange(list.values, QList<T>());
    case StoredList<T>::State::WrongKind:
        wrongKind(key, "a list");
    case StoredList<T>::State::FailedElement:
        throw Error(list.failure);
    }
    return {};
}
} // namespace

WorkspaceRecord readRecord(const StoredObject &fields, StoredList<WorkspaceUser> &users,
                           StoredList<WorkspaceAsset> &assets)
{
    // Users are taken before assets, so a failed users list throws before the assets are looked
    // at.
    return WorkspaceRecord(readRecordFields(fields, [&](WorkspaceRecord::Fields &f) {
        f.users = takeList(users, "users");
        f.assets = takeList(assets, "assets");
    }));
}

} // namespace storedfields

const WorkspaceRecord *shownWorkspaceIn(const QList<WorkspaceRecord> &list, const std::optional<QString> &selectedId)
{
    // With duplicate ids, the first match wins. An id that matches nothing falls back to the first
    // workspace.
    if (selectedId) {
        for (const WorkspaceRecord &r : list) {
            if (r.id() == *selectedId)
                return &r;
        }
    }
    // The pointer points into list, so it is only valid while list is alive and has not been
    // changed.
    return list.isEmpty() ? nullptr : &list.first();
}

} // namespace ostrel
