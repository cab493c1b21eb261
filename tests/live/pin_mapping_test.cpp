/*
 * Checks how one pin document, as the database lists it, becomes a WorkspaceAsset for workspace
 * "ABC": position, id, name, type, description, issue flag, photo references, linked files, colour
 * and the debug record. The helpers pinDoc and map wrap plain JSON fields with toFirestoreFields,
 * so each value arrives in its typed form, and hand the document to
 * workspaceAssetFromFirestoreDocument. A mapping that returns no value means the pin is left off
 * the workspace. The last tests call the lower-level helpers for photo display forms, file lookups
 * and colours directly.
 */
#include "live/client/firestore_codec.h"
#include "live/client/live_pin_mapping.h"

#include "workspace/logic/workspace_model.h"

#include <gtest/gtest.h>

using ostrel::Json;

namespace {

// A listed pin document with these plain fields (encoded as typed values).
Json pinDoc(const char *plainFields, const QString &docId = QStringLiteral("abc"))
{
    // The resource name ends in the document id; the expectations below ("abc", and "p%201" for id
    // "p 1") show that the mapping reads the id from this path.
    return Json{{"name", ostrel::toStd(QStringLiteral("projects/p/databases/(default)/documents/workspaces/ABC/pins/") + docId)},
                {"fields", ostrel::toFirestoreFields(Json::parse(plainFields))}};
}

// Index is the pin's place in the listed batch; the expected names "Pin 5" for index 4 and
// "firestore_pin_7" for index 7 show it feeds both fallbacks.
std::optional<ostrel::WorkspaceAsset> map(const char *fields, int index = 0, const QString &docId = QStringLiteral("abc"))
{
    return ostrel::workspaceAssetFromFirestoreDocument(pinDoc(fields, docId), index, QStringLiteral("ABC"));
}

TEST(LivePinMapping, PositionIdNameAndType)
{
    // Coordinates given as text under the long key names are read, with the spaces around " 18.25
    // " ignored.
    EXPECT_TRUE(map(R"({"latitude":"-33.5","longitude":" 18.25 "})").has_value());
    // A "lat" that is not a number is not replaced by the valid "latitude" beside it: the pin is
    // dropped.
    EXPECT_FALSE(map(R"({"lat":"north","latitude":-33.5,"lng":18})").has_value());
    // A latitude without any longitude is no position.
    EXPECT_FALSE(map(R"({"lat":-33.5})").has_value());

    struct Case { const char *fields; int index; QString id, name, type; };
    // Each row gives fields, list index, and the expected id, name and type: index 4 with no
    // number yields "Pin 5", a number field overrides it, an `id` field replaces the document id,
    // a blank title still leaves "Pin 1" with the name ignored, and a name or title also becomes
    // the type unless `type` is given.
    const Case cases[] = {
        {R"({"lat":1,"lng":2})", 4, "abc", "Pin 5", "Asset"},
        {R"({"lat":1,"lng":2,"number":12})", 4, "abc", "Pin 12", "Asset"},
        {R"({"lat":1,"lng":2,"id":"ABC-1","title":"  ","name":"Ignored"})", 0, "ABC-1", "Pin 1", "Asset"},
        {R"({"lat":1,"lng":2,"name":"Valve 3"})", 0, "abc", "Valve 3", "Valve 3"},
        {R"({"lat":1,"lng":2,"title":"T","assetType":"Top","auditInfo":{"assetType":" "}})", 0, "abc", "T", "T"},
        {R"({"lat":1,"lng":2,"type":"Hydrant"})", 0, "abc", "Pin 1", "Hydrant"},
    };
    for (const auto &c : cases) {
        const auto asset = map(c.fields, c.index);
        ASSERT_TRUE(asset.has_value()) << c.fields;
        EXPECT_EQ(asset->id(), c.id) << c.fields;
        EXPECT_EQ(asset->name(), c.name) << c.fields;
        EXPECT_EQ(asset->type(), c.type) << c.fields;
    }
    // A document without a "name" key has no document id, so the id is built from the index: 7
    // gives "firestore_pin_7".
    const auto noId = ostrel::workspaceAssetFromFirestoreDocument(Json{{"fields", ostrel::toFirestoreFields(Json{{"lat", 1}, {"lng", 2}})}},
                                                                  7, QStringLiteral("ABC"));
    EXPECT_EQ(noId->id(), QStringLiteral("firestore_pin_7"));
}

TEST(LivePinMapping, DescriptionAndIssueFlag)
{
    // Audit values take precedence over the same top-level field ("Grass" over "Top"), a list is
    // joined with ", ", and the notes come last after the labelled lines.
    const auto full = map(R"({"lat":1,"lng":2,"notes":"Leaking","surface":"Top",
        "auditInfo":{"surface":"Grass","modelType":"X1","nozzles":["a","b"],"respondsToAutomation":true,
                     "functionalityStatus":"Needs Review"}})");
    EXPECT_EQ(full->description(), QStringLiteral("Surface: Grass\nModel/Type: X1\nSpecification: a, b\n"
                                                  "Automation response: true\nFunctionality: Needs Review\nLeaking"));
    // "Needs Review" as the functionality status counts as an open issue.
    EXPECT_TRUE(full->issueOpen());
    // An audit value of "NULL" adds no line, so the description falls back to the fixed default
    // text.
    EXPECT_EQ(map(R"({"lat":1,"lng":2,"auditInfo":{"nozzle":"NULL"}})")->description(),
              QStringLiteral("Firestore workspace asset."));

    struct Case { const char *fields; bool issue; };
    // "OPEN" in any letter case opens an issue, while " open" with a leading space does not;
    // "Working" is no issue.
    const Case cases[] = {
        {R"({"lat":1,"lng":2,"functionalityStatus":"Not working"})", true},
        {R"({"lat":1,"lng":2,"workStatus":"OPEN"})", true},
        {R"({"lat":1,"lng":2,"workStatus":" open"})", false},
        {R"({"lat":1,"lng":2,"functionalityStatus":"Working"})", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(map(c.fields)->issueOpen(), c.issue) << c.fields;
}

TEST(LivePinMapping, PhotoReferences)
{
    // The document id here is "p 1", so vault references carry it percent-encoded as "p%201"; a
    // Windows-style "folder\b.png" is reduced to its base name.
    const auto asset = ostrel::workspaceAssetFromFirestoreDocument(
        pinDoc(R"({"id":"ABC-1","lat":1,"lng":2,"photoPath":"IMG_1.JPG","photoUrl":"https://h/x.jpg",
                   "photos":["pic.heic","folder\\b.png"],"auditInfo":{"photoPaths":["https://h/x.jpg"]}})",
               QStringLiteral("p 1")),
        0, QStringLiteral("ABC"));
    // Vault references use the document id, not the `id` field.
    EXPECT_EQ(asset->operationalPhotoNames(),
              QStringList({"ostrel-vault://ABC/p%201/IMG_1.JPG", "https://h/x.jpg", "ostrel-vault://ABC/p%201/b.png"}));
    // Audit photos form their own list.
    EXPECT_EQ(asset->auditPhotoNames(), QStringList({"https://h/x.jpg"}));
    // The audit URL is the same as the operational photoUrl, so the combined names and the count
    // stay at three.
    EXPECT_EQ(asset->photoNames().size(), 3);
    EXPECT_EQ(asset->photoCount(), 3);

    // Same text in two letter cases: one reference; two paths, one base name: two refs, one photo.
    EXPECT_EQ(map(R"({"lat":1,"lng":2,"photoPath":"A.JPG","photoUrl":"a.jpg"})")->operationalPhotoNames().size(), 1);
    const auto twoPaths = ostrel::workspaceAssetFromFirestoreDocument(
        pinDoc(R"({"lat":1,"lng":2,"photoPath":"https://h/folder/a.jpg","photoUrl":"https://h/A.JPG"})"), 0,
        QStringLiteral("ABC"));
    // Two full addresses stay two references, yet their base names "a.jpg" and "A.JPG" match, so
    // the pin holds one photo.
    EXPECT_EQ(twoPaths->operationalPhotoNames().size(), 2);
    EXPECT_EQ(twoPaths->photoNames().size(), 1);
}

// One photo named both by its vault reference and by its storage path is
// stored once on the pin, in the form met first.
TEST(LivePinMapping, OnePhotoInTwoFormsIsStoredOnce)
{
    // The bare photoPath, made into a vault reference, is met before storagePath
    // "photos/IMG_5204.jpg"; the audit list keeps its first entry and drops "IMG_5204.jpg" as the
    // same photo.
    const auto asset = map(R"({"lat":1,"lng":2,"photoPath":"IMG_5204.jpg","storagePath":"photos/IMG_5204.jpg",
        "photoUrl":"https://h/other.jpg","auditInfo":{"photoPaths":["photos/img_5204.JPG","IMG_5204.jpg"]}})");
    EXPECT_EQ(asset->operationalPhotoNames(), QStringList({"ostrel-vault://ABC/abc/IMG_5204.jpg", "https://h/other.jpg"}));
    EXPECT_EQ(asset->auditPhotoNames(), QStringList({"photos/img_5204.JPG"}));
    EXPECT_EQ(asset->photoNames().size(), 2);
    EXPECT_EQ(asset->photoCount(), 2);
}

// A relative storage path stays one (the gallery downloads it from the
// bucket); a bare name stands for the vault record; a path on some disk is
// never kept as a path this computer would read.
TEST(LivePinMapping, DisplayFormOfPhotoReferences)
{
    // Each row pairs a raw reference with the form shown for document "p 1" of workspace "ABC"; an
    // empty form means the reference is refused.
    const struct {
        const char *reference;
        const char *shown;
    } cases[] = {
        {"pins/4/plain_path.jpg", "pins/4/plain_path.jpg"},
        {"IMG_1.JPG", "ostrel-vault://ABC/p%201/IMG_1.JPG"},
        {"folder\\b.png", "ostrel-vault://ABC/p%201/b.png"},
        {"/home/u/Pictures/id.jpg", "ostrel-vault://ABC/p%201/id.jpg"},
        {"/home/u/Pictures/id", "ostrel-vault://ABC/p%201/id"},
        {"C:\\Users\\u\\notes.heic", "ostrel-vault://ABC/p%201/notes.heic"},
        {"file:///home/u/a.jpg", "ostrel-vault://ABC/p%201/a.jpg"},
        {"pic.heic", "pic.heic"},
        {"gs://bucket/pins/4/a.jpg", "gs://bucket/pins/4/a.jpg"},
        {"https://h/x.jpg", "https://h/x.jpg"},
        // A path through ".." is no storage object and may reach any file:
        // refused in every form.
        {"sub/../../outside/x.jpg", ""},
        {"Pictures/../../../secret/secret3.jpg", ""},
        {"../x.jpg", ""},
        {"..\\x.jpg", ""},
        {"/home/u/../x.jpg", ""},
        {"sub/x.jpg", "sub/x.jpg"},
        {"sub/..x/x.jpg", "sub/..x/x.jpg"},
    };
    // Each reference is read alone, so no row's result depends on another row.
    for (const auto &c : cases)
        EXPECT_EQ(ostrel::firestoreLivePhotoRefForDisplay(QString::fromUtf8(c.reference), QStringLiteral("p 1"),
                                                          QStringLiteral("ABC")),
                  QString::fromUtf8(c.shown))
            << c.reference;
    // Without a workspace there is no record: a local path is dropped.
    EXPECT_EQ(ostrel::firestoreLivePhotoRefForDisplay(QStringLiteral("/home/u/id.jpg"), QStringLiteral("p"), QString()),
              QString());
}

TEST(LivePinMapping, FileLookupsAndNames)
{
    // File documents live under the workspace's files collection; the id is the last path segment.
    auto fileDoc = [](const char *id, const char *fields) {
        return Json{{"name", std::string("projects/p/databases/(default)/documents/workspaces/ABC/files/") + id},
                    {"fields", ostrel::toFirestoreFields(Json::parse(fields))}};
    };
    // F2 has a blank title, and its name falls back to its id "F2", not to its fileName "x".
    const std::vector<Json> files{fileDoc("F1", R"({"name":"Layer One"})"),
                                  fileDoc("F2", R"({"title":" ","fileName":"x"})")};
    const std::vector<Json> photos{
        fileDoc("PH1", R"({"fileName":"shot.jpg","downloadUrl":"https://cdn/shot.jpg"})"),
        fileDoc("PH2", R"({"data":"QUJD"})")}; // short text, not an image: no references
    // Names are looked up by the lower-cased file id.
    const auto names = ostrel::firestoreWorkspaceFileNamesById(files);
    EXPECT_EQ(names.value("f1"), QStringLiteral("Layer One"));
    EXPECT_EQ(names.value("f2"), QStringLiteral("F2"));
    // Photo references are keyed both by the lower-cased document id and by the fileName, the
    // download URL first.
    const auto refs = ostrel::firestoreFilePhotoRefsByKey(photos);
    // `fileName` is itself a reference key, so the bare name counts too.
    EXPECT_EQ(refs.value("shot.jpg"), QStringList({"https://cdn/shot.jpg", "shot.jpg"}));
    EXPECT_EQ(refs.value("ph1"), QStringList({"https://cdn/shot.jpg", "shot.jpg"}));
    // Four characters of base64 are too short to count as an image, so PH2 gives no key at all.
    EXPECT_FALSE(refs.contains("ph2"));

    // fileIds and fileId are merged with the blank entry dropped; PH1 is found through
    // attachmentIds.
    const auto asset = ostrel::workspaceAssetFromFirestoreDocument(
        pinDoc(R"({"lat":1,"lng":2,"fileIds":["F1","f1"," "],"fileId":"F9","attachmentIds":["PH1"]})"), 0,
        QStringLiteral("ABC"), refs, names);
    // Ids are kept as written, "F1" and "f1" both, yet fileNames names that file once and shows
    // the unknown "F9" by its id.
    EXPECT_EQ(asset->fileIds(), QStringList({"F1", "f1", "F9"}));
    EXPECT_EQ(asset->fileNames(), QStringList({"Layer One", "F9"}));
    // The photo's address and its bare name are one photo: kept once.
    EXPECT_EQ(asset->operationalPhotoNames(), QStringList({"https://cdn/shot.jpg"}));
    EXPECT_EQ(asset->photoNames(), QStringList({"https://cdn/shot.jpg"}));

    // A hundred base64 characters are long enough to be taken as image data.
    const QString base64(100, QLatin1Char('A'));
    const auto bare = ostrel::firestoreFilePhotoRefsByKey(
        {fileDoc("B1", (std::string(R"({"base64":")") + base64.toStdString() + "\"}").c_str())});
    // Bare base64 with no other reference is turned into a JPEG data address.
    EXPECT_EQ(bare.value("b1"), QStringList({QStringLiteral("data:image/jpeg;base64,") + base64}));
}

TEST(LivePinMapping, Colours)
{
    struct Case { Json value; QString hex; };
    // Rows cover an ARGB integer, the same bits as a signed number, opaque black (which yields no
    // colour), hex text with "#", "0xFF" or "FF" in front, a named colour in a map, a trimmed
    // name, an unknown name, NaN and null.
    const Case cases[] = {
        {Json(0xFF22C55ELL), "22C55E"},
        {Json(-14498466), "22C55E"}, // the same ARGB value as a signed 32-bit number
        {Json(0xFF000000LL), ""},
        {Json("#22c55e"), "22C55E"},
        {Json("0xFF3b82f6"), "3B82F6"},
        {Json("FF22C55E"), "22C55E"},
        {Json::parse(R"({"name":"Green"})"), "22C55E"},
        {Json(" Grey "), "6B7280"},
        {Json("teal"), ""},
        {Json(std::numeric_limits<double>::quiet_NaN()), ""},
        {Json(nullptr), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ostrel::normaliseFirestoreColor(c.value), c.hex) << c.value.dump();

    // Both fields are set, so this row fixes which of the two wins.
    EXPECT_EQ(map(R"({"lat":1,"lng":2,"color":"red","auditInfo":{"colorHex":"#3B82F6"}})")->colorHex(),
              QStringLiteral("3B82F6")); // colorHex (audit) comes before color (fields)
}

TEST(LivePinMapping, DebugJsonHasFixedKeyOrder)
{
    // Field names are given out of order and in mixed case to test the sorting of the debug lists.
    const auto asset = map(R"({"lat":1,"lng":2,"b":1,"a":"x","auditInfo":{"z":1,"Y":2}})");
    const Json debug = Json::parse(asset->firestoreDebugJson().toStdString());
    QStringList keys;
    // Iterating the parsed object gives its keys in stored order, which must match the fixed order
    // below.
    for (auto it = debug.begin(); it != debug.end(); ++it)
        keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, QStringList({"documentId", "documentPath", "topLevelFieldNames", "auditInfoFieldNames",
                                 "simplifiedValues", "rawFirestoreFields"}));
    EXPECT_EQ(debug["documentId"], "abc");
    // Top-level names are sorted, auditInfo included.
    EXPECT_EQ(debug["topLevelFieldNames"], Json::parse(R"(["a","auditInfo","b","lat","lng"])"));
    // "Y" sorts before "z", so the order is by character code, not letter case folded.
    EXPECT_EQ(debug["auditInfoFieldNames"], Json::parse(R"(["Y","z"])"));
    // The raw section keeps typed values as the database sent them, so lat 1 stays an
    // integerValue.
    EXPECT_TRUE(debug["rawFirestoreFields"]["lat"].contains("integerValue"));
    // The text is indented JSON, two spaces per level.
    EXPECT_TRUE(asset->firestoreDebugJson().contains(QStringLiteral("\n  \"documentPath\"")));

    // A number JSON cannot hold is kept as the database's text for it, and
    // the record stays JSON (the pin's history reads it).
    const auto nan = ostrel::workspaceAssetFromFirestoreDocument(
        Json{{"name", "x/p"},
             {"fields", Json::parse(R"({"lat":1,"lng":2,"depth":{"doubleValue":"NaN"},)"
                                    R"("history":{"arrayValue":{"values":[{"mapValue":{"fields":{)"
                                    R"("action":{"stringValue":"Edited"},"reading":{"doubleValue":"-Infinity"},)"
                                    R"("peak":{"doubleValue":"Infinity"}}}}]}}})")}},
        0, QStringLiteral("ABC"));
    // NaN in an ordinary field does not stop the mapping; only the position fields must be finite.
    ASSERT_TRUE(nan.has_value());
    const Json record = Json::parse(nan->firestoreDebugJson().toStdString());
    // Non-finite doubles are stored as their text, also inside nested arrays and maps.
    EXPECT_EQ(record["simplifiedValues"]["depth"], "NaN");
    EXPECT_EQ(record["simplifiedValues"]["history"][0]["reading"], "-Infinity");
    EXPECT_EQ(record["simplifiedValues"]["history"][0]["peak"], "Infinity");
    EXPECT_EQ(record["rawFirestoreFields"]["depth"]["doubleValue"], "NaN");
}

TEST(LivePinMapping, PositionsOffTheGlobeCountAsMissing)
{
    // Fields are written here in typed form by hand, so each case can choose the exact value kind,
    // such as a doubleValue given as text.
    auto typed = [](const char *lat, const char *lng) {
        return Json{{"name", "projects/p/databases/(default)/documents/workspaces/ABC/pins/x"},
                    {"fields", Json::parse(std::string(R"({"lat":)") + lat + R"(,"lng":)" + lng + "}")}};
    };
    struct Case { const char *lat, *lng; bool mapped; };
    // Rejected: NaN, either infinity, finite values off the globe such as 1e308, latitude beyond
    // 90 and longitude beyond 180, and a string "-91". Accepted: the exact bounds ±90 and ±180, an
    // integerValue given as text, and coordinates given as strings.
    const Case cases[] = {
        {R"({"doubleValue":"NaN"})", R"({"integerValue":"2"})", false},
        {R"({"doubleValue":1})", R"({"doubleValue":"Infinity"})", false},
        {R"({"doubleValue":"-Infinity"})", R"({"doubleValue":1})", false},
        {R"({"stringValue":"NaN"})", R"({"doubleValue":1})", false},
        {R"({"doubleValue":1e308})", R"({"doubleValue":1})", false},
        {R"({"doubleValue":1})", R"({"doubleValue":-1e308})", false},
        {R"({"doubleValue":90.0001})", R"({"doubleValue":1})", false},
        {R"({"doubleValue":1})", R"({"doubleValue":180.5})", false},
        {R"({"stringValue":"-91"})", R"({"doubleValue":1})", false},
        {R"({"doubleValue":-90})", R"({"doubleValue":180})", true},
        {R"({"doubleValue":90})", R"({"integerValue":"-180"})", true},
        {R"({"stringValue":"-33.9"})", R"({"stringValue":"18.4"})", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ostrel::workspaceAssetFromFirestoreDocument(typed(c.lat, c.lng), 0, QStringLiteral("ABC")).has_value(),
                  c.mapped)
            << c.lat << " " << c.lng;
}

} // namespace
