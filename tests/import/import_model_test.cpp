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
