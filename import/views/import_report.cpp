/*
 * Builds the read-only widget tree for one ImportResult in the constructor: a header, then panels
 * stacked in a fixed order. Each optional panel is created only when its data is non-empty, so its
 * member stays null otherwise. The report keeps its own copy of the result and of the colours, and
 * takes its layout helpers and its colour and tile rules from the widgets and rules headers. It
 * does not create workspaces itself: the button only raises createRequested, and the owner reports
 * progress back through setCreation.
 */
#include "import/views/import_report.h"

#include "shell/views/icon_font.h"

#include "import/views/import_browsers.h"
#include "import/views/import_report_rules.h"
#include "import/views/import_widgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::importview {

namespace {
// Picks the icon name for a summary tile from its label. The labels must match the strings
// produced by summaryTiles exactly, and any other label, such as "Detected" or "Orphans", gets a
// bullet character instead. For example "Coordinates" gives "place".
const char *tileGlyph(const QString &label)
{
    if (label == QLatin1String("File") || label == QLatin1String("Primary data"))
        return "description";
    if (label == QLatin1String("Images") || label == QLatin1String("Matched") || label == QLatin1String("Photo refs"))
        return "image";
    if (label == QLatin1String("Pins") || label == QLatin1String("Coordinates"))
        return "place";
    if (label == QLatin1String("Folders"))
        return "folder";
    return "•";
}
} // namespace

// Panels go into one zero-margin column in this order: header, steps, folders, issues, included
// files, excluded files, workspace preview, pin browser, photo matches, media browser, photo
// problems.
AnalysisReport::AnalysisReport(ImportResult result, ShellColors colors, QWidget *parent)
    : QWidget(parent), m_result(std::move(result)), m_colors(colors)
{
    setObjectName(QStringLiteral("analysisReport"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(buildHeader());

    // Steps.
    QFrame *steps = card(m_colors, false, QStringLiteral("stepsPanel"));
    auto *stepsColumn = new QVBoxLayout(steps);
    stepsColumn->setContentsMargins(16, 14, 16, 14);
    stepsColumn->addWidget(plainLabel(QStringLiteral("Analysis steps"), m_colors.text, 16, true));
    auto *stepChips = new QWidget;
    auto *stepFlow = new FlowLayout(stepChips, 6);
    for (const QString &step : m_result.steps())
        stepFlow->addWidget(chip(step, colors::green));
    stepsColumn->addWidget(stepChips);
    // The steps panel is built even when there are no steps, so stepsPanel() is set after
    // construction.
    m_steps = steps;
    column->addWidget(steps);

    if (!m_result.folderNames().isEmpty()) {
        m_folders = smallListPanel(QStringLiteral("Folders extracted"), m_result.folderNames(), colors::accent, QStringLiteral("foldersPanel"));
        column->addWidget(m_folders);
    }
    if (m_result.hasErrors() || !m_result.warnings().isEmpty()) {
        // The panel's glyph colour follows statusColor, so when there is any error the glyphs are
        // red even on the warning rows.
        const QColor status = statusColor(m_result);
        m_issues = card(m_colors, false, QStringLiteral("issuesPanel"));
        auto *issues = new QVBoxLayout(m_issues);
        issues->setContentsMargins(16, 14, 16, 14);
        QLabel *title = plainLabel(m_result.hasErrors() ? QStringLiteral("Errors and warnings") : QStringLiteral("Warnings"), m_colors.text, 16, true);
        title->setObjectName(QStringLiteral("issuesTitle"));
        issues->addWidget(title);
        // Errors are listed before warnings, one row each, with the text taking the remaining
        // width.
        for (const QString &line : m_result.errors() + m_result.warnings()) {
            auto *row = new QHBoxLayout;
            row->addWidget(glyph(QStringLiteral("info"), status, 15), 0, Qt::AlignTop);
            QLabel *text = plainLabel(line, m_colors.text, 13);
            text->setObjectName(QStringLiteral("issueLine"));
            row->addWidget(text, 1);
            issues->addLayout(row);
        }
        column->addWidget(m_issues);
    }
    if (!m_result.sourceFiles().isEmpty()) {
        m_sourceFiles = smallListPanel(QStringLiteral("Files included in analysis"), m_result.sourceFiles(), colors::accent, QStringLiteral("sourceFilesPanel"));
        column->addWidget(m_sourceFiles);
    }
    if (!m_result.excludedFiles().isEmpty()) {
        m_excludedFiles = smallListPanel(QStringLiteral("Excluded files"), m_result.excludedFiles(), colors::orange, QStringLiteral("excludedFilesPanel"));
        column->addWidget(m_excludedFiles);
    }
    // The preview panel is added for every result, ready or not, because it holds the Create
    // Workspace button.
    column->addWidget(buildPreviewPanel());
    if (!m_result.pins().isEmpty()) {
        m_pinBrowser = new PinBrowser(m_result, m_colors);
        column->addWidget(m_pinBrowser);
    }
    if (!m_result.photoLinks().isEmpty()) {
        m_photoPanel = new PhotoMatchPanel(m_result, m_colors);
        column->addWidget(m_photoPanel);
    }
    if (!m_result.media().isEmpty()) {
        m_mediaBrowser = new MediaBrowser(m_result, m_colors);
        column->addWidget(m_mediaBrowser);
    }
    // The panel is shown when either list is non-empty, and each line appears only for its own
    // non-empty list.
    if (!m_result.orphanImageNames().isEmpty() || !m_result.missingReferences().isEmpty()) {
        m_photoProblems = card(m_colors, false, QStringLiteral("photoProblems"));
        auto *problems = new QVBoxLayout(m_photoProblems);
        problems->setContentsMargins(16, 14, 16, 14);
        problems->addWidget(plainLabel(QStringLiteral("Photo validation details"), m_colors.text, 16, true));
        if (!m_result.missingReferences().isEmpty()) {
            // Only the first eight names are joined. With eleven missing references the line lists
            // eight and gives no count of the rest.
            QLabel *line = plainLabel(QStringLiteral("Missing references: ") + m_result.missingReferences().mid(0, 8).join(QStringLiteral(", ")), colors::orange, 13);
            line->setObjectName(QStringLiteral("missingLine"));
            problems->addWidget(line);
        }
        if (!m_result.orphanImageNames().isEmpty()) {
            QLabel *line = plainLabel(QStringLiteral("Orphan photos: ") + m_result.orphanImageNames().mid(0, 8).join(QStringLiteral(", ")), colors::orange, 13);
            line->setObjectName(QStringLiteral("orphanLine"));
            problems->addWidget(line);
        }
        column->addWidget(m_photoProblems);
    }
}

// Builds the top card: status icon, title, confidence and status chips, then the summary tiles.
// The icon kind and the chip colours are also stored as widget properties, with colours in
// upper-case hex, so they can be read back without parsing the pixmap or the stylesheet.
QFrame *AnalysisReport::buildHeader()
{
    QFrame *header = card(m_colors, false, QStringLiteral("reportHeader"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(16, 14, 16, 14);
    auto *top = new QHBoxLayout;
    const QColor status = statusColor(m_result);
    m_headerIcon = glyph(m_result.hasErrors() ? QStringLiteral("error") : QStringLiteral("check_circle"), status, 22);
    m_headerIcon->setProperty("iconKind", m_result.hasErrors() ? QStringLiteral("error") : QStringLiteral("check"));
    m_headerIcon->setProperty("iconColor", status.name(QColor::HexRgb).toUpper());
    top->addWidget(m_headerIcon);
    top->addWidget(plainLabel(QStringLiteral("Import Analysis"), m_colors.text, 20, true), 1);
    // Colour and label use different thresholds. A score of 80 shows light blue with "80% Good",
    // while 72 shows light blue with "72% Needs review".
    const int score = m_result.confidenceScore();
    const QColor scoreColor = confidenceColor(score);
    m_confidenceChip = chip(QString::number(score) + QStringLiteral("% ") + confidenceLabel(score), scoreColor);
    m_confidenceChip->setProperty("chipColor", scoreColor.name(QColor::HexRgb).toUpper());
    m_statusChip = chip(m_result.statusLabel(), status);
    m_statusChip->setProperty("chipColor", status.name(QColor::HexRgb).toUpper());
    top->addWidget(m_confidenceChip);
    top->addWidget(m_statusChip);
    column->addLayout(top);

    auto *tiles = new QWidget;
    auto *flow = new FlowLayout(tiles, 8);
    // m_tiles keeps the tiles in summaryTiles order, so an index into summaryTiles() matches the
    // rule list.
    for (const SummaryTileInfo &info : importview::summaryTiles(m_result)) {
        QFrame *tile = summaryTile(info.label, info.value, QString::fromUtf8(tileGlyph(info.label)), info.wide, m_colors);
        flow->addWidget(tile);
        m_tiles << tile;
    }
    column->addWidget(tiles);
    return header;
}

// Builds the workspace preview card: a readiness chip, the explanation, the preview tiles, and the
// create row with spinner, button, hint and a hidden message box.
QFrame *AnalysisReport::buildPreviewPanel()
{
    QFrame *panel = card(m_colors, false, QStringLiteral("workspacePreview"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 14, 16, 14);
    // Readiness sets the chip text, the chip colour and the hint text once. After that only the
    // button, spinner and message change, through setCreation.
    const bool ready = m_result.readyForWorkspace();
    const QColor readyColor = ready ? colors::green : colors::orange;
    auto *top = new QHBoxLayout;
    top->addWidget(glyph(QStringLiteral("map"), m_colors.accent));
    top->addWidget(plainLabel(QStringLiteral("Workspace preview"), m_colors.text, 16, true), 1);
    m_previewChip = chip(ready ? QStringLiteral("Preview ready") : QStringLiteral("Needs review"), readyColor);
    top->addWidget(m_previewChip);
    column->addLayout(top);
    column->addWidget(plainLabel(QStringLiteral("Create a local Ostrel workspace from this analysed import. You can "
                                                "confirm the workspace name before it is saved."),
                                 m_colors.muted, 13));
    auto *tiles = new QWidget;
    auto *flow = new FlowLayout(tiles, 8);
    for (const SummaryTileInfo &info : importview::previewTiles(m_result)) {
        QFrame *tile = summaryTile(info.label, info.value, QStringLiteral("fiber_manual_record"), info.wide, m_colors);
        flow->addWidget(tile);
        m_previewTiles << tile;
    }
    column->addWidget(tiles);

    auto *actions = new QHBoxLayout;
    m_createButton = new QPushButton(QStringLiteral("Create Workspace"));
    m_createButton->setObjectName(QStringLiteral("reportCreateButton"));
    styleButton(m_createButton, m_colors, true);
    // The click is only forwarded as createRequested. The report holds no creation logic and waits
    // for setCreation calls.
    connect(m_createButton, &QPushButton::clicked, this, &AnalysisReport::createRequested);
    m_createSpinner = smallSpinner(m_colors.accent);
    m_createSpinner->hide();
    actions->addWidget(m_createSpinner);
    actions->addWidget(m_createButton);
    m_createHint = plainLabel(ready ? QStringLiteral("Creates a local workspace from the analysed pins, coordinates and matched photos.")
                                    : QStringLiteral("Fix analysis errors before creating a workspace."),
                              m_colors.muted, 13);
    m_createHint->setObjectName(QStringLiteral("createHint"));
    actions->addWidget(m_createHint, 1);
    column->addLayout(actions);
    m_createMessage = plainLabel(QString(), m_colors.text, 13);
    m_createMessage->setObjectName(QStringLiteral("createMessage"));
    m_createMessage->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border:1px solid %3;border-radius:10px;padding:8px;}")
                                       .arg(cssColor(m_colors.text), cssColor(m_colors.accent, 0.10), cssColor(m_colors.accent, 0.35)));
    m_createMessage->hide();
    column->addWidget(m_createMessage);
    // This must run after the button, spinner and message exist, because setCreation uses all
    // three. It sets the initial enabled state from readiness and hides the spinner and the
    // message.
    setCreation(false, std::nullopt);
    return panel;
}

// Applies the page's creation state to the create row. The button is enabled only when the result
// is ready and no creation is running, so a result that is not ready keeps it disabled whatever
// the page passes.
void AnalysisReport::setCreation(bool creating, const std::optional<QString> &message)
{
    m_createButton->setEnabled(m_result.readyForWorkspace() && !creating);
    m_createButton->setText(creating ? QStringLiteral("Creating...") : QStringLiteral("Create Workspace"));
    // The add icon is dropped while creating, so only the text "Creating..." shows beside the
    // spinner.
    m_createButton->setIcon(creating ? QIcon() : icons::icon(u"add", QColor(0x07, 0x11, 0x1E), 18));
    m_createSpinner->setVisible(creating);
    // Visibility follows whether a message is present, not its text: an empty string still shows
    // the framed box, while nullopt hides it.
    m_createMessage->setVisible(message.has_value());
    m_createMessage->setText(message.value_or(QString()));
}

// Builds a titled card of chips capped at kSmallListLimit. With 75 folder names only the first 60
// appear, and the rest are not mentioned.
QFrame *AnalysisReport::smallListPanel(const QString &title, const QStringList &items, const QColor &chipColor,
                                       const QString &name)
{
    QFrame *panel = card(m_colors, false, name);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 14, 16, 14);
    column->addWidget(plainLabel(title, m_colors.text, 16, true));
    auto *chips = new QWidget;
    chips->setObjectName(QStringLiteral("chips"));
    auto *flow = new FlowLayout(chips, 6);
    for (const QString &item : items.mid(0, kSmallListLimit))
        flow->addWidget(chip(item, chipColor));
    column->addWidget(chips);
    return panel;
}

// A free function, not part of AnalysisReport. It takes only colours, because it stands in for a
// report before any result exists.
QFrame *emptyState(const ShellColors &colors)
{
    QFrame *frame = card(colors, false, QStringLiteral("emptyState"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(24, 28, 24, 28);
    column->addWidget(glyph(QStringLiteral("folder_open"), colors.accent, 30), 0, Qt::AlignHCenter);
    QLabel *title = plainLabel(QStringLiteral("No file analysed yet"), colors.text, 18, true);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    QLabel *line = plainLabel(QStringLiteral("Choose an export file and Ostrel will read the structure before anything is imported."), colors.muted, 13);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line);
    return frame;
}

} // namespace ostrel::importview
