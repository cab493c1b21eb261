/*
 * Checks that the asset list page shows its heading and an empty list box for a workspace without
 * assets, then one row per asset in the order the workspace stores them. Each row carries the
 * name, a detail text, a photo count and a marker colour. Each state is fed to the page through
 * update() with a context from the local helper.
 */
#include "pins/views/asset_list_page.h"
#include "pins_views_fakes.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {
// Builds a context for the asset list page around a workspace with id w1 holding the given assets,
// using the colours returned by forTheme(true).
PageContext contextWith(QList<WorkspaceAsset> assets)
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("w1");
    f.assets = std::move(assets);
    PageContext c;
    c.page = ManagerPage::assetList;
    c.workspace = WorkspaceRecord(f);
    c.colors = ShellColors::forTheme(true);
    return c;
}
} // namespace

TEST(AssetListPage, OneRowPerAssetInStoredOrder)
{
    AssetListPage page;
    page.update(contextWith({}));
    EXPECT_EQ(page.heading(), "Assets");
    EXPECT_TRUE(page.shownRows().isEmpty());
    EXPECT_NE(page.findChild<QWidget *>("assetListBox"), nullptr);

    // Zeta is given before Alpha, so expecting Zeta as the first row shows the page keeps the
    // stored order instead of sorting by name.
    page.update(contextWith({pin(QStringLiteral("b"), [](auto &f) {
                                 f.name = QStringLiteral("Zeta");
                                 f.lat = -33.9;
                                 f.lng = 18.4;
                                 f.photoCount = 1;
                                 f.issueOpen = true;
                             }),
                             pin(QStringLiteral("a"), [](auto &f) {
                                 f.name = QStringLiteral("Alpha");
                                 f.type = QStringLiteral("Valve");
                             })}));
    const auto rows = page.shownRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, "Zeta");
    // The lambdas set no type for Zeta and no coordinates for Alpha, so Hydrant here and -33.92,
    // 18.42 below are what pin() fills in by default. Coordinates print with six decimals.
    EXPECT_EQ(rows[0].detail, "Hydrant | -33.900000, 18.400000");
    EXPECT_EQ(rows[0].photos, "1 photos");
    // The two rows differ in marker colour, and Zeta is the pin with an open issue.
    EXPECT_EQ(rows[0].markerColor, QColor(0xFF, 0x98, 0x00));
    EXPECT_EQ(rows[1].name, "Alpha");
    EXPECT_EQ(rows[1].detail, "Valve | -33.920000, 18.420000");
    EXPECT_EQ(rows[1].photos, "0 photos");
    EXPECT_EQ(rows[1].markerColor, QColor(0x4D, 0xA3, 0xFF));
    // Each shown row has its own widget, found by the object name assetListRow.
    EXPECT_EQ(page.findChildren<QWidget *>("assetListRow").size(), 2);
}
