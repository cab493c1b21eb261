// The KML reader on the many ways XML can spell the same text: entities,
// CDATA, comments, character references, line ends, prologs, trailing
// content, odd coordinates and damaged documents. Each case's expected
// analysis is what the reader has always given for it; the reader must keep
// giving it however the document reaches it (whole or in tiny pieces).
#include "import_fixtures.h"
#include "import/analysis/kml_reader.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::importing;

namespace {

// Builds a fresh analysis input naming one file, forms.kml, as both the file and the primary KML;
// every analysis call below takes a new one, so no run can see state left by another.
KmlAnalysisInput input()
{
    KmlAnalysisInput in;
    in.sourceType = QStringLiteral("KML");
    in.fileName = in.primaryKmlName = QStringLiteral("forms.kml");
    in.kmlFileNames << in.fileName;
    in.kmlFileCount = 1;
    return in;
}

// What the analysis made of a document, in one comparable text: "damaged",
// or one line per pin with its name, description, raw and read coordinates,
// folder path, colour, fields and photo references.
QString fingerprint(const ImportResult &r)
{
    // A result counts as damaged only when it failed to parse and its first error mentions
    // "damaged"; an unparsed result with another first error still falls through and prints its
    // folder line and pins.
    if (!r.parsed() && !r.errors().isEmpty() && r.errors().first().contains(QLatin1String("damaged")))
        return QStringLiteral("damaged");
    QStringList lines;
    // The first line is always present; with no folders the join is empty, which leaves the
    // trailing blank seen in every "folders=0 " expectation.
    lines << QStringLiteral("folders=%1 %2").arg(r.folderCount()).arg(r.folderNames().join(QLatin1Char(',')));
    for (const ImportPinPreview &pin : r.pins()) {
        QStringList fields;
        // Each source field becomes "name=value", kept in the order the pin returns them, and the
        // fields are later joined with ';', e.g. "a b c=1;d\te=2".
        for (const auto &[name, value] : pin.sourceFields())
            fields << name + QLatin1Char('=') + value;
        // Nine parts joined by '|' give eight bars even when parts are empty, so "N|||-|||||"
        // means: name N, empty description and raw text, no read coordinates ("-"), then empty
        // folder, colour, id, fields and photos. Read coordinates print latitude first, while the
        // raw KML text is longitude first: raw "28.1,-26.1" shows as "-26.1,28.1". Both use up to
        // ten significant digits, so "2.8e1" prints as 28.
        lines << QStringList{pin.name(),
                             pin.descriptionHtml(),
                             pin.rawCoordinates(),
                             pin.hasCoordinates() ? QStringLiteral("%1,%2").arg(*pin.latitude(), 0, 'g', 10).arg(*pin.longitude(), 0, 'g', 10)
                                                  : QStringLiteral("-"),
                             pin.folderPath(),
                             pin.colorHex(),
                             pin.sourcePinId(),
                             fields.join(QLatin1Char(';')),
                             pin.photoReferences().join(QLatin1Char(';'))}
                     .join(QLatin1Char('|'));
    }
    return lines.join(QLatin1Char('\n'));
}

// The same document as UTF-8 bytes, handed over in pieces of `pieceSize`
// bytes (which split multi-byte characters).
ImportResult analyseBytesInPieces(const QString &text, qsizetype pieceSize)
{
    // The text is encoded once, so `pieceSize` counts UTF-8 bytes, not characters.
    const QByteArray bytes = text.toUtf8();
    qsizetype at = 0;
    // The callback fills `piece` and returns true while bytes remain, then false to end the input.
    // `at` is captured by reference, so it advances across calls. `mid` clamps at the end, so the
    // last piece may be short: 10 bytes in pieces of 7 give 7, then 3, then false.
    return analyseKmlUtf8(input(), [&](QByteArray &piece) {
        if (at >= bytes.size())
            return false;
        piece = bytes.mid(at, pieceSize);
        at += pieceSize;
        return true;
    });
}

ImportResult analyseInPieces(const QString &text, qsizetype pieceSize)
{
    qsizetype at = 0;
    // Here `pieceSize` counts UTF-16 code units, so a size of 1 hands over each half of a
    // surrogate pair, such as the two units of 😀, in separate pieces.
    return analyseKml(input(), [&](QString &piece) {
        if (at >= text.size())
            return false;
        piece = text.mid(at, pieceSize);
        at += pieceSize;
        return true;
    });
}

// Wrapped bodies sit inside a namespaced kml root and a Document; unwrapped forms supply their
// whole document, prolog included.
const char *const kHead = "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>";
const char *const kTail = "</Document></kml>";

struct Form
{
    const char *what;
    QString document; // whole, or a body between kHead and kTail when `wrap`
    bool wrap;
    // The expected fingerprint as UTF-8 text, converted with fromUtf8 before comparing, so its
    // non-ASCII characters match the text of the document.
    const char *expected;
};

QString documentOf(const Form &f)
{
    // Without `wrap` the document is used exactly as written, so the byte-order mark, declarations
    // and trailing content reach the reader untouched.
    return f.wrap ? QString::fromUtf8(kHead) + f.document + QString::fromUtf8(kTail) : f.document;
}

} // namespace

TEST(KmlTextForms, SameAnalysisForEverySpellingAndPieceSize)
{
    // Several expectations pin down how coordinates are read. A first blank Point in a
    // MultiGeometry is passed over for the next one with text. Hex is refused. "28,5,-26,5" keeps
    // only the first two numbers, so longitude 28 and latitude 5. Blank or unnamed names number
    // the pins in order, as "Unnamed pin 1" and "Unnamed pin 2". A second name is ignored. Element
    // names differing in case or spelling, and prefixed folders, are skipped.
    const Form forms[] = {
        {"entities, character references and CDATA in one description",
         QStringLiteral("<Placemark><name>A&amp;B &#233;&#x20AC;</name><description>x &lt;b&gt; <![CDATA[<i>y</i> & z]]> "
                        "&quot;q&apos;</description></Placemark>"),
         true, "folders=0 \nA&B é€|x <b> <i>y</i> & z \"q'||-|||||"},
        {"comments and processing instructions inside texts",
         QStringLiteral("<Placemark><name>Va<!-- c -->lve<?pi x?></name><Point><coordinates>28.1,<!-- x -->-26.1"
                        "</coordinates></Point></Placemark>"),
         true, "folders=0 \nValve||28.1,-26.1|-26.1,28.1|||||"},
        {"line ends: CRLF and a lone CR become LF",
         QStringLiteral("<Placemark><name>N</name><description>a\r\nb\rc\nd</description></Placemark>"), true,
         "folders=0 \nN|a\nb\nc\nd||-|||||"},
        {"attribute values: blanks, tabs and references",
         QStringLiteral("<Placemark><name>N</name><ExtendedData><Data name=\" a\tb\nc \"><value>1</value></Data>"
                        "<Data name=\"d&#9;e\"><value>2</value></Data><Data name='f&amp;g&lt;'><value>3</value></Data>"
                        "</ExtendedData></Placemark>"),
         true, "folders=0 \nN|||-||||a b c=1;d\te=2;f&g<=3|"},
        {"odd coordinates: exponents, signs, blanks, CDATA, several elements",
         QStringLiteral("<Placemark><name>e</name><Point><coordinates>2.8e1,-2.6E1</coordinates></Point></Placemark>"
                        "<Placemark><name>plus</name><Point><coordinates>\n\t+28.5,+26.5,0\n</coordinates></Point></Placemark>"
                        "<Placemark><name>cdata</name><Point><coordinates><![CDATA[28.2,-26.2]]></coordinates></Point></Placemark>"
                        "<Placemark><name>multi</name><MultiGeometry><Point><coordinates> </coordinates></Point>"
                        "<Point><coordinates>1,2</coordinates></Point><Point><coordinates>3,4</coordinates></Point>"
                        "</MultiGeometry></Placemark>"
                        "<Placemark><name>hex</name><Point><coordinates>0x1A,2</coordinates></Point></Placemark>"
                        "<Placemark><name>comma</name><Point><coordinates>28,5,-26,5</coordinates></Point></Placemark>"),
         true,
         "folders=0 \ne||2.8e1,-2.6E1|-26,28|||||\nplus||+28.5,+26.5,0|26.5,28.5|||||\ncdata||28.2,-26.2|-26.2,28.2|||||\n"
         "multi||1,2|2,1|||||\nhex||0x1A,2|-|||||\ncomma||28,5,-26,5|5,28|||||"},
        {"coordinates trimmed of blanks beyond ASCII, and made empty by them",
         QStringLiteral("<Placemark><name>nbsp</name><Point><coordinates>\u00a0 28.1,-26.1\u2003</coordinates></Point>"
                        "</Placemark><Placemark><name>ideographic</name><MultiGeometry><Point><coordinates>\u3000\n"
                        "</coordinates></Point><Point><coordinates> 5,6 </coordinates></Point></MultiGeometry></Placemark>"
                        "<Placemark><name>inside</name><Point><coordinates> \u00e91,2\u00a0x </coordinates></Point>"
                        "</Placemark>"),
         true,
         "folders=0 \nnbsp||28.1,-26.1|-26.1,28.1|||||\nideographic||5,6|6,5|||||\ninside||\u00e91,2\u00a0x|-|||||"},
        {"text beyond ASCII, two- to four-byte forms",
         QStringLiteral("<Placemark><name>Zürich Ω 水 😀</name><description>naïve 𝄞</description></Placemark>"), true,
         "folders=0 \nZürich Ω 水 😀|naïve 𝄞||-|||||"},
        {"empty, blank and repeated names; case of element names",
         QStringLiteral("<Placemark><name/></Placemark><Placemark><name>  </name></Placemark>"
                        "<Placemark><name>first</name><name>second</name></Placemark>"
                        "<placemark><name>lower</name></placemark><Placemarks><name>plural</name></Placemarks>"),
         true, "folders=0 \nUnnamed pin 1|||-|||||\nUnnamed pin 2|||-|||||\nfirst|||-|||||"},
        {"a placemark inside a placemark",
         QStringLiteral("<Placemark><name>outer</name><Placemark><name>inner</name><Point><coordinates>1,2</coordinates>"
                        "</Point></Placemark><Point><coordinates>3,4</coordinates></Point></Placemark>"),
         // The outer one takes the first coordinates inside it, its inner one's.
         true, "folders=0 \nouter||1,2|2,1|||||\ninner||1,2|2,1|||||"},
        {"folders, their names and a declared prefix",
         QStringLiteral("<Folder><name>F &amp; G</name><k:Folder xmlns:k=\"urn:x\"><name>ignored</name></k:Folder>"
                        "<Placemark><name>P</name></Placemark></Folder>"),
         true, "folders=1 F & G\nP|||-|F & G||||"},
        {"an XML declaration naming another encoding: the text is already decoded",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n<kml><Placemark><name>é"
                        "</name></Placemark></kml>"),
         false, "folders=0 \né|||-|||||"},
        {"an XML declaration naming UTF-16",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><kml><Placemark><name>a</name></Placemark></kml>"),
         false, "folders=0 \na|||-|||||"},
        {"an XML declaration naming an unknown encoding",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"x-unknown\"?><kml><Placemark><name>a</name></Placemark></kml>"),
         false, "folders=0 \na|||-|||||"},
        {"a byte-order mark, comments and instructions around the root",
         QStringLiteral("\ufeff<?xml version=\"1.0\"?><!-- before --><?pi x?><kml><Placemark><name>P</name></Placemark>"
                        "</kml><!-- after -->\n<?pi y?>\n"),
         false, "folders=0 \nP|||-|||||"},
        {"an internal entity declared in the document type",
         QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE kml [<!ENTITY site \"North &amp; Site\">]><kml><Placemark>"
                        "<name>&site;</name></Placemark></kml>"),
         false, "folders=0 \nNorth & Site|||-|||||"},
        {"a document type naming an outside definition",
         QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE kml SYSTEM \"kml.dtd\"><kml><Placemark><name>P</name>"
                        "</Placemark></kml>"),
         false, "folders=0 \nP|||-|||||"},
        {"an entity of the outside definition, never declared here",
         QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE kml SYSTEM \"kml.dtd\"><kml><Placemark><name>a&ext;b</name>"
                        "</Placemark></kml>"),
         false, "folders=0 \nab|||-|||||"},
        {"an entity that expands past the reader's limit",
         QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE kml [<!ENTITY big \"%1\">]><kml><Placemark><name>&big;</name>"
                        "</Placemark></kml>")
             .arg(QString(5000, QLatin1Char('x'))),
         false, "damaged"},
        {"content after the root element", QStringLiteral("<kml><Placemark><name>P</name></Placemark></kml>junk"), false,
         "damaged"},
        {"a second root element", QStringLiteral("<kml><Placemark><name>P</name></Placemark></kml><kml/>"), false,
         "damaged"},
        {"a document cut off inside a placemark", QStringLiteral("<kml><Placemark><name>P</name><descr"), false,
         "damaged"},
        {"a closing tag that does not match", QStringLiteral("<kml><Placemark><name>P</Placemark></name></kml>"), false,
         "damaged"},
        {"a reference to character zero", QStringLiteral("<kml><Placemark><name>a&#0;b</name></Placemark></kml>"), false,
         "damaged"},
        {"an undeclared entity", QStringLiteral("<kml><Placemark><name>a&nbsp;b</name></Placemark></kml>"), false,
         "damaged"},
        {"a CDATA end in plain text", QStringLiteral("<kml><Placemark><name>a]]>b</name></Placemark></kml>"), false,
         "damaged"},
        {"a repeated attribute", QStringLiteral("<kml><Placemark><Data name=\"a\" name=\"b\"/></Placemark></kml>"), false,
         "damaged"},
        {"a less-than sign in an attribute", QStringLiteral("<kml><Style id=\"a<b\"/></kml>"), false, "damaged"},
        {"text before the root element", QStringLiteral("x<kml/>"), false, "damaged"},
        {"nothing but blanks", QStringLiteral("  \n "), false, "damaged"},
    };
    // SCOPED_TRACE tags every failure in this iteration with the form's description, so a mismatch
    // names its case without a separate test per form.
    for (const Form &f : forms) {
        SCOPED_TRACE(f.what);
        const QString text = documentOf(f);
        const QString expected = QString::fromUtf8(f.expected);
        // The whole text in one call is the reference; each piecewise run below must give the same
        // fingerprint, damaged forms included.
        EXPECT_EQ(fingerprint(analyseKmlText(input(), text)), expected);
        // Pieces of one, two and seven characters split names, references,
        // CDATA markers and surrogate pairs.
        for (const qsizetype size : {1, 2, 7}) {
            // Character pieces of 1, 2 and 7 cut through entity names, "<![CDATA[" and "]]>"
            // markers and surrogate pairs, so the reader has to carry partial tokens from one
            // piece to the next.
            EXPECT_EQ(fingerprint(analyseInPieces(text, size)), expected) << "in pieces of " << size;
            // Byte pieces of 1 split every multi-byte character: é arrives as two pieces, 水 as
            // three and 😀 as four, so the decoder must hold incomplete sequences rather than
            // reject them.
            EXPECT_EQ(fingerprint(analyseBytesInPieces(text, size)), expected) << "as bytes in pieces of " << size;
        }
        // Each UTF-16 unit encodes to at most three UTF-8 bytes, and a surrogate pair to four, so
        // four bytes per unit plus one always exceeds the encoded length. The document therefore
        // arrives as a single piece, followed by a false on the second call.
        EXPECT_EQ(fingerprint(analyseBytesInPieces(text, text.size() * 4 + 1)), expected) << "as bytes in one piece";
    }
}
