/*
 * Shows a read-only list of the selected workspace's pins in a scrolling column under a bold
 * "Assets" heading. update compares the incoming workspace and colours with the ones last built,
 * and calls rebuild unless they match. rebuild replaces the rounded box that holds the rows, with
 * one row widget per AssetListRow::fromWorkspace entry. It also records each row's texts and
 * marker colour for shownRows.
 */
#include "pins/views/asset_list_page.h"

#include "pins/logic/asset_list_rows.h"
#include "pins/views/pin_glyphs.h"
#include "pins/views/pin_panel_parts.h"
#include "workspace/logic/pin_list_difference.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {
// Marker colours: orange for a pin with an open issue, accent blue otherwise.
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kAccent(0x4D, 0xA3, 0xFF);
} // namespace

AssetListPage::AssetListPage(QWidget *parent) : ShellPage(parent)
{
    setObjectName(QStringLiteral("assetListPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget(scroll);
    // m_column keeps the heading at index 0 with a stretch after it. rebuild inserts the box at
    // index 1, between them.
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(22, 22, 22, 22);
    m_column->setSpacing(16);
    m_heading = new QLabel(QStringLiteral("Assets"), inner);
    m_heading->setObjectName(QStringLiteral("assetListHeading"));
    QFont f = m_heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 2.0);
    m_heading->setFont(f);
    m_column->addWidget(m_heading);
    m_column->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
}

QString AssetListPage::heading() const { return m_heading->text(); }
QList<AssetListPage::ShownRow> AssetListPage::shownRows() const { return m_rows; }

// m_built forces the first call to build. After that, only the workspace id, the asset count and
// the panel and text colours are compared. The count is checked before samePins, so lists of
// different length are rebuilt without walking them.
void AssetListPage::update(const PageContext &context)
{
    // The whole list is rebuilt only when the workspace or the colours change.
    const bool same = m_built && context.workspace.id() == m_shownWorkspace.id()
        && context.workspace.assets().size() == m_shownWorkspace.assets().size()
        && context.colors.panel == m_shownColors.panel && context.colors.text == m_shownColors.text;
    // The same pins: chunks shared with the list shown are not read.
    if (same && samePins(context.workspace.assets(), m_shownWorkspace.assets()))
        return;
    rebuild(context);
}

void AssetListPage::rebuild(const PageContext &context)
{
    m_built = true;
    m_shownWorkspace = context.workspace;
    m_shownColors = context.colors;
    const ShellColors &c = context.colors;
    QPalette p = palette();
    p.setColor(QPalette::Window, c.bg);
    p.setColor(QPalette::WindowText, c.text);
    setPalette(p);
    setAutoFillBackground(true);
    setTextColor(m_heading, c.text);

    // Deleting the old box also deletes the row widgets, which are its children; the box is null
    // on the first build. m_rows is cleared with it, so shownRows matches what is on screen.
    delete m_box;
    m_rows.clear();
    m_box = new RoundedBox(c.border, c.panel, 18, m_heading->parentWidget());
    m_box->setObjectName(QStringLiteral("assetListBox"));
    auto *list = new QVBoxLayout(m_box);
    list->setContentsMargins(8, 8, 8, 8);
    list->setSpacing(0);
    for (const AssetListRow &r : AssetListRow::fromWorkspace(context.workspace)) {
        auto *row = new QWidget(m_box);
        row->setObjectName(QStringLiteral("assetListRow"));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(12, 8, 12, 8);
        h->setSpacing(12);
        const QColor marker = r.issueOpen ? kOrange : kAccent;
        h->addWidget(makeGlyphLabel(PinGlyph::placeMarker, marker, 24, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(r.name, c.text, row, true));
        texts->addWidget(makeLabel(r.detail, c.muted, row));
        h->addLayout(texts, 1);
        h->addWidget(makeLabel(r.photos, c.muted, row));
        list->addWidget(row);
        m_rows.append({r.name, r.detail, r.photos, marker});
    }
    m_column->insertWidget(1, m_box);
}

ShellPage *makeAssetListPage(const PageContext &, QWidget *parent)
{
    return new AssetListPage(parent);
}

} // namespace ostrel
