#include "import_fixtures.h"
#include "import/model/import_result.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
ImportPinPreview pin(std::optional<double> lat, std::optional<double> lon, const QString &text = QStringLiteral("x"),
                     const QStringList &missing = {})
{
    ImportPinPreview::Data d;
    d.index = 1;
    d.name = QStringLiteral("P");
    d.latitude = lat;
    d.longitude = lon;
    d.descriptionText = text;
    d.missingPhotoReferences = missing;
    return ImportPinPreview(d);
}
} // namespace

TEST(ImportResultModel, StatusLabelFollowsErrorsReadinessAndWarnings)
{
    ImportResult::Data d;
    d.parsed = true;
    d.pinCount = 2;
    d.pinsWithCoordinates = 2;
    d.warnings << QStringLiteral("w");
    d.errors << QStringLiteral("e");
    EXPECT_EQ(ImportResult(d).statusLabel(), "Not ready");
    EXPECT_FALSE(ImportResult(d).readyForWorkspace());

    d.errors.clear();
    EXPECT_EQ(ImportResult(d).statusLabel(), "Ready with warnings");
    d.pinsWithCoordinates = 0;
    EXPECT_EQ(ImportResult(d).statusLabel(), "Needs review");

    d.pinsWithCoordinates = 2;
    d.warnings.clear();
    EXPECT_EQ(ImportResult(d).statusLabel(), "Ready");
    EXPECT_TRUE(ImportResult(d).readyForWorkspace());

    d.orphanImageCount = 3; // counters alone make warnings
    EXPECT_TRUE(ImportResult(d).hasWarnings());
    EXPECT_EQ(ImportResult(d).statusLabel(), "Ready with warnings");
}

TEST(ImportResultModel, SizeLabels)
{
    const struct
    {
        qint64 bytes;
        const char *file;
        const char *media;
    } cases[] = {
        {0, "Unknown", "Unknown size"},
        {-5, "Unknown", "Unknown size"},
        {512, "0.5 KB", "0.5 KB"},
        {1023, "1.0 KB", "1.0 KB"},
        {1048575, "1024.0 KB", "1024.0 KB"},
        {1048576, "1.00 MB", "1.00 MB"},
        {2621440, "2.50 MB", "2.50 MB"},
    };
    for (const auto &c : cases) {
        ImportResult::Data d;
        d.fileSizeBytes = c.bytes;
        EXPECT_EQ(ImportResult(d).fileSizeLabel(), c.file) << c.bytes;
        ImportMediaPreview::Data m;
        m.sizeBytes = c.bytes;
        EXPECT_EQ(ImportMediaPreview(m).sizeLabel(), c.media) << c.bytes;
    }
}

TEST(ImportResultModel, PinCoordinateLabelAndReviewRule)
{
    EXPECT_EQ(pin(0.0, 0.0).coordinateLabel(), "0.000000, 0.000000");
    EXPECT_EQ(pin(-26.2041, 28.0473).coordinateLabel(), "-26.204100, 28.047300");
    EXPECT_EQ(pin(std::nullopt, 28.0).coordinateLabel(), "No coordinates");

    EXPECT_TRUE(pin(std::nullopt, 1.0).needsReview());
    EXPECT_TRUE(pin(1.0, 1.0, QStringLiteral("   ")).needsReview());
    EXPECT_FALSE(pin(1.0, 1.0, QStringLiteral("Valve")).needsReview());
    EXPECT_TRUE(pin(1.0, 1.0, QStringLiteral("Valve"), {QStringLiteral("a.jpg")}).needsReview());
}

TEST(ImportResultModel, CountsOverPinsLinksAndMedia)
{
    ImportResult::Data d;
    d.pins << pin(1.0, 1.0) << pin(std::nullopt, 1.0) << pin(1.0, 1.0, QString());
    ImportPhotoLink::Data matched;
    matched.matched = true;
    d.photoLinks << ImportPhotoLink(matched) << ImportPhotoLink();
    ImportMediaPreview::Data image;
    image.mediaType = QStringLiteral("Image");
    ImportMediaPreview::Data linked = image;
    linked.linked = true;
    ImportMediaPreview::Data doc;
    doc.mediaType = QStringLiteral("Document");
    d.media << ImportMediaPreview(image) << ImportMediaPreview(linked) << ImportMediaPreview(doc);
    const ImportResult r(d);
    EXPECT_EQ(r.importablePins(), 2);
    EXPECT_EQ(r.pinsNeedingReview(), 2);
    EXPECT_EQ(r.totalPhotoReferences(), 2);
    EXPECT_EQ(r.matchedPhotoReferences(), 1);
    EXPECT_EQ(r.missingPhotoLinkCount(), 1);
    EXPECT_EQ(r.previewPhotosReady(), 1);
    EXPECT_EQ(r.previewPhotosNeedingReview(), 2);
}

TEST(ImportResultModel, MediaLabels)
{
    ImportMediaPreview::Data m;
    m.mediaType = QStringLiteral("Image");
    EXPECT_EQ(ImportMediaPreview(m).statusLabel(), "Orphan");
    EXPECT_EQ(ImportMediaPreview(m).matchLabel(), "No pin link");
    m.linked = true;
    m.matchMethod = QStringLiteral("Filename");
    m.confidence = 84;
    EXPECT_EQ(ImportMediaPreview(m).statusLabel(), "Matched");
    EXPECT_EQ(ImportMediaPreview(m).matchLabel(), QString::fromUtf8("Filename \u2022 84%"));
    m.mediaType = QStringLiteral("Document");
    EXPECT_EQ(ImportMediaPreview(m).statusLabel(), "Detected");
    EXPECT_EQ(ImportMediaPreview(m).matchLabel(), "Not applicable");
}

TEST(ImportResultModel, WorkspaceJsonKeysInOrder)
{
    ImportPinPreview::Data d;
    d.index = 3;
    d.name = QStringLiteral("Valve");
    d.latitude = -26.5;
    d.colorHex = QStringLiteral("#FF0000");
    d.sourceFields = {{QStringLiteral("pin_id"), QStringLiteral("42")}, {QStringLiteral("a"), QStringLiteral("b")}};
    d.photoReferences << QStringLiteral("a.jpg");
    const Json json = ImportPinPreview(d).toWorkspaceJson();
    std::vector<std::string> keys;
    for (const auto &item : json.items())
        keys.push_back(item.key());
    const std::vector<std::string> expected{"index", "sourcePinId", "name", "latitude", "longitude",
                                            "descriptionHtml", "descriptionText", "folderPath", "sourcePath",
                                            "sourceFields", "rawCoordinates", "photoReferences",
                                            "matchedPhotoNames", "missingPhotoReferences", "needsReview"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(json["latitude"], -26.5);
    EXPECT_TRUE(json["longitude"].is_null());
    EXPECT_EQ(json["sourceFields"].dump(), R"({"pin_id":"42","a":"b"})");
    EXPECT_EQ(json["needsReview"], true);
}

// A pin keeps its long texts packed, one byte a character where every
// character fits: every text comes back exactly, whatever characters it
// holds, and so does everything else a pin was made with.
TEST(ImportResultModel, PinTextsComeBackExactly)
{
    const QString highSurrogateAlone(QChar(0xD83D));
    const struct
    {
        const char *what;
        QString html, text, coordinates;
    } cases[] = {
        {"plain ASCII", "<b>Valve</b> 7", "Valve 7", "28.1,-26.2,0"},
        {"Latin-1 letters", QString::fromUtf8("<i>Caf\u00e9 \u00ff</i>"), QString::fromUtf8("Caf\u00e9 \u00ff"), "1,2"},
        {"a character past Latin-1 in one text only", "<p>x</p>", QString::fromUtf8("\u20ac 5"), "3,4"},
        {"a pair of surrogates", QString::fromUtf8("\U0001F600 <br/>"), QString::fromUtf8("\U0001F600"), "5,6"},
        {"a surrogate on its own", highSurrogateAlone + "<br/>", highSurrogateAlone, "7,8"},
        {"a wide coordinate text", "h", "t", QString::fromUtf8("\u0661,\u0662")},
        {"nothing at all", QString(), QString(), QString()},
        {"only coordinates", QString(), QString(), "9,10"},
        {"NUL characters", QString(QChar(0)) + "a", QString("b") + QChar(0), QString(QChar(0))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ImportPinPreview::Data d;
        d.index = 4;
        d.name = QStringLiteral("N");
        d.descriptionHtml = c.html;
        d.descriptionText = c.text;
        d.rawCoordinates = c.coordinates;
        d.photoReferences = QStringList{"a.jpg"};
        d.folderPath = "F";
        d.sourcePath = "doc.kml";
        const ImportPinPreview p(d);
        EXPECT_EQ(p.descriptionHtml(), c.html);
        EXPECT_EQ(p.descriptionText(), c.text);
        EXPECT_EQ(p.rawCoordinates(), c.coordinates);
        EXPECT_EQ(p.hasDescription(), !c.text.trimmed().isEmpty());
        const ImportPinPreview::Data back = p.data();
        EXPECT_EQ(back.descriptionHtml, c.html);
        EXPECT_EQ(back.descriptionText, c.text);
        EXPECT_EQ(back.rawCoordinates, c.coordinates);
        EXPECT_EQ(back.photoReferences, d.photoReferences);
        EXPECT_EQ(back.folderPath, "F");
    }

    // Fields most pins leave empty, set, and a position of zero.
    ImportPinPreview::Data d;
    d.index = 9;
    d.name = "Full";
    d.latitude = 0.0;
    d.longitude = -0.0;
    d.sourcePinId = "pin-9";
    d.colorHex = "#AABBCC";
    d.missingPhotoReferences = QStringList{"gone.jpg"};
    d.sourceFields = {{"zone", "3"}, {"pin_id", "pin-9"}};
    const ImportPinPreview full(d);
    EXPECT_TRUE(full.hasCoordinates());
    EXPECT_EQ(full.latitude(), std::optional<double>(0.0));
    EXPECT_EQ(full.sourcePinId(), "pin-9");
    EXPECT_EQ(full.colorHex(), "#AABBCC");
    EXPECT_EQ(full.missingPhotoReferences(), QStringList{"gone.jpg"});
    EXPECT_EQ(full.sourceField("zone"), "3");
    EXPECT_TRUE(full.needsReview()); // a missing photo
    const ImportPinPreview moved = full.copyWith([](ImportPinPreview::Data &p) { p.index = 10; });
    EXPECT_EQ(moved.index(), 10);
    EXPECT_EQ(moved.toWorkspaceJson().dump(), [&] {
        Json j = full.toWorkspaceJson();
        j["index"] = 10;
        return j.dump();
    }());
    const ImportPinPreview bare(ImportPinPreview::Data{});
    EXPECT_FALSE(bare.hasCoordinates());
    EXPECT_EQ(bare.latitude(), std::nullopt);
    EXPECT_TRUE(bare.sourcePinId().isEmpty());
    EXPECT_TRUE(bare.sourceFields().isEmpty());
}
