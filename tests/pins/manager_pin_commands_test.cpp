// The pure rules of the manager's pin commands: the editable values and
// colour names, the change lines, the question texts and the delete report.
#include "pins/logic/manager_pin_commands.h"

#include "live/sync/live_pin_commands.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Builds the fixed pin p1, named Valve with type Gate. Only its description, colour text and
// open-issue flag vary per case, so every edit value read below comes from these.
WorkspaceAsset asset(const QString &description, const QString &colour = QString(), bool issueOpen = false)
{
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("p1");
    f.name = QStringLiteral("Valve");
    f.type = QStringLiteral("Gate");
    f.description = description;
    f.colorHex = colour;
    f.issueOpen = issueOpen;
    return WorkspaceAsset(f);
}

TEST(ManagerEditFields, LabelsAliasesAndDefaults)
{
    // An empty description and colour, with the issue open. The expected entries show the
    // fallbacks: Model/Type repeats the asset type, Functionality reads Needs review, Work status
    // reads Open and the colour is named Orange.
    const ManagerEditFields plain = managerEditFields(asset(QString(), QString(), true));
    QStringList values;
    for (const auto &[k, v] : plain.entries())
        values << k + QLatin1Char('=') + v;
    // There are eleven labels, in the order entries() yields them. A blank value still gets an
    // entry.
    EXPECT_EQ(values, QStringList({"Title=Valve", "Asset type=Gate", "Surface=", "Model/Type=Gate", "Specification=",
                                   "Automation response=", "Functionality=Needs review", "Work status=Open",
                                   "Work note=", "Audit note=", "Pin colour=Orange"}));
    // The description uses other label names. Each value is expected under the editor's label, for
    // example Nozzle: 4mm as Specification and Control response: Yes as Automation response.
    const ManagerEditFields read = managerEditFields(
        asset(QStringLiteral("Model: X200 Nozzle: 4mm Control response: Yes Note: check Functional condition: ok")));
    EXPECT_EQ(read.value(QStringLiteral("Model/Type")), QStringLiteral("X200"));
    EXPECT_EQ(read.value(QStringLiteral("Specification")), QStringLiteral("4mm"));
    EXPECT_EQ(read.value(QStringLiteral("Automation response")), QStringLiteral("Yes"));
    EXPECT_EQ(read.value(QStringLiteral("Work note")), QStringLiteral("check"));
    EXPECT_EQ(read.value(QStringLiteral("Functionality")), QStringLiteral("ok"));
}

TEST(ManagerEditFields, ColourNamesAndLiveCodes)
{
    // Each case gives an input, the colour name the editor shows and the code sent live. The code
    // is the trimmed input without # and in upper case, and an eight-digit input keeps all eight
    // digits. An empty input falls back to Orange, FF5722. FFA500 is also named Orange, so a name
    // does not need an exact code match.
    const std::vector<std::tuple<QString, QString, QString>> cases{
        {"#ff5722", "Orange", "FF5722"}, {"#80F44336", "Red", "80F44336"}, {"teal", "teal", "TEAL"},
        {"", "Orange", "FF5722"},        {" 00ff00 ", "Green", "00FF00"},  {"FFA500", "Orange", "FFA500"}};
    for (const auto &[in, name, code] : cases) {
        EXPECT_EQ(managerColourNameFromHex(in), name) << in.toStdString();
        EXPECT_EQ(liveColourCode(in), code) << in.toStdString();
    }
}

TEST(ManagerEditChanges, OneLinePerDifferingValue)
{
    const WorkspaceAsset before = asset(QStringLiteral("Title: Valve Surface: Grass"), QStringLiteral("2196F3"));
    // Comparing a pin with itself gives no lines, and neither does a copy that differs only in
    // attachment paths.
    EXPECT_TRUE(managerEditChanges(before, before).isEmpty());
    EXPECT_TRUE(managerEditChanges(before, before.copyWith({.attachmentPaths = QStringList{"a.pdf"}})).isEmpty());
    // Surface goes from Grass to Tar and the colour from 2196F3 to F44336. The trailing space
    // after Tar does not reach the change line, and the unchanged Title gives no line.
    const WorkspaceAsset after =
        before.copyWith({.colorHex = QStringLiteral("F44336"), .description = QStringLiteral("Title: Valve Surface: Tar ")});
    EXPECT_EQ(managerEditChanges(before, after),
              QStringList({"Surface: \"Grass\" -> \"Tar\"", "Pin colour: \"Blue\" -> \"Red\""}));
    // Main asset lines are recognised by their label whatever its case. A Work note line is not
    // one of them.
    EXPECT_TRUE(isMainAssetChangeLine(QStringLiteral("surface: \"a\" -> \"b\"")));
    EXPECT_FALSE(isMainAssetChangeLine(QStringLiteral("Work note: \"a\" -> \"b\"")));
}

TEST(PinCommandQuestions, TextsAndLimits)
{
    // Fifteen change lines go into one question. It keeps the first twelve, each prefixed with a
    // bar, and adds a thirteenth line counting the three left out.
    QStringList fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen << QStringLiteral("Title: %1").arg(i);
    const LiveEditQuestion q = liveEditQuestion(asset(QString()), fifteen, QStringLiteral("AB12"));
    EXPECT_EQ(q.intro, QStringLiteral("You are about to update this pin inside live workspace AB12."));
    ASSERT_EQ(q.changeLines.size(), 13);
    EXPECT_EQ(q.changeLines.first(), QStringLiteral("| Title: 0"));
    EXPECT_EQ(q.changeLines.last(), QStringLiteral("| plus 3 more change(s)"));

    WorkspaceAsset::Fields f = asset(QString()).fields();
    f.lat = -33.9;
    f.lng = 18.4;
    f.fileNames = {QStringLiteral("A"), QStringLiteral("B")};
    // Coordinates print with seven decimals here, unlike the six of the asset list rows. File
    // names are joined with a comma.
    const CreateLivePinQuestion c = createLivePinQuestion(WorkspaceAsset(f), QStringLiteral("AB12"));
    EXPECT_EQ(c.details, QStringList({"Pin ID: p1", "Coordinates: -33.9000000, 18.4000000", "File / layer: A, B"}));

    // The record count picks the ending: no suffix for zero, the singular for one, and the plural
    // from two on.
    EXPECT_EQ(liveDeleteMessage(0), QStringLiteral("Pin deleted from Manager and live workspace."));
    EXPECT_EQ(liveDeleteMessage(1), QStringLiteral("Pin deleted from Manager and live workspace with 1 photo-vault record."));
    EXPECT_EQ(liveDeleteMessage(2), QStringLiteral("Pin deleted from Manager and live workspace with 2 photo-vault records."));
}

TEST(LiveWorkspaceRule, FirestoreWithARemoteIdOnly)
{
    WorkspaceRecord::Fields f;
    f.sourceType = QStringLiteral("firestore");
    f.remoteWorkspaceId = QStringLiteral(" ab12 ");
    // The live id is the remote id trimmed and upper-cased. It is given only for a firestore
    // source with a non-blank id, so a blank id or a local_import source gives none.
    EXPECT_EQ(liveWorkspaceIdOf(WorkspaceRecord(f)), QStringLiteral("AB12"));
    f.remoteWorkspaceId = QStringLiteral("  ");
    EXPECT_EQ(liveWorkspaceIdOf(WorkspaceRecord(f)), std::nullopt);
    f.remoteWorkspaceId = QStringLiteral("AB12");
    f.sourceType = QStringLiteral("local_import");
    EXPECT_EQ(liveWorkspaceIdOf(WorkspaceRecord(f)), std::nullopt);
}

} // namespace
