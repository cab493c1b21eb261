/*
 * Reads, writes and derives the stored workspace values: a workspace record holding its users and
 * assets. Each value keeps its fields behind a shared const pointer, so copies share them and
 * every change goes through copyWith(), which builds a new value. fromJson() fills a missing id
 * with a fresh unique text and missing fields with defaults. toJson() writes every field back,
 * with null for absent paths and non-finite numbers. Photo and issue counts are computed from the
 * assets on first ask and cached in atomics in the shared part, where a negative value means not
 * yet computed.
 */
#include "workspace_model.h"

#include "json_rules.h"
#include "ostrel/error.h"
#include "photo_identity.h"
#include "text_rules.h"

#include <atomic>

namespace ostrel {

using namespace jsonrules;

namespace {
// WorkspaceRecord::fromJson skips non-object users and assets before calling their fromJson, so
// inside a workspace load this throws only for the workspace itself.
void requireObject(const Json &json, const char *what)
{
    if (!json.is_object())
        throw Error(QStringLiteral("A stored %1 is not a JSON object.").arg(QLatin1StringView(what)));
}
} // namespace

// ---------------------------------------------------------------------------
// WorkspaceUser

WorkspaceUser::WorkspaceUser()
    : WorkspaceUser(Fields{.id = QStringLiteral("user_") + uniqueMicrosecondText()})
{
}

WorkspaceUser::WorkspaceUser(Fields fields)
    : d(std::make_shared<const Fields>(std::move(fields)))
{
}

WorkspaceUser WorkspaceUser::fromJson(const Json &json)
{
    requireObject(json, "user");
    FieldReader r(json);
    Fields f;
    // A missing id gets a new "user_" id on every read, so an id-less user changes id between
    // loads until it is saved.
    f.id = r.has("id") ? r.text("id", {}) : QStringLiteral("user_") + uniqueMicrosecondText();
    const QString displayName = trimmedText(r.text("displayName", {}));
    // A blank or whitespace-only name leaves displayName at its Fields default.
    if (!displayName.isEmpty())
        f.displayName = displayName;
    f.email = r.text("email", {});
    // Compared by printed form, so a non-text role such as 5 reads as "5" and, like any unknown
    // role, leaves the Fields default.
    if (const Json *role = r.present("role")) {
        const QString text = textOf(*role);
        if (text == u"Manager" || text == u"Field User" || text == u"Viewer")
            f.role = text;
    }
    f.isPrimary = r.isTrue("isPrimary");
    f.isActive = !r.isFalse("isActive");
    f.createdAtIso = r.text("createdAtIso", {});
    return WorkspaceUser(std::move(f));
}

Json WorkspaceUser::toJson() const
{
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

// Built anew on each call. The id, "primary_" plus the workspace id, is the same every time, but
// createdAtIso is the current time.
WorkspaceUser WorkspaceUser::primaryFor(const WorkspaceRecord &workspace)
{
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

// Shared holds the fields and the cached reference count, so every copy of this asset shares one
// cache.
WorkspaceAsset::WorkspaceAsset(Fields fields)
    : d(std::make_shared<const Shared>(std::move(fields)))
{
}

WorkspaceAsset::WorkspaceAsset(std::shared_ptr<const Shared> shared)
    : d(std::move(shared))
{
}

WorkspaceAsset WorkspaceAsset::fromJson(const Json &json)
{
    requireObject(json, "asset");
    FieldReader r(json);
    Fields f;
    // Same rule as users: a missing id gets a fresh unique text on each read.
    f.id = r.has("id") ? r.text("id", {}) : uniqueMicrosecondText();
    f.name = r.text("name", f.name);
    f.type = r.text("type", f.type);
    // Missing coordinates fall back to the default location constants.
    f.lat = r.number("lat", kDefaultLatitude);
    f.lng = r.number("lng", kDefaultLongitude);
    f.description = r.text("description", {});
    f.issueOpen = r.isTrue("issueOpen");
    f.photoCount = r.integer("photoCount", 0);
    f.photoNames = r.textList("photoNames");
    f.operationalPhotoNames = r.textList("operationalPhotoNames");
    f.auditPhotoNames = r.textList("auditPhotoNames");
    f.attachmentPaths = r.textList("attachmentPaths");
    // File ids and names drop blank entries, while the photo and attachment lists keep every
    // element.
    f.fileIds = r.nonBlankTextList("fileIds");
    f.fileNames = r.nonBlankTextList("fileNames");
    f.colorHex = r.text("colorHex", {});
    f.firestoreDebugJson = r.text("firestoreDebugJson", {});
    return WorkspaceAsset(std::move(f));
}

Json WorkspaceAsset::toJson() const
{
    const Fields &f = d->fields;
    Json j = Json::object();
    j["id"] = toJsonText(f.id);
    j["name"] = toJsonText(f.name);
    j["type"] = toJsonText(f.type);
    // A NaN or infinite coordinate is written as null, which a later read replaces with the
    // default.
    j["lat"] = finiteOrNull(f.lat);
    j["lng"] = finiteOrNull(f.lng);
    j["description"] = toJsonText(f.description);
    j["issueOpen"] = f.issueOpen;
    j["photoCount"] = f.photoCount;
    j["photoNames"] = toJsonList(f.photoNames);
    j["operationalPhotoNames"] = toJsonList(f.operationalPhotoNames);
    j["auditPhotoNames"] = toJsonList(f.auditPhotoNames);
    j["attachmentPaths"] = toJsonList(f.attachmentPaths);
    j["fileIds"] = toJsonList(f.fileIds);
    j["fileNames"] = toJsonList(f.fileNames);
    j["colorHex"] = toJsonText(f.colorHex);
    j["firestoreDebugJson"] = toJsonText(f.firestoreDebugJson);
    return j;
}

WorkspaceAsset WorkspaceAsset::copyWith(const Changes &c) const
{
    // Starts from a copy of the fields and overrides only the Changes members that are set. Photo
    // counts and name lists cannot change here, and the new Shared starts with a fresh cache.
    Fields f = d->fields;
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
    return WorkspaceAsset(std::move(f));
}

int WorkspaceAsset::photoReferenceCount() const
{
    // Relaxed ordering is enough for a cache: two threads racing both compute the same number from
    // the same unchanging fields and store it.
    int cached = d->photoReferences.load(std::memory_order_relaxed);
    if (cached >= 0)
        return cached;
    const AuditPhotoIntegrity integrity = AuditPhotoIntegrity::fromAsset(*this);
    // Counts the audit and operational references that AuditPhotoIntegrity derives from this
    // asset, not the stored photoCount or photoNames.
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
    Fields f;
    f.id = r.has("id") ? r.text("id", {}) : uniqueMicrosecondText();
    f.name = r.text("name", f.name);
    f.companyName = r.text("companyName", {});
    f.logoPath = r.textOrNone("logoPath");
    f.sidebarLogoPath = r.textOrNone("sidebarLogoPath");
    // A missing sidebar logo takes the main logo. toJson then writes that path, so the fallback
    // becomes stored on the next save.
    if (!f.sidebarLogoPath)
        f.sidebarLogoPath = f.logoPath;
    f.reportLogoPath = r.textOrNone("reportLogoPath");
    f.splashLogoPath = r.textOrNone("splashLogoPath");
    f.website = r.text("website", {});
    f.contactDetails = r.text("contactDetails", {});
    f.homeLat = r.number("homeLat", kDefaultLatitude);
    f.homeLng = r.number("homeLng", kDefaultLongitude);
    f.homeZoom = r.number("homeZoom", 16.2);
    // Non-object elements are skipped rather than failing the whole workspace.
    if (const Json *users = r.list("users")) {
        f.users.reserve(qsizetype(users->size()));
        for (const Json &u : *users) {
            if (u.is_object())
                f.users.append(WorkspaceUser::fromJson(u));
        }
    }
    if (const Json *assets = r.list("assets")) {
        f.assets.reserve(qsizetype(assets->size()));
        for (const Json &a : *assets) {
            if (a.is_object())
                f.assets.append(WorkspaceAsset::fromJson(a));
        }
    }
    f.reports = r.integer("reports", 0);
    f.orphanPhotos = r.integer("orphanPhotos", 0);
    f.missingPhotos = r.integer("missingPhotos", 0);
    f.sourceType = r.text("sourceType", f.sourceType);
    f.remoteWorkspaceId = r.textOrNone("remoteWorkspaceId");
    f.syncStatus = r.text("syncStatus", f.syncStatus);
    f.lastSyncIso = r.text("lastSyncIso", {});
    // An updatedAt that is missing or fails to parse becomes the current time, so such a record
    // reads as just changed after each load.
    const std::optional<IsoTime> updated =
        r.has("updatedAt") ? IsoTime::parse(r.text("updatedAt", {})) : std::nullopt;
    f.updatedAt = updated ? *updated : IsoTime::nowLocal();
    return WorkspaceRecord(std::move(f));
}

Json WorkspaceRecord::toJson() const
{
    const Fields &f = d->fields;
    Json j = Json::object();
    j["id"] = toJsonText(f.id);
    j["name"] = toJsonText(f.name);
    j["companyName"] = toJsonText(f.companyName);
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
    // The clear flags run after the assignments, so a Changes that sets a path and its clear flag
    // leaves the path empty.
    if (c.clearLogo)
        f.logoPath.reset();
    if (c.clearSidebarLogo)
        f.sidebarLogoPath.reset();
    if (c.clearReportLogo)
        f.reportLogoPath.reset();
    if (c.clearSplashLogo)
        f.splashLogoPath.reset();
    // Every copy gets a new updatedAt, the current time unless Changes gives one, even when
    // nothing else changed.
    f.updatedAt = c.updatedAt ? *c.updatedAt : IsoTime::nowLocal();
    return WorkspaceRecord(std::move(f));
}

// Fixed id and values; its homeZoom of 5 differs from the 16.2 that fromJson uses for a missing
// zoom.
WorkspaceRecord WorkspaceRecord::defaultWorkspace()
{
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

// Sums photoReferenceCount over the assets, each of which caches its own value.
int WorkspaceRecord::photoCount() const
{
    int cached = d->photoCount.load(std::memory_order_relaxed);
    if (cached >= 0)
        return cached;
    qint64 sum = 0;
    for (const WorkspaceAsset &a : d->fields.assets)
        sum += a.photoReferenceCount();
    // The sum is kept in 64 bits and clamped. Assets totalling 3,000,000,000 references cache
    // 2147483647 rather than a wrapped negative number that would also read as not computed.
    cached = int(std::min<qint64>(sum, std::numeric_limits<int>::max()));
    d->photoCount.store(cached, std::memory_order_relaxed);
    return cached;
}

int WorkspaceRecord::issueCount() const
{
    int cached = d->issueCount.load(std::memory_order_relaxed);
    if (cached >= 0)
        return cached;
    // Counts assets with an open issue. Like the other counts, it is fixed for this value, since
    // copyWith makes a new Shared.
    cached = int(std::count_if(d->fields.assets.cbegin(), d->fields.assets.cend(),
                               [](const WorkspaceAsset &a) { return a.issueOpen(); }));
    d->issueCount.store(cached, std::memory_order_relaxed);
    return cached;
}

bool WorkspaceRecord::healthy() const
{
    // One open issue, or any nonzero orphan or missing photo count, makes the workspace unhealthy
    // and its statusLabel "Warnings".
    return issueCount() == 0 && d->fields.orphanPhotos == 0 && d->fields.missingPhotos == 0;
}

QString WorkspaceRecord::statusLabel() const
{
    return healthy() ? QStringLiteral("Healthy") : QStringLiteral("Warnings");
}

QList<WorkspaceUser> WorkspaceRecord::effectiveUsers() const
{
    // A workspace without stored users shows one synthesised manager from primaryFor, built anew
    // on each call and not stored.
    if (!d->fields.users.isEmpty())
        return d->fields.users;
    return {WorkspaceUser::primaryFor(*this)};
}

} // namespace ostrel
