/*
 * Checks the import model value types (ImportResult, ImportPinPreview, ImportMediaPreview and
 * ImportPhotoLink) by building each from its Data struct and reading back derived labels, counts,
 * readiness and review rules. Later tests check that every field a pin was made with comes back
 * exactly. This holds for a pin built on its own, one changed through copyWith, one flattened back
 * with data(), and one made through a shared Builder that may pack texts one byte a character. The
 * last test checks that photo links take their pin name and reference from the pin they were built
 * with and keep them through data() and copyWith.
 */
#include "import_fixtures.h"
#include "import/model/import_result.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
// Builds a pin with a fixed index 1 and name "P". The default description "x" is not blank, so the
// pin needs review only for the coordinates or missing references the caller passes.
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

// The cases fix the order of statusLabel's checks: errors win over everything, then zero pins with
// coordinates gives "Needs review" even when warnings exist, then any warning gives "Ready with
// warnings", and only a result with none of these is "Ready".
TEST(ImportResultModel, StatusLabelFollowsErrorsReadinessAndWarnings)
{
    ImportResult::Data d;
    d.parsed = true;
    d.pinCount = 2;
    d.pinsWithCoordinates = 2;
    d.warnings << QStringLiteral("w");
    d.errors << QStringLiteral("e");
    // Both an error and a warning are present here; the error decides the label and blocks
    // readiness.
    EXPECT_EQ(ImportResult(d).statusLabel(), "Not ready");
    EXPECT_FALSE(ImportResult(d).readyForWorkspace());

    d.errors.clear();
    EXPECT_EQ(ImportResult(d).statusLabel(), "Ready with warnings");
    // With no errors left, zero pins with coordinates outranks the warning that is still in the
    // list.
    d.pinsWithCoordinates = 0;
    EXPECT_EQ(ImportResult(d).statusLabel(), "Needs review");

    d.pinsWithCoordinates = 2;
    d.warnings.clear();
    EXPECT_EQ(ImportResult(d).statusLabel(), "Ready");
    EXPECT_TRUE(ImportResult(d).readyForWorkspace());

    d.orphanImageCount = 3; // counters alone make warnings
    EXPECT_TRUE(ImportResult(d).hasWarnings());
    // The warnings list is empty at this point, so the label follows hasWarnings rather than the
    // list alone.
    EXPECT_EQ(ImportResult(d).statusLabel(), "Ready with warnings");
}

// From the table: zero and negative sizes are unknown. Below 1048576 bytes the size is in KB with
// one decimal: 512/1024 gives 0.5, and 1023/1024 rounds to 1.0. 1048575 bytes gives 1023.999 KB,
// which rounds to "1024.0 KB" and stays in KB. From 1048576 bytes on it is MB with two decimals,
// so 2621440/1048576 gives 2.50.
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
    // The file label and the media label share one formatting and differ only in their wording for
    // an unknown size.
    for (const auto &c : cases) {
        ImportResult::Data d;
        d.fileSizeBytes = c.bytes;
        // Streaming the byte count into the failure message names the failing row.
        EXPECT_EQ(ImportResult(d).fileSizeLabel(), c.file) << c.bytes;
        ImportMediaPreview::Data m;
        m.sizeBytes = c.bytes;
        EXPECT_EQ(ImportMediaPreview(m).sizeLabel(), c.media) << c.bytes;
    }
}

// Coordinates print with six decimals, and 0,0 is a real position rather than a missing one. A
// missing latitude alone is enough for "No coordinates".
TEST(ImportResultModel, PinCoordinateLabelAndReviewRule)
{
    EXPECT_EQ(pin(0.0, 0.0).coordinateLabel(), "0.000000, 0.000000");
    EXPECT_EQ(pin(-26.2041, 28.0473).coordinateLabel(), "-26.204100, 28.047300");
    EXPECT_EQ(pin(std::nullopt, 28.0).coordinateLabel(), "No coordinates");

    // A pin needs review for any of three things: a missing coordinate, a description that is
    // empty after trimming, or at least one missing photo reference.
    EXPECT_TRUE(pin(std::nullopt, 1.0).needsReview());
    EXPECT_TRUE(pin(1.0, 1.0, QStringLiteral("   ")).needsReview());
    EXPECT_FALSE(pin(1.0, 1.0, QStringLiteral("Valve")).needsReview());
    EXPECT_TRUE(pin(1.0, 1.0, QStringLiteral("Valve"), {QStringLiteral("a.jpg")}).needsReview());
}

TEST(ImportResultModel, CountsOverPinsLinksAndMedia)
{
    ImportResult::Data d;
    // The three pins are one complete pin, one with no latitude and one with an empty description.
    // Two of them have coordinates, so two are importable, and the last two need review.
    d.pins << pin(1.0, 1.0) << pin(std::nullopt, 1.0) << pin(1.0, 1.0, QString());
    ImportPhotoLink::Data matched;
    matched.matched = true;
    // One matched link and one default link give 2 references, 1 matched and 1 missing.
    d.photoLinks << ImportPhotoLink(matched) << ImportPhotoLink();
    ImportMediaPreview::Data image;
    image.mediaType = QStringLiteral("Image");
    // Copies the image Data so the linked image differs from the orphan only in its linked flag.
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

// An unlinked image is an orphan with no pin link. Linking it adds the method and the confidence
// joined by a bullet. A document is "Detected" and "Not applicable" whatever its linked flag says,
// and linked is still true when the type changes.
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
    // colorHex is set here but is not among the expected keys, so the workspace JSON leaves it
    // out.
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
    // The order of the keys is part of the contract: items() must list them in this exact
    // sequence.
    const std::vector<std::string> expected{"index", "sourcePinId", "name", "latitude", "longitude",
                                            "descriptionHtml", "descriptionText", "folderPath", "sourcePath",
                                            "sourceFields", "rawCoordinates", "photoReferences",
                                            "matchedPhotoNames", "missingPhotoReferences", "needsReview"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(json["latitude"], -26.5);
    // An unset optional coordinate becomes JSON null rather than being left out.
    EXPECT_TRUE(json["longitude"].is_null());
    // The dump shows sourceFields in insertion order ("pin_id" before "a"), not sorted by key.
    EXPECT_EQ(json["sourceFields"].dump(), R"({"pin_id":"42","a":"b"})");
    // needsReview is true here because descriptionText and longitude were never set.
    EXPECT_EQ(json["needsReview"], true);
}

// A pin keeps its long texts packed, one byte a character where every
// character fits: every text comes back exactly, whatever characters it
// holds, and so does everything else a pin was made with.
TEST(ImportResultModel, PinTextsComeBackExactly)
{
    // A high surrogate with no low one after it is not valid UTF-16. The exact round trip must not
    // depend on the text being well formed.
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
    // Each case runs separately under its own trace, so a failure names the character mix that
    // broke.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ImportPinPreview::Data d;
        d.index = 4;
        d.name = QStringLiteral("N");
        d.descriptionHtml = c.html;
        d.descriptionText = c.text;
        d.rawCoordinates = c.coordinates;
        // Photo references and paths are set beside the texts, so packing the texts must not
        // disturb the other fields.
        d.photoReferences = QStringList{"a.jpg"};
        d.folderPath = "F";
        d.sourcePath = "doc.kml";
        const ImportPinPreview p(d);
        EXPECT_EQ(p.descriptionHtml(), c.html);
        EXPECT_EQ(p.descriptionText(), c.text);
        EXPECT_EQ(p.rawCoordinates(), c.coordinates);
        // hasDescription must agree with QString::trimmed on the text that came back.
        EXPECT_EQ(p.hasDescription(), !c.text.trimmed().isEmpty());
        // data() rebuilds a full Data value, which must match what was given, including the packed
        // texts.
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
    // A negative zero longitude, beside a zero latitude, still counts as a position.
    d.longitude = -0.0;
    d.sourcePinId = "pin-9";
    d.colorHex = "#AABBCC";
    d.missingPhotoReferences = QStringList{"gone.jpg"};
    d.sourceFields = {{"zone", "3"}, {"pin_id", "pin-9"}};
    const ImportPinPreview full(d);
    // Zero coordinates are present values, not missing ones.
    EXPECT_TRUE(full.hasCoordinates());
    EXPECT_EQ(full.latitude(), std::optional<double>(0.0));
    EXPECT_EQ(full.sourcePinId(), "pin-9");
    EXPECT_EQ(full.colorHex(), "#AABBCC");
    EXPECT_EQ(full.missingPhotoReferences(), QStringList{"gone.jpg"});
    EXPECT_EQ(full.sourceField("zone"), "3");
    EXPECT_TRUE(full.needsReview()); // a missing photo
    // copyWith applies the change to a copy of the pin's Data and builds a new pin from it.
    const ImportPinPreview moved = full.copyWith([](ImportPinPreview::Data &p) { p.index = 10; });
    EXPECT_EQ(moved.index(), 10);
    // Comparing whole dumps shows that nothing but the index changed in the copy.
    EXPECT_EQ(moved.toWorkspaceJson().dump(), [&] {
        Json j = full.toWorkspaceJson();
        j["index"] = 10;
        return j.dump();
    }());
    // A default Data has empty optionals, strings and maps, and each accessor must cope with that.
    const ImportPinPreview bare(ImportPinPreview::Data{});
    EXPECT_FALSE(bare.hasCoordinates());
    EXPECT_EQ(bare.latitude(), std::nullopt);
    EXPECT_TRUE(bare.sourcePinId().isEmpty());
    EXPECT_TRUE(bare.sourceFields().isEmpty());
}

namespace {
// Compares two pins field by field, so a failure names the exact field that differs.
void expectSamePin(const ImportPinPreview::Data &a, const ImportPinPreview::Data &b)
{
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.sourcePinId, b.sourcePinId);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.latitude, b.latitude);
    EXPECT_EQ(a.longitude, b.longitude);
    EXPECT_EQ(a.descriptionHtml, b.descriptionHtml);
    EXPECT_EQ(a.descriptionText, b.descriptionText);
    EXPECT_EQ(a.photoReferences, b.photoReferences);
    EXPECT_EQ(a.matchedPhotoNames, b.matchedPhotoNames);
    EXPECT_EQ(a.missingPhotoReferences, b.missingPhotoReferences);
    EXPECT_EQ(a.folderPath, b.folderPath);
    EXPECT_EQ(a.rawCoordinates, b.rawCoordinates);
    EXPECT_EQ(a.sourcePath, b.sourcePath);
    EXPECT_EQ(a.colorHex, b.colorHex);
    EXPECT_EQ(a.sourceFields, b.sourceFields);
}
} // namespace

// Pins made through one builder share one buffer of texts: each pin's texts
// and lists come back exactly whatever its neighbours hold (one byte a
// character for some, two for others, nothing, very long texts), and the
// pins outlive the builder.
TEST(ImportResultModel, PinsMadeTogetherComeBackExactly)
{
    const QString euro = QString::fromUtf8("\u20ac");
    // 300000 copies of one character past Latin-1, plus a short ASCII tail, all in one
    // description.
    const QString longWide = QString(300000, QChar(0x4E2D)) + QStringLiteral("end");
    // 70001 characters, each of which fits in one byte, the last one outside ASCII.
    const QString longNarrow = QString(70000, QLatin1Char('x')) + QString::fromUtf8("\u00e9");
    std::vector<ImportPinPreview::Data> made;
    // Each pin starts from common texts, a position and paths, then takes its own change. Its
    // index is its position in `made` plus one, unless the change replaces the whole Data.
    auto pin = [&](const char *name, auto change) {
        ImportPinPreview::Data d;
        d.index = int(made.size()) + 1;
        d.name = QString::fromUtf8(name);
        d.descriptionHtml = QStringLiteral("<b>%1</b>").arg(d.name);
        d.descriptionText = d.name;
        d.rawCoordinates = QStringLiteral("28.5,-26.5,0");
        d.latitude = -26.5;
        d.longitude = 28.5;
        d.folderPath = QStringLiteral("Site");
        d.sourcePath = QStringLiteral("doc.kml");
        change(d);
        made.push_back(d);
    };
    pin("plain", [](auto &) {});
    pin("a wide reference only", [&](auto &d) { d.photoReferences = QStringList{"a.jpg", euro + ".jpg", ""}; });
    pin("plain after a wide one", [](auto &d) { d.photoReferences = QStringList{"b.jpg"}; });
    // Replacing the whole Data leaves this pin with index 0 and an empty name.
    pin("nothing at all", [](auto &d) { d = ImportPinPreview::Data{}; });
    pin("empty texts between lists", [](auto &d) {
        d.descriptionHtml = d.descriptionText = d.rawCoordinates = QString();
        d.photoReferences = QStringList{"", "c.jpg"};
        d.matchedPhotoNames = QStringList{"files/c.jpg"};
    });
    pin("a very long wide description", [&](auto &d) { d.descriptionHtml = d.descriptionText = longWide; });
    pin("a very long one-byte description", [&](auto &d) {
        d.descriptionHtml = longNarrow;
        d.descriptionText = QString();
        d.matchedPhotoNames = QStringList{QString::fromUtf8("\u00fcber.jpg"), QStringLiteral("b.jpg")};
    });
    pin("a surrogate pair and a lone one", [](auto &d) {
        d.descriptionText = QString::fromUtf8("\U0001F600") + QChar(0xDC00);
        d.photoReferences = QStringList{QString(QChar(0xD800))};
    });
    pin("another folder, rare fields", [&](auto &d) {
        d.folderPath = QStringLiteral("Site / Valves");
        d.sourcePinId = QStringLiteral("pin-7");
        d.colorHex = QStringLiteral("#00FF00");
        d.missingPhotoReferences = QStringList{"gone.jpg"};
        d.sourceFields = {{"pin_id", "pin-7"}, {QString::fromUtf8("z\u00f6ne"), euro}};
        d.latitude.reset();
    });
    pin("back in the first folder", [](auto &d) { d.sourcePath = QStringLiteral("other.kml"); });
    // Space, no-break space, tab and U+0085 all count as blanks to trimmed(), so this pin has no
    // description.
    pin("Latin-1 blanks only", [](auto &d) { d.descriptionText = QString::fromUtf8(" \u00a0\t\u0085 "); });
    pin("Latin-1 letters and a wide matched name", [&](auto &d) {
        d.descriptionHtml = QString::fromUtf8("<b>\u00e9t\u00e9</b>");
        d.descriptionText = QString::fromUtf8("\u00e9t\u00e9\u00a0");
        d.matchedPhotoNames = QStringList{euro + ".jpg"};
    });

    // Each pin given as its Data, or with its texts apart as views: one byte
    // a character where they fit (the rest of the pin may not), else UTF-16.
    for (const bool asViews : {false, true}) {
        SCOPED_TRACE(asViews ? "texts as views" : "texts in the Data");
        QList<ImportPinPreview> pins;
        {
            // The size hint is below the twelve pins added, so the builder must grow past it.
            ImportPinPreview::Builder builder(2); // fewer than it is given
            for (const ImportPinPreview::Data &d : made) {
                if (!asViews) {
                    pins << builder.add(d);
                    continue;
                }
                // The Latin-1 bytes are only used when the whole string fits; otherwise the view
                // takes the QString itself.
                const QByteArray html = d.descriptionHtml.toLatin1(), text = d.descriptionText.toLatin1();
                auto view = [](const QString &s, const QByteArray &latin1) {
                    return QtPrivate::isLatin1(s) ? QAnyStringView(QLatin1StringView(latin1)) : QAnyStringView(s);
                };
                // Matched names are passed as pointers into this pin's own list, which lives until
                // add returns.
                std::vector<const QString *> matched;
                for (const QString &name : d.matchedPhotoNames)
                    matched.push_back(&name);
                // The html and photo references in `rest` are overwritten so that the views, and
                // not the Data, must supply them. The expected pin keeps the originals.
                ImportPinPreview::Data rest = d;
                rest.descriptionHtml = QStringLiteral("left out");
                rest.photoReferences = QStringList{"left out.jpg"};
                // The arguments go in this order: html, text, coordinates, photo references as a
                // span, then matched names. The coordinates view is the same for every pin, which
                // is why the expected value is replaced below.
                pins << builder.add(rest, {view(d.descriptionHtml, html), view(d.descriptionText, text),
                                           QLatin1StringView("28.5,-26.5,0"),
                                           std::span<const QString>(d.photoReferences.cbegin(), d.photoReferences.cend()),
                                           matched});
            }
            // finish() is called before the builder goes out of scope, and the pins are read only
            // after it is gone.
            builder.finish();
        }
        ASSERT_EQ(pins.size(), qsizetype(made.size()));
        for (std::size_t i = 0; i < made.size(); ++i) {
            SCOPED_TRACE(made[i].name.toStdString());
            ImportPinPreview::Data expected = made[i];
            if (asViews)
                expected.rawCoordinates = QStringLiteral("28.5,-26.5,0");
            const ImportPinPreview &p = pins.at(qsizetype(i));
            expectSamePin(p.data(), expected);
            ASSERT_EQ(p.photoReferenceCount(), expected.photoReferences.size());
            for (qsizetype k = 0; k < p.photoReferenceCount(); ++k)
                EXPECT_EQ(p.photoReference(k), expected.photoReferences.at(k));
            // An index one past the end gives an empty reference rather than failing.
            EXPECT_TRUE(p.photoReference(p.photoReferenceCount()).isEmpty());
            EXPECT_EQ(p.matchedPhotoCount(), expected.matchedPhotoNames.size());
            EXPECT_EQ(p.hasDescription(), !expected.descriptionText.trimmed().isEmpty());
            // A pin from the shared buffer must give the same JSON as one built alone from the
            // expected Data.
            EXPECT_EQ(p.toWorkspaceJson(), ImportPinPreview(expected).toWorkspaceJson());
        }
        // A copy made from a pin of the shared buffer stands on its own.
        const ImportPinPreview moved = pins.at(5).copyWith([](ImportPinPreview::Data &d) { d.index = 99; });
        // Clearing the list drops every other pin that came from the same builder.
        pins.clear();
        EXPECT_EQ(moved.index(), 99);
        EXPECT_EQ(moved.descriptionHtml(), longWide);
        EXPECT_EQ(moved.folderPath(), "Site");
    }
}

// A link names its pin and reference through the pin it came from, or
// through the texts it was made with; either way it gives them back.
TEST(ImportResultModel, PhotoLinksGiveBackTheirPinsReference)
{
    ImportPinPreview::Data d;
    d.name = QStringLiteral("Valve 7");
    d.photoReferences = QStringList{"a.jpg", QString::fromUtf8("\u20ac.jpg")};
    const ImportPinPreview pin(d);
    // The match is created with new and handed to the explicitly shared pointer, which keeps its
    // count of holders.
    auto match = QExplicitlySharedDataPointer<const ImportPhotoLink::Match>([] {
        auto *m = new ImportPhotoLink::Match;
        m->matchedFileName = QStringLiteral("b.jpg");
        m->matchedPath = QStringLiteral("files/b.jpg");
        m->method = QStringLiteral("Filename");
        m->confidence = 84;
        m->matched = true;
        return m;
    }());
    // The arguments are link index 3, the pin, reference position 1 in the pin's list, and the
    // match. Position 1 is "€.jpg", which reference() returns.
    const ImportPhotoLink fromPin(3, pin, 1, match);
    EXPECT_EQ(fromPin.pinName(), "Valve 7");
    EXPECT_EQ(fromPin.reference(), QString::fromUtf8("\u20ac.jpg"));
    // A filename match at 84% still needs review.
    EXPECT_TRUE(fromPin.needsReview());

    // data() copies the pin name and reference out of the pin into a flat Data value.
    const ImportPhotoLink::Data data = fromPin.data();
    EXPECT_EQ(data.index, 3);
    EXPECT_EQ(data.matchedPath, "files/b.jpg");
    // The copy is rebuilt from the flat Data and keeps the name, reference, method and confidence.
    const ImportPhotoLink renumbered = fromPin.copyWith([](ImportPhotoLink::Data &l) { l.index = 8; });
    EXPECT_EQ(renumbered.index(), 8);
    EXPECT_EQ(renumbered.pinName(), "Valve 7");
    EXPECT_EQ(renumbered.reference(), QString::fromUtf8("\u20ac.jpg"));
    EXPECT_EQ(renumbered.method(), "Filename");
    EXPECT_EQ(renumbered.confidence(), 84);

    // A default link has no pin behind it, so every text it gives back is empty.
    const ImportPhotoLink none;
    EXPECT_FALSE(none.matched());
    EXPECT_TRUE(none.pinName().isEmpty());
    EXPECT_TRUE(none.reference().isEmpty());
    EXPECT_TRUE(none.method().isEmpty());
}
