// Which files and layers a workspace offers, which pins each exports, how the
// export files are named, and the CSV text.
#include "exporting/logic/csv_writer.h"
#include "exporting/logic/dxf_writer.h"
#include "export_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Joins each option's key and label as "key=label" so a whole option list compares as one string
// list.
QStringList keys(const QList<WorkspaceExportFileOption> &options)
{
    QStringList out;
    for (const auto &o : options)
        out << o.key + QStringLiteral("=") + o.label;
    return out;
}

} // namespace

TEST(ExportFiles, PairsIdsAndNamesByPosition)
{
    // Ids and names pair by position: A1 takes North, and B2 has no name, so its label is the id
    // itself. Sorted by label ignoring case, "B2" comes before "North".
    const auto ws = workspaceOf("Site", {pin("a", "A", 1, 1, {"A1", "B2"}, {"North"})});
    const auto options = workspaceExportFiles(ws);
    EXPECT_EQ(keys(options), (QStringList{"id:b2=B2", "id:a1=North"}));
    EXPECT_EQ(options[1].fileId, "A1");
    EXPECT_FALSE(options[1].unfiled);
}

TEST(ExportFiles, LaterNameReplacesBareIdLabelButNotAName)
{
    // Ids match ignoring case, so all three pins give one option. Pin a labels it A1; b's name
    // North replaces that bare-id label, along with the id spelling "a1"; c's South is ignored
    // because a name is already set.
    const auto ws = workspaceOf("Site", {pin("a", "A", 1, 1, {"A1"}, {}), pin("b", "B", 1, 1, {"a1"}, {"North"}),
                                         pin("c", "C", 1, 1, {"A1"}, {"South"})});
    const auto options = workspaceExportFiles(ws);
    ASSERT_EQ(options.size(), 1);
    EXPECT_EQ(options[0].key, "id:a1");
    EXPECT_EQ(options[0].fileId, "a1");
    EXPECT_EQ(options[0].label, "North");
}

TEST(ExportFiles, TrimsDropsBlanksSortsIgnoringCaseAndPutsUnfiledLast)
{
    const auto ws = workspaceOf("Site", {
                                            pin("a", "A", 1, 1, {"  "}, {" ", ""}), // no file at all
                                            pin("b", "B", 1, 1, {}, {"  zeta  "}),
                                            pin("c", "C", 1, 1, {}, {"Alpha"}),
                                            pin("d", "D", 1, 1, {}, {"beta"}),
                                            pin("e", "E", 1, 1, {" ", "X9"}, {}), // blank dropped before pairing
                                        });
    // Names and ids are trimmed and blank ones removed. Pin a, left with no file, makes the
    // unfiled option, which comes after every named option. Pin e's blank id is dropped before
    // pairing, so X9 gets no name and is labelled by its id.
    const auto options = workspaceExportFiles(ws);
    EXPECT_EQ(keys(options), (QStringList{"name:alpha=Alpha", "name:beta=beta", "id:x9=X9", "name:zeta=zeta",
                                          "__unfiled__=Unfiled / No file"}));
    EXPECT_TRUE(options.last().unfiled);
    EXPECT_TRUE(options.last().fileId.isEmpty());

    // An empty workspace offers no options, and no unfiled option appears when every pin has a
    // file.
    EXPECT_TRUE(workspaceExportFiles(workspaceOf("Empty", {})).isEmpty());
    EXPECT_EQ(keys(workspaceExportFiles(workspaceOf("Filed", {pin("b", "B", 1, 1, {}, {"Only"})}))),
              QStringList{"name:only=Only"});
}

TEST(ExportFiles, MembershipByIdOrLabelIgnoringCase)
{
    const auto nameOnly = pin("a", "A", 1, 1, {}, {" Layer 1 "});
    const auto byId = pin("b", "B", 1, 1, {"F7"}, {});
    const auto unfiled = pin("c", "C", 1, 1, {" "}, {});

    // A label matches a pin's file names after trimming and ignoring case.
    EXPECT_TRUE(assetBelongsToExportFile(nameOnly, optionFor("", "Layer 1")));
    // A label match is enough even when the option's id is not among the pin's ids.
    EXPECT_TRUE(assetBelongsToExportFile(nameOnly, optionFor("Z9", "LAYER 1"))); // label matches a file name
    EXPECT_FALSE(assetBelongsToExportFile(nameOnly, optionFor("", "Layer 2")));
    EXPECT_TRUE(assetBelongsToExportFile(byId, optionFor("f7", "Anything")));
    // A label is never compared with file ids, so the name "F7" does not find the id F7.
    EXPECT_FALSE(assetBelongsToExportFile(byId, optionFor("", "F7")));

    const WorkspaceExportFileOption unfiledOption{"__unfiled__", "", "Unfiled / No file", true};
    EXPECT_TRUE(assetBelongsToExportFile(unfiled, unfiledOption));
    EXPECT_FALSE(assetBelongsToExportFile(nameOnly, unfiledOption));
    // An option with empty id and label matches nothing, not even a pin whose files are all blank;
    // only the unfiled flag selects such pins.
    EXPECT_FALSE(assetBelongsToExportFile(unfiled, optionFor("", "")));
}

TEST(ExportFiles, OnlyFiniteInRangeCoordinatesAreCountedAndExported)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Bounds are inclusive: latitude -90 to 90 and longitude -180 to 180 pass, values just beyond
    // fail, and so do NaN and either infinity.
    struct Case {
        double lat, lng;
        bool exported;
    } cases[] = {
        {90, -180, true}, {-90, 180, true}, {0, 0, true},
        {90.000001, 0, false}, {-90.000001, 0, false}, {0, 180.0000001, false},
        {0, nan, false}, {nan, 0, false}, {inf, 0, false}, {0, -inf, false},
    };
    QList<WorkspaceAsset> assets;
    int expected = 0;
    for (const Case &c : cases) {
        // Ids are the running count, "0" to "9", so every pin is distinct.
        const auto a = pin(QString::number(assets.size()), "P", c.lat, c.lng, {}, {"L"});
        EXPECT_EQ(exportableAsset(a), c.exported) << c.lat << "," << c.lng;
        assets << a;
        expected += c.exported;
    }
    const auto ws = workspaceOf("Site", assets);
    // The count and the asset list apply the same coordinate filter, so both equal the three
    // in-range cases.
    EXPECT_EQ(workspaceExportAssetCount(ws, optionFor("", "L")), expected);
    EXPECT_EQ(assetsForExportFile(ws, optionFor("", "L")).size(), expected);
}

TEST(ExportFiles, ExportOrderIsNameThenTypeIgnoringCaseThenId)
{
    const auto ws = workspaceOf("Site", {
                                            pin("3", "beta", 1, 1, {}, {"L"}, "Valve"),
                                            pin("2", "Alpha", 1, 1, {}, {"L"}, "valve"),
                                            pin("b", "alpha", 1, 1, {}, {"L"}, "Hydrant"),
                                            pin("a", "ALPHA", 1, 1, {}, {"L"}, "hydrant"),
                                            pin("9", "Zulu", 1, 1, {}, {"Other"}),
                                        });
    QStringList ids;
    for (const auto &a : assetsForExportFile(ws, optionFor("", "l")))
        ids << a.id();
    // Sorted by name ignoring case, then type ignoring case, then id: a and b tie on alpha and
    // hydrant and fall back to id, hydrant sorts before valve, so 2 follows, then beta. Zulu is in
    // Other and left out; the label "l" still matches L.
    EXPECT_EQ(ids, (QStringList{"a", "b", "2", "3"}));
}

TEST(ExportNames, SafeNameRules)
{
    const struct {
        const char16_t *in;
        const char16_t *out;
    } cases[] = {
        {u"Site: North.", u"Site_ North"},
        {u"  Many   spaces \t ", u"Many spaces"},
        {u"a<b>c:d\"e/f\\g|h?i*j", u"a_b_c_d_e_f_g_h_i_j"},
        {u"tab\there\nline", u"tab_here_line"},
        {u"name. . .", u"name"},
        {u"", u"Ostrel_Export"},
        {u"   ", u"Ostrel_Export"},
        {u"..", u"Ostrel_Export"},
        {u"../../etc/passwd", u".._.._etc_passwd"},
        {u"Plan; v2 (final)", u"Plan; v2 (final)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeExportName(QString::fromUtf16(c.in)), QString::fromUtf16(c.out)) << QString::fromUtf16(c.in).toStdString();
}

TEST(ExportNames, FileNamePerFormatWithDxfZoneOfTheExportedPins)
{
    const auto ws = workspaceOf("Site: North.", {pin("a", "A", -33.9, 18.4, {}, {"Layer/1"})});
    const auto option = workspaceExportFiles(ws).first();
    const auto assets = assetsForExportFile(ws, option);
    // The name joins the safe workspace name, the safe label ("Layer/1" becomes Layer_1) and a
    // per-format suffix with underscores.
    EXPECT_EQ(workspaceExportFileName(ws, option, WorkspaceExportFormat::csv, assets), "Site_ North_Layer_1_Ostrel.csv");
    EXPECT_EQ(workspaceExportFileName(ws, option, WorkspaceExportFormat::kml, assets), "Site_ North_Layer_1_Ostrel.kml");
    EXPECT_EQ(workspaceExportFileName(ws, option, WorkspaceExportFormat::kmz, assets), "Site_ North_Layer_1_Ostrel.kmz");
    // DXF names carry the UTM zone of the exported pins: longitude 18.4 gives zone floor((18.4 +
    // 180) / 6) + 1 = 34, and the negative latitude gives S.
    EXPECT_EQ(workspaceExportFileName(ws, option, WorkspaceExportFormat::dxf, assets), "Site_ North_Layer_1_CAD_UTM34S.dxf");
}

TEST(ExportMessages, FailureLineStripsOnePrefix)
{
    // A message with no prefix follows "Export failed: " unchanged.
    EXPECT_EQ(exportFailedMessage(kNoExportableAssetsMessage),
              "Export failed: The selected file has no valid geographic assets to export.");
    EXPECT_EQ(exportFailedMessage("Bad state: gone"), "Export failed: gone");
    EXPECT_EQ(exportFailedMessage("Exception: gone"), "Export failed: gone");
    // A leading "Bad state: " and then "Exception: " are both removed; a prefix further in, as
    // after "Disk full: ", stays.
    EXPECT_EQ(exportFailedMessage("Bad state: Exception: gone"), "Export failed: gone");
    EXPECT_EQ(exportFailedMessage("Disk full: Exception: x"), "Export failed: Disk full: Exception: x");
}

TEST(Csv, CellQuoting)
{
    // A cell is quoted only when it holds a comma, a double quote or a line break; inner quotes
    // are doubled, and "\r\n" or "\r" becomes "\n" inside the quotes. Semicolons and spaces stay
    // unquoted, and an empty cell stays empty.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"plain", "plain"},
        {"a;b c", "a;b c"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"l1\r\nl2", "\"l1\nl2\""},
        {"l1\rl2\n", "\"l1\nl2\n\""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(csvCell(c.in), c.out) << c.in.toStdString();
}

TEST(Csv, HeaderRowsNumbersAndLineEnds)
{
    auto a = withFields(pin("p1", "Hydrant, north", -33.9, 18.4, {}, {"Layer"}, "Hydrant", "#00FF00"), [](auto &f) {
        f.description = "Leaks \"badly\"\r\nsince May";
        f.issueOpen = true;
        f.photoCount = 3;
    });
    const auto ws = workspaceOf("Site", {a});
    const QString csv = workspaceCsv(ws, optionFor("", "Layer"), {a});
    // Rows end in "\r\n" while the line break inside the quoted description is a bare "\n";
    // coordinates use eight decimals, the colour is written as stored, and issue_open is true or
    // false.
    EXPECT_EQ(csv, "workspace,file,ostrel_id,name,asset_type,latitude,longitude,description,issue_open,colour,photo_count\r\n"
                   "Site,Layer,p1,\"Hydrant, north\",Hydrant,-33.90000000,18.40000000,"
                   "\"Leaks \"\"badly\"\"\nsince May\",true,#00FF00,3\r\n");
}

// Text that a spreadsheet would start as a formula (=, +, -, @, or a tab or
// carriage return before one) is written with a leading apostrophe, in
// every text column; coordinates and counts stay numbers.
TEST(Csv, TextCellsNeverOpenAsFormulas)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"=1+1", "'=1+1"},
        {"+27 82 555", "'+27 82 555"},
        {"-burst main", "'-burst main"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\n=1\""},
        {"=HYPERLINK(\"http://x\",\"a\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"a\"\")\""},
        {"a=b", "a=b"},
        {" =1", " =1"},
        // A NUL some readers drop must not hide the formula behind it.
        {QString::fromUtf16(u"\0=1+1", 5), "'=1+1"},
        {QString::fromUtf16(u"\0\0@x", 4), "'@x"},
        {"", ""},
    };
    // For "\r=1" the apostrophe goes before the carriage return, which then becomes "\n" and
    // forces quotes; quoting is applied after the apostrophe, as the HYPERLINK case shows. A
    // leading space or an "=" further in gets no apostrophe, and leading NULs are removed before
    // the check.
    for (const auto &c : cases)
        EXPECT_EQ(csvTextCell(c.in), c.out) << c.in.toStdString();

    auto a = withFields(pin("=id", "=2+3", -33.9, -18.4, {}, {"+Layer"}, "@Valve", "-red"), [](auto &f) {
        f.description = "-leaks";
        f.photoCount = 0;
    });
    const auto ws = workspaceOf("=Site", {a});
    const QString csv = workspaceCsv(ws, optionFor("", "+Layer"), {a});
    // Section 1 is the data row after the header; the negative coordinates start with '-' but get
    // no apostrophe, and photo_count 0 and issue_open false are written plainly.
    EXPECT_EQ(csv.section("\r\n", 1, 1),
              "'=Site,'+Layer,'=id,'=2+3,'@Valve,-33.90000000,-18.40000000,'-leaks,false,'-red,0");
}
