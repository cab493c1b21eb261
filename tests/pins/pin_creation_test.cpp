// Pin creation on the map: the new pin and its description, the file /
// layer choices, coordinate checks and pasting, and the whole flow on a
// real map: Add Pin, drop on the map or type coordinates, Esc, Create Pin.
#include "pins/views/pin_creation.h"

#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_viewport_memory.h"
#include "map/views/workspace_map.h"

#include "test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The id doubles as the name. The file id and file name lists are passed as given and may differ
// in length.
WorkspaceAsset filed(const QString &id, QStringList ids, QStringList names)
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = id;
    f.fileIds = std::move(ids);
    f.fileNames = std::move(names);
    return WorkspaceAsset(f);
}

// Workspace w1 with a fixed home position at zoom 12, holding the given assets.
WorkspaceRecord workspace(QList<WorkspaceAsset> assets)
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("w1");
    f.homeLat = -33.92;
    f.homeLng = 18.42;
    f.homeZoom = 12;
    f.assets = std::move(assets);
    return WorkspaceRecord(f);
}

TEST(NewPinDraft, DefaultsWriteThreeLinesAndAnOpenBluePin)
{
    // With default values, the id suffix "17" becomes "manager_17". The description has exactly
    // three lines: title, work status and assignee.
    const WorkspaceAsset a = newPinAsset(NewPinValues{}, -33.9, 18.4, QStringLiteral("17"));
    EXPECT_EQ(a.id(), QStringLiteral("manager_17"));
    EXPECT_EQ(a.description(), QStringLiteral("Title: New pin\nWork status: Open\nAssigned: Unassigned"));
    EXPECT_EQ(a.type(), QStringLiteral("Asset"));
    EXPECT_EQ(a.colorHex(), QStringLiteral("2196F3"));
    EXPECT_TRUE(a.issueOpen());
    EXPECT_TRUE(a.fileIds().isEmpty());
    EXPECT_TRUE(a.firestoreDebugJson().isEmpty());

    NewPinValues v;
    v.workStatus = QStringLiteral(" ");
    v.fileName = QStringLiteral("Layer A");
    v.fileId = QStringLiteral("F1");
    v.assetType = QStringLiteral(" Valve ");
    v.colourName = QStringLiteral("Purple");
    const WorkspaceAsset b = newPinAsset(v, 1, 2, QStringLiteral("18"));
    // A blank work status still writes "Work status: Open". The asset type is trimmed, and the
    // Files and Asset Type lines go between the title and the status.
    EXPECT_EQ(b.description(), QStringLiteral("Title: New pin\nFiles: Layer A\nAsset Type: Valve\nWork status: "
                                              "Open\nAssigned: Unassigned"));
    EXPECT_FALSE(b.issueOpen()); // the status is blank: the functionality decides
    EXPECT_EQ(b.fileIds(), QStringList({"F1"}));
    EXPECT_EQ(b.colorHex(), QStringLiteral("9C27B0"));
    // The status stays blank, so "Not Working" as the functionality is enough to open the issue.
    v.functionality = QStringLiteral("Not Working");
    EXPECT_TRUE(newPinAsset(v, 1, 2, QStringLiteral("19")).issueOpen());
}

TEST(NewPinDraft, FileChoicesCoordinatesAndPasting)
{
    const WorkspaceRecord w = workspace({filed("a", {"F2", "F9"}, {"beta", " "}), filed("b", {"F3"}, {"Alpha"}),
                                         filed("c", {"F4"}, {"beta"}), filed("d", {"F5", "F6"}, {"Gamma"})});
    // Ids and names pair by position. F9 is dropped because its name is blank, F6 because it has
    // no name, and the second "beta" (F4) because the first one (F2) wins. The remaining pairs
    // sort case-insensitively, which puts "beta" between "Alpha" and "Gamma".
    EXPECT_EQ(newPinFileChoices(w), (QList<QPair<QString, QString>>{{"Alpha", "F3"}, {"beta", "F2"}, {"Gamma", "F5"}}));

    struct Case {
        const char *lat, *lng;
        bool ok;
    };
    // The bounds are inclusive (90, -180) and surrounding spaces are accepted. Values just past 90
    // or 180, empty text and words are all rejected.
    for (const Case &c : {Case{"90", "-180", true}, Case{" -33.5 ", "18", true}, Case{"90.0001", "0", false},
                          Case{"", "0", false}, Case{"north", "0", false}, Case{"0", "180.5", false}})
        EXPECT_EQ(parsePinCoordinates(QString::fromLatin1(c.lat), QString::fromLatin1(c.lng)).has_value(), c.ok)
            << c.lat << "," << c.lng;
    // A pasted pair splits on a comma and space or on plain whitespace, with outer spaces trimmed.
    // A single word gives nullopt.
    EXPECT_EQ(splitPastedCoordinates(QStringLiteral("-33.924868, 18.424055")),
              (QPair<QString, QString>{"-33.924868", "18.424055"}));
    EXPECT_EQ(splitPastedCoordinates(QStringLiteral(" -33.9 18 ")), (QPair<QString, QString>{"-33.9", "18"}));
    EXPECT_EQ(splitPastedCoordinates(QStringLiteral("somewhere")), std::nullopt);
}

// This helper scans only top-level widgets, so it finds dialogs that have no parent window.
QDialog *openDialog(const char *name)
{
    QDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Each test gets a fresh tile fetcher with its own temporary cache directory, and a map whose
// onCreateAsset only records into created.
struct CreationFixture : ::testing::Test
{
    void SetUp() override
    {
        qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
        qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
        qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
        // Clears the remembered viewport so one test's camera position cannot carry over into the
        // next.
        MapViewportMemory::clearForTests();
        tiles = std::make_unique<MapTileFetcher>(nullptr, cacheDir.path());
    }
    void TearDown() override
    {
        // The map is released first because services.tiles holds a raw pointer into tiles. Member
        // order alone would also destroy map before tiles.
        map.reset();
        qunsetenv("OSTREL_STREET_TILE_URL");
        qunsetenv("OSTREL_IMAGERY_TILE_URL");
        qunsetenv("OSTREL_REFERENCE_TILE_URL");
    }
    WorkspaceMap &makeMap(WorkspaceRecord w)
    {
        WorkspaceMapFields fields;
        fields.workspace = std::move(w);
        // Records each created asset and finishes at once, so created.size() counts the create
        // calls.
        fields.onCreateAsset = [this](WorkspaceAsset a) -> QCoro::Task<> {
            created << a;
            co_return;
        };
        WorkspaceMapServices services;
        services.tiles = tiles.get();
        map = std::make_unique<WorkspaceMap>(std::move(fields), nullptr, services);
        map->resize(1000, 800);
        // PinCreation is attached to the map here. The tests reach it only through the map's Add
        // Pin button and the dialogs it opens.
        new PinCreation(map.get(), ostrel::test::testTaskRunner());
        map->show();
        return *map;
    }
    QAbstractButton *addPinButton()
    {
        // Accepts either tooltip, so the same helper finds the button whether or not add-pin mode
        // is on.
        for (auto *b : map->findChildren<QAbstractButton *>())
            if (b->toolTip() == QLatin1String("Add Pin") || b->toolTip() == QLatin1String("Cancel Add Pin"))
                return b;
        return nullptr;
    }
    void choose(const char *button)
    {
        // Waits for the choice dialog. "map" clicks the drop-on-map button, and any other word
        // clicks the coordinates button.
        auto *d = qobject_cast<AddPinChoiceDialog *>(openDialog("addPinDialog"));
        ASSERT_NE(d, nullptr);
        if (QLatin1String(button) == QLatin1String("map"))
            d->dropButton()->click();
        else
            d->coordinatesButton()->click();
    }

    QTemporaryDir cacheDir;
    std::unique_ptr<MapTileFetcher> tiles;
    std::unique_ptr<WorkspaceMap> map;
    QList<WorkspaceAsset> created;
};

TEST_F(CreationFixture, DropOnTheMapEscAndCreate)
{
    WorkspaceMap &m = makeMap(workspace({filed("a", {"F1"}, {"Layer One"})}));
    // First round: Esc must end add-pin mode without opening the create dialog.
    addPinButton()->click();
    choose("map");
    ASSERT_TRUE(waitUntil([&] { return m.addPinMode(); }));
    EXPECT_EQ(m.lastSnack(), QStringLiteral("Add Pin mode: click the exact position on the map. Press Esc/cancel by "
                                            "clicking Add Pin again."));
    QTest::keyClick(&m, Qt::Key_Escape);
    EXPECT_FALSE(m.addPinMode());

    addPinButton()->click();
    choose("map");
    ASSERT_TRUE(waitUntil([&] { return m.addPinMode(); }));
    // A click at the centre of the 1000x800 map ends the mode, keeps a pending point, zooms to 18
    // and opens the create dialog.
    QTest::mouseClick(&m, Qt::LeftButton, Qt::NoModifier, QPoint(500, 400));
    auto *dialog = qobject_cast<CreatePinDialog *>(openDialog("createPinDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(m.addPinMode());
    ASSERT_TRUE(m.pendingPinPoint().has_value());
    EXPECT_DOUBLE_EQ(m.camera().zoom(), 18);
    ASSERT_NE(dialog->fileChoice(), nullptr);
    // The workspace's only file, "Layer One", is preselected.
    EXPECT_EQ(dialog->fileChoice()->currentText(), QStringLiteral("Layer One"));
    const QString latText = qobject_cast<QLineEdit *>(dialog->field("Latitude"))->text();
    qobject_cast<QLineEdit *>(dialog->field("Pin title"))->setText(QStringLiteral("Hydrant 4"));
    dialog->createButton()->click();
    ASSERT_TRUE(waitUntil([&] { return created.size() == 1; }));
    EXPECT_EQ(created[0].name(), QStringLiteral("Hydrant 4"));
    // The created latitude, written with seven decimals, must equal the dialog's Latitude text. So
    // the map click reaches the new pin unchanged at that precision.
    EXPECT_EQ(QString::number(created[0].lat(), 'f', 7), latText);
    EXPECT_EQ(created[0].fileNames(), QStringList({"Layer One"}));
    EXPECT_TRUE(created[0].description().contains(QStringLiteral("Files: Layer One")));
    // After creation the pending marker is cleared and the new pin is selected.
    EXPECT_FALSE(m.pendingPinPoint().has_value());
    ASSERT_TRUE(m.selectedAsset().has_value());
    EXPECT_EQ(m.selectedAsset()->id(), created[0].id());
}

TEST_F(CreationFixture, TypedCoordinatesAreCheckedAndACancelKeepsTheMarker)
{
    WorkspaceMap &m = makeMap(workspace({}));
    // The coordinates dialog starts from the camera centre, so latitude -33.92 shows as
    // "-33.9200000".
    m.moveTo({-33.92, 18.42}, 20);
    addPinButton()->click();
    choose("coordinates");
    auto *coords = qobject_cast<PinCoordinatesDialog *>(openDialog("pinCoordinatesDialog"));
    ASSERT_NE(coords, nullptr);
    EXPECT_EQ(coords->latitudeField()->text(), QStringLiteral("-33.9200000"));
    // Pasting text that is not a coordinate pair leaves both fields as they were. A valid pair
    // fills both.
    coords->pasteField()->setText(QStringLiteral("nowhere"));
    EXPECT_EQ(coords->latitudeField()->text(), QStringLiteral("-33.9200000"));
    coords->pasteField()->setText(QStringLiteral("-33.924868 18.424055"));
    EXPECT_EQ(coords->longitudeField()->text(), QStringLiteral("18.424055"));
    // 95 is outside the latitude range, so Preview shows the message and the dialog stays open.
    coords->latitudeField()->setText(QStringLiteral("95"));
    coords->previewButton()->click();
    EXPECT_EQ(coords->messageText(), QStringLiteral("Enter valid latitude and longitude coordinates."));
    EXPECT_TRUE(coords->isVisible());
    coords->latitudeField()->setText(QStringLiteral("-33.924868"));
    coords->previewButton()->click();

    auto *dialog = qobject_cast<CreatePinDialog *>(openDialog("createPinDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_DOUBLE_EQ(m.camera().zoom(), 20); // the larger of 20 and 18
    EXPECT_EQ(dialog->fileChoice(), nullptr); // no files in this workspace
    // The create dialog checks its own coordinate fields again, so a bad longitude blocks Create
    // and keeps the dialog open.
    qobject_cast<QLineEdit *>(dialog->field("Longitude"))->setText(QStringLiteral("east"));
    dialog->createButton()->click();
    EXPECT_EQ(dialog->messageText(), QStringLiteral("Enter valid coordinates."));
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_TRUE(created.isEmpty());
    ASSERT_TRUE(m.pendingPinPoint().has_value()); // the marker stays after a cancel
    EXPECT_NEAR(m.pendingPinPoint()->lat, -33.924868, 1e-9);
}

// A create dialog inside a 1280x720 window must not be taller than the window, and its Create
// button must stay within the dialog. The field content is taller than the scroll viewport, so the
// fields scroll rather than push the buttons out.
TEST(CreatePinDialogLayout, FitsA1280By720Window)
{
    QWidget window;
    window.resize(1280, 720);
    window.show();
    CreatePinDialog dialog(WorkspaceRecord(), {-33.92, 18.42}, &window);
    dialog.show();
    EXPECT_LE(dialog.frameGeometry().height(), 720);
    EXPECT_LE(dialog.minimumSizeHint().height(), 720);
    // The buttons stay inside, the fields scroll.
    const QRect create = dialog.createButton()->geometry();
    EXPECT_TRUE(dialog.rect().contains(create)) << create.y() << "+" << create.height() << " in " << dialog.height();
    auto *scroll = dialog.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->widget()->sizeHint().height(), scroll->viewport()->height());
}

} // namespace
