// The selected-pin panel offscreen: every section and its texts, the
// counted texts, the attachment actions through fakes, and how it follows
// the map's selection (in place for the same pin, a new panel for another).
#include "pins/views/attachment_row.h"
#include "pins/views/pin_panel_parts.h"
#include "pins_views_fakes.h"
#include "common/task_runner.h"
#include "shell/views/desktop_open.h"
#include "tests/support/fake_desktop_opener.h"

#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_viewport_memory.h"
#include "test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Owns the fakes and records each outward effect of the panel: messages shown, assets saved and
// deleted, and close calls. make replaces any earlier panel, so each call gives a fresh panel
// wired to these members.
struct PanelFixture : ::testing::Test
{
    FakeFileDialog files;
    FakeDesktopOpener opener;
    FakePanelDialogs dialogs;
    QStringList messages;
    QList<WorkspaceAsset> saved;
    QList<WorkspaceAsset> deleted;
    bool failSave = false;
    int closed = 0;
    std::unique_ptr<SelectedAssetPanel> panel;

    // services hands out the shared test task runner; tests that need to count running tasks swap
    // in their own TaskRunner.
    PinPanelServices services()
    {
        PinPanelServices s;
        s.tasks = &ostrel::test::testTaskRunner();
        s.files = &files;
        s.opener = &opener;
        s.dialogs = &dialogs;
        s.showMessage = [this](const QString &m) { messages << m; };
        return s;
    }

    SelectedAssetPanel &make(const WorkspaceAsset &asset)
    {
        SelectedAssetPanelFields f;
        f.workspaceId = QStringLiteral("W1");
        f.asset = asset;
        f.onClose = [this] { ++closed; };
        // onSave goes through save, so failSave and the hand-back apply to every panel built by
        // make.
        f.onSave = [this](WorkspaceAsset a) { return save(std::move(a)); };
        f.onDelete = [this](WorkspaceAsset a) -> QCoro::Task<> {
            deleted << a;
            co_return;
        };
        panel = std::make_unique<SelectedAssetPanel>(std::move(f), services());
        // The panel is given its fixed width and shown, so its widgets have a laid-out size when
        // read.
        panel->resize(SelectedAssetPanel::kWidth, 800);
        panel->show();
        return *panel;
    }

    // Runs one attachment action of the panel to its end.
    void act(const std::function<void()> &start)
    {
        // Attachment actions run as tasks, so act waits for attachmentActionFinished rather than
        // returning when start does. The connection is removed afterwards because its lambda holds
        // a reference to this local counter.
        int finished = 0;
        const auto c = QObject::connect(panel.get(), &SelectedAssetPanel::attachmentActionFinished, [&] { ++finished; });
        start();
        EXPECT_TRUE(waitUntil([&] { return finished > 0; }));
        QObject::disconnect(c);
    }

    // With failSave set, save throws before recording anything, so saved stays unchanged and the
    // panel keeps its old asset.
    QCoro::Task<> save(WorkspaceAsset a)
    {
        if (failSave)
            throw std::runtime_error("disk full");
        saved << a;
        // The map hands the saved version back, as it does after a save.
        panel->setAsset(panel->workspaceId(), a);
        co_return;
    }
};

// Flattens the chips to "label: value", so one comparison checks both their order and their text.
QStringList chipTexts(SelectedAssetPanel &p)
{
    QStringList out;
    for (OstrelInfoChip *c : p.chips())
        out << c->label() + QStringLiteral(": ") + c->value();
    return out;
}

// Flattens the audit fields to "label=value" in their shown order.
QStringList fieldTexts(SelectedAssetPanel &p)
{
    QStringList out;
    for (AuditField *f : p.auditFields())
        out << f->label() + QStringLiteral("=") + f->value();
    return out;
}

} // namespace

TEST_F(PanelFixture, PinWithoutDescriptionShowsEveryDefault)
{
    // The id manager_17 gives the label "Pin #17", so only the number after the prefix is shown.
    SelectedAssetPanel &p = make(pin(QStringLiteral("manager_17")));
    EXPECT_EQ(p.titleText(), "Valve manager_17");
    EXPECT_EQ(p.pinLabelText(), "Pin #17");
    // With no description, every chip shows its default value.
    EXPECT_EQ(chipTexts(p), (QStringList{"File: No folder", "Status: Open", "Assigned: Unassigned"}));
    EXPECT_EQ(p.workNoteCard()->subtitle(), "No work notes yet");
    EXPECT_EQ(p.workNoteText(), "(No work notes yet)");
    EXPECT_EQ(p.operationalCard()->subtitle(), "No operational photos captured yet");
    EXPECT_EQ(p.operationalEmptyText(), "No operational photos captured yet.");
    EXPECT_EQ(p.operationalGallery(), nullptr);
    EXPECT_EQ(p.auditSection()->title(), "Audit & Assets");
    EXPECT_EQ(p.auditSection()->subtitle(), "Main Asset first, followed by additional Assets");
    EXPECT_TRUE(p.auditSection()->isExpanded());
    // The object name is audit_assets_ followed by the pin id; the map test uses it to tell one
    // pin's panel from another's.
    EXPECT_EQ(p.auditSection()->objectName(), "audit_assets_manager_17");
    EXPECT_EQ(p.mainAssetCard()->subtitle(), "Read-only details with 0 audit photos");
    // Model/Type repeats the asset type when nothing else is recorded, and Functionality defaults
    // to Working rather than Not recorded.
    EXPECT_EQ(fieldTexts(p), (QStringList{"Asset type=Hydrant", "Surface=Not recorded", "Model/Type=Hydrant",
                                          "Specification=Not recorded", "Control response=Not recorded",
                                          "Functionality=Working"}));
    // With no audit photos the heading is hidden and no gallery widget exists, so the getter
    // returns null rather than an empty widget.
    EXPECT_TRUE(p.auditPhotoHeading()->isHidden());
    EXPECT_EQ(p.auditGallery(), nullptr);
    EXPECT_EQ(p.attachmentsCard()->subtitle(), "No desktop attachments saved yet");
    EXPECT_EQ(p.attachmentsEmptyText(), "No attachments yet. Add worksheets, invoices, PDFs, extra photos or "
                                        "supporting documents for this pin.");
    EXPECT_TRUE(p.attachmentRows().isEmpty());
    EXPECT_EQ(p.moreAttachmentsText(), "");
    EXPECT_EQ(p.closeButton()->toolTip(), "Close");
    // Every footer button and both add buttons are enabled on a fresh pin.
    for (QPushButton *b : {p.editButton(), p.historyButton(), p.photosButton(), p.deleteButton(), p.addFileButton(),
                           p.addPhotoButton()})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(p.deleteButton()->text().endsWith("Delete Pin"));
    EXPECT_NE(p.findChild<QLabel *>("attachmentsNote"), nullptr);
    EXPECT_TRUE(p.findChild<QLabel *>("attachmentsNote")->text().startsWith("Saved locally on this Manager"));
}

TEST_F(PanelFixture, DetailsNotesAndPhotoCounts)
{
    SelectedAssetPanel &p = make(pin(QStringLiteral("p1"), [](auto &f) {
        // The labelled values sit one after another on a single line. The panel splits them at
        // each label, so Files gives the File chip, Work status gives Status, and the text up to
        // Audit note becomes the work note.
        f.description = QStringLiteral("Files: Layer 2 Work status: Done Assigned: Crew Work note: Fix it "
                                       "Audit note: Checked Functionality: Broken");
        f.operationalPhotoNames = {QStringLiteral("op1.jpg")};
        f.auditPhotoNames = {QStringLiteral("a1.jpg")};
    }));
    EXPECT_EQ(chipTexts(p), (QStringList{"File: Layer 2", "Status: Done", "Assigned: Crew"}));
    // A work note taken from the description is shown as a read-only imported note.
    EXPECT_EQ(p.workNoteCard()->subtitle(), "Read-only imported note");
    EXPECT_EQ(p.workNoteText(), "Fix it");
    EXPECT_EQ(p.operationalCard()->subtitle(), "1 operational photo");
    ASSERT_NE(p.operationalGallery(), nullptr);
    // A single photo gives a gallery of fixed height 122.
    EXPECT_EQ(p.operationalGallery()->height(), 122);
    EXPECT_EQ(p.mainAssetCard()->subtitle(), "Read-only details with 1 audit photo");
    EXPECT_FALSE(p.auditPhotoHeading()->isHidden());
    EXPECT_EQ(p.auditPhotoHeading()->text(), "Audit Photo");
    ASSERT_NE(p.auditGallery(), nullptr);
    const QStringList fields = fieldTexts(p);
    // An audit note adds a seventh field after the six defaults, and Functionality takes its value
    // from the description.
    ASSERT_EQ(fields.size(), 7);
    EXPECT_EQ(fields[5], "Functionality=Broken");
    EXPECT_EQ(fields[6], "Audit note=Checked");

    // Two photos: plural; the gallery hook gets the strip's request.
    QList<PinPhotoGalleryRequest> requests;
    PinPanelServices s = services();
    // The gallery hook replaces the built-in strip. It receives the photo refs and tile size, and
    // returns the widget to place, parented as given.
    s.gallery = [&](const PinPhotoGalleryRequest &r, QWidget *parent) {
        requests << r;
        return new QWidget(parent);
    };
    SelectedAssetPanelFields f;
    f.asset = pin(QStringLiteral("p2"), [](auto &a) {
        a.operationalPhotoNames = {QStringLiteral("x.jpg"), QStringLiteral("y.jpg")};
    });
    // two lives on the stack with no workspace id or callbacks; only its captions and its gallery
    // request are read.
    SelectedAssetPanel two(f, s);
    EXPECT_EQ(two.operationalCard()->subtitle(), "2 operational photos");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].refs, (QStringList{"x.jpg", "y.jpg"}));
    // The strip asks for 118 by 104 tiles in one unwrapped row, and the request is made once for
    // this panel build.
    EXPECT_EQ(requests[0].tileWidth, 118);
    EXPECT_EQ(requests[0].tileHeight, 104);
    EXPECT_FALSE(requests[0].wrap);
    EXPECT_EQ(two.mainAssetCard()->subtitle(), "Read-only details with 0 audit photos");
}

TEST_F(PanelFixture, AttachmentRowsAndTheMoreLine)
{
    struct Case {
        int count;
        int rows;
        const char *subtitle;
        const char *more;
    };
    // Six rows is the cap. From seven attachments on, the surplus is counted in the more line, so
    // 8 attachments give 6 rows and "+ 2 more attachments saved". The subtitle counts all of them.
    const Case cases[] = {
        {1, 1, "1 desktop attachment", ""},
        {6, 6, "6 desktop attachments", ""},
        {7, 6, "7 desktop attachments", "+ 1 more attachment saved"},
        {8, 6, "8 desktop attachments", "+ 2 more attachments saved"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        SelectedAssetPanel &p = make(pin(QStringLiteral("p1"), [&](auto &f) {
            // The paths under /nowhere do not exist, which does not change the row count.
            for (int i = 0; i < c.count; ++i)
                f.attachmentPaths << QStringLiteral("/nowhere/doc%1.pdf").arg(i);
        }));
        EXPECT_EQ(p.attachmentRows().size(), c.rows);
        EXPECT_EQ(p.attachmentsCard()->subtitle(), QString::fromUtf8(c.subtitle));
        EXPECT_EQ(p.moreAttachmentsText(), QString::fromUtf8(c.more));
        // Once there is any attachment, the empty text is cleared.
        EXPECT_EQ(p.attachmentsEmptyText(), "");
    }
}

TEST_F(PanelFixture, AttachmentRowShowsImagesAndMissingFiles)
{
    QTemporaryDir dir;
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString gif = dir.filePath(QStringLiteral("Scan.GIF"));
    ASSERT_TRUE(image.save(gif, "GIF") || image.save(gif, "PNG")); // decodes either way
    const QString pdf = writeFile(dir.filePath(QStringLiteral("Invoice 7.pdf")));
    // broken.png has an image name but not image bytes. gone is never written, so it tests the
    // missing-file status.
    const QString broken = writeFile(dir.filePath(QStringLiteral("broken.png")), "not an image");
    const QString gone = dir.filePath(QStringLiteral("moved.pdf"));
    SelectedAssetPanel &p = make(pin(QStringLiteral("p1"), [&](auto &f) { f.attachmentPaths = {gif, pdf, broken, gone}; }));
    const QList<AttachmentRow *> rows = p.attachmentRows();
    ASSERT_EQ(rows.size(), 4);
    // A preview is shown only for the file that decodes as an image, and the display name keeps
    // the file's own case.
    EXPECT_TRUE(rows[0]->showsImage());
    EXPECT_EQ(rows[0]->displayName(), "Scan.GIF");
    EXPECT_EQ(rows[0]->statusText(), "Click to open");
    EXPECT_FALSE(rows[1]->showsImage());
    EXPECT_EQ(rows[1]->displayName(), "Invoice 7.pdf");
    EXPECT_FALSE(rows[2]->showsImage());
    EXPECT_EQ(rows[3]->statusText(), "Local file not found");
    EXPECT_EQ(rows[3]->removeButton()->toolTip(), "Remove from pin");

    // Tapping the missing one reports it and opens nothing.
    QTest::mouseClick(rows[3], Qt::LeftButton, {}, QPoint(120, 10));
    EXPECT_EQ(messages, QStringList{"This attachment can no longer be found on this computer."});
    EXPECT_TRUE(opener.opened.isEmpty());

    // The file comes back: the next build of the panel shows it as present.
    writeFile(gone);
    // Setting the same asset again reuses the row object and reads its file status from disk anew.
    p.setAsset(p.workspaceId(), p.asset());
    EXPECT_EQ(p.attachmentRows()[3], rows[3]);
    EXPECT_EQ(rows[3]->statusText(), "Click to open");
}

TEST_F(PanelFixture, OpeningHandsOverOneLocalFileOnly)
{
    QTemporaryDir dir;
    // The file name holds shell-special characters and the stored path ends in a space. The opener
    // must receive exactly one local-file URL built from the trimmed path.
    const QString odd = writeFile(dir.filePath(QStringLiteral("a & b ^ \"quoted\" name.pdf")));
    SelectedAssetPanel &p = make(pin(QStringLiteral("p1"), [&](auto &f) {
        f.attachmentPaths = {odd + QStringLiteral(" "), QStringLiteral("https://example.invalid/x.pdf"),
                             QStringLiteral("file:///etc/hostname")};
    }));
    p.attachmentRows()[0]->openRequested(p.attachmentRows()[0]->path());
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl::fromLocalFile(odd)});
    EXPECT_TRUE(messages.isEmpty());
    // No failure dialog appears when the opener accepts the file.
    EXPECT_EQ(visibleDialog(kPageNotOpenedDialog), nullptr);

    // Addresses typed into the record are never opened.
    p.openDesktopAttachment(QStringLiteral("https://example.invalid/x.pdf"));
    p.openDesktopAttachment(QStringLiteral("file:///etc/hostname"));
    p.openDesktopAttachment(QStringLiteral("   "));
    EXPECT_EQ(opener.opened.size(), 1);
    // Each of the two addresses brings a message, the blank path brings none, and none of the
    // three reaches the opener.
    EXPECT_EQ(messages.size(), 2);

    // Nothing on the desktop takes the file: a dialog says so and offers the
    // path to copy.
    opener.opens = false;
    p.openDesktopAttachment(odd);
    QDialog *said = nullptr;
    // The dialog appears asynchronously, so the test polls for it.
    ASSERT_TRUE(waitUntil([&] { return (said = visibleDialog(kPageNotOpenedDialog)) != nullptr; }));
    EXPECT_EQ(said->windowTitle(), "The file could not be opened");
    // The label may break long words with zero-width spaces.
    const QString text = said->findChild<QLabel *>(QStringLiteral("dialogText"))->text().remove(QChar(0x200B));
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(odd))) << text.toStdString();
    // The copy button puts the path with native separators on the clipboard and closes the dialog,
    // which the last wait checks.
    said->findChild<QPushButton *>(QStringLiteral("copyAddressButton"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QDir::toNativeSeparators(odd));
    EXPECT_TRUE(waitUntil([] { return visibleDialog(kPageNotOpenedDialog) == nullptr; }));
}

TEST_F(PanelFixture, AddingAttachments)
{
    SelectedAssetPanel &p = make(pin(QStringLiteral("p1"), [](auto &f) { f.attachmentPaths = {QStringLiteral("/a.pdf")}; }));

    // Cancelled, or nothing usable chosen: nothing happens.
    files.answer = std::nullopt;
    act([&] { p.addPinAttachment(false); });
    // Blank and empty names are dropped, leaving nothing to save and no message.
    files.answer = QStringList{QStringLiteral(" "), QString()};
    act([&] { p.addPinAttachment(true); });
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(messages.isEmpty());
    // The imagesOnly argument reaches the dialog unchanged.
    EXPECT_EQ(files.imagesOnlyAsked, (QList<bool>{false, true}));

    // An already attached file stays once and still counts.
    files.answer = QStringList{QStringLiteral("/a.pdf"), QStringLiteral("/b.png"), QStringLiteral("/c.txt")};
    act([&] { p.addPinAttachment(false); });
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].attachmentPaths(), (QStringList{"/a.pdf", "/b.png", "/c.txt"}));
    // The message counts all three chosen files, /a.pdf included, even though it was already
    // attached and is not added twice.
    EXPECT_EQ(messages, QStringList{"3 attachments saved to this desktop pin."});
    // The panel shows the saved version in place.
    EXPECT_EQ(p.attachmentRows().size(), 3);
    EXPECT_EQ(p.attachmentsCard()->subtitle(), "3 desktop attachments");

    files.answer = QStringList{QStringLiteral("/d.pdf")};
    act([&] { p.addPinAttachment(false); });
    EXPECT_EQ(messages.last(), "1 attachment saved to this desktop pin.");

    // A failed save says why; the panel keeps the pin it had.
    failSave = true;
    files.answer = QStringList{QStringLiteral("/e.pdf")};
    act([&] { p.addPinAttachment(false); });
    // The exception's text follows a fixed prefix in the message.
    EXPECT_EQ(messages.last(), "Could not add attachment: disk full");
    // The asset keeps the four paths from the last good save.
    EXPECT_EQ(p.asset().attachmentPaths().size(), 4);
    failSave = false;
    // A dialog failure uses the same prefix with the dialog's error, so both failure points share
    // one message format.
    files.fail = true;
    act([&] { p.addPinAttachment(false); });
    EXPECT_EQ(messages.last(), "Could not add attachment: dialog unavailable");
}

TEST_F(PanelFixture, RemovingAttachments)
{
    SelectedAssetPanel &p = make(pin(QStringLiteral("p1"), [](auto &f) {
        // The third path differs from the first only by a trailing space.
        f.attachmentPaths = {QStringLiteral("C:\\Jobs\\sheet.xlsx"), QStringLiteral("/b.pdf"),
                             QStringLiteral("C:\\Jobs\\sheet.xlsx ")};
    }));
    dialogs.answer = false;
    // Declining the confirmation changes nothing. The question names only the file, the part after
    // the last backslash.
    act([&] { p.removePinAttachment(QStringLiteral("C:\\Jobs\\sheet.xlsx")); });
    EXPECT_EQ(dialogs.asked, QStringList{"sheet.xlsx"});
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(messages.isEmpty());

    dialogs.answer = true;
    // After trimming, the path matches both sheet entries, so only /b.pdf is left, and the message
    // names the file once.
    act([&] { p.removePinAttachment(QStringLiteral(" C:\\Jobs\\sheet.xlsx")); });
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].attachmentPaths(), QStringList{"/b.pdf"});
    EXPECT_EQ(messages, QStringList{"sheet.xlsx removed from this pin. Original file kept on this computer."});
    EXPECT_EQ(p.attachmentRows().size(), 1);
}

TEST_F(PanelFixture, FooterActions)
{
    QList<WorkspaceAsset> edited;
    PinPanelServices s = services();
    // The edit hook receives the current asset and a save callback. It opens nothing itself, so
    // the click returns at once.
    s.editPin = [&](QWidget *, const WorkspaceAsset &a, PinSaveCallback onSave) {
        edited << a;
        EXPECT_TRUE(bool(onSave));
    };
    SelectedAssetPanelFields f;
    f.asset = pin(QStringLiteral("p9"));
    f.onClose = [this] { ++closed; };
    f.onDelete = [this](WorkspaceAsset a) -> QCoro::Task<> {
        deleted << a;
        co_return;
    };
    f.onSave = [](WorkspaceAsset) -> QCoro::Task<> { co_return; };
    SelectedAssetPanel p(f, s);
    // Each footer button is pressed in turn. The history and photos buttons open dialogs found by
    // object name among the panel's children.
    p.editButton()->click();
    EXPECT_EQ(edited.size(), 1);
    p.deleteButton()->click();
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0].id(), "p9");
    p.closeButton()->click();
    EXPECT_EQ(closed, 1);
    p.historyButton()->click();
    EXPECT_NE(p.findChild<QDialog *>("pinHistoryDialog"), nullptr);
    p.photosButton()->click();
    EXPECT_NE(p.findChild<QDialog *>("auditPhotosDialog"), nullptr);
}

// ------------------------------------------------------------ on the map

namespace {
// Puts the panel on a real WorkspaceMap with a tile fetcher caching into a temporary directory.
// Panels the map creates use PanelFixture's services, so their messages land in the same lists.
struct MapPanelFixture : PanelFixture
{
    void SetUp() override
    {
        qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
        qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
        qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
        // Clears the remembered viewport, so earlier tests do not change this map's starting view.
        MapViewportMemory::clearForTests();
        tiles = std::make_unique<MapTileFetcher>(nullptr, cacheDir.path());
    }
    void TearDown() override
    {
        map.reset();
        qunsetenv("OSTREL_STREET_TILE_URL");
        qunsetenv("OSTREL_IMAGERY_TILE_URL");
        qunsetenv("OSTREL_REFERENCE_TILE_URL");
    }
    static WorkspaceRecord workspace(QList<WorkspaceAsset> assets)
    {
        WorkspaceRecord::Fields f;
        f.id = QStringLiteral("w1");
        f.homeLat = -33.92;
        f.homeLng = 18.42;
        f.assets = std::move(assets);
        return WorkspaceRecord(f);
    }
    // The map's onSaveAsset records into saved directly, so a save through a map panel is counted
    // once there.
    WorkspaceMap &makeMap(WorkspaceRecord w)
    {
        WorkspaceMapFields fields;
        fields.workspace = std::move(w);
        fields.onSaveAsset = [this](WorkspaceAsset a) -> QCoro::Task<> {
            saved << a;
            co_return;
        };
        WorkspaceMapServices services;
        services.tiles = tiles.get();
        map = std::make_unique<WorkspaceMap>(std::move(fields), nullptr, services);
        map->resize(1000, 800);
        map->setSelectedPanelFactory(selectedAssetPanelFactory(PanelFixture::services()));
        map->show();
        return *map;
    }
    // Returns null when no panel is open or when the open panel is another kind.
    SelectedAssetPanel *shown() { return qobject_cast<SelectedAssetPanel *>(map->selectedPanel()); }

    QTemporaryDir cacheDir;
    std::unique_ptr<MapTileFetcher> tiles;
    std::unique_ptr<WorkspaceMap> map;
};
} // namespace

TEST_F(MapPanelFixture, FollowsTheSelection)
{
    QList<WorkspaceAsset> pins;
    // Six attachments per pin make the panel tall enough to scroll, which the scroll-position
    // check needs.
    for (int i = 0; i < 3; ++i) {
        pins << pin(QString::number(i), [](auto &f) {
            for (int k = 0; k < 6; ++k)
                f.attachmentPaths << QStringLiteral("/nowhere/%1.pdf").arg(k);
        });
    }
    WorkspaceMap &m = makeMap(workspace(pins));
    m.selectAsset(pins[0]);
    SelectedAssetPanel *first = shown();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), SelectedAssetPanel::kWidth);
    EXPECT_EQ(first->workspaceId(), "w1");
    QApplication::processEvents();

    // The same pin changes: the panel updates in place and keeps its scroll
    // position and the state of its section.
    QScrollBar *bar = first->scrollArea()->verticalScrollBar();
    // 40 must be a reachable scroll value for the later check to mean anything.
    ASSERT_GT(bar->maximum(), 40);
    bar->setValue(40);
    first->auditSection()->setExpanded(false);
    WorkspaceAsset::Changes rename;
    rename.name = QStringLiteral("Renamed");
    QList<WorkspaceAsset> changed = pins;
    changed[0] = pins[0].copyWith(rename);
    // The workspace is replaced with a renamed copy of the same pin through setFields.
    WorkspaceMapFields fields = m.fields();
    fields.workspace = workspace(changed);
    m.setFields(fields);
    EXPECT_EQ(shown(), first);
    EXPECT_EQ(first->titleText(), "Renamed");
    EXPECT_EQ(bar->value(), 40);
    EXPECT_FALSE(first->auditSection()->isExpanded());

    // Saving through the panel shows the draft at once and reaches the shell.
    WorkspaceAsset::Changes note;
    note.description = QStringLiteral("Work note: new note");
    // The draft's note shows at once in the same panel, and exactly one save reaches onSaveAsset.
    await(m.handleSaveAssetDraft(changed[0].copyWith(note)));
    EXPECT_EQ(shown(), first);
    EXPECT_EQ(first->workNoteText(), "new note");
    ASSERT_EQ(saved.size(), 1);

    // Linking the workspace to a live one hands the panel the live id.
    fields = m.fields();
    WorkspaceRecord::Changes link;
    // The remote id is given with spaces around it; the panel receives it trimmed, in place of w1.
    link.remoteWorkspaceId = QStringLiteral(" LIVE7 ");
    fields.workspace = fields.workspace.copyWith(link);
    m.setFields(fields);
    EXPECT_EQ(shown(), first);
    EXPECT_EQ(first->workspaceId(), "LIVE7");

    // Another theme: the panel is made anew in its colours.
    fields = m.fields();
    // A colour change builds a new panel, so first is pointed at it before the next pin's panel is
    // compared.
    fields.colors.panel = QColor(Qt::white);
    m.setFields(fields);
    ASSERT_NE(shown(), nullptr);
    EXPECT_NE(shown(), first);
    first = shown();

    // Another pin: another panel, its section open.
    m.selectAsset(pins[1]);
    SelectedAssetPanel *second = shown();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The new pin's panel starts expanded even though the earlier one was collapsed, and its
    // object name carries the id 1.
    EXPECT_TRUE(second->auditSection()->isExpanded());
    EXPECT_EQ(second->auditSection()->objectName(), "audit_assets_1");

    // "Close" clears the selection.
    second->closeButton()->click();
    EXPECT_FALSE(m.selectedAsset().has_value());
    EXPECT_EQ(m.selectedPanel(), nullptr);

    // A pin that disappears closes its panel.
    m.selectAsset(pins[2]);
    ASSERT_NE(shown(), nullptr);
    fields = m.fields();
    // Leaving pins[2] out of the workspace clears both the selection and the panel.
    fields.workspace = workspace({pins[0], pins[1]});
    m.setFields(fields);
    EXPECT_EQ(m.selectedPanel(), nullptr);
    EXPECT_FALSE(m.selectedAsset().has_value());
}

// The panel going away while its file dialog or its confirmation is open:
// nothing is saved and nothing is said afterwards.
TEST_F(PanelFixture, APanelDeletedDuringAnAttachmentActionSavesNothing)
{
    // A local TaskRunner lets runningCount show that the action is still pending.
    TaskRunner runner;
    for (const bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "remove" : "add");
        SelectedAssetPanelFields f;
        f.asset = pin(QStringLiteral("p1"), [](auto &fields) { fields.attachmentPaths = {QStringLiteral("/a.pdf")}; });
        f.onSave = [this](WorkspaceAsset a) -> QCoro::Task<> {
            saved << a;
            co_return;
        };
        PinPanelServices s = services();
        s.tasks = &runner;
        auto gone = std::make_unique<SelectedAssetPanel>(std::move(f), s);
        // Both holds keep the file dialog or the confirmation open, so the panel can be deleted
        // while its task waits.
        files.hold = true;
        dialogs.hold = true;
        files.answer = QStringList{QStringLiteral("/b.pdf")};
        dialogs.answer = true;
        if (removing)
            gone->removePinAttachment(QStringLiteral("/a.pdf"));
        else
            gone->addPinAttachment(false);
        ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 1; }));
        // The panel is destroyed mid-action and then the holds lift. The task must still finish,
        // with no save and no message.
        gone.reset();
        files.hold = false;
        dialogs.hold = false;
        ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
        EXPECT_TRUE(saved.isEmpty());
        EXPECT_TRUE(messages.isEmpty());
    }
}

// Delete is started from the panel it closes: a failure the command did not
// report itself still reaches the user.
TEST_F(PanelFixture, AFailedDeleteReachesTheUser)
{
    // The reporter collects errors from tasks that fail after the panel is gone.
    TaskRunner runner;
    QStringList reported;
    runner.setFailureReporter([&](const QString &, const QString &message) { reported << message; });
    SelectedAssetPanelFields f;
    f.asset = pin(QStringLiteral("p1"));
    // The throw comes before co_return, so the task fails with this text.
    f.onDelete = [](WorkspaceAsset) -> QCoro::Task<> {
        throw std::runtime_error("store locked");
        co_return;
    };
    PinPanelServices s = services();
    s.tasks = &runner;
    auto p = std::make_unique<SelectedAssetPanel>(std::move(f), s);
    p->deleteButton()->click();
    p.reset(); // the delete closes the panel
    ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
    // The exception text reaches the runner's reporter exactly once.
    EXPECT_EQ(reported, QStringList{QStringLiteral("store locked")});
}
