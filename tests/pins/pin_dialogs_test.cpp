// The history and Audit Photos dialogs and the remove confirmation,
// offscreen.
#include "pins/views/pin_dialogs.h"
#include "pins/views/pin_panel_parts.h"
#include "pins_views_fakes.h"

#include "test_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Builds a pin through the fakes' pin helper with only the raw record text and the photo count
// set.
WorkspaceAsset withRecord(const QString &record, int photoCount = 0)
{
    return pin(QStringLiteral("p1"), [&](auto &f) {
        f.firestoreDebugJson = record;
        f.photoCount = photoCount;
    });
}

} // namespace

// An empty record gives the "not available" message. The "[]" case below parses as JSON but is not
// an object, so it gets the "could not be read" message instead.
TEST(PinHistoryDialog, LocalPinShowsTheMessageAndEmptySections)
{
    PinHistoryDialog d(withRecord(QString()), PinPanelColors());
    EXPECT_EQ(d.windowTitle(), "Pin and Main Asset History");
    EXPECT_EQ(d.width(), 620);
    EXPECT_EQ(d.message(), "Cloud history information is not available for this pin in the current Manager record.");
    EXPECT_EQ(d.pinSection()->title(), "Pin History (0)");
    EXPECT_EQ(d.mainAssetSection()->title(), "Main Asset History (0)");
    EXPECT_FALSE(d.pinSection()->isExpanded());
    EXPECT_FALSE(d.mainAssetSection()->isExpanded());
    EXPECT_EQ(d.pinSection()->objectName(), "manager_history_Pin History");
    EXPECT_EQ(d.pinSection()->findChild<QLabel *>("historyEmpty")->text(),
              "No separate pin history is available in the current record.");
    EXPECT_EQ(d.mainAssetSection()->findChild<QLabel *>("historyEmpty")->text(),
              "No separately recorded Main Asset history is available yet. Existing pin history has not been "
              "duplicated.");
    bool note = false;
    for (QLabel *l : d.findChildren<QLabel *>())
        note = note || l->text() == "Additional Assets have their own independent history under each Asset.";
    EXPECT_TRUE(note);
    EXPECT_EQ(d.closeButton()->text(), "Close");

    PinHistoryDialog list(withRecord(QStringLiteral("[]")), PinPanelColors());
    EXPECT_EQ(list.message(), "History could not be read from the available pin information.");
}

TEST(PinHistoryDialog, NewestFirstWithOlderChangesNested)
{
    // Seven "created" entries one day apart, so their order comes from atIso alone.
    Json history = Json::array();
    for (int i = 1; i <= 7; ++i)
        history.push_back({{"type", "created"}, {"atIso", "2026-03-0" + std::to_string(i) + "T10:00:00"}});
    history[5] = "plain text entry"; // the sixth stored entry
    // Main Asset history comes from simplifiedValues.auditInfo.assetHistory, and one "edited"
    // entry there is titled "Details updated".
    Json record = {{"simplifiedValues", {{"history", history}, {"auditInfo", {{"assetHistory", Json::array({{{"type", "edited"}}})}}}}}};
    PinHistoryDialog d(withRecord(fromStd(record.dump())), PinPanelColors());
    EXPECT_EQ(d.message(), "");
    EXPECT_EQ(d.pinSection()->title(), "Pin History (7)");
    EXPECT_EQ(d.mainAssetSection()->title(), "Main Asset History (1)");

    // Only five entries show at the top level. The two oldest go into a collapsed nested section
    // whose title carries the count 2.
    auto *older = d.pinSection()->findChild<ExpandableSection *>(QStringLiteral("olderChanges"));
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(older->title(), "Show older changes (2)");
    EXPECT_FALSE(older->isExpanded());
    QStringList inOlder;
    for (QWidget *row : older->findChildren<QWidget *>(QStringLiteral("historyRow")))
        inOlder << row->findChild<QLabel *>(QStringLiteral("historyDate"))->text();
    EXPECT_EQ(inOlder, (QStringList{"02/03/2026 10:00", "01/03/2026 10:00"}));

    // findChildren searches recursively, so this collects the nested rows too, newest first.
    // all[1] is the plain-text sixth entry, shown as "Historical event".
    QStringList all;
    for (QWidget *row : d.pinSection()->findChildren<QWidget *>(QStringLiteral("historyRow")))
        all << row->findChild<QLabel *>(QStringLiteral("historyTitle"))->text();
    // Seventh to third, then the second and first inside the nested section.
    ASSERT_EQ(all.size(), 7);
    EXPECT_EQ(all[0], "Pin or Asset created");
    EXPECT_EQ(all[1], "Historical event");
    const auto *row = d.pinSection()->findChildren<QWidget *>(QStringLiteral("historyRow"))[0];
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("historyDate"))->text(), "07/03/2026 10:00");
    EXPECT_EQ(d.mainAssetSection()->findChildren<QWidget *>(QStringLiteral("historyRow"))[0]
                  ->findChild<QLabel *>(QStringLiteral("historyTitle"))
                  ->text(),
              "Details updated");
}

// With a count of 3 but no photo refs, the dialog explains the gap and builds no gallery.
TEST(AuditPhotosDialog, TextsAndGallery)
{
    AuditPhotosDialog none(withRecord(QString(), 0), PinPanelColors(), {});
    EXPECT_EQ(none.windowTitle(), "Audit Photos");
    EXPECT_EQ(none.width(), 700);
    EXPECT_EQ(none.text(), "No audit photos are available for this pin. Operational Photos and Audit Photos are "
                           "separate buckets.");
    AuditPhotosDialog counted(withRecord(QString(), 3), PinPanelColors(), {});
    EXPECT_TRUE(counted.text().startsWith("This pin has 3 audit photo(s), but the photo file references"));
    EXPECT_EQ(counted.gallery(), nullptr);

    QList<PinPhotoGalleryRequest> requests;
    const WorkspaceAsset photos = pin(QStringLiteral("p1"), [](auto &f) {
        f.auditPhotoNames = {QStringLiteral("a.jpg"), QStringLiteral("dir/A.JPG"), QStringLiteral("b.jpg")};
    });
    AuditPhotosDialog shown(photos, PinPanelColors(), [&](const PinPhotoGalleryRequest &r, QWidget *parent) {
        requests << r;
        return new QWidget(parent);
    });
    EXPECT_EQ(shown.text(), "");
    ASSERT_EQ(requests.size(), 1);
    // "a.jpg" and "dir/A.JPG" share a photo key, so the gallery factory is called once with only
    // a.jpg and b.jpg, as 190x150 wrapping tiles.
    EXPECT_EQ(requests[0].refs, (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(requests[0].tileWidth, 190);
    EXPECT_EQ(requests[0].tileHeight, 150);
    EXPECT_TRUE(requests[0].wrap);
    // The gallery the factory returned is capped at 520 pixels high.
    EXPECT_EQ(shown.gallery()->maximumHeight(), 520);
}

TEST(RemoveAttachmentDialog, AnswersAndTexts)
{
    WidgetPinPanelDialogs dialogs;
    QWidget parent;
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove);
        // confirmRemoveAttachment runs the dialog modally, so this zero-delay timer runs inside
        // that dialog's event loop once the dialog exists, and answers it.
        QTimer::singleShot(0, [&] {
            auto *d = parent.findChild<QDialog *>(QStringLiteral("removeAttachmentDialog"));
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->windowTitle(), "Remove attachment?");
            QStringList texts;
            for (QLabel *l : d->findChildren<QLabel *>())
                texts << l->text();
            EXPECT_TRUE(texts.contains("sheet.xlsx"));
            EXPECT_TRUE(texts.contains("This removes the attachment from this Ostrel Manager pin only. The original "
                                       "file on your computer will not be deleted."));
            if (remove)
                d->findChild<QPushButton *>(QStringLiteral("removeButton"))->click();
            else
                d->reject();
        });
        // The Remove button resolves the awaited call to true, and reject resolves it to false.
        EXPECT_EQ(await(dialogs.confirmRemoveAttachment(&parent, QStringLiteral("sheet.xlsx"))), remove);
    }
}
