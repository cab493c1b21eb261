/*
 * Checks the description parser, the photo identity helpers and AuditPhotoIntegrity against tables
 * of inputs and expected results. Each case runs in a loop under SCOPED_TRACE, or streams its
 * input into the failure message, so a failing row names itself. The parser tests fix which labels
 * are read and under which key, that a run of white space reads as one space, and which tokens
 * count as image names. The identity tests fix base names, strict vault parsing, extensions,
 * canonical keys, deduplication, local existence and which source of audit names an asset uses.
 */
#include "workspace/logic/description_parser.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/workspace_model.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

// "Asset Type: Valve Type: Brass" gives two entries, so the longer label is read whole and a later
// "Type" starts a new value. "Title: A Title: B" keeps only "B", yet "Title: A Title:" keeps "A":
// an empty repeat replaces nothing. "Last update" is kept as "date" and "Profile" as "file", text
// before the first label is dropped, and "Files:" stays apart from "File:".
TEST(DescriptionParser, Parse)
{
    struct Case {
        QString text;
        QList<QPair<QString, QString>> expected;
    };
    const Case cases[] = {
        {"Asset Type: Valve Type: Brass", {{"asset type", "Valve"}, {"type", "Brass"}}},
        {"Title: A Title: B", {{"title", "B"}}},
        {"Title: A Title:", {{"title", "A"}}},
        {"Last update: today", {{"date", "today"}}},
        {"Profile: x", {{"file", "x"}}},
        {"ASSET TYPE : x", {}},
        {"intro text Note: n", {{"note", "n"}}},
        {"Model/Type: M1\nModel: M2", {{"model/type", "M1"}, {"model", "M2"}}},
        {"Audit photos: a.jpg\r\n\tb.jpg   Audit note: ok", {{"audit photos", "a.jpg b.jpg"}, {"audit note", "ok"}}},
        // A no-break space is white space like any other.
        {QString::fromUtf8("Note:\u00a0\u00a0keep\u2003 it\u00a0"), {{"note", "keep it"}}},
        {"Files: f1 File: f2", {{"files", "f1"}, {"file", "f2"}}},
        {"   ", {}},
    };
    // entries() is compared as a list of pairs, so order and count matter as well as the values.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(OstrelDescriptionParser::parse(c.text).entries(), c.expected);
    }
    // Pins the number of known labels, so adding or removing one means changing this count.
    EXPECT_EQ(OstrelDescriptionParser::labels().size(), 30);
}

// The description is read where it lies, never copied with its white space
// collapsed: every reading of a text with runs of white space of every kind
// (inside labels too) equals the reading of its collapsed form.
TEST(DescriptionParser, RunsOfWhiteSpaceReadAsOneSpace)
{
    // Newlines, tabs, carriage returns, no-break, em and ideographic spaces, line separators and a
    // leading U+FEFF appear inside values and inside labels, along with labels split from their
    // colons, a text with no labels and one of only white space.
    const QString texts[] = {
        QStringLiteral("  Asset\n\tType :x  Audit \u00a0photos:\r\n a.jpg\u2003b.PNG  Work\n\nnote:  n  "),
        QStringLiteral("Audit\u2028photos:\ta.jpg;  Audit photos: c.jpg\n"),
        QStringLiteral("audit  photo  x.jpg   y.webp \t MESSAGES\n: m.jpg"),
        QStringLiteral("\ufeffAudit\u3000pictures:\u00a0p.png\u0085q.png  Automation \n responds: yes Model/Type: M"),
        QStringLiteral("Note: Audit photos: Title:   Audit\tphoto: z.jpeg  Operational \t photos: o.jpg"),
        QStringLiteral("audit   photos: none  status : a.jpg  Assigned\t: b.jpg"),
        QStringLiteral("Audit\n\nphotos\n\n\n:\n\nw.jpg Work \t status: done"),
        QStringLiteral(" \t\n "),
        QStringLiteral("no labels, just g.jpg\tand  h.png"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The raw and the collapsed text must read the same through three readers: parse, the
        // audit token reader and AuditPhotoIntegrity.
        const QString collapsed = OstrelDescriptionParser::normalize(text);
        EXPECT_EQ(OstrelDescriptionParser::parse(text).entries(), OstrelDescriptionParser::parse(collapsed).entries());
        EXPECT_EQ(OstrelDescriptionParser::auditPhotoTokensFromDescription(text),
                  OstrelDescriptionParser::auditPhotoTokensFromDescription(collapsed));
        // Run without and with an operational name, since AuditListPrecedence shows the audit list
        // is chosen differently once operational names exist.
        for (const QStringList &operational : {QStringList(), QStringList{QStringLiteral("o.jpg")}}) {
            WorkspaceAsset::Fields f;
            f.operationalPhotoNames = operational;
            f.description = text;
            const AuditPhotoIntegrity raw = AuditPhotoIntegrity::fromAsset(WorkspaceAsset(f));
            f.description = collapsed;
            const AuditPhotoIntegrity normal = AuditPhotoIntegrity::fromAsset(WorkspaceAsset(f));
            EXPECT_EQ(raw.auditRefs(), normal.auditRefs());
            EXPECT_EQ(raw.operationalRefs(), normal.operationalRefs());
        }
    }
    // And what they read, for the first.
    EXPECT_EQ(OstrelDescriptionParser::parse(texts[0]).entries(),
              (QList<QPair<QString, QString>>{{"audit photos", "a.jpg b.PNG"}, {"work note", "n"}}));
    // Only x.jpg and y.webp are taken; m.jpg, after "MESSAGES" split from its colon by a newline,
    // is not.
    EXPECT_EQ(OstrelDescriptionParser::auditPhotoTokensFromDescription(texts[2]),
              (QStringList{"x.jpg", "y.webp"}));
    WorkspaceAsset::Fields f;
    // texts[1] names "Audit photos" twice, and only the second list, c.jpg, survives.
    f.description = texts[1];
    EXPECT_EQ(AuditPhotoIntegrity::fromAsset(WorkspaceAsset(f)).auditRefs(), QStringList{"c.jpg"});
}

// The label takes the last run of ASCII digits: "A12B7" gives 7 and "pin_3x" gives 3. An empty id,
// or one whose only digit is U+0663, gives "Imported pin".
TEST(DescriptionParser, PinLabel)
{
    const QPair<QString, QString> cases[] = {
        {"manager_17", "Pin #17"}, {"A12B7", "Pin #7"}, {"abc", "Imported pin"},
        {"pin_3x", "Pin #3"}, {"", "Imported pin"}, {QString::fromUtf8("p\u0663"), "Imported pin"},
    };
    for (const auto &[id, label] : cases)
        EXPECT_EQ(OstrelDescriptionParser::pinLabel(id), label) << id.toStdString();
}

// Tokens split at commas, semicolons and any white space, a no-break space included. Only image
// names are kept, in order and with repeats, so "photo 2.png" yields "2.png", while "notes.txt"
// and "c.gif" are dropped.
TEST(DescriptionParser, PhotoTokens)
{
    EXPECT_EQ(OstrelDescriptionParser::photoTokens(u"IMG_1.JPG, notes.txt;photo 2.png"),
              (QStringList{"IMG_1.JPG", "2.png"}));
    EXPECT_EQ(OstrelDescriptionParser::photoTokens(u",,a.webp;;a.webp b.jpeg\u00a0c.gif"),
              (QStringList{"a.webp", "a.webp", "b.jpeg"}));
    EXPECT_TRUE(OstrelDescriptionParser::photoTokens(u"  ").isEmpty());
}

TEST(DescriptionParser, AuditPhotoTokens)
{
    struct Case {
        QString text;
        QStringList expected;
    };
    const Case cases[] = {
        {"Audit photos: a.jpg b.jpg Work note: see c.jpg", {"a.jpg", "b.jpg"}},
        {"Audit photo: none here Messages: x.png", {"x.png"}},
        {"AUDIT\u00a0PHOTO a.png, b.png status: d.jpg", {"a.png", "b.png"}},
        {"Pictures y.jpg z.png", {"y.jpg", "z.png"}},
        {"Audit photos: a.jpg Operational photos: o.jpg", {"a.jpg"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(OstrelDescriptionParser::auditPhotoTokensFromDescription(c.text), c.expected);
    }
}

// Backslashes split folders as slashes do. A vault reference gives its decoded file part with any
// subfolder, its raw last segment on a bad escape, or its pin when the file part is empty. A
// storage candidate gives the path after the workspace, and a web address keeps its query. Blanks
// around the reference and blank trailing segments are dropped, yet " / " gives "/".
TEST(PhotoIdentity, BaseName)
{
    const QPair<QString, QString> cases[] = {
        {"photos\\b\\c.jpg", "c.jpg"},
        {"ostrel-vault://W1/P1/IMG%201.jpg", "IMG 1.jpg"},
        {"OSTREL-VAULT://W1/P1/sub/x%2By.jpg", "sub/x+y.jpg"},
        {"ostrel-vault://W1/P1/bad%zz.jpg", "bad%zz.jpg"},
        {"ostrel-vault://W1/P1/", "P1"},
        {"ostrel-storage-candidates://W1/folder/IMG_2.jpg", "folder/IMG_2.jpg"},
        {"ostrel-storage-candidates://W1", "W1"},
        {"https://host/a/b.jpg?alt=media", "b.jpg?alt=media"},
        {"  a/ /  ", "a"},
        {"", ""},
        {" / ", "/"},
    };
    for (const auto &[ref, name] : cases)
        EXPECT_EQ(ostrelPhotoBaseName(ref), name) << ref.toStdString();
}

// One parser for the vault reader and the photo names: strict (a malformed
// escape or a blank part is no vault reference); such texts are then named
// by their last segment, which gives what the earlier lenient reading gave
// for every reference the upload writes.
TEST(PhotoIdentity, VaultReferencesParseStrictly)
{
    struct Case {
        QString reference;
        std::optional<VaultReference> parsed;
        QString baseName;
    };
    // A blank-padded reference, an upper-case scheme and escapes in any part are accepted, and
    // escaped blanks around the file are trimmed ("%20a.jpg%20" gives "a.jpg"). An empty or blank
    // workspace or pin, a bad escape, a blank file, no file part or a scheme not at the start
    // gives no reference.
    const Case cases[] = {
        {" ostrel-vault://WS1/p1/sub/a%20b.png ", VaultReference{"WS1", "p1", "sub/a b.png"}, "sub/a b.png"},
        {"ostrel-vault://ABC/p%201/IMG_1.JPG", VaultReference{"ABC", "p 1", "IMG_1.JPG"}, "IMG_1.JPG"},
        {"OSTREL-VAULT://W1/P1/x%2By.jpg", VaultReference{"W1", "P1", "x+y.jpg"}, "x+y.jpg"},
        {"ostrel-vault://W1/P1/%20a.jpg%20", VaultReference{"W1", "P1", "a.jpg"}, "a.jpg"},
        // The lenient copy took these as vault references.
        {"ostrel-vault://W1/P1/bad%zz.jpg", std::nullopt, "bad%zz.jpg"},
        {"ostrel-vault://W1/%20/a.jpg", std::nullopt, "a.jpg"},
        {"ostrel-vault:///P1/a.jpg", std::nullopt, "a.jpg"},
        {"ostrel-vault://W1//sub/a.jpg", std::nullopt, "a.jpg"},
        {"ostrel-vault://W1/P1/%20", std::nullopt, "%20"},
        // Not vault references at all.
        {"ostrel-vault://W1/P1/", std::nullopt, "P1"},
        {"ostrel-vault://W/P", std::nullopt, "P"},
        {"c.jpg", std::nullopt, "c.jpg"},
        {"https://x/ostrel-vault://W/P/a.jpg", std::nullopt, "a.jpg"},
    };
    for (const Case &c : cases) {
        const std::optional<VaultReference> parsed = ostrelParseVaultReference(c.reference);
        // ASSERT ends this case when presence differs, so the dereferences below run only when
        // both hold a value.
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.reference.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->workspace, c.parsed->workspace) << c.reference.toStdString();
            EXPECT_EQ(parsed->pin, c.parsed->pin) << c.reference.toStdString();
            EXPECT_EQ(parsed->file, c.parsed->file) << c.reference.toStdString();
        }
        EXPECT_EQ(ostrelPhotoBaseName(c.reference), c.baseName) << c.reference.toStdString();
    }
}

// jpg, jpeg, png and webp count in any case, ".jpg" alone included; gif, heic, a bare "jpg" and a
// trailing space do not.
TEST(PhotoIdentity, IsImagePath)
{
    for (const char *yes : {"a.JPG", "b.jpeg", "c.Png", "d.webp", ".jpg"})
        EXPECT_TRUE(ostrelIsImagePath(QString::fromLatin1(yes))) << yes;
    for (const char *no : {"", "a.gif", "a.jpg ", "a.heic", "jpg"})
        EXPECT_FALSE(ostrelIsImagePath(QString::fromLatin1(no))) << no;
}

// Keys are lower-cased, percent-decoded and cut to the name without folder, query or fragment. A
// numeric prefix, with an optional AUDIT_ or OPERATIONAL_ before it, goes: "AUDIT_17_IMG_0042.JPG"
// gives "img_0042.jpg". The prefix stays when nothing would remain ("123_.jpg"), on a non-image
// ("123_a.gif") and when no number follows ("audit_notes.jpg").
TEST(PhotoIdentity, CanonicalKeys)
{
    const QPair<QString, QString> cases[] = {
        {"AUDIT_17_IMG_0042.JPG", "img_0042.jpg"},
        {"17_IMG_0042.jpg", "img_0042.jpg"},
        {"photo%201.jpg?alt=media", "photo 1.jpg"},
        {"https://x/y/OPERATIONAL_3_PXL_1.png#f", "pxl_1.png"},
        {"audit_notes.jpg", "audit_notes.jpg"},
        {"123_.jpg", "123_.jpg"},
        {"123_a.gif", "123_a.gif"},
        {"bad%zzname.jpg", "bad%zzname.jpg"},
        {"  ", ""},
    };
    for (const auto &[ref, key] : cases)
        EXPECT_EQ(AuditPhotoIntegrity::canonicalPhotoKey(ref), key) << ref.toStdString();
}

// Refs sharing a base name count once. An existing local file beats a web address of that name and
// comes back trimmed, in the first one's place. Otherwise the first of a group stays, so the web
// address beats the vault reference, and the empty ref is dropped.
TEST(PhotoIdentity, UniqueRefsPreferExistingLocalFiles)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath("IMG_5.jpg");
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(AuditPhotoIntegrity::uniqueRefs({"https://h/IMG_5.jpg", " " + existing + " ", "other.jpg"}),
              (QStringList{existing, "other.jpg"}));
    EXPECT_EQ(AuditPhotoIntegrity::uniqueRefs({"https://h/IMG_5.jpg", "ostrel-vault://W/P/IMG_5.jpg", ""}),
              QStringList{"https://h/IMG_5.jpg"});
}

// Only a plain path to an existing file counts. Share paths written either way, a file URL to that
// same file, a blank and an existing directory all give false.
TEST(PhotoIdentity, ExistenceChecksStayLocal)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath("a.jpg");
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(ostrelLocalFileExists(existing));
    // Whatever the path, share and address forms are never looked up.
    for (const QString &p : {QString("\\\\host\\share\\a.jpg"), QString("//host/share/a.jpg"),
                             QString("file://") + existing, QString("\\/host/a.jpg"), QString(" "),
                             dir.path()})
        EXPECT_FALSE(ostrelLocalFileExists(p)) << p.toStdString();
}

// Stored audit names, with blanks dropped, come first. With operational names present, only
// labelled description tokens may follow, never the general names. Without them come the general
// names, deduplicated ignoring case, then labelled tokens, then free text after "audit photos". In
// every case here the operational refs equal the operational names.
TEST(AuditPhotoIntegrity, AuditListPrecedence)
{
    struct Case {
        const char *what;
        QStringList audit, operational, all;
        QString description;
        QStringList expectedAudit, expectedOperational;
    };
    const Case cases[] = {
        {"audit names win", {"a.jpg", " "}, {"o.jpg"}, {"g.jpg"}, "Audit photos: d.jpg", {"a.jpg"}, {"o.jpg"}},
        {"operational only: labelled tokens", {}, {"o.jpg"}, {"o.jpg", "g.jpg"}, "Audit photo: d.jpg e.txt",
         {"d.jpg"}, {"o.jpg"}},
        {"operational only, no label: none", {}, {"o.jpg"}, {"o.jpg", "g.jpg"}, "Note: x.jpg", {}, {"o.jpg"}},
        {"general names", {" "}, {}, {"g.jpg", "G.JPG"}, "Audit photos: d.jpg", {"g.jpg"}, {}},
        {"labelled tokens", {}, {}, {}, "Audit pictures: p.png; q.png", {"p.png", "q.png"}, {}},
        {"free text", {}, {}, {}, "audit photos x.jpg Messages: m.jpg", {"x.jpg"}, {}},
        {"nothing", {}, {}, {}, "", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkspaceAsset::Fields f;
        f.auditPhotoNames = c.audit;
        f.operationalPhotoNames = c.operational;
        f.photoNames = c.all;
        f.description = c.description;
        const AuditPhotoIntegrity i = AuditPhotoIntegrity::fromAsset(WorkspaceAsset(f));
        EXPECT_EQ(i.auditRefs(), c.expectedAudit);
        EXPECT_EQ(i.operationalRefs(), c.expectedOperational);
    }
}
