// A workspace made from an analysed import: assets, photo extraction into the
// photo folder, resolution of references, and the shell operation.
#include "import_fixtures.h"
#include "import_page_fakes.h"
#include "test_support.h"

#include "import/analysis/import_archive.h"
#include "import/analysis/import_service.h"
#include "common/preferences.h"
#include "import/workspace_from_import/workspace_from_import.h"
#include "exporting/logic/csv_writer.h"
#include "exporting/logic/workspace_export.h"

#include "workspace/logic/photo_identity.h"
#include "workspace/logic/shell_state.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include <zlib.h>

using namespace ostrel;
using namespace ostrel::fromimport;
using namespace ostrel::test;

namespace {

QString placemark(const QString &name, const QString &description, const QString &coords = QStringLiteral("28.05,-26.2,0"))
{
    return QStringLiteral("<Placemark><name>%1</name><description><![CDATA[%2]]></description>"
                          "<Point><coordinates>%3</coordinates></Point></Placemark>")
        .arg(name, description, coords);
}

QStringList filesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The files under `folder` are exactly these, with these contents.
void expectFolderHolds(const QString &folder, const std::map<QString, QByteArray> &expected)
{
    QStringList names;
    for (const auto &[name, content] : expected)
        names << name;
    ASSERT_EQ(filesUnder(folder), names);
    for (const auto &[name, content] : expected) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), content) << name.toStdString();
    }
}

ImportResult analyse(const QString &path)
{
    ImportService service;
    return QFileInfo(path).isDir() ? service.analyseFolderSync(path) : service.analyseFileSync(path);
}

// A shell with an in-memory store and recording stand-ins.
struct Shell
{
    Preferences store;
    RecordingToaster toaster;
    ScriptedDialogs dialogs;
    OstrelManagerShellState state{store, toaster, dialogs};
    QTemporaryDir data;
    WorkspaceFromImportService service{state, &dialogs};

    Shell()
    {
        ostrel::test::await(state.loadWorkspaces());
        service.setDataDirectory(data.path());
    }
};

} // namespace

TEST(WorkspaceFromImportRules, NamesKeysColoursAndTypes)
{
    struct NameCase { QString entry; int n; QString expected; };
    const QList<NameCase> names = {
        {"DCIM/IMG 0001.JPG", 0, "0_img_0001.jpg"},
        {"photos/b.png", 1, "1_b.png"},
        {"../../etc/evil.jpg", 2, "2_evil.jpg"},
        {"/abs/path/x.jpg", 3, "3_x.jpg"},
        {"..\\..\\win\\y.jpg", 4, "4_y.jpg"},
        {"dir/..", 5, "5_.."},
        {"   ", 6, "photo_6.jpg"},
        {"café/ñ.jpg", 7, "7__.jpg"},
        {"files/" + QString(300, 'x') + ".jpeg", 8, "8_" + QString(kMaxPhotoBaseChars - 5, 'x') + ".jpeg"},
    };
    for (const NameCase &c : names) {
        const QString got = safePhotoFileName(c.entry, c.n);
        EXPECT_EQ(got, c.expected) << c.entry.toStdString();
        EXPECT_TRUE(isPlainFileName(got));
    }

    struct ColourCase { QString colour, name, description, expected; };
    const QList<ColourCase> colours = {
        {"00ff00", "", "", "#00ff00"},
        {"#AbCdEf", "", "", "#AbCdEf"},
        {" 123456 ", "", "", "#123456"},
        {"red", "Pump", "Needs REVIEW soon", "#FF9800"},
        {"", "Broken valve", "", "#FF9800"},
        {"", "Valve", "all good", "#4DA3FF"},
        {"#12345", "", "", "#4DA3FF"},
        {"##123456", "", "", "#4DA3FF"},
        {"#1234567", "", "", "#4DA3FF"},
        {"12345G", "", "", "#4DA3FF"},
        {"#12 456", "", "", "#4DA3FF"},
        {"#123456\n", "", "", "#123456"},
        {QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96"), "", "",
         "#4DA3FF"}, // full-width digits are no hex digits
        {"", "Hunter", "PGP rotor", "#4DA3FF"},
    };
    for (const ColourCase &c : colours)
        EXPECT_EQ(safeImportedColorHex(c.colour, c.name, c.description), c.expected) << c.colour.toStdString();

    struct TypeCase { QString name, description, expected; };
    const QList<TypeCase> types = {
        {"Main VALVE 3", "", "Valve"},
        {"Box", "sits in a control box", "Controller"},
        {"Head", "Rainbird 5000", "Sprinkler"},
        {"Borehole pump", "", "Pump"},
        {"x", "mainline break", "Mainline"},
        {"  Tap  ", "", "Tap"},
        {"  ", "", "Imported Asset"},
        {"Hunter", "PGP rotor", "Sprinkler"}, // the words meet across name and description
    };
    for (const TypeCase &c : types)
        EXPECT_EQ(assetTypeFromImportedPin(c.name, c.description), c.expected) << c.name.toStdString();

    EXPECT_EQ(importHomeZoom(250), 16.0);
    EXPECT_EQ(importHomeZoom(251), 14.5);
    EXPECT_EQ(photoKey(QStringLiteral(" A\\B/C.JPG ")), QStringLiteral("a/b/c.jpg"));
    // Keys and words are what Qt's case and blank rules make of the text,
    // ASCII or not (a text of ASCII alone takes a shorter way).
    const QString keyTexts[] = {
        "",           " ",           "\t\r\n\v\f x \t",   "ALL\\UPPER\\PATH.JPG", "already/lower.jpg",
        "  Mixed\\Case Name.PNG  ", QStringLiteral("CAF\u00c9\\\u00c9T\u00c9.JPG"),
        QStringLiteral("\u00a0IMG.JPG\u00a0"), QStringLiteral("\u0085A\u0085"), QStringLiteral("\u0130STANBUL.jpg"),
        QStringLiteral("\U0001F600 SMILE.jpg"), QStringLiteral("\x1c\x1fA\x1f"), "@[`{AZaz}",
    };
    for (const QString &t : keyTexts) {
        QString reference = t;
        reference.replace(QLatin1Char('\\'), QLatin1Char('/'));
        EXPECT_EQ(photoKey(t), reference.toLower().trimmed()) << t.toStdString();
        EXPECT_EQ(importedPinWords(t, t), (t + QLatin1Char(' ') + t).toLower()) << t.toStdString();
    }
    const QString imageNames[] = {
        "a.jpg", "A.JPG", "b.JpEg", "c.PNG", "d.WebP", ".png", "jpg", "x.pn", "x.jpg ", "x.jpg/", "x.gif", "",
        QStringLiteral("\u00e9.JPEG"), QStringLiteral("x.\uff2aPG"), QStringLiteral("x.jp\u0262"), "x.jpeg.txt",
    };
    for (const QString &t : imageNames)
        EXPECT_EQ(isImagePath(t), ostrelIsImagePath(t)) << t.toStdString();
    // The last piece that is not blank, as it stands; the key itself when
    // every piece is blank.
    const std::pair<const char *, const char *> baseKeys[] = {
        {"a/b/ /", "b"},     {"IMG.JPG", "img.jpg"}, {"dir\\Sub\\x.png", "x.png"},
        {"a/ b c.jpg", " b c.jpg"}, {"/", "/"},     {"", ""},
        {"//", "//"},        {"x//", "x"},           {"/y", "y"},
    };
    for (const auto &[text, expected] : baseKeys)
        EXPECT_EQ(photoBaseKey(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
}

TEST(WorkspaceFromImportRules, AssetFromAPinWithoutNameOrDescription)
{
    ImportPinPreview::Data d;
    d.index = 7;
    d.name = QStringLiteral("   ");
    d.latitude = -26.0;
    d.longitude = 28.0;
    d.descriptionHtml = QStringLiteral("  <b>html only</b>  ");
    const WorkspaceAsset withHtml = assetFromImportedPin(ImportPinPreview(d), "id_7", "WS", {});
    EXPECT_EQ(withHtml.name(), QStringLiteral("Imported pin 7"));
    EXPECT_EQ(withHtml.type(), QStringLiteral("Imported Asset"));
    EXPECT_EQ(withHtml.description(), QStringLiteral("<b>html only</b>"));
    EXPECT_TRUE(withHtml.issueOpen());
    EXPECT_EQ(withHtml.fileNames(), QStringList{"WS"});
    // Code and style sheets are no description: they never stand in for an
    // empty plain text.
    d.descriptionHtml = QStringLiteral(" <script>alert('valve')</script><STYLE>p{color:red}</STYLE> ");
    const WorkspaceAsset scriptOnly = assetFromImportedPin(ImportPinPreview(d), "id_7", "WS", {});
    EXPECT_EQ(scriptOnly.description(), QStringLiteral("Imported workspace asset."));
    EXPECT_EQ(scriptOnly.type(), QStringLiteral("Imported Asset"));
    d.descriptionHtml = QStringLiteral("<style>x</style><img src=\"a.jpg\">");
    EXPECT_EQ(assetFromImportedPin(ImportPinPreview(d), "id_7", "WS", {}).description(),
              QStringLiteral("<img src=\"a.jpg\">"));
    d.descriptionHtml.clear();
    const WorkspaceAsset empty = assetFromImportedPin(ImportPinPreview(d), "id_7", "WS", {"a.jpg"});
    EXPECT_EQ(empty.description(), QStringLiteral("Imported workspace asset."));
    EXPECT_EQ(empty.photoCount(), 1);
    const Json debug = Json::parse(empty.firestoreDebugJson().toStdString());
    std::vector<std::string> keys;
    for (auto it = debug.begin(); it != debug.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sourcePinId", "descriptionHtml", "descriptionText", "rawCoordinates",
                                               "folderPath", "sourcePath", "photoReferences", "matchedPhotoNames",
                                               "missingPhotoReferences", "extendedData"}));
}

namespace {

// The debug JSON as a tree of the JSON library writes it: the text written
// directly must come out byte for byte the same.
QString debugJsonByTree(const ImportPinPreview &pin, const QStringList &rejected)
{
    auto list = [](const QStringList &values) {
        Json array = Json::array();
        for (const QString &v : values)
            array.push_back(v.toStdString());
        return array;
    };
    Json fields = Json::object();
    for (const auto &[key, value] : pin.sourceFields())
        fields[key.toStdString()] = value.toStdString();
    Json json = Json::object();
    json["sourcePinId"] = pin.sourcePinId().toStdString();
    json["descriptionHtml"] = pin.descriptionHtml().toStdString();
    json["descriptionText"] = pin.descriptionText().toStdString();
    json["rawCoordinates"] = pin.rawCoordinates().toStdString();
    json["folderPath"] = pin.folderPath().toStdString();
    json["sourcePath"] = pin.sourcePath().toStdString();
    json["photoReferences"] = list(pin.photoReferences());
    json["matchedPhotoNames"] = list(pin.matchedPhotoNames());
    json["missingPhotoReferences"] = list(pin.missingPhotoReferences());
    json["extendedData"] = std::move(fields);
    if (!rejected.isEmpty())
        json["rejectedPhotoReferences"] = list(rejected);
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

TEST(WorkspaceFromImportRules, DebugJsonIsWhatTheJsonTreeWrites)
{
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    controls += QStringLiteral("\x7f\"\\/");
    const QString loneHigh = QStringLiteral("a") + QChar(char16_t(0xD83D)) + QStringLiteral("b");
    const QString loneLow = QString(QChar(char16_t(0xDE00))) + QStringLiteral("end");
    const QString highAtEnd = QStringLiteral("x") + QChar(char16_t(0xD83D));
    const QString pair = QStringLiteral("\U0001F600 caf\u00e9 \u6c34");
    ImportPinPreview::SourceFields many;
    for (int i = 0; i < 20; ++i)
        many.append({QStringLiteral("k%1").arg(i % 7), QStringLiteral("v%1").arg(i)});
    struct Case
    {
        const char *what;
        ImportPinPreview::Data data;
        QStringList rejected;
    };
    auto pin = [](auto &&change) {
        ImportPinPreview::Data d;
        d.index = 3;
        d.latitude = -26.0;
        d.longitude = 28.0;
        change(d);
        return d;
    };
    const std::vector<Case> cases = {
        {"empty", pin([](auto &) {}), {}},
        {"ordinary", pin([](auto &d) {
             d.sourcePinId = "pm-12";
             d.descriptionHtml = "<b>Valve</b> <img src=\"files/a.jpg\">";
             d.descriptionText = "Valve";
             d.rawCoordinates = "28.0,-26.0,0";
             d.folderPath = "Site / North";
             d.sourcePath = "sub/site.kmz";
             d.photoReferences = {"files/a.jpg", "b.JPG"};
             d.matchedPhotoNames = {"a.jpg"};
             d.missingPhotoReferences = {"b.JPG"};
             d.sourceFields = {{"Size", "DN100"}, {"Status", "open"}};
         }), {"notes.txt"}},
        {"control characters, quotes and backslashes", pin([&](auto &d) {
             d.descriptionText = controls;
             d.descriptionHtml = "line\r\nnext\ttab";
             d.photoReferences = {"C:\\photos\\\"x\".jpg", controls};
             d.sourceFields = {{controls, controls}};
         }), {controls}},
        {"non-ASCII and lone surrogates", pin([&](auto &d) {
             d.sourcePinId = pair;
             d.descriptionText = loneHigh;
             d.descriptionHtml = loneLow;
             d.folderPath = highAtEnd;
             d.photoReferences = {pair, loneHigh};
             d.sourceFields = {{loneHigh, pair}, {pair, loneLow}};
         }), {}},
        {"a field named twice keeps its place and takes the later value", pin([](auto &d) {
             d.sourceFields = {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"", ""}, {"", "x"}};
         }), {}},
        {"names that differ only in a lone surrogate meet in UTF-8", pin([&](auto &d) {
             d.sourceFields = {{loneHigh, "1"}, {QStringLiteral("a") + QChar(char16_t(0xD800)) + "b", "2"}};
         }), {}},
        {"many fields, several named again", pin([&](auto &d) { d.sourceFields = many; }), {"r1", ""}},
        // The text is written in a buffer kept between pins: one of more
        // than a megabyte, with escapes, and a short one after it.
        {"a description of more than a megabyte", pin([](auto &d) {
             d.descriptionHtml = QStringLiteral("<p>\"quoted\"\n</p>").repeated(100000);
             d.descriptionText = QString(600000, QLatin1Char('x'));
         }), {}},
        // Long descriptions are written piece by piece from the pin: pairs
        // that straddle a piece's end, lone surrogates and escapes at the
        // edges, text beyond Latin-1, blanks at the ends that the asset's
        // description trims.
        {"a long description beyond Latin-1, pairs across every piece's end", pin([&](auto &d) {
             QString html;
             for (int i = 0; i < 20; ++i)
                 html += QString(65535, QLatin1Char('h')) + QStringLiteral("\U0001F600") + controls + loneHigh;
             d.descriptionHtml = html + QChar(char16_t(0xD83D));
             QString text = QStringLiteral(" \n\t");
             for (int i = 0; i < 20; ++i)
                 text += QString(65533, QChar(u'\u6c34')) + loneLow + QStringLiteral("\"\\") + pair;
             d.descriptionText = text + QStringLiteral("\u00a0 \r\n");
             d.sourceFields = {{"k", "v"}};
         }), {"r"}},
        {"a long Latin-1 description with blanks at its ends", pin([&](auto &d) {
             d.descriptionHtml = QStringLiteral("  <b>caf\u00e9</b>\r\n").repeated(80000);
             d.descriptionText = QStringLiteral("\t caf\u00e9 \\ \"x\"\n").repeated(60000) + controls;
         }), {}},
        {"empty texts in lists", pin([](auto &d) {
             d.photoReferences = {"", ""};
             d.missingPhotoReferences = {""};
         }), {""}},
    };
    for (const Case &c : cases) {
        const ImportPinPreview p(c.data);
        EXPECT_EQ(importedPinDebugJson(p, c.rejected), debugJsonByTree(p, c.rejected)) << c.what;
        // The asset keeps the same text (held as UTF-8 until asked for), and
        // the store writes it as it writes one held as text.
        const WorkspaceAsset asset = assetFromImportedPin(p, "id_3", "WS", {}, c.rejected);
        EXPECT_EQ(asset.firestoreDebugJson(), debugJsonByTree(p, c.rejected)) << c.what;
        if (!p.descriptionText().trimmed().isEmpty()) {
            EXPECT_EQ(asset.description(), p.descriptionText().trimmed()) << c.what;
        }
        const WorkspaceAsset fresh = assetFromImportedPin(p, "id_3", "WS", {}, c.rejected);
        EXPECT_EQ(WorkspaceStoreCodec::encodeAsset(fresh), WorkspaceStoreCodec::encodeAsset(WorkspaceAsset(asset.fields())))
            << c.what;
    }
}

// A long description's words are looked for a piece at a time: every word
// the type and colour rules look for is found where the lowered whole text
// has it, at a piece's edge, across the name, behind characters whose lower
// case is longer, and beside pairs cut by a piece.
TEST(WorkspaceFromImportRules, WordsOfALongDescriptionReadAsTheLoweredWholeText)
{
    constexpr qsizetype piece = qsizetype(1) << 16;
    const auto at = [](qsizetype position, const QString &word, const QString &filler = QStringLiteral("x")) {
        QString text = filler.repeated(position / filler.size() + 1).left(position);
        return text + word + QString(300, QLatin1Char('y'));
    };
    struct Case { QString what, name, description; };
    const QList<Case> cases = {
        {"no word", "Tap", at(3 * piece, "nothing")},
        {"a word across a piece's end", "Tap", at(piece - 3, "VaLvE")},
        {"a word at a piece's start", "Tap", at(piece, "pump")},
        {"a word just before a piece's end", "Tap", at(piece - 5, "pump")},
        {"two words, one inside the other", "Tap", at(2 * piece - 4, "Controller")},
        {"the shorter alone", "Tap", at(2 * piece - 4, "control room")},
        {"a word across the name", "Hunter", "PGP" + QString(3 * piece, QLatin1Char('z'))},
        {"fault words and a type", "Box", at(piece - 6, "NEEDS REVIEW") + at(piece, "rainbird")},
        {"behind letters whose lower case is longer", "Tap",
         at(piece - 4, "broken", QStringLiteral("\u0130"))},
        {"beside a pair cut by a piece", "Tap",
         QString(piece - 1, QLatin1Char('x')) + QStringLiteral("\U0001F600") + "mainline" + QString(10, QLatin1Char('x'))},
        {"every word", "Tap", at(piece, "not working failed unsure missing fault sprinkler")},
    };
    for (const Case &c : cases) {
        const QString whole = importedPinWords(c.name, c.description);
        const QString pieces = importedPinWordsInPieces(c.name, c.description);
        EXPECT_EQ(assetTypeFromImportedWords(c.name, pieces), assetTypeFromImportedWords(c.name, whole)) << c.what.toStdString();
        EXPECT_EQ(safeImportedColorHexOfWords(QString(), pieces), safeImportedColorHexOfWords(QString(), whole))
            << c.what.toStdString();
        EXPECT_LT(pieces.size(), 200) << c.what.toStdString();
    }
    // The cases tell the rules' answers apart.
    EXPECT_EQ(assetTypeFromImportedWords("Tap", importedPinWordsInPieces("Tap", cases[1].description)), "Valve");
    EXPECT_EQ(assetTypeFromImportedWords("Hunter", importedPinWordsInPieces("Hunter", cases[6].description)), "Sprinkler");
    EXPECT_EQ(safeImportedColorHexOfWords(QString(), importedPinWordsInPieces("Tap", cases[8].description)), "#FF9800");
}

TEST(WorkspaceFromImportRules, ImageSignatures)
{
    EXPECT_TRUE(hasImageSignature(jpegBytes()));
    EXPECT_TRUE(hasImageSignature(pngBytes()));
    EXPECT_TRUE(hasImageSignature(webpBytes()));
    EXPECT_FALSE(hasImageSignature("<html><body>not an image</body></html>"));
    EXPECT_FALSE(hasImageSignature(QByteArray("GIF89a") + QByteArray(20, 'g')));
    EXPECT_FALSE(hasImageSignature(QByteArray("RIFF\0\0\0\0WAVE", 12)));
}

TEST(WorkspaceFromImportRules, ContainmentFallbackLooksAtBaseNamesOnly)
{
    PhotoMap map;
    const QString written = QStringLiteral("/data/OstrelManager/workspaces/imported_1/photos/0_img_0001.jpg");
    map.mapResolvedPhoto(QStringLiteral("files/IMG_0001.jpg"), written);
    map.mapResolvedPhoto(written, written);
    LocalImageChecker checker;
    // Folder names of the written path never decide a match.
    EXPECT_EQ(resolvedPhotoPathFor(QStringLiteral("photos"), map, checker), QStringLiteral("photos"));
    EXPECT_EQ(resolvedPhotoPathFor(QStringLiteral("workspaces.jpg"), map, checker), QStringLiteral("workspaces.jpg"));
    // Base names still match by containment, both ways, when the reference
    // names an image file itself; a link text like "1" or a name without an
    // image extension never picks a photo.
    EXPECT_EQ(resolvedPhotoPathFor(QStringLiteral("x/img_0001.jpg"), map, checker), written);
    EXPECT_EQ(resolvedPhotoPathFor(QStringLiteral("0001.jpg"), map, checker), written);
    EXPECT_EQ(resolvedPhotoPathFor(QStringLiteral("x/img_0001"), map, checker), QStringLiteral("x/img_0001"));
    EXPECT_EQ(resolvedPhotoPathFor(QStringLiteral("1"), map, checker), QStringLiteral("1"));
    EXPECT_EQ(resolvedPhotoPathFor(QStringLiteral("D:\\old\\IMG_0001.jpg"), map, checker), written);
    EXPECT_EQ(resolvedPhotoPathFor(QStringLiteral("  "), map, checker), QString());
}

// Few references are deduplicated along the list, many through a set: on
// either side of that the same references come out in the same order, and
// a later reference naming a local photo takes its key's first place.
TEST(WorkspaceFromImportRules, UniqueReferencesWhateverTheirNumber)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("IMG_7.jpg")), QByteArray("\xFF\xD8\xFF\xE0 jpeg", 9));
    const QString local = QDir(dir.path()).absoluteFilePath(QStringLiteral("IMG_7.jpg"));
    for (const int count : {3, 15, 16, 17, 40}) {
        SCOPED_TRACE(count);
        QStringList references, expected;
        for (int i = 0; i < count; ++i) {
            references << QStringLiteral("site/IMG_%1.jpg").arg(i);
            expected << QStringLiteral("site/IMG_%1.jpg").arg(i);
        }
        // Again under other folders and in capitals: the same base keys.
        for (int i = count - 1; i >= 0; i -= 2)
            references << QStringLiteral("other\\IMG_%1.JPG").arg(i);
        references << QStringLiteral("  ") << QStringLiteral("IMG_%1.jpg").arg(count + 1);
        expected << QStringLiteral("IMG_%1.jpg").arg(count + 1);
        if (count > 7) {
            references << local; // names a photo where site/IMG_7.jpg does not
            expected[7] = local;
        }
        LocalImageChecker checker(dir.path() + QStringLiteral("/missing"));
        EXPECT_EQ(uniquePhotoRefs(references, checker), expected);
    }
}

TEST(WorkspaceFromImportRules, AnchorsAreFoundInLinearTime)
{
    const QList<PhotoAnchor> anchors = collectPhotoAnchors(QStringLiteral(
        "<a href=\"files/IMG%201.jpg\">first</a> text <A class=x HREF = 'b.png?x=1'><b>B</b></A>"
        " <a href=\"doc.pdf\">doc.pdf</a> <a href=\"files/img 1.JPG\">again</a> <abbr href=\"c.jpg\">c</abbr>"));
    ASSERT_EQ(anchors.size(), 2);
    EXPECT_EQ(anchors[0].key, QStringLiteral("files/img 1.jpg"));
    EXPECT_EQ(anchors[0].aliases,
              QStringList({"files/IMG 1.jpg", "first", "img 1.jpg", "files/img 1.JPG", "again"}));
    EXPECT_EQ(anchors[1].key, QStringLiteral("b.png?x=1"));
    // An anchor whose "<" is written as an entity is found too; texts with
    // no anchor give none.
    const QList<PhotoAnchor> escaped =
        collectPhotoAnchors(QStringLiteral("&lt;a href=&quot;x/Y.jpg&quot;&gt;y&lt;/a&gt; <b>z</b>"));
    ASSERT_EQ(escaped.size(), 1);
    EXPECT_EQ(escaped[0].key, QStringLiteral("x/y.jpg"));
    for (const char *none : {"", "<", "a <b>x.jpg</b> <img src=\"y.jpg\">", "&amp;lt;a href=\"x.jpg\">x</a>"})
        EXPECT_TRUE(collectPhotoAnchors(QString::fromUtf8(none)).isEmpty()) << none;

    // Crafted texts that make a backtracking matcher take quadratic time: four
    // times the text must cost about four times as much, not sixteen.
    const QList<QString> crafted = {
        QStringLiteral("<a"),
        QStringLiteral("<a href=\"x.jpg\">"),
        QStringLiteral("<a href=\""),
        QStringLiteral("<a hrefhref="),
    };
    for (const QString &unit : crafted) {
        const double ratio = ostrel::test::growthRatio(
            ostrel::test::onRepeatedText(unit, QStringLiteral(">"), [](const QString &html) { collectPhotoAnchors(html); }),
            20000);
        EXPECT_LT(ratio, ostrel::test::kLinearGrowthLimit) << unit.toStdString();
    }
}

TEST(WorkspaceFromImport, KmzPhotosAreWrittenToThePhotoFolderAndPinsPointAtThem)
{
    Shell shell;
    QTemporaryDir dir;
    const QString kmz = dir.filePath(QStringLiteral("Site Survey.kmz"));
    const QString body =
        placemark(QStringLiteral("Valve 1"),
                  QStringLiteral("Photos: <a href=\"files/IMG%200001.JPG\">IMG 0001.JPG</a>"
                                 " <a href='IMG 0001.JPG'>same photo</a> <a href=\"gone.jpg\">gone</a>"))
        + placemark(QStringLiteral(""), QStringLiteral("See b.png"), QStringLiteral("28.07,-26.4,0"))
        + placemark(QStringLiteral("No coordinates"), QStringLiteral("x"), QStringLiteral("abc"));
    writeZip(kmz, {{QStringLiteral("doc.kml"), kmlDocument(body)},
                   {QStringLiteral("files/IMG 0001.JPG"), jpegBytes("one")},
                   {QStringLiteral("photos/b.png"), pngBytes()},
                   {QStringLiteral("photos/anim.gif"), QByteArray("GIF89a") + QByteArray(20, 'g')}});
    const ImportResult result = analyse(kmz);
    ASSERT_TRUE(result.readyForWorkspace()) << result.errors().join(QLatin1Char(';')).toStdString();

    EXPECT_TRUE(ostrel::test::await(shell.service.createWorkspaceFromImport(result, QStringLiteral("  "))));
    const WorkspaceRecord record = shell.state.workspace();
    EXPECT_EQ(record.name(), result.suggestedWorkspaceName());
    EXPECT_TRUE(record.id().startsWith(QStringLiteral("imported_")));
    EXPECT_EQ(shell.state.selectedWorkspaceId(), record.id());
    EXPECT_EQ(shell.state.page(), ManagerPage::workspace);
    ASSERT_EQ(record.assets().size(), 2);
    EXPECT_DOUBLE_EQ(record.homeLat(), -26.3);
    EXPECT_DOUBLE_EQ(record.homeLng(), 28.06);
    EXPECT_EQ(record.homeZoom(), 16.0);
    EXPECT_EQ(record.syncStatus(), QStringLiteral("Imported legacy workspace"));

    const QString photos = importPhotoFolder(shell.data.path(), record.id());
    EXPECT_EQ(filesUnder(photos), QStringList({"0_img_0001.jpg", "1_b.png"}));

    const WorkspaceAsset valve = record.assets().at(0);
    EXPECT_EQ(valve.type(), QStringLiteral("Valve"));
    EXPECT_EQ(valve.fileIds(), QStringList{QStringLiteral("import_source")});
    // The two anchors naming one photo give one reference; the unresolved one stays.
    ASSERT_EQ(valve.photoNames().size(), 2);
    EXPECT_EQ(valve.photoNames().at(0), photos + QStringLiteral("/0_img_0001.jpg"));
    EXPECT_EQ(valve.photoNames().at(1), QStringLiteral("gone.jpg"));
    EXPECT_TRUE(valve.issueOpen());

    const WorkspaceAsset unnamed = record.assets().at(1);
    EXPECT_EQ(unnamed.name(), QStringLiteral("Unnamed pin 2"));
    EXPECT_EQ(unnamed.photoNames(), QStringList{photos + QStringLiteral("/1_b.png")});
    EXPECT_TRUE(unnamed.id().startsWith(QStringLiteral("import_")));
    EXPECT_TRUE(unnamed.id().endsWith(QStringLiteral("_2")));

    ASSERT_FALSE(shell.toaster.messages.isEmpty());
    EXPECT_EQ(shell.toaster.messages.last(),
              QStringLiteral("Workspace created and opened: ") + record.name() + QStringLiteral(" | 2 pins"));
    const auto stored = shell.store.getString(QString::fromLatin1(OstrelManagerShellState::kSelectedWorkspaceKey));
    EXPECT_EQ(stored, record.id());

    // A second call makes a second workspace with its own folder.
    const auto again = ostrel::test::await(shell.service.prepareWorkspaceFromImport(result, QStringLiteral("Other")));
    ASSERT_TRUE(again);
    EXPECT_NE(again->id(), record.id());
    EXPECT_NE(importPhotoFolder(shell.data.path(), again->id()), photos);
}

TEST(WorkspaceFromImport, HostileEntryNamesStayInsideThePhotoFolder)
{
    Shell shell;
    QTemporaryDir dir;
    const QString kmz = dir.filePath(QStringLiteral("hostile.kmz"));
    QList<ZipEntry> entries;
    entries << ZipEntry{"doc.kml", kmlDocument(placemark("P", "evil.jpg abs.jpg win.jpg"))};
    entries << ZipEntry{"../../evil.jpg", jpegBytes("dotdot")};
    entries << ZipEntry{(dir.path() + "/outside/abs.jpg").toUtf8(), jpegBytes("abs")};
    entries << ZipEntry{"/tmp/abs2.jpg", jpegBytes("abs2")};
    entries << ZipEntry{"..\\..\\win.jpg", jpegBytes("win")};
    entries << ZipEntry{"photos/..", jpegBytes("dots")}; // not an image name: never written
    writeRawZip(kmz, entries);

    const ImportResult result = analyse(kmz);
    ASSERT_TRUE(result.readyForWorkspace()) << result.errors().join(QLatin1Char(';')).toStdString();
    const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(result, "Hostile"));
    ASSERT_TRUE(record);

    // Everything written lies in the photo folder; nothing beside it.
    const QString photos = importPhotoFolder(shell.data.path(), record->id());
    EXPECT_EQ(filesUnder(shell.data.path()),
              QStringList({"workspaces/" + record->id() + "/photos/0_evil.jpg",
                           "workspaces/" + record->id() + "/photos/1_abs.jpg",
                           "workspaces/" + record->id() + "/photos/2_abs2.jpg",
                           "workspaces/" + record->id() + "/photos/3_win.jpg"}));
    EXPECT_EQ(filesUnder(dir.path()), QStringList{"hostile.kmz"});
    EXPECT_EQ(record->assets().at(0).photoNames(),
              QStringList({photos + "/0_evil.jpg", photos + "/1_abs.jpg", photos + "/3_win.jpg"}));
}

TEST(WorkspaceFromImport, FilesThatAreNotImagesByContentAreRefused)
{
    Shell shell;
    QTemporaryDir dir;
    // A text file named like a photo beside the KML, one outside, and a
    // real photo referenced relatively.
    writeFile(dir.filePath("secret.jpg"), "password=hunter2\n");
    writeFile(dir.filePath("pics/real.jpg"), jpegBytes("real"));
    writeFile(dir.filePath("notes.txt"), "plain notes");
    const QString kml = dir.filePath("survey.kml");
    writeFile(kml, kmlDocument(placemark("A", "<a href=\"secret.jpg\">secret.jpg</a>")
                               + placemark("B", "<a href=\"notes.txt\">pics/real.jpg</a>")
                               + placemark("C", "Photo: " + dir.filePath("secret.jpg"))));
    const ImportResult result = analyse(kml);
    ASSERT_TRUE(result.readyForWorkspace());
    const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(result, "Refuse"));
    ASSERT_TRUE(record);
    const PinList assets = record->assets();
    ASSERT_EQ(assets.size(), 3);
    // A local file that fails the image check is no photo text at all; the
    // debug record keeps what the description said.
    EXPECT_EQ(assets[0].photoNames(), QStringList{});
    EXPECT_EQ(assets[0].photoCount(), 0);
    EXPECT_TRUE(assets[0].firestoreDebugJson().contains("\"rejectedPhotoReferences\":[\"secret.jpg\"]"))
        << assets[0].firestoreDebugJson().toStdString();
    EXPECT_EQ(assets[1].photoNames(), QStringList{QFileInfo(dir.filePath("pics/real.jpg")).absoluteFilePath()});
    EXPECT_FALSE(assets[1].firestoreDebugJson().contains("rejectedPhotoReferences"));
    EXPECT_EQ(assets[2].photoNames(), QStringList{});
    EXPECT_TRUE(assets[2].firestoreDebugJson().contains(dir.filePath("secret.jpg")));
    for (const WorkspaceAsset &a : assets) {
        for (const QString &p : a.photoNames())
            EXPECT_FALSE(p.endsWith("secret.jpg") && QFileInfo(p).isAbsolute() && LocalImageChecker::isLocalImageFile(p));
    }

    // Inside an archive: an entry named like a photo whose content is not one.
    const QString kmz = dir.filePath("fake.kmz");
    writeZip(kmz, {{"doc.kml", kmlDocument(placemark("P", "fake.jpg ok.jpg"))},
                   {"fake.jpg", "#!/bin/sh\necho not a photo\n"},
                   {"ok.jpg", jpegBytes("ok")}});
    const auto fromArchive = ostrel::test::await(shell.service.prepareWorkspaceFromImport(analyse(kmz), "Fake"));
    ASSERT_TRUE(fromArchive);
    const QString photos = importPhotoFolder(shell.data.path(), fromArchive->id());
    EXPECT_EQ(filesUnder(photos), QStringList{"0_ok.jpg"});
    // Not an image: refused, but not one of the photos that could not be read.
    EXPECT_EQ(shell.service.lastEntriesSkipped(), 0);
    EXPECT_EQ(fromArchive->assets().at(0).photoNames(), QStringList({photos + "/0_ok.jpg", "fake.jpg"}));
}

TEST(WorkspaceFromImportRules, LocalPhotosInFoldersThereAndMissing)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("there/p.jpg"), jpegBytes("p"));
    writeFile(dir.filePath("there/deeper/q.jpg"), jpegBytes("q"));
    writeFile(dir.filePath("there/notes.jpg"), "no image");
    writeFile(dir.filePath("file.jpg"), jpegBytes("f"));
    const QString base = QDir(dir.path()).absolutePath();
    const struct
    {
        const char *reference;
        QString expected;
    } cases[] = {
        {"missing/p.jpg", {}},
        {"there/p.jpg", base + "/there/p.jpg"},
        {"missing/q.jpg", {}},
        {"there/../there/p.jpg", base + "/there/p.jpg"},
        {"deeper/q.jpg", {}}, // a folder of the same name elsewhere
        {"there/deeper/q.jpg", base + "/there/deeper/q.jpg"},
        {"there/missing/q.jpg", {}},
        {"there/notes.jpg", {}},
        {"file.jpg", base + "/file.jpg"},
        {"file.jpg/inside.jpg", {}}, // a file is no folder
        {"there/p.jpg", base + "/there/p.jpg"},
    };
    // One checker asked in turn, as a slice of pins asks it: an answer about
    // one folder never stands for another.
    LocalImageChecker checker(dir.path());
    for (const auto &c : cases)
        EXPECT_EQ(checker.resolve(c.reference), c.expected) << c.reference;
    // A folder made after the checker found it missing stays missing to it,
    // as its answers about files do; a new checker sees it.
    writeFile(dir.filePath("missing/p.jpg"), jpegBytes("late"));
    EXPECT_EQ(checker.resolve("missing/other.jpg"), QString());
    EXPECT_EQ(LocalImageChecker(dir.path()).resolve("missing/p.jpg"), base + "/missing/p.jpg");
}

// Many references into one folder are answered from one listing of it:
// every answer is still the one a look at that file alone gives.
TEST(WorkspaceFromImportRules, AFolderListedOnceAnswersAsALookAtEachFile)
{
    QTemporaryDir dir;
    for (int i = 0; i < 8; ++i)
        writeFile(dir.filePath(QStringLiteral("p%1.jpg").arg(i)), jpegBytes("p"));
    writeFile(dir.filePath("bad.jpg"), "no image");
    writeFile(dir.filePath("UPPER.JPG"), jpegBytes("u"));
    writeFile(dir.filePath(QString::fromUtf8("f\xc3\xb6t\xc3\xb6.jpg")), jpegBytes("f"));
    writeFile(dir.filePath("sub.jpg/inside.jpg"), jpegBytes("i"));
    writeFile(dir.filePath("name (2).jpg"), jpegBytes("n"));
    ASSERT_TRUE(QFile::link(dir.filePath("p0.jpg"), dir.filePath("link.jpg")));
    ASSERT_TRUE(QFile::link(dir.filePath("gone.jpg"), dir.filePath("dangling.jpg")));
    QStringList references;
    // Enough misses first that the folder is listed before the rest.
    for (int i = 0; i < 40; ++i)
        references << QStringLiteral("m%1.jpg").arg(i);
    references << "p1.jpg" << "P2.jpg" << "bad.jpg" << "upper.jpg" << "UPPER.JPG" << QString::fromUtf8("f\xc3\xb6t\xc3\xb6.jpg")
               << QString::fromUtf8("F\xc3\x96T\xc3\x96.jpg") << "sub.jpg" << "sub.jpg/inside.jpg" << "link.jpg"
               << "dangling.jpg" << "name (2).jpg" << "NAME (2).jpg" << "p3.jpg." << "p7.jpg" << "m1.jpg"
               << dir.filePath("p4.jpg") << dir.filePath("P4.jpg") << dir.filePath("missing.jpg");
    LocalImageChecker listed(dir.path());
    for (int round = 0; round < 2; ++round) {
        for (const QString &reference : std::as_const(references)) {
            LocalImageChecker alone(dir.path());
            EXPECT_EQ(listed.resolve(reference), alone.resolve(reference)) << reference.toStdString();
            EXPECT_EQ(listed.namesLocalNonImage(reference), LocalImageChecker(dir.path()).namesLocalNonImage(reference))
                << reference.toStdString();
        }
    }
    // What the files are, so the table above means something.
    EXPECT_FALSE(listed.resolve("p1.jpg").isEmpty());
    EXPECT_FALSE(listed.resolve("link.jpg").isEmpty());
    EXPECT_TRUE(listed.namesLocalNonImage("bad.jpg"));
    EXPECT_TRUE(listed.namesLocalNonImage("dangling.jpg"));
    EXPECT_TRUE(listed.resolve("m1.jpg").isEmpty());
    EXPECT_FALSE(listed.namesLocalNonImage("m1.jpg"));
}

TEST(WorkspaceFromImport, RelativeReferencesUseTheImportedFilesFolderNotTheWorkingFolder)
{
    Shell shell;
    QTemporaryDir cwd, dir;
    writeFile(cwd.filePath("cwd_only.jpg"), jpegBytes("cwd"));
    writeFile(dir.filePath("beside.jpg"), jpegBytes("beside"));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    const QString kml = dir.filePath("doc.kml");
    writeFile(kml, kmlDocument(placemark("A", "cwd_only.jpg") + placemark("B", "beside.jpg")));
    const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(analyse(kml), "Rel"));
    QDir::setCurrent(previous);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->assets().at(0).photoNames(), QStringList{"cwd_only.jpg"});
    EXPECT_EQ(record->assets().at(1).photoNames(), QStringList{QDir(dir.path()).absoluteFilePath("beside.jpg")});
}

TEST(WorkspaceFromImport, FolderWithArchivesGeoJsonAndLoosePhotos)
{
    Shell shell;
    QTemporaryDir dir;
    // Two archives whose first photo has the same name, a GeoJSON file and
    // loose photos (one of them a text file in disguise).
    writeZip(dir.filePath("a.kmz"), {{"doc.kml", kmlDocument(placemark("Pump A", "IMG_1.jpg"))},
                                     {"files/IMG_1.jpg", jpegBytes("from a")}});
    writeZip(dir.filePath("b.kmz"), {{"doc.kml", kmlDocument(placemark("Pump B", "IMG_1.jpg loose.png"))},
                                     {"files/IMG_1.jpg", jpegBytes("from b")},
                                     {"files/broken.jpg", jpegBytes("broken", 200)}});
    writeFile(dir.filePath("points.geojson"),
              R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"Tap",
                 "description":"Photo loose.png"},"geometry":{"type":"Point","coordinates":[28.1,-26.1]}}]})");
    writeFile(dir.filePath("sub/loose.png"), pngBytes("loose"));
    writeFile(dir.filePath("sub/fake.webp"), "not webp at all");

    const ImportResult result = analyse(dir.path());
    ASSERT_TRUE(result.readyForWorkspace()) << result.errors().join(QLatin1Char(';')).toStdString();
    const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(result, "Folder"));
    ASSERT_TRUE(record);
    const QString photos = importPhotoFolder(shell.data.path(), record->id());
    const QStringList written = filesUnder(photos);
    EXPECT_TRUE(written.contains("0_img_1.jpg"));
    EXPECT_TRUE(written.contains("0_img_1_2.jpg")) << written.join(',').toStdString();
    QFile first(photos + "/0_img_1.jpg"), second(photos + "/0_img_1_2.jpg");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    EXPECT_TRUE(first.readAll().contains("from a"));
    EXPECT_TRUE(second.readAll().contains("from b"));

    ASSERT_EQ(record->assets().size(), 3);
    const QString loose = QDir(dir.path()).absoluteFilePath("sub/loose.png");
    // Every pin by name: a pin that is missing or renamed fails here instead of
    // quietly leaving its check out.
    std::map<QString, QStringList> photosByPin;
    for (const WorkspaceAsset &a : record->assets())
        photosByPin[a.name()] = a.photoNames();
    const std::map<QString, QStringList> expected{
        {"Tap", QStringList{loose}},
        // Each pin takes the photo of its own archive, though both entries
        // have the same name.
        {"Pump A", QStringList{photos + "/0_img_1.jpg"}},
        {"Pump B", QStringList({photos + "/0_img_1_2.jpg", loose})},
    };
    EXPECT_EQ(photosByPin, expected);
}

// A name that reaches a CSV export from an imported file keeps its formula
// guard though a NUL leads it: the NUL is dropped on the way out, the "'" stays.
TEST(WorkspaceFromImport, ANulLedGeoJsonNameDoesNotOpenAsAFormulaInTheCsv)
{
    Shell shell;
    QTemporaryDir dir;
    writeFile(dir.filePath("points.geojson"),
              R"json({"type":"FeatureCollection","features":[{"type":"Feature","properties":{
                 "name":"\u0000=HYPERLINK(\"http://x\",\"a\")","description":"\u0000\u0000@SUM(A1)"},
                 "geometry":{"type":"Point","coordinates":[28.1,-26.1]}}]})json");
    const ImportResult result = analyse(dir.filePath("points.geojson"));
    ASSERT_TRUE(result.readyForWorkspace()) << result.errors().join(QLatin1Char(';')).toStdString();
    const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(result, "Site"));
    ASSERT_TRUE(record);
    ASSERT_EQ(record->assets().size(), 1);
    const WorkspaceExportFileOption option = workspaceExportFiles(*record).first();
    const QString csv = workspaceCsv(*record, option, assetsForExportFile(*record, option));
    const QString row = csv.section(QStringLiteral("\r\n"), 1, 1);
    EXPECT_FALSE(row.contains(QChar(0)));
    EXPECT_TRUE(row.contains(QStringLiteral(",\"'=HYPERLINK(\"\"http://x\"\",\"\"a\"\")\",")))
        << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral(",'@SUM(A1),"))) << row.toStdString();
}

TEST(WorkspaceFromImport, SameNamedArchivesInSubfoldersKeepTheirOwnPhotos)
{
    Shell shell;
    QTemporaryDir dir;
    for (const char *site : {"siteA", "siteB"}) {
        const QString pin = QStringLiteral("Pump ") + QLatin1String(site);
        writeZip(dir.filePath(QLatin1String(site) + "/survey.kmz"),
                 {{"doc.kml", kmlDocument(placemark(pin, "<img src=\"files/IMG_0001.jpg\">"))},
                  {"files/IMG_0001.jpg", jpegBytes(QByteArray("photo of ") + site)}});
    }
    const ImportResult result = analyse(dir.path());
    ASSERT_TRUE(result.readyForWorkspace()) << result.errors().join(QLatin1Char(';')).toStdString();
    QStringList sources;
    for (const ImportPinPreview &pin : result.pins())
        sources << pin.sourcePath();
    sources.sort();
    EXPECT_EQ(sources, QStringList({"siteA/survey.kmz", "siteB/survey.kmz"}));

    const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(result, "Sites"));
    ASSERT_TRUE(record);
    ASSERT_EQ(record->assets().size(), 2);
    for (const WorkspaceAsset &asset : record->assets()) {
        ASSERT_EQ(asset.photoNames().size(), 1) << asset.name().toStdString();
        QFile photo(asset.photoNames().first());
        ASSERT_TRUE(photo.open(QIODevice::ReadOnly)) << asset.photoNames().first().toStdString();
        const QByteArray site = asset.name().endsWith("siteA") ? "photo of siteA" : "photo of siteB";
        EXPECT_TRUE(photo.readAll().contains(site)) << asset.name().toStdString();
    }
    EXPECT_NE(record->assets().at(0).photoNames(), record->assets().at(1).photoNames());
}

TEST(WorkspaceFromImport, OnlyUnreadablePhotosAreCountedAsSkippedAndLongNamesAreWritten)
{
    QTemporaryDir dir, data;
    const QString kmz = dir.filePath("mixed.kmz");
    const QString longName = "files/" + QString(250, 'L') + ".jpg";
    writeRawZip(kmz, {ZipEntry{"doc.kml", kmlDocument(placemark("P", "a.jpg"))},
                      ZipEntry{"text.jpg", "not a photo at all, only text"},
                      ZipEntry{"big.jpg", jpegBytes("big", 3 << 20)},
                      ZipEntry{"crc.jpg", jpegBytes("DAMAGEDENTRY", 300)},
                      ZipEntry{longName.toUtf8(), jpegBytes("long")}});
    {
        QFile f(kmz);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray all = f.readAll();
        const qsizetype at = all.indexOf("DAMAGEDENTRY");
        ASSERT_GT(at, 0);
        all[at] = 'X';
        f.seek(0);
        f.write(all);
    }
    ImportLimits limits;
    limits.maxPhotoBytes = 1 << 20;
    limits.diskMarginBytes = 0;
    const PhotoScanResult scan = resolveImportPhotosToLocalPaths(kmz, data.filePath("photos"), limits);
    EXPECT_EQ(scan.entriesSkipped, 1); // crc.jpg only
    EXPECT_EQ(scan.messages, QStringList{"The photo big.jpg in mixed.kmz is larger than 1 MB and was not copied."});
    ASSERT_EQ(scan.photosWritten, 1);
    const QStringList written = filesUnder(data.filePath("photos"));
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written.first().endsWith(".jpg"));
    EXPECT_LE(written.first().size(), 200);
    bool mapped = false;
    for (const auto &entry : scan.map.entries())
        mapped = mapped || entry.second.endsWith(written.first());
    EXPECT_TRUE(mapped);
}

TEST(WorkspaceFromImport, PhotoWritesStayWithinThePhotoAndImportLimits)
{
    QTemporaryDir dir;
    QTemporaryDir data;
    const QByteArray big = jpegBytes("big", 2 << 20);      // 2 MB, mostly zeros: tiny in the archive
    const QByteArray small = jpegBytes("small", 400 << 10);
    writeZip(dir.filePath("a.kmz"), {{"doc.kml", kmlDocument(placemark("A", "big.jpg small1.jpg"))},
                                     {"files/big.jpg", big},
                                     {"files/small1.jpg", small}});
    writeZip(dir.filePath("b.kmz"), {{"doc.kml", kmlDocument(placemark("B", "small2.jpg small3.jpg"))},
                                     {"files/small2.jpg", small},
                                     {"files/small3.jpg", small}});
    ImportLimits limits;
    limits.maxPhotoBytes = 1 << 20;
    limits.maxImportPhotoBytes = 1 << 20; // counted over both archives
    limits.diskMarginBytes = 0;

    // The analysis says beforehand what will not be copied.
    const ImportResult result = ImportService(limits).analyseFolderSync(dir.path());
    EXPECT_TRUE(result.warnings().contains(
        "a.kmz: 1 image file(s) are larger than 1 MB and will not be copied into the workspace: files/big.jpg"))
        << result.warnings().join('\n').toStdString();
    EXPECT_TRUE(result.warnings().contains(
        "The image files of this folder add up to more than 1 MB; only the first 1 MB will be copied into the "
        "workspace."));

    const QString folder = data.filePath("photos");
    const PhotoScanResult scan = resolveImportPhotosToLocalPaths(dir.path(), folder, limits);
    EXPECT_EQ(filesUnder(folder), QStringList({"0_small1.jpg", "0_small2.jpg"}));
    EXPECT_EQ(scan.bytesWritten, 2 * small.size());
    EXPECT_EQ(scan.messages,
              QStringList({"The photo files/big.jpg in a.kmz is larger than 1 MB and was not copied.",
                           "The photos of this import would take more than 1 MB: files/small3.jpg in b.kmz and the "
                           "photos after it were not copied."}));

    // Never more than the disk can spare: checked before anything is written.
    limits.maxImportPhotoBytes = qint64(8) << 30;
    limits.diskMarginBytes = qint64(1) << 60;
    const QString none = data.filePath("none");
    const PhotoScanResult full = resolveImportPhotosToLocalPaths(dir.path(), none, limits);
    EXPECT_EQ(filesUnder(none), QStringList{});
    EXPECT_EQ(full.messages.value(1), "The disk has too little free space for the photo files/small1.jpg in a.kmz: "
                                      "it and the photos after it were not copied.");

    // Making the workspace tells the user, naming the photo.
    Shell shell;
    limits.diskMarginBytes = 0;
    WorkspaceFromImportService service(shell.state, nullptr, limits);
    service.setDataDirectory(shell.data.path());
    ASSERT_TRUE(ostrel::test::await(service.createWorkspaceFromImport(result, "Limited")));
    ASSERT_FALSE(shell.toaster.messages.isEmpty());
    EXPECT_TRUE(shell.toaster.messages.last().contains(
        "The photo files/big.jpg in a.kmz is larger than 1 MB and was not copied."))
        << shell.toaster.messages.last().toStdString();
    EXPECT_EQ(service.lastPhotoMessages().size(), 1);
}

TEST(WorkspaceFromImport, ClosestNameFallbackOnlyForReferencesNamingAnImage)
{
    Shell shell;
    QTemporaryDir dir;
    const QString kmz = dir.filePath("links.kmz");
    writeZip(kmz, {{"doc.kml", kmlDocument(placemark("Web", "<a href=\"https://h/IMG_9.jpg\">1</a>")
                                           + placemark("Near", "<a href=\"old/img_0001.jpg\">photo</a>"))},
                   {"files/img_0001.jpg", jpegBytes("one")}});
    const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(analyse(kmz), "Links"));
    ASSERT_TRUE(record);
    const QString photos = importPhotoFolder(shell.data.path(), record->id());
    ASSERT_EQ(record->assets().size(), 2);
    // The link text "1" is contained in 0_img_0001.jpg but names no image.
    EXPECT_EQ(record->assets().at(0).photoNames(), QStringList{"https://h/IMG_9.jpg"});
    EXPECT_EQ(record->assets().at(1).photoNames(), QStringList{photos + "/0_img_0001.jpg"});
}

TEST(WorkspaceFromImport, AnUnreadableEntryIsSkippedAndCountedTheRestIsWritten)
{
    Shell shell;
    QTemporaryDir dir;
    const QString kmz = dir.filePath("damaged.kmz");
    const QByteArray damaged = jpegBytes("DAMAGEDENTRY", 300);
    writeRawZip(kmz, {ZipEntry{"doc.kml", kmlDocument(placemark("P", "a.jpg b.jpg c.jpg"))},
                      ZipEntry{"a.jpg", jpegBytes("aaaa")},
                      ZipEntry{"b.jpg", damaged},
                      ZipEntry{"c.jpg", jpegBytes("cccc")}});
    {
        QFile f(kmz);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray all = f.readAll();
        const qsizetype at = all.indexOf("DAMAGEDENTRY");
        ASSERT_GT(at, 0);
        all[at] = 'X'; // the stored CRC no longer matches
        f.seek(0);
        f.write(all);
    }
    const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(analyse(kmz), "Damaged"));
    ASSERT_TRUE(record);
    const QString photos = importPhotoFolder(shell.data.path(), record->id());
    EXPECT_EQ(filesUnder(photos), QStringList({"0_a.jpg", "1_c.jpg"}));
    EXPECT_EQ(shell.service.lastEntriesSkipped(), 1);
}

// Photos are copied on several threads, a run of entries at a time planned
// as if each one is written. Entries that are not (no image, unreadable,
// another size than the directory says, over the import's budget) must
// leave names, contents, counts and messages exactly as a walk of one entry
// after another gives them: a model of that walk is the expectation.
TEST(WorkspaceFromImport, PhotosCopiedAheadComeOutAsOneAfterAnother)
{
    enum Kind { photo, text, damaged, sizeOverstated };
    struct Case
    {
        const char *what;
        std::map<int, Kind> odd; // entry index -> kind; the rest are photos
        int budgetEntries = -1;  // the import's budget holds this many entries
        bool folderThere = false; // the photo folder already holds a file
    };
    // Enough entries for runs long enough that the photo maps are filled
    // beside the copying.
    constexpr int count = 300;
    std::map<int, Kind> everyThird;
    for (int i = 0; i < count; i += 3)
        everyThird[i] = text;
    const Case cases[] = {
        {"every entry a photo", {}},
        {"the first is no image", {{0, text}}},
        {"a damaged entry deep in a run", {{40, damaged}}},
        {"a damaged entry in a long run", {{200, damaged}}},
        {"misses in a row", {{10, text}, {11, damaged}, {12, text}}},
        {"every third is no image", everyThird},
        {"the directory overstates a size", {{25, sizeOverstated}}},
        {"the last is damaged", {{count - 1, damaged}}},
        {"the budget runs out mid-run", {{5, text}}, 30},
        {"a folder that was there keeps its file", {{20, text}}, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir, data;
        QList<ZipEntry> entries;
        for (int i = 0; i < count; ++i) {
            const QByteArray name = QStringLiteral("files/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')).toUtf8();
            const Kind kind = c.odd.count(i) ? c.odd.at(i) : photo;
            ZipEntry e{name, jpegBytes("photo" + QByteArray::number(i), 64 + i)};
            if (kind == text)
                e.data = "text " + QByteArray::number(i) + ", no photo";
            if (kind == damaged)
                e.data = jpegBytes("DAMAGED" + QByteArray::number(i) + "|", 80);
            if (kind == sizeOverstated)
                e.declaredSize = e.data.size() + 1000;
            entries << e;
        }
        const QString kmz = dir.filePath("run.kmz");
        writeRawZip(kmz, entries);
        {
            QFile f(kmz);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            QByteArray all = f.readAll();
            for (qsizetype at = all.indexOf("DAMAGED"); at >= 0; at = all.indexOf("DAMAGED", at + 1))
                all[at] = 'X'; // the stored CRC no longer matches
            f.seek(0);
            f.write(all);
        }
        const QString folder = data.filePath("photos");
        // What a copy made ahead of its turn would be called once an earlier
        // entry failed; the walk never touches it.
        const QString stale = folder + "/22_p22.jpg";
        if (c.folderThere)
            writeFile(stale, "stale");

        ImportLimits limits;
        limits.diskMarginBytes = 0;
        // The walk's model.
        std::map<QString, QByteArray> expectedFiles;
        QStringList expectedOrder, expectedMessages;
        int written = 0, skipped = 0;
        qint64 bytes = 0;
        if (c.budgetEntries >= 0) {
            limits.maxImportPhotoBytes = 0;
            for (int i = 0, taken = 0; taken < c.budgetEntries; ++i) {
                if (!c.odd.count(i)) {
                    limits.maxImportPhotoBytes += entries.at(i).data.size();
                    ++taken;
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            const ZipEntry &e = entries.at(i);
            const Kind kind = c.odd.count(i) ? c.odd.at(i) : photo;
            const qint64 declared = e.declaredSize < 0 ? e.data.size() : e.declaredSize;
            if (declared > limits.maxImportPhotoBytes - bytes) {
                expectedMessages << QStringLiteral("The photos of this import would take more than %1: %2 in run.kmz "
                                                   "and the photos after it were not copied.")
                                        .arg(importLimitText(limits.maxImportPhotoBytes), QString::fromUtf8(e.rawName));
                break;
            }
            // A stored entry whose directory claims more than its data
            // holds cannot be read to its end.
            if (kind == damaged || kind == sizeOverstated)
                ++skipped;
            if (kind != photo)
                continue;
            const QString file = QStringLiteral("%1_p%2.jpg").arg(written).arg(i, 2, 10, QLatin1Char('0'));
            expectedFiles[file] = e.data;
            expectedOrder << folder + "/" + file;
            bytes += e.data.size();
            ++written;
        }
        if (c.folderThere)
            expectedFiles["22_p22.jpg"] = "stale";

        const PhotoScanResult scan = resolveImportPhotosToLocalPaths(kmz, folder, limits);
        expectFolderHolds(folder, expectedFiles);
        EXPECT_EQ(scan.photosWritten, written);
        EXPECT_EQ(scan.entriesSkipped, skipped);
        EXPECT_EQ(scan.bytesWritten, bytes);
        EXPECT_EQ(scan.messages, expectedMessages);
        QStringList order;
        for (const auto &[key, path] : scan.map.entries()) {
            if (!order.contains(path))
                order << path;
        }
        EXPECT_EQ(order, expectedOrder);
        // The only archive's own map took the same photos in the same order.
        if (written > 0) {
            ASSERT_TRUE(scan.archiveMaps.contains("run.kmz"));
            EXPECT_EQ(scan.archiveMaps.value("run.kmz").entries(), scan.map.entries());
        }
    }
}

// Whatever the photo folder held before, a scan gives the same names and
// contents: a name taken by an earlier archive of the import gets "_2",
// a file of the folder under a photo's name is replaced, other files stay,
// and nothing of the writing (temporary or staging names) is left.
TEST(WorkspaceFromImport, PhotoNamesAndContentsDoNotDependOnWhatTheFolderHeld)
{
    struct Case
    {
        const char *what;
        bool folderThere;
        std::map<QString, QByteArray> held;
    };
    const Case cases[] = {
        {"a new folder", false, {}},
        {"an empty folder", true, {}},
        {"a folder with an earlier import's photos", true,
         {{"0_a.jpg", jpegBytes("earlier a")}, {"notes.txt", "kept"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir source, data;
        writeZip(source.filePath("a.kmz"), {{"doc.kml", kmlDocument(placemark("A", "a.jpg"))},
                                            {"files/a.jpg", jpegBytes("first a")},
                                            {"files/b.jpg", jpegBytes("first b")}});
        writeZip(source.filePath("b.kmz"), {{"doc.kml", kmlDocument(placemark("B", "a.jpg"))},
                                            {"pics/A.JPG", jpegBytes("second a")}});
        const QString folder = data.filePath("ws/photos");
        if (c.folderThere) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        for (const auto &[name, content] : c.held)
            writeFile(folder + "/" + name, content);

        const PhotoScanResult scan = resolveImportPhotosToLocalPaths(source.path(), folder);

        std::map<QString, QByteArray> expected = c.held;
        expected["0_a.jpg"] = jpegBytes("first a");
        expected["1_b.jpg"] = jpegBytes("first b");
        expected["0_a_2.jpg"] = jpegBytes("second a");
        expectFolderHolds(folder, expected);
        EXPECT_EQ(QDir(data.filePath("ws")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"photos"});
        EXPECT_EQ(scan.photosWritten, 3);
        const QString abs = QDir(folder).absolutePath();
        EXPECT_EQ(scan.archiveMaps.value("a.kmz").value("a.jpg"), abs + "/0_a.jpg");
        EXPECT_EQ(scan.archiveMaps.value("b.kmz").value("a.jpg"), abs + "/0_a_2.jpg");
        EXPECT_TRUE(scan.messages.isEmpty()) << scan.messages.join(' ').toStdString();
    }
}

// A scan that comes to nothing leaves no photo under a final name and no
// staging folder: one cancelled before it wrote anything, and one whose
// photos cannot be put where the photo folder should be (a file is in the
// way), which says so and points no pin at a photo that is not there.
TEST(WorkspaceFromImport, AScanThatComesToNothingLeavesNothingBehind)
{
    QTemporaryDir source;
    const QString kmz = source.filePath("site.kmz");
    writeZip(kmz, {{"doc.kml", kmlDocument(placemark("P", "a.jpg b.jpg"))},
                   {"a.jpg", jpegBytes("a")},
                   {"b.jpg", jpegBytes("b")}});
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "a file where the folder goes");
        QTemporaryDir data;
        const QString folder = data.filePath("ws/photos");
        ASSERT_TRUE(QDir().mkpath(data.filePath("ws")));
        if (!cancelled)
            writeFile(folder, "not a folder");

        const PhotoScanResult scan = resolveImportPhotosToLocalPaths(
            kmz, folder, {}, std::make_shared<std::atomic_bool>(cancelled));

        EXPECT_EQ(QDir(data.filePath("ws")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  cancelled ? QStringList() : QStringList{"photos"});
        EXPECT_EQ(scan.photosWritten, 0);
        EXPECT_TRUE(scan.map.isEmpty());
        EXPECT_TRUE(scan.archiveMaps.value("site.kmz").isEmpty());
        if (!cancelled) {
            EXPECT_TRUE(QFileInfo(folder).isFile());
            ASSERT_EQ(scan.messages.size(), 1);
            EXPECT_TRUE(scan.messages.first().contains("could not all be moved into the photo folder"));
        }
    }
}

// A cancelled build writes no photo, and one that is not cancelled does;
// a photo folder that was there before a cancelled build is kept.
TEST(WorkspaceFromImport, ACancelledBuildLeavesNoPhotos)
{
    QTemporaryDir dir, data;
    const QString kmz = dir.filePath(QStringLiteral("site.kmz"));
    writeZip(kmz, {{QStringLiteral("doc.kml"), kmlDocument(placemark(QStringLiteral("Valve"), QStringLiteral("a.jpg")))},
                   {QStringLiteral("a.jpg"), jpegBytes()}});
    const ImportResult result = analyse(kmz);
    WorkspaceBuildInput input;
    input.workspaceName = QStringLiteral("Site");
    input.sourceId = QStringLiteral("imported_1");
    input.assetIdPrefix = QStringLiteral("import_1");
    input.dataDirectory = data.path();
    const QString photos = importPhotoFolder(data.path(), input.sourceId);

    auto flag = std::make_shared<std::atomic_bool>(true);
    input.cancelled = flag;
    EXPECT_FALSE(buildWorkspaceFromImport(result, input).has_value());
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("workspaces/imported_1"))));

    flag->store(false);
    const auto built = buildWorkspaceFromImport(result, input);
    ASSERT_TRUE(built.has_value());
    EXPECT_TRUE(built->photoFolderIsNew);
    EXPECT_EQ(filesUnder(photos), QStringList{"0_a.jpg"});

    flag->store(true);
    EXPECT_FALSE(buildWorkspaceFromImport(result, input).has_value());
    EXPECT_EQ(filesUnder(photos), QStringList{"0_a.jpg"});
}

TEST(WorkspaceFromImport, ReplacingASameNamedWorkspaceAsksFirst)
{
    Shell shell;
    QTemporaryDir dir;
    const QString kml = dir.filePath("Site A.kml");
    writeFile(kml, kmlDocument(placemark("P1", "d") + placemark("P2", "d", "28.1,-26.1,0")));
    const ImportResult result = analyse(kml);
    ASSERT_TRUE(ostrel::test::await(shell.service.createWorkspaceFromImport(result, " site a ")));
    ASSERT_TRUE(ostrel::test::await(shell.service.createWorkspaceFromImport(result, "Other")));
    const QString firstId = shell.state.workspaces().at(0).id();
    EXPECT_TRUE(shell.dialogs.confirms.isEmpty());

    shell.dialogs.confirmAnswer = false;
    EXPECT_FALSE(ostrel::test::await(shell.service.createWorkspaceFromImport(result, "SITE A")));
    EXPECT_EQ(shell.dialogs.confirms, QStringList{"Replace workspace?|Replace workspace"});
    ASSERT_EQ(shell.state.workspaces().size(), 2);
    EXPECT_EQ(shell.state.workspaces().at(0).id(), firstId);

    shell.dialogs.confirmAnswer = true;
    EXPECT_TRUE(ostrel::test::await(shell.service.createWorkspaceFromImport(result, "SITE A")));
    ASSERT_EQ(shell.state.workspaces().size(), 2);
    EXPECT_NE(shell.state.workspaces().at(0).id(), firstId); // replaced in its place
    EXPECT_EQ(shell.state.workspaces().at(0).name(), QStringLiteral("SITE A"));
    EXPECT_EQ(shell.state.selectedWorkspaceId(), shell.state.workspaces().at(0).id());
    EXPECT_EQ(shell.toaster.messages.last(), QStringLiteral("Workspace created and opened: SITE A | 2 pins"));
}

TEST(WorkspaceFromImport, NoPinWithCoordinatesGivesTheToastAndNoWorkspace)
{
    Shell shell;
    QTemporaryDir dir;
    const QString kml = dir.filePath("none.kml");
    writeFile(kml, kmlDocument(placemark("P1", "d", "abc")));
    const ImportResult result = analyse(kml);
    EXPECT_FALSE(ostrel::test::await(shell.service.createWorkspaceFromImport(result, "X")));
    EXPECT_EQ(shell.toaster.messages, QStringList{"No approved importable pins found."});
    EXPECT_TRUE(shell.state.workspaces().isEmpty());

    // Selected indexes and a fixed source id (the add-to-existing flow).
    writeFile(kml, kmlDocument(placemark("P1", "d") + placemark("P2", "d") + placemark("P3", "d")));
    const auto some = ostrel::test::await(
        shell.service.prepareWorkspaceFromImport(analyse(kml), "Y", QStringLiteral("FIXED/ID"), QSet<int>{1, 3}));
    ASSERT_TRUE(some);
    EXPECT_EQ(some->id(), QStringLiteral("FIXED/ID"));
    ASSERT_EQ(some->assets().size(), 2);
    EXPECT_EQ(some->assets().at(1).id(), QStringLiteral("FIXED/ID_3"));
    EXPECT_TRUE(QFileInfo(shell.data.path() + "/workspaces/FIXED_ID/photos").isDir());
}

// Every photo reference is resolved from the folder of the document that
// names it; a bare name is a fallback only where nothing matches by path,
// and never adds a second photo beside one that does. Each pin must hold
// exactly the photos of its own folder (by content), whatever the order of
// the files and entries.
TEST(WorkspaceFromImport, PhotosAreFoundFromTheFolderOfTheDocumentThatNamesThem)
{
    using Entries = QList<std::pair<QString, QByteArray>>;
    struct Case
    {
        const char *what;
        // Loose files of the imported folder; an entry list under a name
        // ending in .kmz or .zip is written as that archive.
        std::map<QString, Entries> archives;
        std::map<QString, QByteArray> files;
        QString import; // relative to the temporary folder; empty: the folder itself
        std::map<QString, QStringList> photosByPin; // the photo tags each pin holds, in order
    };
    auto img = [](const char *src) { return QStringLiteral("<img src=\"%1\">").arg(QLatin1String(src)); };
    auto doc = [&](const char *pin, const char *src) { return kmlDocument(placemark(pin, img(src))); };
    const Case cases[] = {
        {"loose documents in two sub-folders, camera names alike",
         {},
         {{"siteA/doc.kml", doc("Pin A", "files/IMG_0001.jpg")},
          {"siteA/files/IMG_0001.jpg", jpegBytes("photo of A")},
          {"siteB/doc.kml", doc("Pin B", "files/IMG_0001.jpg")},
          {"siteB/files/IMG_0001.jpg", jpegBytes("photo of B")}},
         {},
         {{"Pin A", {"photo of A"}}, {"Pin B", {"photo of B"}}}},
        {"the same with the folders' order swapped",
         {},
         {{"siteB/doc.kml", doc("Pin A", "files/IMG_0001.jpg")},
          {"siteB/files/IMG_0001.jpg", jpegBytes("photo of A")},
          {"siteA/doc.kml", doc("Pin B", "files/IMG_0001.jpg")},
          {"siteA/files/IMG_0001.jpg", jpegBytes("photo of B")}},
         {},
         {{"Pin A", {"photo of A"}}, {"Pin B", {"photo of B"}}}},
        {"nested sub-folders, a reference up a folder and a bare name",
         {},
         {{"region/north/doc.kml", doc("North", "files/IMG_0001.jpg")},
          {"region/north/files/IMG_0001.jpg", jpegBytes("north")},
          {"region/south/deep/doc.kml", doc("South", "../files/IMG_0001.jpg")},
          {"region/south/files/IMG_0001.jpg", jpegBytes("south")},
          {"region/west/doc.kml", doc("West", "IMG_0001.jpg")},
          {"region/west/pics/IMG_0001.jpg", jpegBytes("west")},
          {"zzz/IMG_0001.jpg", jpegBytes("stray")}},
         {},
         {{"North", {"north"}}, {"South", {"south"}}, {"West", {"west"}}}},
        {"one archive, the named photo and a same-named one in another folder",
         {{"site.kmz",
           {{"doc.kml", doc("Valve", "files/IMG_0001.jpg")},
            {"files/IMG_0001.jpg", jpegBytes("named")},
            {"old/files/IMG_0001.jpg", jpegBytes("old")}}}},
         {},
         "site.kmz",
         {{"Valve", {"named"}}}},
        {"the same with the entries' order swapped",
         {{"site.kmz",
           {{"doc.kml", doc("Valve", "files/IMG_0001.jpg")},
            {"old/files/IMG_0001.jpg", jpegBytes("old")},
            {"files/IMG_0001.jpg", jpegBytes("named")}}}},
         {},
         "site.kmz",
         {{"Valve", {"named"}}}},
        {"a ZIP with loose photos of the same name in two folders",
         {{"same_name_loose.zip",
           {{"a/doc.kml", doc("Tap", "photos/IMG_0001.jpg")},
            {"b/photos/IMG_0001.jpg", jpegBytes("other")},
            {"a/photos/IMG_0001.jpg", jpegBytes("own")}}}},
         {},
         "same_name_loose.zip",
         {{"Tap", {"own"}}}},
        {"archives in two sub-folders beside loose photos of the same name",
         {{"siteA/survey.kmz", {{"doc.kml", doc("Pump A", "files/IMG_0001.jpg")}}},
          {"siteB/survey.kmz", {{"doc.kml", doc("Pump B", "files/IMG_0001.jpg")}}}},
         {{"siteA/files/IMG_0001.jpg", jpegBytes("beside A")}, {"siteB/files/IMG_0001.jpg", jpegBytes("beside B")}},
         {},
         {{"Pump A", {"beside A"}}, {"Pump B", {"beside B"}}}},
        {"an archive without photos: an entry path of another archive is only a namesake",
         {{"siteA/survey.kmz", {{"doc.kml", doc("Pump A", "files/IMG_0001.jpg")}}},
          {"siteB/survey.kmz",
           {{"doc.kml", doc("Pump B", "files/IMG_0001.jpg")}, {"files/IMG_0001.jpg", jpegBytes("inside B")}}}},
         {{"siteA/IMG_0001.jpg", jpegBytes("beside A")}},
         {},
         {{"Pump A", {"beside A"}}, {"Pump B", {"inside B"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Shell shell;
        QTemporaryDir dir;
        for (const auto &[name, entries] : c.archives)
            writeZip(dir.filePath(name), entries);
        for (const auto &[name, content] : c.files)
            writeFile(dir.filePath(name), content);
        const ImportResult result = analyse(c.import.isEmpty() ? dir.path() : dir.filePath(c.import));
        ASSERT_TRUE(result.readyForWorkspace()) << result.errors().join(QLatin1Char(';')).toStdString();
        const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(result, "Identity"));
        ASSERT_TRUE(record);
        std::map<QString, QStringList> held;
        for (const WorkspaceAsset &asset : record->assets()) {
            QStringList tags;
            for (const QString &path : asset.photoNames()) {
                QFile photo(path);
                if (!photo.open(QIODevice::ReadOnly)) {
                    tags << "not a file: " + path;
                    continue;
                }
                const QByteArray content = photo.readAll();
                QString tag = "unknown";
                for (const auto &[pin, expected] : c.photosByPin)
                    for (const QString &t : expected)
                        if (content == jpegBytes(t.toUtf8()))
                            tag = t;
                for (const char *other : {"old", "other", "stray"})
                    if (content == jpegBytes(other))
                        tag = QLatin1String(other);
                tags << tag;
            }
            held[asset.name()] = tags;
        }
        EXPECT_EQ(held, c.photosByPin);
    }
}

// An archive whose document lies in a sub-folder: its references are taken
// from that folder as in a folder import, and a photo found there by path
// leaves a same-named photo at the archive's top out.
TEST(WorkspaceFromImport, AnArchivedDocumentInASubFolderTakesOnlyItsFolderPhotos)
{
    for (const char *suffix : {".zip", ".kmz"}) {
        for (const bool subFirst : {true, false}) {
            for (const char *description : {"<img src=\"files/IMG_0005.jpg\">", "Photo files/IMG_0005.jpg"}) {
                SCOPED_TRACE(std::string(suffix) + (subFirst ? ", sub-folder's photo first, " : ", top photo first, ")
                             + description);
                QList<std::pair<QString, QByteArray>> entries{
                    {"sub/doc.kml", kmlDocument(placemark("Valve", QString::fromUtf8(description)))}};
                const std::pair<QString, QByteArray> own{"sub/files/IMG_0005.jpg", jpegBytes("sub-folder")};
                const std::pair<QString, QByteArray> top{"files/IMG_0005.jpg", jpegBytes("top")};
                entries << (subFirst ? own : top) << (subFirst ? top : own);
                Shell shell;
                QTemporaryDir dir;
                const QString archive = dir.filePath(QStringLiteral("site") + QLatin1String(suffix));
                writeZip(archive, entries);
                const ImportResult result = analyse(archive);
                ASSERT_TRUE(result.readyForWorkspace()) << result.errors().join(QLatin1Char(';')).toStdString();
                const auto record = ostrel::test::await(shell.service.prepareWorkspaceFromImport(result, "Site"));
                ASSERT_TRUE(record);
                ASSERT_EQ(record->assets().size(), 1);
                QStringList held;
                for (const QString &path : record->assets().first().photoNames()) {
                    QFile photo(path);
                    const QByteArray content = photo.open(QIODevice::ReadOnly) ? photo.readAll() : QByteArray();
                    held << (content == jpegBytes("top")          ? QStringLiteral("top")
                             : content == jpegBytes("sub-folder") ? QStringLiteral("sub-folder")
                                                                  : "not a photo of the archive: " + path);
                }
                EXPECT_EQ(held, QStringList{"sub-folder"});
            }
        }
    }
}

namespace {

// One entry of an archive written byte by byte, its local header and its
// directory record each free to say what a damaged or odd archive says.
struct OddEntry
{
    QByteArray name;
    QByteArray data; // as the entry holds it, before any deflating
    bool deflated = false;
    quint16 flags = 0;
    QByteArray localExtra;
    QByteArray centralExtra;
    quint32 localSignature = 0x04034b50;
    quint16 localMethod = 0xFFFF;  // 0xFFFF: the directory's
    QByteArray localName;          // empty: the directory's
    qint64 localSizes = -1;        // both sizes in the local header; -1: the true ones
    qint64 localCrc = -1;          // -1: the directory's
    qint64 declaredSize = -1;      // both sizes in the directory; -1: the true ones
    bool wrongCrc = false;         // the directory's CRC is not the data's
};

void putLE(QByteArray &out, quint64 v, int bytes)
{
    // Wider fields than the value are padded with zeros (a shift by 64 or more is undefined).
    for (int i = 0; i < bytes; ++i)
        out.append(i < 8 ? char((v >> (8 * i)) & 0xFF) : '\0');
}

QByteArray rawDeflate(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
                  uLong(data.size()), 9)
        != Z_OK)
        throw std::runtime_error("cannot deflate");
    return out.mid(2, qsizetype(size) - 6); // without the zlib header and trailer
}

// `prefix` goes before the archive, its offsets not counting it (as a
// self-extractor's stub is put before an archive).
QByteArray oddArchive(const QList<OddEntry> &entries, const QByteArray &prefix = {})
{
    QByteArray body, central;
    for (const OddEntry &e : entries) {
        const QByteArray stored = e.deflated ? rawDeflate(e.data) : e.data;
        quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()), uInt(e.data.size())));
        if (e.wrongCrc)
            crc ^= 0x5a5a5a5a;
        const quint16 method = e.deflated ? 8 : 0;
        const quint64 compressed = e.declaredSize < 0 ? quint64(stored.size()) : quint64(e.declaredSize);
        const quint64 uncompressed = e.declaredSize < 0 ? quint64(e.data.size()) : quint64(e.declaredSize);
        const QByteArray localName = e.localName.isEmpty() ? e.name : e.localName;
        const quint64 offset = quint64(body.size());
        putLE(body, e.localSignature, 4);
        putLE(body, 20, 2);
        putLE(body, e.flags, 2);
        putLE(body, e.localMethod == 0xFFFF ? method : e.localMethod, 2);
        putLE(body, 0x21, 4); // time and date
        putLE(body, e.localCrc < 0 ? crc : quint32(e.localCrc), 4);
        putLE(body, e.localSizes < 0 ? compressed : quint64(e.localSizes), 4);
        putLE(body, e.localSizes < 0 ? uncompressed : quint64(e.localSizes), 4);
        putLE(body, quint64(localName.size()), 2);
        putLE(body, quint64(e.localExtra.size()), 2);
        body.append(localName).append(e.localExtra).append(stored);

        putLE(central, 0x02014b50, 4);
        putLE(central, 20, 2);
        putLE(central, 20, 2);
        putLE(central, e.flags, 2);
        putLE(central, method, 2);
        putLE(central, 0x21, 4);
        putLE(central, crc, 4);
        putLE(central, compressed, 4);
        putLE(central, uncompressed, 4);
        putLE(central, quint64(e.name.size()), 2);
        putLE(central, quint64(e.centralExtra.size()), 2);
        putLE(central, 0, 2 + 2 + 2 + 4); // comment, disk, internal and external attributes
        putLE(central, offset, 4);
        central.append(e.name).append(e.centralExtra);
    }
    const quint64 centralOffset = quint64(body.size());
    body.append(central);
    putLE(body, 0x06054b50, 4);
    putLE(body, 0, 4);
    putLE(body, quint64(entries.size()), 2);
    putLE(body, quint64(entries.size()), 2);
    putLE(body, quint64(central.size()), 4);
    putLE(body, centralOffset, 4);
    putLE(body, 0, 2);
    return prefix + body;
}

} // namespace

// Photos stored without compression are read straight from the archive's
// file; what comes of an odd or damaged entry is what reading it through
// QuaZip gives: the same photos, names, counts and messages.
TEST(WorkspaceFromImport, StoredPhotosComeOutAsQuaZipReadsThem)
{
    // An extra field the name decoding takes nothing from.
    const QByteArray someField = QByteArray("\xfe\xca\x04\x00" "abcd", 8);
    struct Case
    {
        const char *what;
        OddEntry odd;           // c.jpg, among good stored photos
        bool written;           // c.jpg comes out as a photo
        int skipped;            // entries counted as unreadable
        QByteArray prefix = {}; // before the archive
    };
    auto photo = [](const char *tag) { return jpegBytes(tag, 200); };
    OddEntry good{"files/c.jpg", photo("c")};
    auto with = [&](auto change) {
        OddEntry e = good;
        change(e);
        return e;
    };
    const Case cases[] = {
        {"a good stored photo", good, true, 0},
        {"its CRC differs", with([](OddEntry &e) { e.wrongCrc = true; }), false, 1},
        {"a short one whose CRC differs and is no image",
         with([](OddEntry &e) {
             e.data = "short text";
             e.wrongCrc = true;
         }),
         false, 1},
        {"its data runs past the end of the file",
         with([](OddEntry &e) { e.declaredSize = e.localSizes = e.data.size() + (1 << 20); }), false, 1},
        {"its data runs into what follows",
         with([](OddEntry &e) { e.declaredSize = e.localSizes = e.data.size() + 40; }), false, 1},
        {"its local header has another signature",
         with([](OddEntry &e) { e.localSignature = 0x04034b51; }), false, 1},
        {"its local header says deflated", with([](OddEntry &e) { e.localMethod = 8; }), false, 1},
        {"its local header has another CRC", with([](OddEntry &e) { e.localCrc = 1234; }), false, 1},
        {"its local header has other sizes",
         with([](OddEntry &e) { e.localSizes = e.data.size() - 1; }), false, 1},
        {"its local header has a name of another length",
         with([](OddEntry &e) { e.localName = "files/cc.jpg"; }), false, 1},
        {"its local header's name differs, not its length",
         with([](OddEntry &e) { e.localName = "files/x.jpg"; }), true, 0},
        {"numbers after the data: the local header's are not looked at",
         with([](OddEntry &e) {
             e.flags = 8;
             e.localCrc = 0;
             e.localSizes = 0;
         }),
         true, 0},
        {"Zip64 marks for the local sizes", with([](OddEntry &e) { e.localSizes = 0xFFFFFFFF; }), true, 0},
        {"a local extra field the directory does not have",
         with([&](OddEntry &e) { e.localExtra = someField + someField; }), true, 0},
        {"a directory extra field the local header does not have",
         with([&](OddEntry &e) { e.centralExtra = someField; }), true, 0},
        {"an empty entry", with([](OddEntry &e) { e.data.clear(); }), false, 0},
        {"named as an image but text", with([](OddEntry &e) { e.data = "plain text, long enough to look at"; }),
         false, 0},
        {"deflated beside stored ones", with([](OddEntry &e) { e.deflated = true; }), true, 0},
        {"a deflated one whose CRC differs",
         with([](OddEntry &e) {
             e.deflated = true;
             e.wrongCrc = true;
         }),
         false, 1},
        {"bytes before the archive", good, true, 0, QByteArray(3000, 's')},
        {"bytes before the archive, its CRC differs", with([](OddEntry &e) { e.wrongCrc = true; }), false, 1,
         QByteArray(77, 's')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir, data;
        // Entries before and after it, so that it is met both in a run
        // copied on several threads and on its own.
        QList<OddEntry> entries{{"files/a.jpg", photo("a")}, {"files/b.jpg", photo("b")}, c.odd};
        for (const char *tag : {"d", "e", "f", "g", "h"})
            entries << OddEntry{"files/" + QByteArray(tag) + ".jpg", photo(tag)};
        const QString kmz = dir.filePath("odd.kmz");
        writeFile(kmz, oddArchive(entries, c.prefix));

        std::map<QString, QByteArray> expected;
        int n = 0;
        for (const OddEntry &e : entries) {
            if (&e == &entries.at(2) && !c.written)
                continue;
            expected[QStringLiteral("%1_%2").arg(n++).arg(QFileInfo(QString::fromUtf8(e.name)).fileName())] = e.data;
        }
        ImportLimits limits;
        limits.diskMarginBytes = 0;
        const QString folder = data.filePath("photos");
        const PhotoScanResult scan = resolveImportPhotosToLocalPaths(kmz, folder, limits);
        expectFolderHolds(folder, expected);
        EXPECT_EQ(scan.photosWritten, int(expected.size()));
        EXPECT_EQ(scan.entriesSkipped, c.skipped);
        EXPECT_EQ(scan.messages, QStringList{});
    }
}
