/*
 * Tests the plain helpers for pin attachments and asset list rows: which paths count as images,
 * how a file name is cut from a path with either slash, and how attachment lists grow and shrink.
 * It also checks the user texts with their singular and plural forms, which paths may be opened,
 * and the texts of a row built from a workspace.
 */
#include "pins/logic/asset_list_rows.h"
#include "pins/logic/pin_attachments.h"

#include "workspace/logic/workspace_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::pin_attachments;

TEST(PinAttachments, NamesAndImages)
{
    // The path is trimmed and the extension compared without case. Only the last extension counts,
    // so a.gif.txt is not an image.
    EXPECT_TRUE(isImageAttachment(u" C:\\x\\Scan.GIF "));
    EXPECT_TRUE(isImageAttachment(u"a.bmp"));
    EXPECT_TRUE(isImageAttachment(u"a.webp"));
    EXPECT_FALSE(isImageAttachment(u"a.pdf"));
    EXPECT_FALSE(isImageAttachment(u"a.gif.txt"));
    // Either slash separates folders, even mixed in one path. Trailing spaces are dropped, and a
    // blank path gets the name Attachment.
    EXPECT_EQ(fileNameFromPath(u"C:\\Jobs\\Invoice 7.pdf "), "Invoice 7.pdf");
    EXPECT_EQ(fileNameFromPath(u"/home/u/a/b.txt"), "b.txt");
    EXPECT_EQ(fileNameFromPath(u"mixed/dir\\c.doc"), "c.doc");
    EXPECT_EQ(fileNameFromPath(u"  "), "Attachment");
}

TEST(PinAttachments, AddingAndRemoving)
{
    const QStringList current{QStringLiteral("/a.pdf"), QStringLiteral("/b.pdf")};
    // An already attached path stays once; exact text decides.
    EXPECT_EQ(withAdded(current, {QStringLiteral("/b.pdf"), QStringLiteral("/c.pdf"), QStringLiteral(" "),
                                  QStringLiteral("/c.pdf")}),
              (QStringList{QStringLiteral("/a.pdf"), QStringLiteral("/b.pdf"), QStringLiteral("/c.pdf")}));
    // Removing compares trimmed texts, so every copy goes.
    EXPECT_EQ(withRemoved({QStringLiteral("/a.pdf"), QStringLiteral("/b.pdf "), QStringLiteral("/b.pdf")},
                          u" /b.pdf"),
              QStringList{QStringLiteral("/a.pdf")});
}

TEST(PinAttachments, Texts)
{
    // The singular is used for exactly one attachment and the plural otherwise.
    EXPECT_EQ(addedMessage(1), "1 attachment saved to this desktop pin.");
    EXPECT_EQ(addedMessage(3), "3 attachments saved to this desktop pin.");
    // Only the file name of the removed path appears in the message.
    EXPECT_EQ(removedMessage(u"C:\\x\\a.pdf"), "a.pdf removed from this pin. Original file kept on this computer.");
    EXPECT_EQ(sectionSubtitle(0), "No desktop attachments saved yet");
    EXPECT_EQ(sectionSubtitle(1), "1 desktop attachment");
    EXPECT_EQ(sectionSubtitle(7), "7 desktop attachments");
    // Up to six attachments there is no extra line. From seven on, those beyond six are counted,
    // so eight gives 2 more.
    EXPECT_EQ(moreLine(6), "");
    EXPECT_EQ(moreLine(7), "+ 1 more attachment saved");
    EXPECT_EQ(moreLine(8), "+ 2 more attachments saved");
}

TEST(PinAttachments, OnlyExistingLocalFilesOpen)
{
    QTemporaryDir dir;
    // A name full of shell-special characters and quotes still counts once the file exists on
    // disk.
    const QString file = dir.filePath(QStringLiteral("a & b ^ \"c\".pdf"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(isOpenableLocalFile(file));
    // Surrounding spaces are trimmed before the file is looked up.
    EXPECT_TRUE(isOpenableLocalFile(QStringLiteral("  ") + file + QStringLiteral(" ")));
    EXPECT_FALSE(isOpenableLocalFile(dir.path())); // a folder
    EXPECT_FALSE(isOpenableLocalFile(dir.filePath(QStringLiteral("gone.pdf"))));
    // Web and file URLs, other URI schemes, network shares written with either slash, and the
    // empty text are all refused.
    for (const char *address : {"https://example.invalid/a.pdf", "file:///etc/hostname", "mailto:a@b.c",
                                "ms-settings:privacy", "\\\\server\\share\\a.pdf", "//server/share/a.pdf", ""}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(isOpenableLocalFile(QString::fromUtf8(address)));
    }
}

TEST(AssetListRows, TextsPerAsset)
{
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("p1");
    f.name = QStringLiteral("Valve");
    f.type = QStringLiteral("Hydrant");
    f.lat = -33.9;
    f.lng = 18.4;
    f.photoCount = 1;
    f.issueOpen = true;
    WorkspaceRecord::Fields w;
    w.assets = {WorkspaceAsset(f)};
    // The row is built from the workspace's one asset; its texts match those the asset list page
    // shows for the same values.
    const QList<AssetListRow> rows = AssetListRow::fromWorkspace(WorkspaceRecord(w));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, "Valve");
    EXPECT_EQ(rows[0].detail, "Hydrant | -33.900000, 18.400000");
    EXPECT_EQ(rows[0].photos, "1 photos");
    EXPECT_TRUE(rows[0].issueOpen);
    // A default workspace holds no assets and gives no rows.
    EXPECT_TRUE(AssetListRow::fromWorkspace(WorkspaceRecord()).isEmpty());
}
