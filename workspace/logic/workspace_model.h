#pragma once
// The three values every subsystem shares: a workspace on this computer
// (WorkspaceRecord), one pin of it (WorkspaceAsset) and a person recorded
// against it (WorkspaceUser). All three are immutable and cheap to copy
// (their data is shared); a change makes a new value with copyWith or a
// constructor. JSON readers throw ostrel::Error when a number or list key
// holds a value of the wrong kind; no partial value is ever returned.
#include "workspace/logic/chunked_list.h"
#include "workspace/logic/iso_time.h"
#include "common/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class WorkspaceRecord;
class StoredText;
class TextPieces;

// The position used when stored JSON lacks coordinates. A pin's coordinate
// stored as null, not finite or out of range (latitude outside -90..90,
// longitude outside -180..180) is read as missing: NaN, never this default.
inline constexpr double kDefaultLatitude = -30.5595;
inline constexpr double kDefaultLongitude = 22.9375;

// ---------------------------------------------------------------------------
class WorkspaceUser
{
public:
    struct Fields {
        QString id;
        QString displayName = QStringLiteral("Workspace User");
        QString email;
        QString role = QStringLiteral("Field User"); // "Manager", "Field User" or "Viewer"
        bool isPrimary = false;
        bool isActive = true;
        QString createdAtIso;
    };

    WorkspaceUser(); // an id "user_<micros>", all other fields default
    explicit WorkspaceUser(Fields fields);

    static WorkspaceUser fromJson(const Json &json);
    Json toJson() const;
    // The primary Manager made for a workspace without users.
    static WorkspaceUser primaryFor(const WorkspaceRecord &workspace);

    const Fields &fields() const { return *d; }
    const QString &id() const { return d->id; }
    const QString &displayName() const { return d->displayName; }
    const QString &email() const { return d->email; }
    const QString &role() const { return d->role; }
    bool isPrimary() const { return d->isPrimary; }
    bool isActive() const { return d->isActive; }
    const QString &createdAtIso() const { return d->createdAtIso; }

private:
    std::shared_ptr<const Fields> d;
};

// ---------------------------------------------------------------------------
class WorkspaceAsset
{
public:
    struct Fields {
        QString id;
        QString name = QStringLiteral("Unnamed Asset");
        QString type = QStringLiteral("Asset");
        double lat = kDefaultLatitude;
        double lng = kDefaultLongitude;
        QString description;
        bool issueOpen = false;
        int photoCount = 0;
        QStringList photoNames;
        QStringList operationalPhotoNames;
        QStringList auditPhotoNames;
        QStringList attachmentPaths;
        QStringList fileIds;
        QStringList fileNames;
        QString colorHex;
        QString firestoreDebugJson;
    };
    // The fields copyWith may replace; an empty optional keeps the field.
    struct Changes {
        std::optional<QStringList> attachmentPaths;
        std::optional<QString> colorHex;
        std::optional<QString> description;
        std::optional<bool> issueOpen;
        std::optional<QString> name;
        std::optional<QString> type;
    };

    WorkspaceAsset(); // a fresh microsecond id, all other fields default
    explicit WorkspaceAsset(Fields fields);

    static WorkspaceAsset fromJson(const Json &json);
    Json toJson() const;
    WorkspaceAsset copyWith(const Changes &changes) const;
    // The same value, its body placed in the calling thread's pin storage
    // (for readers that make many pins at once; see pin_storage.h).
    static WorkspaceAsset inPinStorage(Fields fields);
    // The same with `firestoreDebugJson` given as UTF-8 (fields.firestoreDebugJson
    // is then ignored): the text is made from it when first asked for. Most
    // pins never need it, and it is most of a pin read from the store.
    static WorkspaceAsset inPinStorage(Fields fields, QByteArray firestoreDebugJsonUtf8);
    // The same with `firestoreDebugJson` left in the pin's row of the store
    // (see stored_text.h): read from there when first asked for.
    static WorkspaceAsset inPinStorage(Fields fields, std::shared_ptr<const StoredText> firestoreDebugJson);
    // The same with `firestoreDebugJson` made from other texts where they
    // lie (see text_pieces.h), joined when first asked for.
    static WorkspaceAsset inPinStorage(Fields fields, std::shared_ptr<const TextPieces> firestoreDebugJson);

    // A copy of the fields (the value keeps them in a leaner form).
    Fields fields() const;
    const QString &id() const { return d->id; }
    const QString &name() const { return d->name; }
    const QString &type() const { return d->type; }
    double lat() const { return d->lat; }
    double lng() const { return d->lng; }
    const QString &description() const { return d->description; }
    bool issueOpen() const { return d->issueOpen; }
    int photoCount() const { return d->photoCount; }
    const QStringList &photoNames() const { return lists().photoNames; }
    const QStringList &operationalPhotoNames() const { return lists().operationalPhotoNames; }
    const QStringList &auditPhotoNames() const { return lists().auditPhotoNames; }
    const QStringList &attachmentPaths() const { return lists().attachmentPaths; }
    const QStringList &fileIds() const { return lists().fileIds; }
    const QStringList &fileNames() const { return lists().fileNames; }
    // The files or layers the pin names, as the Dashboard counts them: its
    // file names, else its file ids.
    const QStringList &fileReferences() const { return fileNames().isEmpty() ? fileIds() : fileNames(); }
    const QString &colorHex() const { return d->colorHex; }
    const QString &firestoreDebugJson() const;
    // Whether the value holds that text as UTF-8 (made by an import, or
    // left in the store), and the UTF-8 (null when it cannot be read): for
    // writers that pass over every pin once, which then keep no text made
    // from it. And a bound of the text's length.
    bool firestoreDebugJsonIsUtf8() const
    {
        return !d->firestoreDebugJsonUtf8.isNull() || d->storedDebugJson || d->debugJsonPieces;
    }
    QByteArray firestoreDebugJsonUtf8() const { return firestoreDebugJsonSource(); }
    // The same text in pieces, when the value holds it so (else null): for
    // writers that need not hold it whole.
    const TextPieces *firestoreDebugJsonPieces() const { return d->debugJsonPieces.get(); }
    qsizetype firestoreDebugJsonLengthBound() const;
    // Reads now a `firestoreDebugJson` left in the store, for the store's
    // writer before it changes the row; false when it cannot be read. True
    // for every other pin.
    bool settleFirestoreDebugJson() const;

    // The number of audit plus operational photo references of this pin
    // (AuditPhotoIntegrity), computed once per value.
    int photoReferenceCount() const;

    // True when both values hold the same data (shared or equal fields).
    bool sameData(const WorkspaceAsset &other) const { return d == other.d; }
    // An address that two values share exactly when sameData is true (a
    // hash key for finding values by identity).
    const void *dataKey() const { return d.get(); }

private:
    // Most pins have no photo, attachment or file lists: they share one
    // empty set instead of six empty lists each.
    struct Lists {
        QStringList photoNames;
        QStringList operationalPhotoNames;
        QStringList auditPhotoNames;
        QStringList attachmentPaths;
        QStringList fileIds;
        QStringList fileNames;
        bool inPinStorage = false; // allocated in a pin storage's body block
    };
    // Frees a Lists where it was allocated.
    struct ListsRelease {
        void operator()(const Lists *lists) const noexcept;
    };
    struct Shared {
        // With `listsInPinStorage`, its lists go in the calling thread's pin
        // storage too (see sharedInPinStorage).
        explicit Shared(Fields f, bool listsInPinStorage = false);
        QString id;
        QString name;
        QString type;
        QString description;
        QString colorHex;
        // Given as text, or made once from the UTF-8 on first ask.
        mutable QString firestoreDebugJson;
        QByteArray firestoreDebugJsonUtf8; // null unless given as UTF-8
        std::shared_ptr<const StoredText> storedDebugJson; // null unless left in the store
        std::shared_ptr<const TextPieces> debugJsonPieces; // null unless made of pieces
        mutable std::once_flag firestoreDebugJsonMade;
        double lat;
        double lng;
        int photoCount;
        bool issueOpen;
        mutable std::atomic<int> photoReferences{-1}; // memo
        std::unique_ptr<const Lists, ListsRelease> lists; // null when every list is empty
    };
    const Lists &lists() const { return d->lists ? *d->lists : kNoLists; }
    static const Lists kNoLists;
    explicit WorkspaceAsset(std::shared_ptr<const Shared> shared);
    // A pin's body made in the calling thread's pin storage, its lists beside it.
    static std::shared_ptr<Shared> sharedInPinStorage(Fields fields);
    // The fields but `firestoreDebugJson`, which stays where it is kept.
    Fields fieldsButDebugJson() const;
    // The UTF-8 a text not yet made is made from.
    QByteArray firestoreDebugJsonSource() const;
    std::shared_ptr<const Shared> d;
};

// A workspace's pins: a list that shares its chunks with the lists it was
// made from, so a one-pin change copies one chunk, not the list (see
// chunked_list.h). It is made from a whole QList where one is built.
using PinList = ChunkedList<WorkspaceAsset>;

// ---------------------------------------------------------------------------
class WorkspaceRecord
{
public:
    struct Fields {
        QString id;
        QString name = QStringLiteral("Workspace");
        QString companyName;
        std::optional<QString> logoPath;
        std::optional<QString> sidebarLogoPath;
        std::optional<QString> reportLogoPath;
        std::optional<QString> splashLogoPath;
        QString website;
        QString contactDetails;
        double homeLat = kDefaultLatitude;
        double homeLng = kDefaultLongitude;
        double homeZoom = 16.2;
        QList<WorkspaceUser> users;
        PinList assets;
        int reports = 0;
        int orphanPhotos = 0;
        int missingPhotos = 0;
        QString sourceType = QStringLiteral("local_import");
        std::optional<QString> remoteWorkspaceId;
        QString syncStatus = QStringLiteral("Local workspace");
        QString lastSyncIso;
        IsoTime updatedAt = IsoTime::nowLocal();
    };
    // The fields copyWith may replace; an empty optional keeps the field.
    // A clear flag empties its logo path and wins over a path given with it.
    // `updatedAt` becomes the current local time when not given.
    struct Changes {
        std::optional<PinList> assets;
        bool clearLogo = false;
        bool clearReportLogo = false;
        bool clearSidebarLogo = false;
        bool clearSplashLogo = false;
        std::optional<QString> companyName;
        std::optional<double> homeLat;
        std::optional<double> homeLng;
        std::optional<double> homeZoom;
        std::optional<QString> lastSyncIso;
        std::optional<QString> logoPath;
        std::optional<QString> name;
        std::optional<QString> remoteWorkspaceId;
        std::optional<QString> reportLogoPath;
        std::optional<QString> sidebarLogoPath;
        std::optional<QString> splashLogoPath;
        std::optional<QString> syncStatus;
        std::optional<IsoTime> updatedAt;
        std::optional<QList<WorkspaceUser>> users;
    };

    WorkspaceRecord(); // a fresh microsecond id, all other fields default
    explicit WorkspaceRecord(Fields fields);

    static WorkspaceRecord fromJson(const Json &json);
    Json toJson() const;
    WorkspaceRecord copyWith(const Changes &changes) const;
    // The placeholder shown when the store holds no workspace.
    static WorkspaceRecord defaultWorkspace();
    static inline const QString kDefaultWorkspaceId = QStringLiteral("__ostrel_empty_workspace__");

    const Fields &fields() const { return d->fields; }
    const QString &id() const { return d->fields.id; }
    const QString &name() const { return d->fields.name; }
    const QString &companyName() const { return d->fields.companyName; }
    const std::optional<QString> &logoPath() const { return d->fields.logoPath; }
    const std::optional<QString> &sidebarLogoPath() const { return d->fields.sidebarLogoPath; }
    const std::optional<QString> &reportLogoPath() const { return d->fields.reportLogoPath; }
    const std::optional<QString> &splashLogoPath() const { return d->fields.splashLogoPath; }
    const QString &website() const { return d->fields.website; }
    const QString &contactDetails() const { return d->fields.contactDetails; }
    double homeLat() const { return d->fields.homeLat; }
    double homeLng() const { return d->fields.homeLng; }
    double homeZoom() const { return d->fields.homeZoom; }
    const QList<WorkspaceUser> &users() const { return d->fields.users; }
    const PinList &assets() const { return d->fields.assets; }
    int reports() const { return d->fields.reports; }
    int orphanPhotos() const { return d->fields.orphanPhotos; }
    int missingPhotos() const { return d->fields.missingPhotos; }
    const QString &sourceType() const { return d->fields.sourceType; }
    const std::optional<QString> &remoteWorkspaceId() const { return d->fields.remoteWorkspaceId; }
    const QString &syncStatus() const { return d->fields.syncStatus; }
    const QString &lastSyncIso() const { return d->fields.lastSyncIso; }
    const IsoTime &updatedAt() const { return d->fields.updatedAt; }

    // Derived values. Counts are computed once per value; an asset shared
    // with an earlier record is not parsed again, and a value made by
    // copyWith from one already counted takes its counts over, counting only
    // the pins that differ.
    int photoCount() const;
    int issueCount() const;
    bool healthy() const;
    QString statusLabel() const; // "Healthy" or "Warnings"
    // `users`, or a one-element list holding primaryFor(*this) made anew.
    QList<WorkspaceUser> effectiveUsers() const;

    // True when both values hold the same data (shared fields): the store
    // writes only records that are not the same as the ones it wrote.
    bool sameData(const WorkspaceRecord &other) const { return d == other.d; }

private:
    struct Shared {
        explicit Shared(Fields f) : fields(std::move(f)) {}
        Fields fields;
        mutable std::atomic<int> photoCount{-1}; // memos
        mutable std::atomic<int> issueCount{-1};
    };
    explicit WorkspaceRecord(std::shared_ptr<const Shared> shared);
    // Sets this value's counts from those `earlier` has already made, when
    // their pins differ in a few places only (a one-pin change of a long
    // list is not counted again).
    void takeCountsFrom(const WorkspaceRecord &earlier) const;
    std::shared_ptr<const Shared> d;
};

// The workspace shown of `list`: the one with `selectedId`, else the first;
// nothing for an empty list.
const WorkspaceRecord *shownWorkspaceIn(const QList<WorkspaceRecord> &list, const std::optional<QString> &selectedId);

} // namespace ostrel
