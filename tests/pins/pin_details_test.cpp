/*
 * Checks how OstrelPinDetails::fromAsset turns one WorkspaceAsset into the values a pin panel
 * shows. It covers the defaults for an empty description, which label wins when several labels
 * name the same field, the pin label taken from the id, photo lists made unique by the shared
 * photo key, the rule for where audit photos come from, and attachment filtering. The asset helper
 * starts every case from one fixed asset, and a lambda changes only the fields under test. The
 * last test checks the counted subtitles and dialog texts in pin_panel_texts.
 */
#include "pins/logic/pin_details.h"
#include "pins/logic/pin_panel_texts.h"

#include "workspace/logic/photo_identity.h"
#include "workspace/logic/workspace_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// The id "ws_12" yields the label "Pin #12", and the padded name shows that the title is trimmed.
WorkspaceAsset asset(std::function<void(WorkspaceAsset::Fields &)> edit)
{
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("ws_12");
    f.name = QStringLiteral("  Valve 7 ");
    f.type = QStringLiteral("Hydrant");
    edit(f);
    return WorkspaceAsset(f);
}

// Writes one byte so the path exists on disk. A failed ASSERT here returns only from this helper,
// not from the test.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

// With an empty description, only functionality depends on issueOpen. modelType falls back to the
// asset's type.
TEST(PinDetails, EmptyDescriptionGivesEveryDefault)
{
    for (bool issueOpen : {false, true}) {
        const OstrelPinDetails d = OstrelPinDetails::fromAsset(asset([&](auto &f) { f.issueOpen = issueOpen; }));
        EXPECT_EQ(d.title, "Valve 7");
        EXPECT_EQ(d.pinLabel, "Pin #12");
        EXPECT_EQ(d.folder, "No folder");
        EXPECT_EQ(d.status, "Open");
        EXPECT_EQ(d.assigned, "Unassigned");
        EXPECT_EQ(d.workNote, "");
        EXPECT_EQ(d.auditNote, "");
        EXPECT_EQ(d.assetType, "Hydrant");
        EXPECT_EQ(d.modelType, "Hydrant");
        EXPECT_EQ(d.surface, "Not recorded");
        EXPECT_EQ(d.specification, "Not recorded");
        EXPECT_EQ(d.automationResponse, "Not recorded");
        EXPECT_EQ(d.functionality, issueOpen ? "Needs review" : "Working");
        EXPECT_TRUE(d.operationalPhotoRefs.isEmpty());
        EXPECT_TRUE(d.auditPhotoRefs.isEmpty());
        EXPECT_TRUE(d.attachmentPaths.isEmpty());
    }
}

TEST(PinDetails, LabelsAndTheirLookupOrder)
{
    struct TextCase {
        const char *description;
        QString OstrelPinDetails::*field;
        const char *expected;
    };
    // Each row reads one member through a pointer-to-member. The rows show the precedence:
    // Model/Type, then Model, then Type; Specification before Nozzle; Automation response before
    // Control response; Files before File. A bare "Note" fills only the work note. A label with
    // nothing before the next label, as in "Functionality: Asset Type:", falls back to Working.
    const TextCase cases[] = {
        {"Model: M1 Type: T1", &OstrelPinDetails::modelType, "M1"},
        {"Type: T1", &OstrelPinDetails::modelType, "T1"},
        {"Model/Type: MT Model: M1", &OstrelPinDetails::modelType, "MT"},
        {"Nozzle: N4", &OstrelPinDetails::specification, "N4"},
        {"Specification: S Nozzle: N4", &OstrelPinDetails::specification, "S"},
        {"Note: only note", &OstrelPinDetails::workNote, "only note"},
        {"Note: only note", &OstrelPinDetails::auditNote, ""},
        {"Work note: w Audit note: a", &OstrelPinDetails::workNote, "w"},
        {"Work note: w Audit note: a", &OstrelPinDetails::auditNote, "a"},
        {"Work status: Done", &OstrelPinDetails::status, "Done"},
        {"Functionality: Asset Type: Valve", &OstrelPinDetails::functionality, "Working"},
        {"Functional condition: Broken", &OstrelPinDetails::functionality, "Broken"},
        {"Control response: Yes Automation response: No", &OstrelPinDetails::automationResponse, "No"},
        {"Automation responds: R", &OstrelPinDetails::automationResponse, "R"},
        {"Files: Layer A File: B", &OstrelPinDetails::folder, "Layer A"},
        {"File: B", &OstrelPinDetails::folder, "B"},
        {"Assigned: Crew 2", &OstrelPinDetails::assigned, "Crew 2"},
        {"Title: Named Surface: Grass", &OstrelPinDetails::title, "Named"},
        {"Title: Named Surface: Grass", &OstrelPinDetails::surface, "Grass"},
        {"Asset Type: Valve", &OstrelPinDetails::assetType, "Valve"},
        {"Asset Type: Valve", &OstrelPinDetails::modelType, "Hydrant"},
    };
    // SCOPED_TRACE tags each failure with the description that caused it.
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.description);
        const OstrelPinDetails d =
            OstrelPinDetails::fromAsset(asset([&](auto &f) { f.description = QString::fromUtf8(c.description); }));
        EXPECT_EQ(d.*(c.field), QString::fromUtf8(c.expected));
    }
}

// An id with no digits gives "Imported pin", and a whitespace-only name gives an empty title.
TEST(PinDetails, PinLabelWithoutDigitsAndBlankName)
{
    const OstrelPinDetails d = OstrelPinDetails::fromAsset(asset([](auto &f) {
        f.id = QStringLiteral("abc");
        f.name = QStringLiteral("   ");
    }));
    EXPECT_EQ(d.pinLabel, "Imported pin");
    EXPECT_EQ(d.title, "");
}

// The pin details kept their own photo key (the lower-cased last segment)
// and disagreed with the photo count on queries, escapes and the counter
// prefix of extracted photos; they now use the one photo key.
TEST(PinDetails, PhotoListsAreUniqueByTheOnePhotoKey)
{
    struct Case {
        QStringList names;
        QStringList unique;
    };
    // Case, folder, query string, %20 escapes and numeric or AUDIT_n_ prefixes do not change the
    // key, so the first entry survives as written. In the fifth row, "a/b/ /" and "b" share a key,
    // "  a.jpg " is kept trimmed, and the empty and blank entries are dropped.
    const Case cases[] = {
        {{"C:\\Photos\\IMG_1.JPG", "photos/img_1.jpg", "ostrel-vault://WS/pin/Img_1.jpg"}, {"C:\\Photos\\IMG_1.JPG"}},
        {{"https://h/IMG_1.jpg?alt=media", "IMG_1.jpg"}, {"https://h/IMG_1.jpg?alt=media"}},
        {{"ostrel-vault://W/P/IMG%202.jpg", "photos/IMG 2.jpg"}, {"ostrel-vault://W/P/IMG%202.jpg"}},
        {{"17_IMG_3.jpg", "IMG_3.jpg", "AUDIT_4_IMG_3.JPG"}, {"17_IMG_3.jpg"}},
        {{"a/b/ /", "b", "  a.jpg ", "", " "}, {"a/b/ /", "a.jpg"}},
        {{"a.jpg", "b.png"}, {"a.jpg", "b.png"}},
    };
    for (const Case &c : cases) {
        const WorkspaceAsset a = asset([&](auto &f) { f.operationalPhotoNames = c.names; });
        const OstrelPinDetails d = OstrelPinDetails::fromAsset(a);
        EXPECT_EQ(d.operationalPhotoRefs, c.unique) << c.names.join('|').toStdString();
        // The details must give the same operational list as AuditPhotoIntegrity, so the panel and
        // the photo count agree.
        EXPECT_EQ(d.operationalPhotoRefs, AuditPhotoIntegrity::fromAsset(a).operationalRefs());
    }
}

TEST(PinDetails, DuplicateKeysPreferTheReferenceThatExists)
{
    QTemporaryDir dir;
    const QString there = dir.filePath(QStringLiteral("IMG_1.jpg"));
    touch(there);
    const QString missing = QStringLiteral("C:\\Gone\\img_1.JPG");
    const auto audit = [](const QStringList &names) {
        return OstrelPinDetails::fromAsset(asset([&](auto &f) { f.auditPhotoNames = names; })).auditPhotoRefs;
    };
    // The first stays unless it is missing and the later one exists; the
    // survivor keeps the first one's position.
    EXPECT_EQ(audit({missing, QStringLiteral("b.png"), there}), (QStringList{there, QStringLiteral("b.png")}));
    EXPECT_EQ(audit({there, missing}), QStringList{there});
    // Neither reference exists as a local file, so the first one is kept.
    EXPECT_EQ(audit({missing, QStringLiteral("https://x/IMG_1.jpg")}), QStringList{missing});
}

TEST(PinDetails, AuditPhotoRule)
{
    // General names only: they are the audit photos; the description is not searched.
    OstrelPinDetails d = OstrelPinDetails::fromAsset(asset([](auto &f) {
        f.photoNames = {QStringLiteral("g1.jpg"), QStringLiteral(" "), QStringLiteral("g2.jpg")};
        f.description = QStringLiteral("Audit photos: d1.jpg");
    }));
    EXPECT_EQ(d.auditPhotoRefs, (QStringList{QStringLiteral("g1.jpg"), QStringLiteral("g2.jpg")}));

    // No photo names at all: the names after the Audit photos label.
    d = OstrelPinDetails::fromAsset(asset([](auto &f) {
        // The list ends at the next label, so "x.jpg" inside the Work note is not taken. Commas
        // separate the names.
        f.description = QStringLiteral("Audit photos: d1.jpg, d2.png Work note: see x.jpg");
    }));
    EXPECT_EQ(d.auditPhotoRefs, (QStringList{QStringLiteral("d1.jpg"), QStringLiteral("d2.png")}));

    // Audit names first, then description tokens, unique by key; general
    // names are ignored when audit or operational names exist.
    d = OstrelPinDetails::fromAsset(asset([](auto &f) {
        f.auditPhotoNames = {QStringLiteral("folder/A.jpg")};
        f.operationalPhotoNames = {QStringLiteral("op.jpg"), QStringLiteral("")};
        f.photoNames = {QStringLiteral("general.jpg")};
        f.description = QStringLiteral("Audit photo: a.jpg b.jpg");
    }));
    // The description's "a.jpg" has the same key as "folder/A.jpg" and is dropped. "b.jpg" is
    // added, which shows the singular "Audit photo:" label is also read. The operational list
    // loses its empty name.
    EXPECT_EQ(d.auditPhotoRefs, (QStringList{QStringLiteral("folder/A.jpg"), QStringLiteral("b.jpg")}));
    EXPECT_EQ(d.operationalPhotoRefs, QStringList{QStringLiteral("op.jpg")});

    // Only a blank general name: searched (no general name is non-blank),
    // and the blank one is not taken.
    d = OstrelPinDetails::fromAsset(asset([](auto &f) {
        f.photoNames = {QStringLiteral(" ")};
        f.description = QStringLiteral("Audit pictures: p.webp");
    }));
    // "Audit pictures:" is accepted as an audit photo label too.
    EXPECT_EQ(d.auditPhotoRefs, QStringList{QStringLiteral("p.webp")});
}

// Empty and whitespace-only attachment paths are dropped. The others keep their spaces untrimmed.
TEST(PinDetails, AttachmentsDropBlanksAndKeepText)
{
    const OstrelPinDetails d = OstrelPinDetails::fromAsset(asset([](auto &f) {
        f.attachmentPaths = {QStringLiteral(" C:\\a.pdf "), QString(), QStringLiteral("  "), QStringLiteral("/b.txt")};
    }));
    EXPECT_EQ(d.attachmentPaths, (QStringList{QStringLiteral(" C:\\a.pdf "), QStringLiteral("/b.txt")}));
}

TEST(PinPanelTexts, CountedTexts)
{
    using namespace pin_panel_texts;
    EXPECT_EQ(operationalPhotosSubtitle(0), "No operational photos captured yet");
    EXPECT_EQ(operationalPhotosSubtitle(1), "1 operational photo");
    EXPECT_EQ(operationalPhotosSubtitle(2), "2 operational photos");
    EXPECT_EQ(mainAssetSubtitle(0), "Read-only details with 0 audit photos");
    EXPECT_EQ(mainAssetSubtitle(1), "Read-only details with 1 audit photo");

    OstrelPinDetails none;
    // With no refs, the text depends on whether the count is zero. With at least one ref, the
    // dialog text is empty even when the count is 3.
    EXPECT_TRUE(auditPhotosDialogText(none, 0).startsWith("No audit photos are available for this pin."));
    EXPECT_TRUE(auditPhotosDialogText(none, 3).startsWith("This pin has 3 audit photo(s), but"));
    OstrelPinDetails some;
    some.auditPhotoRefs = {QStringLiteral("a.jpg")};
    EXPECT_EQ(auditPhotosDialogText(some, 3), "");
}
