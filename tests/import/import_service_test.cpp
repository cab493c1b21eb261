/*
 * Runs ImportService end to end: each test writes KML, KMZ, ZIP and GeoJSON files or whole folders
 * into a temporary directory with the fixture helpers, analyses them, and checks the
 * ImportResult's steps, warnings, errors, counts, pins, photo links and media previews. The middle
 * tests call importing::analyseKmlDevice and analyseKmlBytes directly through two local helpers.
 * Each helper turns a result or a thrown Error into one dump string, so a read as bytes and a read
 * as text can be compared for strict and lenient modes and for every piece size. Later tests cover
 * size limits, ZIP entry-name decoding, folder merging, cancellation through a shared flag or the
 * task runner, and how many device reads ImportArchive makes for each entry.
 */
#include "import_fixtures.h"
#include "test_support.h"

#include "import/analysis/import_archive.h"
#include "import/analysis/import_service.h"
#include "import/analysis/kml_reader.h"
#include "common/error.h"
#include "common/task_runner.h"
#include "tools/import_dump/import_dump.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace ostrel;
using namespace ostrel::test;

namespace {
// Three placemarks for the first test. The first links files/IMG_1.jpg through an HTML-escaped img
// tag. The second names two photos in plain text, one of which exists only as a differently
// spelled file. The third repeats the second's name and has neither coordinates nor a description,
// which gives the test its one coordinate-less pin and its one duplicate-name group.
QByteArray surveyKml()
{
    return kmlDocument(QStringLiteral(
        "<Placemark><name>Tee 1</name><description>&lt;img src=\"files/IMG_1.jpg\"&gt;</description>"
        "<Point><coordinates>28,-26</coordinates></Point></Placemark>"
        "<Placemark><name>Tee 2</name><description>Photos: img_0002.jpg, missing.jpg</description>"
        "<Point><coordinates>28.1,-26.1</coordinates></Point></Placemark>"
        "<Placemark><name>Tee 2</name></Placemark>"));
}
} // namespace

// One archive that touches every category and match method at once, so the step list, the warnings
// and every counter are checked together against a single worked example.
TEST(ImportService, KmzWithPhotosDocumentsAndTwoMapFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("site_survey-2024.kmz"));
    // Ten entries, but the trailing "dir/" is a directory, so the expected scan counts 9.
    // notes.xml is scanned but falls in none of the counted categories and gets no media preview.
    // a.kml comes first yet holds no placemarks, and the test expects files/Doc.KML to be chosen
    // as the primary map file.
    writeZip(path, {{"a.kml", kmlDocument(QString())},
                    {"files/Doc.KML", surveyKml()},
                    {"files/IMG_1.jpg", QByteArray(300, 'j')},
                    {"other/img_1.jpg", "x"},
                    {"files/IMG-0002.JPG", "y"},
                    {"files/orphan.png", "z"},
                    {"notes.xml", "<x/>"},
                    {"readme.TXT", "read me"},
                    {"model.dae", "m"},
                    {"dir/", QByteArray()}});
    // The synchronous call analyses on the calling thread and returns the finished result, so
    // every check below can read it at once.
    const ImportResult r = ImportService().analyseFileSync(path);

    EXPECT_EQ(r.fileName(), "site_survey-2024.kmz");
    // From this one example, the expected name drops the extension, turns the underscore and
    // hyphen into spaces and capitalises each word.
    EXPECT_EQ(r.suggestedWorkspaceName(), "Site Survey 2024");
    EXPECT_EQ(r.sourceType(), "KMZ");
    EXPECT_TRUE(r.parsed());
    // The order is fixed: archive scanning and category counts come first, then the primary-file
    // choice, then the KML parsing stages, and validation last.
    EXPECT_EQ(r.steps(), (QStringList{"File selected", "Detected KMZ archive", "Archive opened",
                                      "9 file entries scanned", "2 KML file(s) found", "4 image file(s) found",
                                      "1 document file(s) found", "1 other file(s) found",
                                      "Primary map data selected: files/Doc.KML", "KML text loaded", "XML parsed",
                                      "Folders extracted", "Pins extracted", "Coordinates extracted",
                                      "Descriptions extracted", "Image references extracted", "Media inspected",
                                      "Workspace preview prepared", "Validation complete"}));
    // Each warning carries its count: missing.jpg is the one unfound reference, other/img_1.jpg
    // and files/orphan.png are the two unlinked images, and files/IMG_1.jpg with other/img_1.jpg
    // form the duplicate photo-name group, which means names are compared regardless of case.
    EXPECT_EQ(r.warnings(),
              (QStringList{"1 pin(s) do not have coordinates.", "2 pin(s) do not have descriptions.",
                           "1 image reference(s) could not be found in the file.",
                           "2 image file(s) are not linked to a pin.", "1 duplicate pin name group(s) found.",
                           "1 duplicate photo filename group(s) found. Ostrel used path matching where possible.",
                           "1 photo reference(s) were matched using fuzzy filename logic and should be reviewed.",
                           "2 map data files found. Ostrel analysed files/Doc.KML first."}));
    EXPECT_TRUE(r.errors().isEmpty());
    EXPECT_EQ(r.archiveEntryCount(), 9);
    EXPECT_EQ(r.kmlFileCount(), 2);
    EXPECT_EQ(r.kmlFileNames(), (QStringList{"a.kml", "files/Doc.KML"}));
    EXPECT_EQ(r.primaryKmlName(), "files/Doc.KML");
    EXPECT_EQ(r.imageFileCount(), 4);
    // files/IMG_1.jpg matches by exact path and files/IMG-0002.JPG matches img_0002.jpg by fuzzy
    // filename, giving 2 matched images. The other two images are orphans.
    EXPECT_EQ(r.matchedImageCount(), 2);
    EXPECT_EQ(r.orphanImageCount(), 2);
    EXPECT_EQ(r.orphanImageNames(), (QStringList{"other/img_1.jpg", "files/orphan.png"}));
    EXPECT_EQ(r.missingReferences(), QStringList{"missing.jpg"});
    EXPECT_EQ(r.missingReferenceCount(), 1);
    EXPECT_EQ(r.duplicatePhotoNameGroups(), 1);
    EXPECT_EQ(r.documentCount(), 1);
    EXPECT_EQ(r.otherFileCount(), 1);
    EXPECT_EQ(r.exactPathMatches(), 1);
    EXPECT_EQ(r.fuzzyMatches(), 1);
    // The expected score works out to 69.
    EXPECT_EQ(r.confidenceScore(), 100 - 12 - 10 - 7 - 1 - 1);
    EXPECT_EQ(r.statusLabel(), "Ready with warnings");

    // One link per photo reference, in reference order: the img tag in Tee 1, then img_0002.jpg
    // and missing.jpg from the second pin's description. The link index is 1-based, so the third
    // link is 3.
    ASSERT_EQ(r.photoLinks().size(), 3);
    EXPECT_EQ(r.photoLinks().at(0).matchedPath(), "files/IMG_1.jpg");
    EXPECT_EQ(r.photoLinks().at(0).method(), "Exact path");
    EXPECT_EQ(r.photoLinks().at(1).matchedFileName(), "IMG-0002.JPG");
    EXPECT_EQ(r.photoLinks().at(1).confidence(), 74);
    EXPECT_EQ(r.photoLinks().at(2).method(), "No match");
    EXPECT_EQ(r.photoLinks().at(2).index(), 3);
    // pins().at(1) is the second "Tee 2" entry in document order, the one whose description holds
    // the references. Its fuzzy match is stored by full archive path, and the unmatched name is
    // kept as written.
    EXPECT_EQ(r.pins().at(1).matchedPhotoNames(), QStringList{"files/IMG-0002.JPG"});
    EXPECT_EQ(r.pins().at(1).missingPhotoReferences(), QStringList{"missing.jpg"});
    EXPECT_EQ(r.pins().at(0).sourcePath(), "files/Doc.KML");

    // Media previews cover the four images and the two non-map, non-XML files in archive order.
    // The KML files, notes.xml and the directory entry have no preview.
    ASSERT_EQ(r.media().size(), 6);
    QStringList paths;
    for (const ImportMediaPreview &m : r.media())
        paths << m.path();
    EXPECT_EQ(paths, (QStringList{"files/IMG_1.jpg", "other/img_1.jpg", "files/IMG-0002.JPG", "files/orphan.png",
                                  "readme.TXT", "model.dae"}));
    // The label joins the method and the link's confidence with a bullet character, U+2022.
    EXPECT_EQ(r.media().at(0).matchLabel(), QString::fromUtf8("Exact path \u2022 100%"));
    EXPECT_EQ(r.media().at(0).linkedPinNames(), QStringList{"Tee 1"});
    // The size is the entry's uncompressed length: the 300 bytes written for it.
    EXPECT_EQ(r.media().at(0).sizeBytes(), 300);
    EXPECT_EQ(r.media().at(1).statusLabel(), "Orphan");
    EXPECT_EQ(r.media().at(2).matchMethod(), "Fuzzy filename");
    EXPECT_EQ(r.media().at(4).mediaType(), "Document");
    // Media indices are 1-based, so the sixth preview is 6.
    EXPECT_EQ(r.media().at(5).index(), 6);
}

// Each kind of early failure must give one fixed error message and stop the step list where the
// failure happened.
TEST(ImportService, FixedResultsForMissingUnsupportedAndBrokenFiles)
{
    QTemporaryDir dir;
    ImportService service;

    // A path that does not exist stops after the first step. The file name is still taken from the
    // path, but there is no extension-based type.
    const ImportResult missing = service.analyseFileSync(dir.filePath(QStringLiteral("gone.kmz")));
    EXPECT_EQ(missing.errors(), QStringList{"File not found."});
    EXPECT_EQ(missing.steps(), QStringList{"File selected"});
    EXPECT_EQ(missing.sourceType(), "Unknown");
    EXPECT_EQ(missing.fileName(), "gone.kmz");

    writeFile(dir.filePath(QStringLiteral("notes.txt")), "hello");
    // An unsupported extension is still named, upper-cased, as the source type, and its size is
    // still measured before the analysis stops.
    const ImportResult txt = service.analyseFileSync(dir.filePath(QStringLiteral("notes.txt")));
    EXPECT_EQ(txt.sourceType(), "TXT");
    EXPECT_EQ(txt.fileSizeBytes(), 5);
    EXPECT_EQ(txt.steps(), (QStringList{"File selected", "File type not supported yet"}));
    EXPECT_EQ(txt.errors(), QStringList{"Unsupported file type for this analyzer build."});
    writeFile(dir.filePath(QStringLiteral("README")), "x");
    // A name with no extension gives "Unknown", the same as a missing file.
    EXPECT_EQ(service.analyseFileSync(dir.filePath(QStringLiteral("README"))).sourceType(), "Unknown");

    // Three inputs that fail inside three different readers: bytes that are not a ZIP, a KML whose
    // name holds a byte that is invalid UTF-8 in a plain file, and JSON cut off mid-array.
    const QList<std::pair<QString, QByteArray>> broken = {
        {QStringLiteral("broken.kmz"), QByteArray("not a zip at all")},
        {QStringLiteral("latin.kml"), kmlDocument(QStringLiteral("<Placemark><name>x</name></Placemark>"))
                                         .replace("<name>x", "<name>\xE9")},
        {QStringLiteral("bad.geojson"), QByteArray("{\"features\": [")},
    };
    for (const auto &[name, content] : broken) {
        writeFile(dir.filePath(name), content);
        const ImportResult r = service.analyseFileSync(dir.filePath(name));
        ASSERT_EQ(r.errors().size(), 1) << name.toStdString();
        // Whatever failed inside, the message keeps the common prefix and is in plain words, with
        // no mention of an exception.
        EXPECT_TRUE(r.errors().first().startsWith(QLatin1String("Could not analyse file: "))) << r.errors().first().toStdString();
        EXPECT_FALSE(r.errors().first().contains(QLatin1String("exception"))) << r.errors().first().toStdString();
        EXPECT_EQ(r.steps(), QStringList{"File selected"});
        EXPECT_FALSE(r.parsed());
    }
    // Bad JSON is said in plain words, with where the text goes wrong.
    writeFile(dir.filePath(QStringLiteral("typo.geojson")), "{\"features\": [\n  {\"geometry\": nul}\n]}");
    EXPECT_EQ(service.analyseFileSync(dir.filePath(QStringLiteral("typo.geojson"))).errors(),
              QStringList{"Could not analyse file: typo.geojson is not valid JSON (line 2, column 19)."});

    // Archive failures are said in words, never as a library's code.
    {
        // The 4000 spaces make the archive far longer than 200 bytes. Keeping only the first 200
        // bytes cuts off the central directory at the end of the ZIP, so cut.kmz is a truncated
        // archive rather than a non-ZIP.
        writeZip(dir.filePath(QStringLiteral("whole.kmz")), {{"doc.kml", kmlDocument(QString(4000, QLatin1Char(' ')))}});
        QFile whole(dir.filePath(QStringLiteral("whole.kmz")));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        writeFile(dir.filePath(QStringLiteral("cut.kmz")), whole.readAll().left(200));
        const QString words = QStringLiteral("Could not analyse file: The archive could not be opened: the file is not a ZIP "
                                             "archive, or it is damaged or cut short.");
        // Both the non-ZIP file and the truncated one must give the same wording.
        for (const char *name : {"broken.kmz", "cut.kmz"}) {
            const QStringList errors = service.analyseFileSync(dir.filePath(QLatin1String(name))).errors();
            EXPECT_EQ(errors, QStringList{words}) << name;
        }
    }

    // An entry compressed in a way this program does not read, an encrypted
    // one and an archive with nothing in it are each named as such.
    {
        const QByteArray kml = kmlDocument(QStringLiteral("<Placemark><name>P</name></Placemark>"));
        // The last ZipEntry field is the ZIP compression method: 14 is LZMA and 12 is bzip2. The
        // third field holds the general-purpose flags.
        writeRawZip(dir.filePath(QStringLiteral("lzma.kmz")), {ZipEntry{"doc.kml", kml, 0, {}, -1, 14}});
        writeRawZip(dir.filePath(QStringLiteral("bzip2.zip")), {ZipEntry{"site/doc.kml", kml, 0, {}, -1, 12}});
        // Flag bit 0 marks an entry as encrypted. Method 8 is deflate, so only the flag makes this
        // entry unreadable.
        writeRawZip(dir.filePath(QStringLiteral("locked.kmz")), {ZipEntry{"doc.kml", kml, 0x0001, {}, -1, 8}});
        // An archive with no entries at all, which has its own message rather than the "no map
        // data" one.
        writeRawZip(dir.filePath(QStringLiteral("empty.zip")), {});
        const std::pair<const char *, const char *> cases[] = {
            {"lzma.kmz", "The archive entry doc.kml is compressed with LZMA, which this program cannot read."},
            {"bzip2.zip", "The archive entry site/doc.kml is compressed with bzip2, which this program cannot read."},
            {"locked.kmz", "The archive entry doc.kml is encrypted: it cannot be read without its password."},
            {"empty.zip", "The archive is empty: it holds no files."},
        };
        for (const auto &[name, words] : cases) {
            EXPECT_EQ(service.analyseFileSync(dir.filePath(QLatin1String(name))).errors(),
                      QStringList{QStringLiteral("Could not analyse file: ") + QLatin1String(words)})
                << name;
        }
    }

    // An archive of images only. The images are counted as orphans, yet no media previews are
    // built and there are no warnings.
    writeZip(dir.filePath(QStringLiteral("photos.zip")), {{"a.jpg", "1"}, {"b/c.png", "2"}, {"d.JPEG", "3"}});
    const ImportResult noKml = service.analyseFileSync(dir.filePath(QStringLiteral("photos.zip")));
    EXPECT_FALSE(noKml.parsed());
    EXPECT_EQ(noKml.sourceType(), "ZIP");
    EXPECT_EQ(noKml.orphanImageCount(), 3);
    EXPECT_EQ(noKml.orphanImageNames(), (QStringList{"a.jpg", "b/c.png", "d.JPEG"}));
    EXPECT_TRUE(noKml.media().isEmpty());
    EXPECT_EQ(noKml.steps().last(), "No KML file found");
    EXPECT_EQ(noKml.errors(), QStringList{"No map data file was found inside the selected file."});
    EXPECT_TRUE(noKml.warnings().isEmpty());

    // Archives inside an archive are named as not read.
    writeZip(dir.filePath(QStringLiteral("kmzs.zip")), {{"north.kmz", "x"}, {"sub/south.KMZ", "y"}, {"a.jpg", "1"}});
    const ImportResult nested = service.analyseFileSync(dir.filePath(QStringLiteral("kmzs.zip")));
    EXPECT_EQ(nested.errors(), QStringList{"No map data file was found inside the selected file."});
    EXPECT_EQ(nested.warnings(),
              QStringList{"2 archive(s) inside this archive were not read (open them one by one, or unpack them into a "
                          "folder and import the folder): north.kmz, sub/south.KMZ"});
    // When a KML sits beside the nested archive, the analysis succeeds and the nested archive
    // becomes only a warning.
    writeZip(dir.filePath(QStringLiteral("mixed.zip")),
             {{"doc.kml", kmlDocument(QStringLiteral("<Placemark><name>P</name><Point><coordinates>1,2</coordinates></Point></Placemark>"))},
              {"old.kmz", "x"}});
    const ImportResult mixed = service.analyseFileSync(dir.filePath(QStringLiteral("mixed.zip")));
    EXPECT_TRUE(mixed.errors().isEmpty());
    EXPECT_EQ(mixed.warnings().filter("old.kmz").size(), 1) << mixed.warnings().join('|').toStdString();
}

// Decoding rules for map text: a byte-order mark, an XML encoding declaration, UTF-16 in either
// byte order, and what happens to bytes that do not fit.
TEST(ImportService, EncodingsOfMapFiles)
{
    QTemporaryDir dir;
    // kmlDocument writes an encoding="UTF-8" declaration, which the replacements below rewrite.
    const QByteArray body = kmlDocument(QString::fromUtf8("<Placemark><name>T\u00fcr</name></Placemark>"));
    // A UTF-8 byte-order mark before the document must not break parsing or the name.
    writeFile(dir.filePath(QStringLiteral("bom.kml")), "\xEF\xBB\xBF" + body);
    const ImportResult bom = ImportService().analyseFileSync(dir.filePath(QStringLiteral("bom.kml")));
    ASSERT_EQ(bom.pinCount(), 1);
    EXPECT_EQ(bom.pins().at(0).name(), QString::fromUtf8("T\u00fcr"));

    // Inside an archive bad bytes are replaced rather than failing the file.
    QByteArray latin = body;
    // The two UTF-8 bytes of ü become the single Latin-1 byte, so the document is no longer valid
    // UTF-8 while still claiming to be.
    latin.replace("T\xC3\xBCr", "T\xFCr");
    writeZip(dir.filePath(QStringLiteral("latin.kmz")), {{"doc.kml", latin}});
    const ImportResult lenient = ImportService().analyseFileSync(dir.filePath(QStringLiteral("latin.kmz")));
    ASSERT_EQ(lenient.pinCount(), 1);
    // Inside an archive the invalid byte becomes U+FFFD and the rest of the name survives.
    EXPECT_EQ(lenient.pins().at(0).name(), QString::fromUtf8("T\ufffdr"));

    // The encoding the XML declaration names, or the byte-order mark of
    // UTF-16, decides how the bytes read.
    QByteArray declared = latin;
    // Once the declaration names ISO-8859-1, the same Latin-1 byte decodes to ü, in a plain file
    // and in an archive alike.
    declared.replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"");
    writeFile(dir.filePath(QStringLiteral("declared.kml")), declared);
    writeZip(dir.filePath(QStringLiteral("declared.kmz")), {{"doc.kml", declared}});
    QByteArray singleQuoted = latin;
    // Spaces around the equals sign, single quotes and a lower-case encoding name must be accepted
    // too.
    singleQuoted.replace("encoding=\"UTF-8\"", "encoding = 'iso-8859-1'");
    writeFile(dir.filePath(QStringLiteral("single.kml")), singleQuoted);
    // The declaration must name UTF-16 for the UTF-16 copies to be self-consistent.
    const QString text = QString::fromUtf8(body).replace(QStringLiteral("encoding=\"UTF-8\""),
                                                         QStringLiteral("encoding=\"UTF-16\""));
    QByteArray le("\xFF\xFE");
    QByteArray be("\xFE\xFF");
    // Each UTF-16 code unit is split into its low and high bytes, in opposite orders for the
    // little- and big-endian copies. The name is all in the BMP, so one code unit per character is
    // enough.
    for (const QChar c : text) {
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    writeFile(dir.filePath(QStringLiteral("le.kml")), le);
    writeFile(dir.filePath(QStringLiteral("be.kml")), be);
    // A copy without the mark: the test expects it to decode from the little-endian bytes and the
    // declaration alone.
    writeFile(dir.filePath(QStringLiteral("le-nobom.kml")), le.mid(2));
    for (const char *name : {"declared.kml", "declared.kmz", "single.kml", "le.kml", "be.kml", "le-nobom.kml"}) {
        const ImportResult r = ImportService().analyseFileSync(dir.filePath(QString::fromLatin1(name)));
        EXPECT_EQ(r.errors(), QStringList{}) << name;
        ASSERT_EQ(r.pinCount(), 1) << name;
        EXPECT_EQ(r.pins().at(0).name(), QString::fromUtf8("T\u00fcr")) << name;
    }

    // Bytes that do not belong to the encoding still fail a plain file, and
    // an encoding this program cannot read is named.
    writeFile(dir.filePath(QStringLiteral("bad.kml")), latin);
    EXPECT_EQ(ImportService().analyseFileSync(dir.filePath(QStringLiteral("bad.kml"))).errors(),
              QStringList{"Could not analyse file: bad.kml is not valid UTF-8 text."});
    QByteArray ebcdic = body;
    // An unknown declared encoding is reported by the name it was given, not replaced by a guess.
    ebcdic.replace("encoding=\"UTF-8\"", "encoding=\"EBCDIC-XY\"");
    writeFile(dir.filePath(QStringLiteral("ebcdic.kml")), ebcdic);
    EXPECT_EQ(ImportService().analyseFileSync(dir.filePath(QStringLiteral("ebcdic.kml"))).errors(),
              QStringList{"Could not analyse file: ebcdic.kml declares the text encoding EBCDIC-XY, which this "
                          "program cannot read."});
}

// A map file is read in pieces: characters of several bytes or units that
// straddle a piece's end, wherever it falls, read as one character, in a
// plain file (strict) and inside an archive (lenient) alike.
TEST(ImportService, CharactersAcrossTheReadPiecesOfALargeMapFile)
{
    // The same multi-byte characters are repeated across a document larger than one read piece, so
    // piece boundaries land inside characters everywhere, for both encodings and both strict and
    // lenient reads.
    QTemporaryDir dir;
    // 3 and 4 bytes in UTF-8, one and two units in UTF-16: the pieces' ends
    // fall inside them at every offset over the document.
    const QString name = QString::fromUtf8("\u20ac\U0001D11E\u00fc").repeated(7);
    QString body;
    constexpr int pins = 8000; // pieces of a read are a few hundred kilobytes
    for (int i = 0; i < pins; ++i)
        body += QStringLiteral("<Placemark><name>%1 %2</name><Point><coordinates>1,2</coordinates></Point></Placemark>")
                    .arg(name)
                    .arg(i);
    const QByteArray utf8 = kmlDocument(body);
    // Above 1 MiB, the document is read in several pieces.
    ASSERT_GT(utf8.size(), 1024 * 1024);
    // The UTF-16 copy begins with the FF FE mark, and then the string's UTF-16 code units are
    // appended as raw bytes.
    QByteArray utf16("\xFF\xFE", 2);
    {
        const QString text = QString::fromUtf8(utf8).replace(QStringLiteral("encoding=\"UTF-8\""),
                                                              QStringLiteral("encoding=\"UTF-16\""));
        utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
    writeFile(dir.filePath(QStringLiteral("utf8.kml")), utf8);
    writeFile(dir.filePath(QStringLiteral("utf16.kml")), utf16);
    writeZip(dir.filePath(QStringLiteral("utf8.kmz")), {{"doc.kml", utf8}});
    writeZip(dir.filePath(QStringLiteral("utf16.kmz")), {{"doc.kml", utf16}});
    // SCOPED_TRACE tags every failure below with the file being checked.
    for (const char *file : {"utf8.kml", "utf16.kml", "utf8.kmz", "utf16.kmz"}) {
        SCOPED_TRACE(file);
        const ImportResult r = ImportService().analyseFileSync(dir.filePath(QString::fromLatin1(file)));
        EXPECT_EQ(r.errors(), QStringList{});
        ASSERT_EQ(r.pinCount(), pins);
        // Counting intact names gives one failure line instead of up to 8000 when decoding breaks.
        int intact = 0;
        for (int i = 0; i < pins; ++i)
            intact += r.pins().at(i).name() == name + QLatin1Char(' ') + QString::number(i) ? 1 : 0;
        EXPECT_EQ(intact, pins);
    }
}

namespace {

// The dump of the analysis of `bytes` as a map data file's document, or the
// error that ended it.
std::string analysedDevice(const QByteArray &bytes, const importing::KmlDeviceRead &read)
{
    importing::KmlAnalysisInput in;
    in.sourceType = QStringLiteral("KML");
    // fileName and primaryKmlName share the read's name, so messages such as "map.kml is not valid
    // UTF-8 text." name it.
    in.fileName = in.primaryKmlName = read.name;
    in.kmlFileNames << read.name;
    in.kmlFileCount = 1;
    QByteArray data = bytes;
    QBuffer device(&data);
    // The device must be open for reading before analyseKmlDevice pulls pieces from it.
    device.open(QIODevice::ReadOnly);
    try {
        return importdump::dump(importing::analyseKmlDevice(in, device, read));
    } catch (const Error &e) {
        return "error: " + errorText(e).toStdString();
    }
}

// The same for the bytes read already.
std::string analysedBytes(const QByteArray &bytes, const importing::KmlDeviceRead &read)
{
    importing::KmlAnalysisInput in;
    in.sourceType = QStringLiteral("KML");
    in.fileName = in.primaryKmlName = read.name;
    in.kmlFileNames << read.name;
    in.kmlFileCount = 1;
    try {
        return importdump::dump(importing::analyseKmlBytes(in, bytes, read));
    } catch (const Error &e) {
        return "error: " + errorText(e).toStdString();
    }
}

// The name bytes go in unescaped, so a test can plant any byte sequence, valid or not, inside the
// element.
QByteArray placemarkNamed(const QByteArray &name)
{
    return "<Placemark><name>" + name + "</name><Point><coordinates>28,-26</coordinates></Point></Placemark>";
}

// A valid pin before and after the one under test means a bad sequence sits with well-formed text
// on both sides. It also means a broken middle pin shows up as a changed dump rather than an empty
// one.
QByteArray kmlBytes(const QByteArray &prolog, const QByteArray &name)
{
    return prolog + "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" + placemarkNamed("before")
        + placemarkNamed(name) + placemarkNamed("after") + "</Document></kml>";
}

} // namespace

// A UTF-8 document goes to the reader as the bytes it is: checked piece by
// piece with a character cut off by a piece's end held for the next. It must
// give what decoding it gave, byte for byte, in a plain file (strict) and in
// an archive (lenient): the same pins, the same replacement characters and
// the same errors, wherever the reads' ends fall. Pieces of one to seven
// bytes put every byte of each case at a piece's end.
TEST(ImportService, Utf8DocumentsReadAsBytesGiveWhatTheDecodedTextGave)
{
    // Shared prolog that declares UTF-8 explicitly.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray plain = kmlBytes(xml, "plain");
    // UTF-16 little-endian with its mark, holding a two-byte and a four-byte UTF-8 character, so
    // decoding of surrogate pairs is compared too.
    QByteArray utf16("\xFF\xFE", 2);
    {
        const QString text = QString::fromUtf8(kmlBytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n",
                                                         "T\xC3\xBCr \xF0\x9F\x98\x80"));
        utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
    // A named input with what a strict plain-file read must give.
    struct Case
    {
        const char *what;
        QByteArray bytes;
        // What a plain file gives instead of the pins, if anything; an
        // archive's KML replaces bad bytes instead.
        std::string error = {};
        // Set when the error is expected in lenient reads as well, for failures that replacement
        // cannot avoid: an unknown encoding and a size over the limit.
        bool errorInBoth = false;
        // The default limit of 1 MiB is far above every case except the one that lowers it to 300
        // bytes.
        qint64 limit = 1 << 20;
    };
    // The one strict message for every invalid UTF-8 case.
    const std::string notUtf8 = "error: map.kml is not valid UTF-8 text.";
    const QList<Case> cases{
        {"ASCII", plain},
        {"no declaration", kmlBytes("", "plain")},
        {"characters of two, three and four bytes, a noncharacter",
         kmlBytes(xml, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF \xEF\xB7\x90")},
        {"byte-order mark", bom + kmlBytes(xml, "T\xC3\xBCr")},
        {"byte-order mark twice", bom + bom + plain},
        {"the mark's character inside the text", kmlBytes(xml, "a\xEF\xBB\xBF" "b")},
        {"us-ascii declared, UTF-8 given", kmlBytes("<?xml version=\"1.0\" encoding=\"us-ascii\"?>", "T\xC3\xBCr")},
        {"latin-1 declared", kmlBytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "T\xFCr \xC3\xA9")},
        {"UTF-16 with its mark", utf16},
        {"an encoding not known", kmlBytes("<?xml version=\"1.0\" encoding=\"EBCDIC-XY\"?>", "x"),
         "error: map.kml declares the text encoding EBCDIC-XY, which this program cannot read.", true},
        {"a lone continuation byte", kmlBytes(xml, "T\x80r"), notUtf8},
        {"a lone continuation byte, us-ascii declared",
         kmlBytes("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "T\x80r"),
         "error: map.kml is not valid US-ASCII text."},
        {"latin-1 bytes", kmlBytes(xml, "T\xFCr \xE9t\xE9"), notUtf8},
        {"a character cut off by ASCII", kmlBytes(xml, "\xE2\x82x \xF0\x9F\x98y \xC3z"), notUtf8},
        {"overlong forms", kmlBytes(xml, "\xC0\x80 \xC1\xBF \xE0\x80\x80 \xE0\x9F\xBF \xF0\x80\x80\x80 \xF0\x8F\xBF\xBF"),
         notUtf8},
        {"an overlong form running into ASCII", kmlBytes(xml, "\xE0\x80x"), notUtf8},
        {"surrogates", kmlBytes(xml, "\xED\xA0\x80\xED\xB0\x80 \xED\xBF\xBF"), notUtf8},
        {"past U+10FFFF and never UTF-8", kmlBytes(xml, "\xF4\x90\x80\x80 \xF5\x80\x80\x80 \xF8\x88\x80\x80\x80 \xFE\xFF"),
         notUtf8},
        {"a bad byte, then the mark's character", kmlBytes(xml, "\x80\xEF\xBB\xBF"), notUtf8},
        // Wherever the pieces' ends fall around them.
        {"the mark's character, then a bad byte", kmlBytes(xml, "\xEF\xBB\xBF\x80"), notUtf8},
        {"the mark's character, then a bad byte, moved by one", kmlBytes(xml, "-\xEF\xBB\xBF\x80"), notUtf8},
        {"the mark's character, then a bad byte, moved by two", kmlBytes(xml, "--\xEF\xBB\xBF\x80"), notUtf8},
        {"the mark's character, then a bad byte, moved by three", kmlBytes(xml, "---\xEF\xBB\xBF\x80"), notUtf8},
        {"the mark's character, then a bad byte, moved by four", kmlBytes(xml, "----\xEF\xBB\xBF\x80"), notUtf8},
        {"the mark's character, then a bad byte, moved by five", kmlBytes(xml, "-----\xEF\xBB\xBF\x80"), notUtf8},
        {"the mark's character, then a bad byte, moved by six", kmlBytes(xml, "------\xEF\xBB\xBF\x80"), notUtf8},
        {"a bad byte before the document", "\x80" + plain, notUtf8},
        {"a bad byte after the mark", bom + "\xFF" + plain, notUtf8},
        {"a bad byte at the end", plain + "\x80", notUtf8},
        {"a character cut off by the end of the file", plain + "\xF0\x9F\x98"},
        {"an overlong form cut off by the end of the file", plain + "\xE0\x80"},
        {"a surrogate cut off by the end of the file", plain + "\xED\xA0"},
        {"an empty file", QByteArray()},
        {"only the mark", bom},
        {"the mark cut off", "\xEF\xBB"},
        {"larger than the limit", kmlBytes(xml, "caf\xC3\xA9"),
         "error: The map data file map.kml is larger than " + importLimitText(300).toStdString() + ".", true, 300},
    };
    // Every case runs strictly and leniently with pieces of 1, 2, 3, 5 and 7 bytes and one large
    // piece, which puts a piece's end at every byte of each short sequence.
    for (const Case &c : cases) {
        for (const bool strict : {true, false}) {
            for (const qint64 pieceBytes : {1, 2, 3, 5, 7, 256 * 1024}) {
                SCOPED_TRACE(testing::Message() << c.what << (strict ? ", strict" : ", lenient") << ", pieces of "
                                                << pieceBytes);
                // The fields are the name, the size limit, strictness and the piece size. asText
                // is left at its default for the byte read and then set for the comparison read.
                importing::KmlDeviceRead read{QStringLiteral("map.kml"), c.limit, strict, pieceBytes};
                const std::string asBytes = analysedDevice(c.bytes, read);
                read.asText = true;
                // The core rule: reading as bytes must give exactly the dump, pins, replacements
                // or error, that reading decoded text gives.
                EXPECT_EQ(asBytes, analysedDevice(c.bytes, read));
                // The encoding is told by the first piece read; pieces
                // smaller than the declaration are read as UTF-8.
                if (pieceBytes < 64)
                    continue;
                // rfind("error: ", 0) == 0 is a starts-with test. An error dump must equal
                // c.error, and a successful dump maps to the empty string, which equals c.error
                // when none is expected.
                if (strict || c.errorInBoth)
                    EXPECT_EQ(asBytes.rfind("error: ", 0) == 0 ? asBytes : std::string(), c.error);
                else
                    EXPECT_EQ(asBytes.rfind("error: ", 0), std::string::npos) << asBytes;
            }
        }
    }
}

// A document large enough to be read in parts, with characters across the
// reads' ends and a bad byte far into it: a lenient read goes on decoding
// from the piece that holds it and gives what decoding gave throughout.
TEST(ImportService, LargeUtf8DocumentsReadAsBytesGiveWhatTheDecodedTextGave)
{
    QByteArray body;
    // Every name mixes three-, four- and two-byte characters, so piece ends fall inside characters
    // many times over.
    for (int i = 0; i < 8000; ++i)
        body += placemarkNamed("\xE2\x82\xAC\xF0\x9D\x84\x9E\xC3\xBC " + QByteArray::number(i));
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kml><Document>";
    const QByteArray clean = head + body + "</Document></kml>";
    // Over 600 KiB, so even the 256 KiB pieces split the document more than once.
    ASSERT_GT(clean.size(), 600 * 1024);
    QByteArray bad = clean;
    // Pin 4321's name gets a Latin-1 byte and a cut-off overlong form, both invalid UTF-8, deep
    // into the document.
    bad.replace("<name>\xE2\x82\xAC\xF0\x9D\x84\x9E\xC3\xBC 4321<", "<name>T\xFCr\xE0\x80<");
    for (const auto &[what, bytes] : {std::pair{"clean", clean}, std::pair{"a bad byte", bad}}) {
        for (const bool strict : {true, false}) {
            // 4099 is not a power of two, so piece ends drift against the repeating placemark
            // pattern. The larger size matches the usual piece.
            for (const qint64 pieceBytes : {4099, 256 * 1024}) {
                SCOPED_TRACE(testing::Message() << what << (strict ? ", strict" : ", lenient") << ", pieces of "
                                                << pieceBytes);
                // A limit of 1 GiB keeps the size check out of the way.
                importing::KmlDeviceRead read{QStringLiteral("map.kml"), 1 << 30, strict, pieceBytes};
                const std::string asBytes = analysedDevice(bytes, read);
                read.asText = true;
                EXPECT_EQ(asBytes, analysedDevice(bytes, read));
                // An error must appear exactly when the read is strict and the bad copy is used. A
                // lenient read decodes on from the piece holding the bad bytes.
                EXPECT_EQ(asBytes.rfind("error: ", 0) == 0, strict && bytes == bad) << asBytes.substr(0, 200);
            }
        }
    }
}

// A document read whole is checked to be UTF-8 in slices of a quarter of a
// megabyte, each from the first byte at or after its start that begins a
// character: a document that is whole UTF-8 goes to the reader as it is,
// any other as the device would give it. Either way the result is what the
// device gives, with characters and bad bytes at every place around a
// slice's start.
TEST(ImportService, DocumentsReadWholeGiveWhatTheirDeviceGave)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray head = xml + "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>";
    const QByteArray tail = "</Document></kml>";
    // Must match the slice size used by the whole-document check, or the shifts below would no
    // longer straddle a slice start.
    constexpr qsizetype slice = 256 * 1024;
    // `name` begins `shift` bytes after the second slice starts, in a
    // document of about three slices.
    auto around = [&](const QByteArray &name, int shift, const QByteArray &prolog = {}) {
        QByteArray doc = prolog + head;
        for (int i = 0; doc.size() < slice - 200; ++i)
            doc += placemarkNamed("filler " + QByteArray::number(i));
        const QByteArray open = "<Placemark><name>";
        // The opening tag's length is subtracted because placemarkNamed writes it before the name.
        doc += QByteArray(slice + shift - doc.size() - open.size(), ' ');
        doc += placemarkNamed(name);
        // The document is filled out to about three slices, so a third slice follows the one under
        // test.
        for (int i = 0; doc.size() < 3 * slice - 200; ++i)
            doc += placemarkNamed("more " + QByteArray::number(i));
        return doc + tail;
    };
    // Valid characters of two to four bytes, the mark's character, and several kinds of invalid
    // bytes.
    const QList<std::pair<const char *, QByteArray>> names{
        {"two bytes", "T\xC3\xBCr"},
        {"three bytes", "\xE2\x82\xAC"},
        {"four bytes", "\xF0\x9F\x98\x80"},
        {"the mark's character", "\xEF\xBB\xBF"},
        {"a lone continuation byte", "\x80"},
        {"four continuation bytes", "a\x80\x80\x80\x80"},
        {"a stray continuation byte after a whole character", "\xF0\x9F\x98\x80\x80"},
        {"a character cut off by ASCII", "\xE2\x82x"},
        {"a surrogate", "\xED\xA0\x80"},
        {"an overlong form", "\xC0\x80"},
    };
    struct Case
    {
        std::string what;
        QByteArray bytes;
        // The default limit of 16 MiB exceeds every document here except where a case lowers it.
        qint64 limit = 1 << 24;
    };
    QList<Case> cases;
    for (const auto &[what, name] : names) {
        // Ten starting offsets, from five bytes before the slice start to four after it.
        for (int shift = -5; shift <= 4; ++shift)
            cases.append({std::string(what) + " at " + std::to_string(shift), around(name, shift)});
    }
    const QByteArray plain = around("plain", 0);
    cases.append({{"byte-order mark", around("T\xC3\xBCr", 0, "\xEF\xBB\xBF")},
                  {"byte-order mark, then a bad byte", around("T\x80r", 0, "\xEF\xBB\xBF")},
                  {"latin-1 declared", around("T\xFCr", 0).replace("UTF-8", "ISO-8859-1")},
                  {"an encoding not known", around("x", 0).replace("UTF-8", "EBCDIC-XY")},
                  {"a character cut off by the end", plain + "\xF0\x9F\x98"},
                  {"a bad byte at the end", plain + "\x80"},
                  {"a bad byte at the start", "\x80" + plain},
                  {"larger than the limit", plain, plain.size() - 1},
                  {"as large as the limit", plain, plain.size()},
                  {"small", kmlBytes(xml, "caf\xC3\xA9")},
                  {"small with a bad byte", kmlBytes(xml, "caf\xE9")},
                  {"only the mark", "\xEF\xBB\xBF"},
                  {"empty", QByteArray()}});
    for (const Case &c : cases) {
        for (const bool strict : {true, false}) {
            SCOPED_TRACE(c.what + (strict ? ", strict" : ", lenient"));
            // No piece size is given here, so the read's default is used.
            const importing::KmlDeviceRead read{QStringLiteral("doc.kml"), c.limit, strict};
            const std::string fromDevice = analysedDevice(c.bytes, read);
            // The whole-document path must agree with the device path in every case, failing or
            // not.
            EXPECT_EQ(analysedBytes(c.bytes, read), fromDevice);
            // Valid documents, four-byte characters at every shift and a leading mark, must also
            // succeed, so agreement on an error cannot hide a regression.
            if (c.what.rfind("four bytes", 0) == 0 || c.what == "byte-order mark")
                EXPECT_EQ(fromDevice.rfind("error: ", 0), std::string::npos) << fromDevice.substr(0, 200);
        }
    }
}

// Archives built to exceed the entry-size, total-size and entry-count limits must stop with a
// plain error, while an oversize photo or a false size claim must not block the map.
TEST(ImportService, HostileArchivesEndInAClearError)
{
    QTemporaryDir dir;
    // About 1.2 MiB of map text: over the 1 MiB map limit below but under the 2 MiB entry limit,
    // so only the map-file limit trips.
    const QByteArray bigKml = kmlDocument(QStringLiteral("<Placemark><name>x</name></Placemark>") + QString(1200 << 10, QLatin1Char(' ')));
    writeZip(dir.filePath(QStringLiteral("mapbomb.kmz")), {{"doc.kml", bigKml}});
    // Each 900 KiB entry is under the entry limit, but together they exceed the 1536 KiB total.
    writeZip(dir.filePath(QStringLiteral("totalbomb.kmz")), {{"doc.kml", kmlDocument(QString())},
                                                              {"a.bin", QByteArray(900 << 10, '\0')},
                                                              {"b.bin", QByteArray(900 << 10, '\0')}});
    QList<std::pair<QString, QByteArray>> many;
    // Twelve entries against a limit of 10.
    for (int i = 0; i < 12; ++i)
        many.append({QStringLiteral("f%1.txt").arg(i), "x"});
    writeZip(dir.filePath(QStringLiteral("many.zip")), many);

    ImportLimits low;
    low.maxMapFileBytes = 1 << 20;
    low.maxEntryBytes = 2 << 20;
    // 1536 KiB is 1572864 bytes. The expected messages show this total as a byte count, while the
    // whole 1 MiB and 2 MiB limits appear as "1 MB" and "2 MB".
    low.maxTotalBytes = 1536 << 10;
    low.maxEntryCount = 10;
    const struct
    {
        const char *file;
        const char *error;
    } cases[] = {
        {"mapbomb.kmz", "Could not analyse file: The map data file doc.kml is larger than 1 MB."},
        {"totalbomb.kmz", "Could not analyse file: The archive's files add up to more than 1572864 bytes."},
        {"many.zip", "Could not analyse file: The archive holds more than 10 entries."},
    };
    const ImportService service(low);
    for (const auto &c : cases) {
        const ImportResult r = service.analyseFileSync(dir.filePath(QString::fromUtf8(c.file)));
        EXPECT_EQ(r.errors(), QStringList{QString::fromUtf8(c.error)}) << c.file;
        EXPECT_FALSE(r.parsed());
    }
    // A photo entry over the entry limit is no reason to refuse the archive:
    // it is listed, said to be too large to copy, and skipped alone.
    writeZip(dir.filePath(QStringLiteral("photobomb.kmz")),
             {{"doc.kml", kmlDocument(QStringLiteral("<Placemark><name>P</name><Point><coordinates>1,2</coordinates></Point></Placemark>"))},
              {"zeros.jpg", QByteArray(3 << 20, '\0')}});
    const ImportResult photoBomb = service.analyseFileSync(dir.filePath(QStringLiteral("photobomb.kmz")));
    EXPECT_TRUE(photoBomb.readyForWorkspace()) << photoBomb.errors().join('|').toStdString();
    EXPECT_EQ(photoBomb.imageFileCount(), 1);
    EXPECT_EQ(photoBomb.warnings().filter("zeros.jpg").size(), 1) << photoBomb.warnings().join('|').toStdString();
    EXPECT_TRUE(photoBomb.warnings().filter("zeros.jpg").value(0).contains("larger than 2 MB"));
    // A map data file over it is.
    writeZip(dir.filePath(QStringLiteral("kmlbomb.kmz")), {{"doc.kml", kmlDocument(QString(3 << 20, QLatin1Char(' ')))}});
    EXPECT_EQ(service.analyseFileSync(dir.filePath(QStringLiteral("kmlbomb.kmz"))).errors(),
              QStringList{"Could not analyse file: The archive entry doc.kml is larger than 2 MB."});
    // One that claims nearly 4 GB beside a real photo and a pin: the
    // archive and its pin are read.
    writeRawZip(dir.filePath(QStringLiteral("claims.kmz")),
                {ZipEntry{"doc.kml", kmlDocument(QStringLiteral("<Placemark><name>P</name><Point><coordinates>1,2</coordinates></Point></Placemark>"))},
                 ZipEntry{"huge.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4), 0, {}, qint64(0xFFFFFFF0u)},
                 ZipEntry{"ok.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4)}});
    const ImportResult claims = ImportService(low).analyseFileSync(dir.filePath(QStringLiteral("claims.kmz")));
    EXPECT_TRUE(claims.readyForWorkspace()) << claims.errors().join('|').toStdString();
    EXPECT_EQ(claims.pinCount(), 1);

    // With the usual limits the same files are fine.
    EXPECT_TRUE(ImportService().analyseFileSync(dir.filePath(QStringLiteral("mapbomb.kmz"))).parsed());

    // Overlapping entries that claim 1 GB each: the default total limit stops
    // the analysis before anything is decompressed (200 GB to inflate would
    // outlast the test's time-out, so no clock is needed to tell).
    writeOverlappingZip(dir.filePath(QStringLiteral("overlap.zip")), 200, qint64(1) << 30);
    const ImportResult overlap = ImportService().analyseFileSync(dir.filePath(QStringLiteral("overlap.zip")));
    EXPECT_EQ(overlap.errors(),
              QStringList{"Could not analyse file: The archive's files add up to more than 64 GB."});

    // A plain map file over the limit is refused before it is read.
    writeFile(dir.filePath(QStringLiteral("big.geojson")), QByteArray(2 << 20, ' '));
    EXPECT_EQ(service.analyseFileSync(dir.filePath(QStringLiteral("big.geojson"))).errors(),
              QStringList{"Could not analyse file: The map data file big.geojson is larger than 1 MB."});
}

// Entry names are decoded as CP437 unless the UTF-8 flag is set or a Unicode Path extra field
// matches the stored name. Names that climb out of the archive must still be matched, without
// anything being written to disk.
TEST(ImportService, EntryNamesDecodedAsTheZipFormatSays)
{
    QTemporaryDir dir;
    // One pin whose description references all five photo names below.
    const QString kml = QString::fromUtf8(
        "<Placemark><name>p</name><description>&lt;img src='caf\u00e9.jpg'&gt;&lt;img src='na\u00efve.jpg'&gt;"
        "&lt;img src='\u00fcber.jpg'&gt;&lt;img src='evil.jpg'&gt;&lt;img src='win.jpg'&gt;</description>"
        "<Point><coordinates>1,2</coordinates></Point></Placemark>");
    QList<ZipEntry> entries = {
        {"doc.kml", kmlDocument(kml)},
        {"caf\x82.jpg", "1"},                       // CP437 0x82 is é
        {"na\xC3\xAFve.jpg", "2", 0x0800},          // UTF-8 flag set
        {"\xC3\xA9t\xC3\xA9.jpg", "3"},             // UTF-8 bytes without the flag read as CP437
        {"../../evil.jpg", "4"},
        {"..\\..\\win.jpg", "5"},
    };
    // The stored name begins with a byte that CP437 reads as ü, and the extra field below carries
    // the UTF-8 spelling of that name.
    ZipEntry uber{"\x81" "ber.jpg", "6"};       // CP437 0x81 is ü; the Unicode Path field agrees
    {
        const QByteArray utf8 = QString::fromUtf8("\u00fcber.jpg").toUtf8();
        QByteArray field;
        // The field stores a CRC of the name it applies to, so it is computed here over the
        // original stored bytes.
        const quint32 crc = [] {
            // CRC-32 of the stored name, computed bit by bit.
            quint32 c = 0xFFFFFFFFu;
            for (unsigned char b : QByteArray("\x81" "ber.jpg")) {
                c ^= b;
                for (int k = 0; k < 8; ++k)
                    c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
            return ~c;
        }();
        // Field data is one version byte, four CRC bytes and the UTF-8 name.
        const quint16 size = quint16(5 + utf8.size());
        // The field's two identifier bytes, then its data length as a little-endian 16-bit value.
        field.append(char(0x75)).append(char(0x70)).append(char(size & 0xFF)).append(char(size >> 8));
        field.append(char(1));
        // The CRC is stored least significant byte first.
        for (int k = 0; k < 4; ++k)
            field.append(char((crc >> (8 * k)) & 0xFF));
        field.append(utf8);
        // rawName replaces the stored name bytes, so the field's CRC no longer fits them. The
        // field must be ignored and the CP437 reading used, which the expected list gives as Ç.
        uber.rawName = "\x80" "ber.jpg"; // a stale field (CRC of another name) is ignored...
        uber.extra = field;
        entries.append(uber);
        // The same field beside an unchanged stored name matches its CRC, so the UTF-8 name ü wins
        // over CP437.
        ZipEntry fresh{"\x81" "ber.jpg", "7"}; // ...a matching one gives the UTF-8 name
        fresh.extra = field;
        entries.append(fresh);
    }
    writeRawZip(dir.filePath(QStringLiteral("names.kmz")), entries);
    const ImportResult r = ImportService().analyseFileSync(dir.filePath(QStringLiteral("names.kmz")));
    ASSERT_TRUE(r.errors().isEmpty()) << r.errors().join(QLatin1Char('|')).toStdString();
    QStringList names;
    for (const ImportMediaPreview &m : r.media())
        names << m.path();
    // The expected order is archive order: é from CP437, ï from the flagged UTF-8, the unflagged
    // UTF-8 bytes read as CP437 box-drawing and symbol characters, the two climbing names
    // verbatim, then the stale and fresh Unicode Path cases.
    EXPECT_EQ(names, (QStringList{QString::fromUtf8("caf\u00e9.jpg"), QString::fromUtf8("na\u00efve.jpg"),
                                  QString::fromUtf8("\u251c\u2310t\u251c\u2310.jpg"), "../../evil.jpg",
                                  "..\\..\\win.jpg", QString::fromUtf8("\u00c7ber.jpg"),
                                  QString::fromUtf8("\u00fcber.jpg")}));
    // Five references give five links. café, naïve and über match by exact path, while evil.jpg
    // and win.jpg match only by their final path component.
    ASSERT_EQ(r.photoLinks().size(), 5);
    const char *methods[] = {"Exact path", "Exact path", "Exact path", "Path fallback", "Path fallback"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(r.photoLinks().at(i).method(), methods[i]) << i;
    EXPECT_EQ(r.photoLinks().at(3).matchedPath(), "../../evil.jpg");
    // The backslashes count as separators, so the file name is win.jpg.
    EXPECT_EQ(r.photoLinks().at(4).matchedFileName(), "win.jpg");
    // Analysis only reads: nothing appears beside or above the archive.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"names.kmz"});
}

// A folder's supported files are analysed one by one and merged into one result, with messages and
// paths prefixed by each file's relative path and pins renumbered across files.
TEST(ImportService, FolderScanMergesAndRenumbers)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("North_site"));
    // A KML pin inside a folder named Zone, whose name differs only in case from the KMZ pin.
    writeFile(root + QStringLiteral("/a.kml"),
              kmlDocument(QStringLiteral("<Folder><name>Zone</name><Placemark><name>Tee 1</name>"
                                         "<Point><coordinates>1,2</coordinates></Point></Placemark></Folder>")));
    writeZip(root + QStringLiteral("/b.kmz"),
             {{"doc.kml", kmlDocument(QStringLiteral("<Placemark><name>tee 1</name><description>IMG_1.jpg, gone.jpg"
                                                     "</description><Point><coordinates>3,4</coordinates></Point>"
                                                     "</Placemark>"))},
              {"IMG_1.jpg", "x"},
              {"spare.jpg", "y"}});
    // A loose photo is not an import file, so it is excluded and not counted as an image.
    writeFile(root + QStringLiteral("/photo.jpg"), "p");
    writeFile(root + QStringLiteral("/sub/c.geojson"),
              R"({"features":[{"geometry":{"type":"Point","coordinates":[5,6]},"properties":{"name":"G"}}]})");
    // An unparseable JSON file must add an error without stopping the other files.
    writeFile(root + QStringLiteral("/sub/broken.json"), "{");

    // The trailing slash must not change the folder name taken for the result.
    const ImportResult r = await(ImportService().analyseFolder(root + QStringLiteral("/")));
    EXPECT_EQ(r.fileName(), "North_site");
    EXPECT_EQ(r.suggestedWorkspaceName(), "North Site");
    EXPECT_EQ(r.steps(), (QStringList{"Folder selected", "Folder scanned", "4 supported file(s) detected",
                                      "1 excluded file(s) recorded", "Supported files analysed",
                                      "Combined workspace preview created"}));
    EXPECT_EQ(r.excludedFiles(), QStringList{"photo.jpg"});
    QStringList sources = r.sourceFiles();
    sources.sort();
    // Sorted before comparing, so the test does not depend on the order the scan returns.
    EXPECT_EQ(sources, (QStringList{"a.kml", "b.kmz", "sub/broken.json", "sub/c.geojson"}));
    EXPECT_EQ(r.warnings().first(), "1 file(s) were excluded because they are not supported import files.");
    // Per-file warnings keep their own text behind the file's relative path.
    EXPECT_TRUE(r.warnings().contains("b.kmz: 1 image reference(s) could not be found in the file."));
    ASSERT_EQ(r.errors().size(), 1);
    EXPECT_TRUE(r.errors().first().startsWith(QLatin1String("sub/broken.json: Could not analyse file: ")));
    // One failed file keeps the merged result out of a workspace, yet the parsed pins still count.
    EXPECT_FALSE(r.readyForWorkspace());
    EXPECT_TRUE(r.parsed());

    ASSERT_EQ(r.pinCount(), 3);
    QStringList folderPaths;
    for (int i = 0; i < r.pinCount(); ++i) {
        // Indices are renumbered 1..3 across files rather than kept per file.
        EXPECT_EQ(r.pins().at(i).index(), i + 1);
        folderPaths << r.pins().at(i).folderPath();
    }
    folderPaths.sort();
    // Folder paths are prefixed with the source file and " / ". A pin outside any folder gets the
    // bare file name, and GeoJSON pins the folder "GeoJSON".
    EXPECT_EQ(folderPaths, (QStringList{"a.kml / Zone", "b.kmz", "sub/c.geojson / GeoJSON"}));
    // Duplicate names are grouped across files, regardless of case.
    EXPECT_EQ(r.duplicatePinNameGroups(), 1); // Tee 1 and tee 1 from two files
    // Three " + " separators join the four files' source types.
    EXPECT_EQ(r.sourceType().count(QLatin1String(" + ")), 3);
    EXPECT_TRUE(r.sourceType().startsWith(QLatin1String("Folder: ")));
    // Both images are inside b.kmz. photo.jpg was excluded, so it is not among them.
    EXPECT_EQ(r.imageFileCount(), 2);
    EXPECT_EQ(r.matchedImageCount(), 1);
    EXPECT_EQ(r.orphanImageCount(), 1);
    EXPECT_EQ(r.missingReferenceCount(), 1);
    EXPECT_TRUE(r.missingReferences().contains("b.kmz / gone.jpg"));
    EXPECT_TRUE(r.media().at(0).path().startsWith(QLatin1String("b.kmz / ")));
    EXPECT_TRUE(r.folderNames().contains("a.kml / Zone"));
    EXPECT_TRUE(r.folderNames().contains("sub/c.geojson / GeoJSON"));
    // 3 pins with coordinates, 2 links of which 1 matched, 1 orphan of 2 images, 1 duplicate group.
    EXPECT_EQ(r.confidenceScore(), 100 - 15 - 7 - 1);

    // A folder holding only an unsupported file stops after scanning, with a warning rather than
    // an error.
    writeFile(dir.filePath(QStringLiteral("empty/readme.txt")), "x");
    const ImportResult empty = ImportService().analyseFolderSync(dir.filePath(QStringLiteral("empty")));
    EXPECT_EQ(empty.sourceType(), "Folder");
    EXPECT_EQ(empty.warnings(), QStringList{"No supported import files were found in this folder."});
    EXPECT_EQ(empty.steps(), (QStringList{"Folder selected", "Folder scanned"}));
    EXPECT_EQ(empty.excludedFiles(), QStringList{"readme.txt"});
    EXPECT_FALSE(empty.parsed());

    const ImportResult gone = ImportService().analyseFolderSync(dir.filePath(QStringLiteral("nope")));
    EXPECT_EQ(gone.errors(), QStringList{"Folder not found."});
}

// analyseFile returns a pending result that await blocks on. A pin with a name, description and
// coordinates and no images gives a full score and the plain "Ready" status.
TEST(ImportService, FileAnalysisRunsOnAWorkerAndIsAwaited)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a.kml")),
              kmlDocument(QStringLiteral("<Placemark><name>A</name><description>d</description>"
                                         "<Point><coordinates>1,2</coordinates></Point></Placemark>")));
    const ImportResult r = await(ImportService().analyseFile(dir.filePath(QStringLiteral("a.kml"))));
    EXPECT_EQ(r.statusLabel(), "Ready");
    EXPECT_EQ(r.confidenceScore(), 100);
    EXPECT_EQ(r.steps().mid(0, 4), (QStringList{"File selected", "Detected KML file", "KML text loaded", "XML parsed"}));
    EXPECT_EQ(r.kmlFileNames(), QStringList{"a.kml"});
}

namespace {
// Many placemarks (or point features), so the analysis has many checks to
// pass before it could finish.
QByteArray manyPlacemarks(int count)
{
    QString body;
    for (int i = 0; i < count; ++i)
        body += QStringLiteral("<Placemark><name>P%1</name><Point><coordinates>1,2</coordinates></Point></Placemark>")
                    .arg(i);
    return kmlDocument(body);
}

QByteArray manyFeatures(int count)
{
    // A raw string literal, so the quotes need no escapes.
    QByteArray json = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < count; ++i) {
        // A comma goes before every feature except the first.
        if (i)
            json += ',';
        json += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"name":"F)"
            + QByteArray::number(i) + R"("}})";
    }
    return json + "]}";
}
} // namespace

// A cancel flag set from the first progress report stops the analysis at
// its next check: one report is heard, never the one after it.
TEST(ImportService, CancelFromTheFirstProgressReportStopsTheAnalysis)
{
    // count is five progress intervals, so an uncancelled run would report several times.
    QTemporaryDir dir;
    const int count = 5 * importing::kItemsPerProgressReport;
    writeFile(dir.filePath(QStringLiteral("many.kml")), manyPlacemarks(count));
    writeZip(dir.filePath(QStringLiteral("many.kmz")), {{QStringLiteral("doc.kml"), manyPlacemarks(count)}});
    writeFile(dir.filePath(QStringLiteral("many.geojson")), manyFeatures(count));
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // Five one-pin files, so a folder run also has several steps that check the flag.
    for (int i = 0; i < 5; ++i)
        writeFile(dir.filePath(QStringLiteral("folder/f%1.kml").arg(i)), manyPlacemarks(1));

    const struct {
        const char *path;
        bool folder;
    } cases[] = {{"many.kml", false}, {"many.kmz", false}, {"many.geojson", false}, {"folder", true}};
    for (const auto &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.path));
        // Unwatched, the whole file is read.
        const ImportResult whole = c.folder ? ImportService().analyseFolderSync(path) : ImportService().analyseFileSync(path);
        EXPECT_EQ(whole.pinCount(), c.folder ? 5 : count) << c.path;

        // The flag is shared with the service, and the callback sets it from inside the analysis.
        auto cancelled = std::make_shared<std::atomic_bool>(false);
        QStringList reports;
        ImportService service;
        service.setCancelFlag(cancelled);
        service.setProgress([&](const QString &text, double) {
            reports << text;
            cancelled->store(true);
        });
        // Cancellation surfaces as a thrown TaskCancelled rather than a partial result.
        EXPECT_THROW(c.folder ? service.analyseFolderSync(path) : service.analyseFileSync(path), TaskCancelled)
            << c.path;
        // Exactly one report: the flag must be seen at the very next check, before a second
        // report.
        EXPECT_EQ(reports.size(), 1) << c.path << ": " << reports.join(QStringLiteral("; ")).toStdString();
    }
}

// Through the task runner: Cancel from the progress UI ends the task as
// cancelled, without a result and without a failure.
TEST(ImportService, AnalysisTaskIsCancelledFromItsProgress)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.kml"));
    writeFile(path, manyPlacemarks(5 * importing::kItemsPerProgressReport));

    // Same cancel, but through TaskRunner: the handle's cancel must reach the analysis through the
    // TaskControl it is given.
    TaskRunner runner;
    TaskHandle handle;
    int progressCalls = 0;
    bool cancelled = false, done = false, failed = false;
    TaskCallbacks<ImportResult> callbacks;
    callbacks.progress = [&](const QString &text, double) {
        EXPECT_TRUE(text.contains(QStringLiteral("placemarks read"))) << text.toStdString();
        ++progressCalls;
        // Cancelling from inside the first progress callback, as a progress window's Cancel button
        // would.
        handle.cancel();
    };
    callbacks.cancelled = [&] { cancelled = true; };
    callbacks.done = [&](ImportResult) { done = true; };
    callbacks.failed = [&](const QString &) { failed = true; };
    // The task runs ImportService().analyseFile with the runner's TaskControl moved in, so the
    // handle's cancel reaches the analysis.
    handle = runner.start<ImportResult>(
        nullptr, QStringLiteral("analysis"),
        [path](TaskControl control) { return ImportService().analyseFile(path, std::move(control)); },
        std::move(callbacks));
    // waitUntil polls until the task ends. The assertion fails if it never does.
    ASSERT_TRUE(waitUntil([&] { return !handle.isRunning(); }));
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(done);
    EXPECT_FALSE(failed);
    // At least one report, not exactly one, is required here, because the runner delivers the
    // callbacks.
    EXPECT_GE(progressCalls, 1);
}

namespace {
// A file that counts how often the archive reader goes to the disk.
class CountingFile : public QFile
{
public:
    using QFile::QFile;
    qint64 reads = 0;

protected:
    // Counts each low-level read that reaches the file, whatever buffering happens above it.
    qint64 readData(char *data, qint64 maxSize) override
    {
        ++reads;
        return QFile::readData(data, maxSize);
    }
};

// Reads made to open and read every entry of an archive of `count` entries,
// last entry first.
qint64 readsToReadEveryEntry(const QString &path, int count)
{
    QList<ZipEntry> entries;
    for (int i = 0; i < count; ++i)
        entries << ZipEntry{QByteArray("files/IMG_") + QByteArray::number(i) + ".jpg", QByteArray::number(i)};
    writeRawZip(path, entries);
    CountingFile file(path);
    ImportArchive archive(&file, ImportLimits{});
    EXPECT_EQ(archive.files().size(), count);
    const qint64 directoryReads = file.reads;
    for (qsizetype i = archive.files().size() - 1; i >= 0; --i) {
        const ImportArchive::Entry &entry = archive.files().at(i);
        // Each entry's content is its own index, so a read from the wrong position shows up as a
        // wrong value.
        EXPECT_EQ(archive.readEntry(entry, 64), QByteArray::number(i));
    }
    return file.reads - directoryReads;
}
} // namespace

TEST(ImportArchive, EntriesAreOpenedWhereTheyLieNotByWalkingTheDirectory)
{
    QTemporaryDir dir;
    // Walking from the first record for each entry reads the directory n
    // times over (four times the reads for twice the entries); opening at
    // the saved position costs the same per entry whatever the count.
    const qint64 small = readsToReadEveryEntry(dir.filePath(QStringLiteral("small.zip")), 500);
    const qint64 large = readsToReadEveryEntry(dir.filePath(QStringLiteral("large.zip")), 1000);
    ASSERT_GT(small, 0);
    // Doubling the entry count should about double the reads, a ratio near 2, where rescanning the
    // directory for each entry would give about 4. 2.6 leaves room for buffering effects.
    EXPECT_LT(double(large) / double(small), 2.6) << small << " reads for 500 entries, " << large << " for 1000";
}
