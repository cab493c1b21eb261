// A placemark whose description runs to tens of megabytes, imported into a
// workspace and saved as the program does it: the text's memory stays a
// small multiple of the text, and the pin reads back whole.
#include "import_page_fakes.h"
#include "test_support.h"
#include "common/local_database.h"
#include "common/preferences.h"
#include "import/analysis/import_service.h"
#include "import/analysis/kml_text.h"
#include "import/workspace_from_import/import_photo_rules.h"
#include "import/workspace_from_import/workspace_from_import.h"
#include "workspace/logic/description_parser.h"
#include "workspace/logic/shell_state.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

using namespace ostrel;
using ostrel::test::RecordingToaster;
using ostrel::test::ScriptedDialogs;

namespace {

// A KML of `pins` placemarks, each with an HTML description of `bytes`:
// lines of markup, entities and text, as a long inspection log pasted into
// it.
QByteArray longDescriptionKml(qsizetype bytes, int pins = 1)
{
    QByteArray kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>";
    kml.reserve((bytes + 512) * pins);
    for (int p = 0; p < pins; ++p) {
        kml += "<Placemark><name>Pump house</name><description><![CDATA[";
        const qsizetype start = kml.size();
        for (int line = 0; kml.size() - start < bytes; ++line)
            kml += "<b>Entry " + QByteArray::number(line) + "</b>: pressure checked &amp; \"valve\" " +
                   QByteArray::number(line % 97) + " turned, seal ok<br/>\n";
        kml += "]]></description><Point><coordinates>28.0,-26.0,0</coordinates></Point></Placemark>\n";
    }
    kml += "</Document></kml>\n";
    return kml;
}

struct ShellOnDisk {
    explicit ShellOnDisk(const QString &path) : store(path) { test::await(state.loadWorkspaces()); }
    Preferences store;
    RecordingToaster toaster;
    ScriptedDialogs dialogs;
    OstrelManagerShellState state{store, toaster, dialogs};
};

// Placemarks with 32 MB of description, analysed: one, or sixteen of 2 MB.
class LongDescriptionImport : public testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString kmlPath = dir.filePath(QStringLiteral("long.kml"));
        QFile f(kmlPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(longDescriptionKml(textBytes / GetParam(), GetParam()));
        f.close();
        result = ImportService().analyseFileSync(kmlPath);
        ASSERT_EQ(result.pinCount(), GetParam());
    }

    QTemporaryDir dir;
    const qsizetype textBytes = qsizetype(32) << 20;
    ImportResult result;
};

} // namespace

// The analysis keeps the HTML in a byte a character and the plain text in
// UTF-16, as the workspace's asset shares it; it reads the document a piece
// at a time, and holds nothing else of the text's size at once.
TEST_P(LongDescriptionImport, IsAnalysedWithinAFewTimesItsSize)
{
    if (test::kPeakMemoryMeasured) {
        ASSERT_TRUE(test::resetPeakMemory()) << "this system cannot measure the peak memory of a process";
    }
    const qint64 before = test::residentKb();
    const ImportResult again = ImportService().analyseFileSync(dir.filePath(QStringLiteral("long.kml")));
    const double times = double(test::peakResidentKb() - before) / double(textBytes >> 10);
    std::cout << "peak memory of the analysis above the start: " << times << " times the description" << std::endl;
    // What the result keeps is about 2.6 times the HTML here. The text
    // read copied once more in the scan, or the plain text made beside the
    // copy the result keeps, or the HTML as read still held while the
    // plain text is made, breaks this.
    if (test::kPeakMemoryMeasured) {
        EXPECT_LE(times, 3.0);
    }
    ASSERT_EQ(again.pinCount(), GetParam());
    for (int p = 0; p < GetParam(); ++p) {
        EXPECT_TRUE(again.pins()[p].descriptionHtml() == result.pins()[p].descriptionHtml());
        EXPECT_TRUE(again.pins()[p].descriptionText() == result.pins()[p].descriptionText());
    }
}

// The workspace's record made from the pin holds the description once (as
// the asset's text) beside the import's own copy: its words, its import
// record and the like are read from that copy where it lies.
TEST_P(LongDescriptionImport, ItsWorkspaceRecordHoldsTheTextOnce)
{
    WorkspaceBuildInput input;
    input.workspaceName = QStringLiteral("Long");
    input.sourceId = QStringLiteral("long");
    input.assetIdPrefix = QStringLiteral("import_long");
    input.dataDirectory = dir.filePath(QStringLiteral("data"));
    if (test::kPeakMemoryMeasured) {
        ASSERT_TRUE(test::resetPeakMemory()) << "this system cannot measure the peak memory of a process";
    }
    const qint64 before = test::residentKb();
    const std::optional<PreparedWorkspace> built = buildWorkspaceFromImport(result, input);
    const double times = double(test::peakResidentKb() - before) / double(textBytes >> 10);
    std::cout << "peak memory of making the workspace's record above the start: " << times << " times the description"
              << std::endl;
    // The asset shares the pin's plain text and its import record reads
    // the pin's texts: a copy of either text, a lowered copy for its words,
    // the HTML in UTF-16 for its photos, or the import record made in full,
    // breaks this.
    if (test::kPeakMemoryMeasured) {
        EXPECT_LE(times, 0.5);
    }
    ASSERT_TRUE(built.has_value());
    ASSERT_EQ(built->record.assets().size(), GetParam());
    const WorkspaceAsset &asset = built->record.assets().last();
    const ImportPinPreview &pin = result.pins().last();
    EXPECT_TRUE(asset.description() == pin.descriptionText().trimmed());
    EXPECT_TRUE(asset.firestoreDebugJson() == importedPinDebugJson(pin));
    EXPECT_EQ(asset.type(), QStringLiteral("Valve"));
}

TEST_P(LongDescriptionImport, IsMadeIntoAWorkspaceAndSavedWithinAFewTimesItsSize)
{
    const QString storePath = dir.filePath(QStringLiteral("preferences.json"));
    {
        ShellOnDisk shell(storePath);
        WorkspaceFromImportService service(shell.state, &shell.dialogs);
        service.setDataDirectory(dir.filePath(QStringLiteral("data")));
        if (test::kPeakMemoryMeasured) {
            ASSERT_TRUE(test::resetPeakMemory()) << "this system cannot measure the peak memory of a process";
        }
        const qint64 before = test::residentKb();
        ASSERT_TRUE(test::await(service.createWorkspaceFromImport(result, QStringLiteral("Long"))));
        ASSERT_TRUE(shell.store.waitForWrites(-1));
        const double times = double(test::peakResidentKb() - before) / double(textBytes >> 10);
        std::cout << "peak memory of making and saving the workspace above the start: " << times
                  << " times the description" << std::endl;
        // The asset shares the pin's texts, and its row (the plain text, and
        // the HTML and the plain text again in the import record) is never
        // held whole, by the save or by SQLite as it stores it. One whole
        // copy of the row (about 2.7 times the HTML), a copy of the plain
        // text in the asset, or the descriptions again in its import
        // record, breaks this.
        if (test::kPeakMemoryMeasured) {
            EXPECT_LE(times, 1.0);
        }
        for (const QString &message : shell.toaster.messages)
            EXPECT_FALSE(message.contains(QLatin1String("could not"))) << message.toStdString();
    }
    // The result, as read again, is what a pin of it makes.
    const ImportPinPreview &pin = result.pins().last();
    ShellOnDisk again(storePath);
    ASSERT_EQ(again.state.workspaces().size(), 1);
    ASSERT_EQ(again.state.workspaces()[0].assets().size(), GetParam());
    const WorkspaceAsset asset = again.state.workspaces()[0].assets().last();
    {
        const QString expected = pin.descriptionText().trimmed();
        const QString &got = asset.description();
        qsizetype at = 0;
        while (at < std::min(expected.size(), got.size()) && expected[at] == got[at])
            ++at;
        EXPECT_TRUE(got == expected) << "sizes " << got.size() << " " << expected.size() << " differ at " << at << ": "
                                     << got.mid(at - 20, 60).toStdString() << " | " << expected.mid(at - 20, 60).toStdString();
    }
    EXPECT_TRUE(asset.firestoreDebugJson() == importedPinDebugJson(pin));
    EXPECT_EQ(asset.name(), QStringLiteral("Pump house"));
}

INSTANTIATE_TEST_SUITE_P(OneOrMany, LongDescriptionImport, testing::Values(1, 16));

// A description long enough to be read apart from the document gives the
// texts, references and coordinates a short one gives: its plain text is
// what plainText makes of its trimmed HTML, whatever its characters, and
// it is kept apart where the pin's other texts need two bytes a character
// as well.
TEST(LongDescriptionText, ReadsAsTheSameDescriptionShortWould)
{
    struct Case
    {
        const char *what;
        QByteArray head, tail, coordinates;
    };
    const QList<Case> cases = {
        {"plain markup", "<b>Start</b>", "<p>end</p>", "28.0,-26.0,0"},
        {"blanks at both ends", "  \n\t <i>x</i>", "<br/>  \r\n ", "28.0,-26.0,0"},
        {"entities across the text", "&amp;lt;b&amp;gt; &nbsp;&nbsp;", "&lt;&gt;&amp;&amp;amp;", "28.0,-26.0,0"},
        {"a script and a style", "<script>var a = '<b>';</script>", "<style>p { x: 1 }</style> after", "28.0,-26.0,0"},
        {"an unclosed tag at the end", "photo IMG_0001.jpg <img src=\"files/a b.jpg\">", "tail < no close", "28.0,-26.0,0"},
        {"coordinates beyond Latin-1", "<b>Wide</b> IMG_0002.jpg", "end", "28.0,\xE2\x88\x92" "26.0,0 \xE2\x80\x83"},
        {"only markup", "<br/>", "<br/>", "28.0,-26.0,0"},
        {"Latin-1 beyond ASCII", "<b>Caf\xC3\xA9</b> 12\xC2\xB0" "C &nbsp;", "fin \xC3\xA9t\xC3\xA9", "28.0,-26.0,0"},
        {"beyond Latin-1", "\xD0\x9D\xD0\xB0\xD1\x81\xD0\xBE\xD1\x81 <i>\xE6\xB3\xB5</i> IMG_7.jpg",
         "\xF0\x9F\x94\xA7 end", "28.0,-26.0,0"},
        {"beyond Latin-1 with its coordinates", "\xE6\xB3\xB5 IMG_8.jpg", "end", "28.0,\xE2\x88\x92" "26.0,0"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const qsizetype bytes : {qsizetype(2000), qsizetype(3) << 19}) {
            QByteArray body = c.head;
            const QByteArray line = QByteArray(c.what) == "only markup" ? QByteArray("<br/>\n") : QByteArray("<b>Entry</b> ok &amp; on<br/>\n");
            while (body.size() < bytes)
                body += line;
            body += c.tail;
            const QString path = dir.filePath(QStringLiteral("case.kml"));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // A short pin first: the long one's texts start at an odd byte
            // of the pins' store.
            f.write("<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
                    "<Placemark><name>S</name><description>abc</description><Point><coordinates>1,2</coordinates></Point></Placemark>"
                    "<Placemark><name>P</name><description><![CDATA[" +
                    body + "]]></description><Point><coordinates>" + c.coordinates +
                    "</coordinates></Point></Placemark></Document></kml>");
            f.close();
            const ImportResult r = ImportService().analyseFileSync(path);
            ASSERT_EQ(r.pinCount(), 2);
            EXPECT_EQ(r.pins()[0].descriptionText(), QStringLiteral("abc"));
            EXPECT_EQ(r.pins()[0].rawCoordinates(), QStringLiteral("1,2"));
            const ImportPinPreview &pin = r.pins()[1];
            const QString html = QString::fromUtf8(body).trimmed();
            const QString text = importing::plainText(html);
            EXPECT_TRUE(pin.descriptionHtml() == html);
            EXPECT_TRUE(pin.descriptionText() == text) << bytes;
            EXPECT_EQ(pin.descriptionTextSize(), text.size());
            EXPECT_TRUE(pin.descriptionTextTrimmed() == text.trimmed());
            EXPECT_TRUE(pin.descriptionTextMid(5, 70000) == text.mid(5, 70000));
            EXPECT_TRUE(pin.descriptionTextMid(text.size() - 3, 10) == text.right(3));
            EXPECT_EQ(pin.hasDescription(), !text.trimmed().isEmpty());
            EXPECT_TRUE(pin.rawCoordinates() == QString::fromUtf8(c.coordinates).trimmed());
            EXPECT_TRUE(pin.photoReferences() == importing::extractImageReferences(html, {}));
            EXPECT_TRUE(pin.data().descriptionText == text);
        }
    }
}

// The photo tokens of a long description read a piece at a time are those
// of the whole text, wherever the pieces are cut; where the whole text is
// needed (an anchor or an audit may be in it), none are given.
TEST(LongDescriptionPhotos, TokensReadInPiecesAreTheWholeTextsOrNone)
{
    constexpr qsizetype piece = qsizetype(1) << 16;
    // Filler up to `at`, then `inserted`, then filler to 1.5 MB.
    auto html = [](qsizetype at, const QString &inserted, const QString &filler = QStringLiteral("ok, seal; ")) {
        QString text;
        while (text.size() < at)
            text += filler;
        text.truncate(at);
        text += inserted;
        while (text.size() < (qsizetype(3) << 19))
            text += filler;
        return text + QStringLiteral("end");
    };
    struct Case
    {
        const char *what;
        QString html;
        bool inPieces;
        const char *named = nullptr; // one of the tokens
    };
    const QList<Case> cases = {
        {"a name across a cut", html(piece - 4, QStringLiteral(" IMG_0001.jpg ")), true, "IMG_0001.jpg"},
        {"names at both sides of cuts", html(2 * piece - 1, QStringLiteral(",a.png;b.JPG\tc.jpeg\n")), true, "c.jpeg"},
        {"a name in a long run", html(piece, QStringLiteral(" ") + QString(3 * piece, QLatin1Char('x')) + QStringLiteral(".jpg ")), true},
        {"markup around names", html(5000, QStringLiteral("<img src=\"files/IMG_2.jpg\"> <b>IMG_3.png</b> ")), true},
        {"no separator for long", QString(qsizetype(3) << 19, QLatin1Char('y')) + QStringLiteral(".jpg"), false},
        {"an audit", html(piece * 3, QStringLiteral(" Audit photos: d.jpg ")), false},
        {"an audit across a cut", html(piece - 3, QStringLiteral("AUDIT photo e.jpg ")), false},
        {"an anchor", html(7000, QStringLiteral("<a href=\"f.jpg\">f</a> ")), false},
        {"an anchor's start across a cut", html(piece - 1, QStringLiteral("<A href=\"g.jpg\">g</A> ")), false},
        {"an escaped anchor", html(9000, QStringLiteral(" &lt;a href='h.jpg'&gt; ")), false},
        {"beyond ASCII", html(piece * 2, QStringLiteral(" caf\u00e9.jpg ")), false},
        {"white space at the start", QStringLiteral(" ") + html(10, QStringLiteral(" i.jpg ")), false},
        {"white space at the end", html(10, QStringLiteral(" j.jpg ")) + QStringLiteral("\n"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ImportPinPreview::Data data;
        data.descriptionHtml = c.html;
        const ImportPinPreview pin(data);
        const std::optional<QStringList> tokens = fromimport::photoTokensReadInPieces(pin);
        ASSERT_EQ(tokens.has_value(), c.inPieces);
        if (!tokens)
            continue;
        const QString whole = c.html.trimmed();
        EXPECT_EQ(*tokens, OstrelDescriptionParser::photoTokens(whole));
        EXPECT_EQ(*tokens, OstrelDescriptionParser::auditPhotoTokensFromDescription(whole));
        if (c.named) {
            EXPECT_TRUE(tokens->contains(QLatin1String(c.named)));
        }
    }
}
