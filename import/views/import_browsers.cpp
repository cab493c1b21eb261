/*
 * Builds the three browser panels for an import preview: pins, photo links and media, each a
 * framed QFrame that keeps its own ImportResult. Pins go through a list model and row delegate,
 * filtered through an index by search text and an "Issues only" chip, and typed text waits for a
 * pause before it applies. Photo links and media instead clear a layout of row widgets and build
 * it again whenever a filter chip is chosen. Each list shows at most kBrowserRowLimit rows, with a
 * note when more match and an empty label when none do. Clicking a pin or media entry opens a
 * details dialog built afresh for that entry.
 */
#include "import/views/import_browsers.h"

#include "import/views/import_report_rules.h"
#include "import/views/import_widgets.h"
#include "shell/views/icon_font.h"
#include "shell/views/modal_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace ostrel::importview {

namespace {

void clearLayout(QVBoxLayout *layout)
{
    // Items are taken from the front until none are left. Widgets go through deleteLater so that a
    // row whose click led to this rebuild is not destroyed while its signal is still being
    // delivered; the layout items themselves are deleted at once.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

QFrame *browserFrame(QFrame *self, const ShellColors &colors, const QString &name)
{
    self->setObjectName(name);
    // The object name is the selector, so the rounded border applies to this frame alone and not
    // to the QFrame rows inside it.
    self->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:18px;}")
                            .arg(name, cssColor(colors.panel), cssColor(colors.border)));
    return self;
}

QPushButton *filterChip(const QString &label, const ShellColors &colors, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    // Checkable, so the checked style below marks the chosen chip in the accent colour;
    // markChosenChip and the "Issues only" toggle depend on this.
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;border:1px solid %2;"
                                         "border-radius:12px;padding:4px 12px;}"
                                         "QPushButton:checked{color:%3;background:%4;border-color:%3;}")
                              .arg(cssColor(colors.muted), cssColor(colors.border), cssColor(colors.accent),
                                   cssColor(colors.accent, 0.18)));
    return button;
}

// A wrapping row of filter chips, one per label; a click chooses its label.
QWidget *filterChipRow(std::initializer_list<QString> labels, const ShellColors &colors,
                       QList<QPushButton *> &chips, const std::function<void(const QString &)> &choose)
{
    auto *chipBox = new QWidget;
    auto *chipRow = new FlowLayout(chipBox, 6);
    for (const QString &label : labels) {
        QPushButton *button = filterChip(label, colors, chipBox);
        // The lambda copies both choose and label, so the connection keeps working after the
        // initializer list and the caller's std::function have gone.
        QObject::connect(button, &QPushButton::clicked, chipBox, [choose, label] { choose(label); });
        chipRow->addWidget(button);
        // Appended in label order to the caller's list, which markChosenChip later walks.
        chips << button;
    }
    return chipBox;
}

// Checks the chip of the chosen filter and no other.
void markChosenChip(const QList<QPushButton *> &chips, const QString &filter)
{
    // Matches by button text, so a chip label must equal the filter name exactly; a filter with no
    // chip of that name leaves every chip unchecked.
    for (QPushButton *chipButton : chips)
        chipButton->setChecked(chipButton->text() == filter);
}

// The caller gets the dialog and, through body, the layout inside its scroll area. It must add its
// lines there before opening the dialog; the title and the Close button stay outside the scrolling
// part.
QDialog *detailsDialog(QWidget *parent, const QString &name, const QString &title, int width,
                       const ShellColors &colors, QVBoxLayout **body)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(name);
    // The dialog frees itself when closed, so every showPinDetails or showMedia call builds a new
    // one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(width);
    dialog->setStyleSheet(QStringLiteral("QDialog#%1{background:%2;}").arg(name, cssColor(colors.panel)));
    auto *outer = new QVBoxLayout(dialog);
    outer->addWidget(plainLabel(title, colors.text, 20, true));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    *body = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox;
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    // Close has the reject role, so the button and Escape both reject the dialog, which closes it
    // and with WA_DeleteOnClose deletes it.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    outer->addWidget(buttons);
    return dialog;
}

QColor linkColor(const ImportPhotoLink &link)
{
    if (!link.matched())
        return colors::red;
    // Matched links at 85 and above are green and lower ones orange: a confidence of 84 shows
    // orange, 85 green. Unmatched links are red whatever their confidence.
    return link.confidence() >= 85 ? colors::green : colors::orange;
}

QColor mediaColor(const ImportMediaPreview &m)
{
    // Images show green when linked and orange when not; any other media type takes the accent
    // colour whether linked or not.
    if (m.isImage())
        return m.linked() ? colors::green : colors::orange;
    return colors::accent;
}

} // namespace

// --- Rows -----------------------------------------------------------------------------

ClickableRow *pinRow(const ImportPinPreview &pin, const ShellColors &c)
{
    // The pinIndex property carries the pin's own index, not its position in the result's list.
    auto *row = new ClickableRow;
    row->setObjectName(QStringLiteral("pinRow"));
    row->setProperty("pinIndex", pin.index());
    row->setCursor(Qt::PointingHandCursor);
    row->setFocusPolicy(Qt::StrongFocus);
    // The orange border comes from missing coordinates or missing photos only; a blank
    // description, which needsReview also counts, does not turn the row orange.
    const bool warn = !pin.hasCoordinates() || pin.hasMissingPhotos();
    row->setStyleSheet(QStringLiteral("QFrame#pinRow{background:%1;border:1px solid %2;border-radius:12px;}")
                           .arg(cssColor(c.panel2), cssColor(warn ? colors::orange : c.border)));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(pin.hasCoordinates() ? glyph(QStringLiteral("location_on"), c.accent) : glyph(QStringLiteral("location_off"), colors::orange));
    layout->addWidget(plainLabel(QStringLiteral("#") + QString::number(pin.index()), c.muted, 12, true));
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(elidedLabel(pin.name(), c.text, 14, true));
    names->addWidget(elidedLabel(pin.folderPath().isEmpty() ? QStringLiteral("No folder") : pin.folderPath(), c.muted, 12));
    layout->addLayout(names, 1);
    layout->addWidget(plainLabel(pin.coordinateLabel(), c.muted, 12));
    // Matched names over references, for example "2/3 photos" for a pin with three references of
    // which two were matched.
    QLabel *photos = plainLabel(QStringLiteral("%1/%2 photos").arg(pin.matchedPhotoNames().size()).arg(pin.photoReferences().size()),
                                pin.hasMissingPhotos() ? colors::orange : c.muted, 12);
    photos->setObjectName(QStringLiteral("pinPhotos"));
    layout->addWidget(photos);
    layout->addWidget(glyph(QStringLiteral("chevron_right"), c.muted));
    return row;
}

ClickableRow *mediaRow(const ImportMediaPreview &m, const ShellColors &c)
{
    auto *row = new ClickableRow;
    row->setObjectName(QStringLiteral("mediaRow"));
    row->setProperty("mediaIndex", m.index());
    row->setCursor(Qt::PointingHandCursor);
    row->setFocusPolicy(Qt::StrongFocus);
    row->setStyleSheet(QStringLiteral("QFrame#mediaRow{background:%1;border:1px solid %2;border-radius:12px;}")
                           .arg(cssColor(c.panel2), cssColor(c.border)));
    const QColor color = mediaColor(m);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    // Chosen by the media type text: anything other than "Image" or "Document" gets the attachment
    // icon.
    const QString icon = m.mediaType() == QLatin1String("Image") ? QStringLiteral("image")
        : m.mediaType() == QLatin1String("Document")              ? QStringLiteral("description")
                                                                  : QStringLiteral("attach_file");
    layout->addWidget(glyph(icon, color));
    layout->addWidget(plainLabel(QStringLiteral("#") + QString::number(m.index()), c.muted, 12, true));
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(elidedLabel(m.fileName(), c.text, 14, true));
    names->addWidget(elidedLabel(m.path(), c.muted, 12));
    layout->addLayout(names, 1);
    layout->addWidget(plainLabel(m.sizeLabel(), c.muted, 12));
    QLabel *status = plainLabel(m.statusLabel(), color, 12, true);
    status->setObjectName(QStringLiteral("mediaStatus"));
    layout->addWidget(status);
    layout->addWidget(glyph(QStringLiteral("chevron_right"), c.muted));
    return row;
}

// --- PinBrowser -------------------------------------------------------------------------

PinBrowser::PinBrowser(ImportResult result, ShellColors colors, QWidget *parent)
    : QFrame(parent), m_result(std::move(result)), m_colors(colors), m_index(m_result.pins())
{
    // The frame style is set before the layout, and every child below is added in top-to-bottom
    // order: header, search row, list, empty label, note.
    browserFrame(this, m_colors, QStringLiteral("pinBrowser"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    auto *header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("Extracted pins"), m_colors.text, 17, true), 1);
    m_count = plainLabel(QString(), m_colors.muted, 13);
    m_count->setObjectName(QStringLiteral("pinCount"));
    header->addWidget(m_count);
    column->addLayout(header);

    auto *searchRow = new QHBoxLayout;
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("pinSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search extracted pins, folders, descriptions or coordinates..."));
    m_search->addAction(icons::icon(u"search", m_colors.muted, 18), QLineEdit::LeadingPosition);
    m_clear = new QToolButton;
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setIcon(icons::icon(u"close", m_colors.muted, 18));
    m_clear->setAutoRaise(true);
    m_clear->setToolTip(QStringLiteral("Clear"));
    // Hidden until there is text to clear; the textChanged handler below shows and hides it.
    m_clear->setVisible(false);
    m_issuesOnly = filterChip(QStringLiteral("Issues only"), m_colors, this);
    m_issuesOnly->setIcon(icons::icon(u"warning", colors::orange, 16));
    m_issuesOnly->setObjectName(QStringLiteral("issuesOnly"));
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_clear);
    searchRow->addWidget(m_issuesOnly);
    column->addLayout(searchRow);

    // The model keeps a pointer to this panel's own pin list, which holds as long as m_result
    // stays in place for the model's lifetime.
    m_model = new PinListModel(&m_result.pins(), this);
    m_view = new QListView;
    m_view->setObjectName(QStringLiteral("pinList"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new PinRowDelegate(m_model, m_colors, m_view));
    // Every row has the delegate's fixed height, so the view need not measure each row.
    m_view->setUniformItemSizes(true);
    m_view->setMouseTracking(true);
    m_view->setFrameShape(QFrame::NoFrame);
    // Both scroll bars are off because rebuildList sizes the view to fit all the rows it shows.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setCursor(Qt::PointingHandCursor);
    m_view->setStyleSheet(QStringLiteral("QListView{background:transparent;border:none;}"));
    column->addWidget(m_view);
    m_empty = plainLabel(QStringLiteral("No pins match the current filter."), m_colors.muted, 13);
    m_note = plainLabel(QStringLiteral("Showing first 120 matching pins. Use search to narrow the list."), m_colors.muted, 12);
    column->addWidget(m_empty);
    column->addWidget(m_note);

    // Typing waits for a pause; the clear button and the chip act at once.
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kSearchDebounceMs);
    connect(m_debounce, &QTimer::timeout, this, &PinBrowser::applyPendingSearch);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        // An emptied field applies at once, so clearing the search is not delayed by the timer.
        if (text.isEmpty())
            applyPendingSearch();
        else
            m_debounce->start();
    });
    // Clearing the text fires textChanged with an empty string, which applies the search straight
    // away.
    connect(m_clear, &QToolButton::clicked, m_search, &QLineEdit::clear);
    connect(m_issuesOnly, &QPushButton::toggled, this, [this](bool on) {
        // Toggling the chip also applies any typed text still waiting on the timer, since
        // applyPendingSearch reads the field as it is now.
        m_issuesOnlyOn = on;
        applyPendingSearch();
    });
    connect(m_view, &QListView::clicked, this, [this](const QModelIndex &index) {
        // The row is mapped to a pin through the positions the model holds, so it stays right
        // under any filter.
        showPinDetails(m_model->pinAt(index.row()));
    });
    // activated also fires from the keyboard, so Enter on a row opens the same details as a click.
    connect(m_view, &QListView::activated, this, [this](const QModelIndex &index) {
        showPinDetails(m_model->pinAt(index.row()));
    });
    rebuildList();
}

QList<ImportPinPreview> PinBrowser::visiblePins() const
{
    // m_visible holds positions in the result's pin list, not pin indexes. This returns every
    // matching pin, including those past the row limit.
    QList<ImportPinPreview> pins;
    pins.reserve(m_visible.size());
    for (int position : m_visible)
        pins << m_result.pins().at(position);
    return pins;
}

void PinBrowser::applyPendingSearch()
{
    // Stopping the timer keeps a timeout that is still pending from rebuilding the list a second
    // time.
    m_debounce->stop();
    m_query = m_search->text();
    rebuildList();
}

int PinBrowser::rowCount() const { return m_model->rowCount(); }

QRect PinBrowser::rowRect(int row) const { return m_view->visualRect(m_model->index(row)); }

void PinBrowser::rebuildList()
{
    // Rebuilt from the whole index with the current query and chip state, so each filter applies
    // to all the pins, not to what is shown now.
    m_visible = m_index.filter(m_query, m_issuesOnlyOn);
    const int total = int(m_result.pins().size());
    // Counts every match, not only the rows shown: "300 of 5000" even when fewer than 300 rows fit
    // under the limit.
    m_count->setText(QStringLiteral("%1 of %2").arg(m_visible.size()).arg(total));
    // Capped by the row limit: with 300 matches and a smaller limit, only the first positions
    // become rows and the note below appears.
    const int shown = int(std::min<qsizetype>(m_visible.size(), kBrowserRowLimit));
    m_model->setPositions(m_visible.mid(0, shown));
    // The rows are part of the page, which scrolls as a whole.
    m_view->setFixedHeight(shown * (PinRowDelegate::kRowHeight + PinRowDelegate::kRowGap));
    // The view hides when no row is shown, so an empty filter leaves only the empty label.
    m_view->setVisible(shown > 0);
    m_empty->setVisible(m_visible.isEmpty());
    m_note->setVisible(m_visible.size() > kBrowserRowLimit);
    // Emitted after the count, rows and labels are all updated, so a listener sees the finished
    // state.
    Q_EMIT filterApplied();
}

void PinBrowser::showPinDetails(const ImportPinPreview &pin)
{
    QVBoxLayout *body = nullptr;
    // The pin's name becomes both the window title and the heading.
    m_details = detailsDialog(this, QStringLiteral("pinDetailsDialog"), pin.name(), 620, m_colors, &body);
    body->addWidget(detailLine(QStringLiteral("Folder"), pin.folderPath().isEmpty() ? QStringLiteral("No folder") : pin.folderPath(), m_colors));
    body->addWidget(detailLine(QStringLiteral("Coordinates"), pin.coordinateLabel(), m_colors));
    body->addWidget(detailLine(QStringLiteral("Source"), pin.sourcePath(), m_colors));
    body->addWidget(plainLabel(QStringLiteral("Description"), m_colors.text, 14, true));
    QFrame *box = card(m_colors, true, QStringLiteral("descriptionBox"));
    auto *boxLayout = new QVBoxLayout(box);
    // Trimmed only to test for a blank description; the label shows the text untrimmed.
    const QString text = pin.descriptionText().trimmed();
    QLabel *description = plainLabel(text.isEmpty() ? QStringLiteral("No description found.") : pin.descriptionText(), m_colors.text, 13);
    description->setObjectName(QStringLiteral("descriptionText"));
    description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxLayout->addWidget(description);
    body->addWidget(box);
    // Matched names are shown in the accent colour and missing references below them in orange,
    // each list with its own empty message.
    body->addWidget(listBlock(QStringLiteral("Matched photos"), pin.matchedPhotoNames(), QStringLiteral("No matched photos for this pin."), colors::accent, m_colors));
    body->addWidget(listBlock(QStringLiteral("Missing photo references"), pin.missingPhotoReferences(), QStringLiteral("No missing photo references for this pin."), colors::orange, m_colors));
    body->addStretch(1);
    applyDialogStyle(m_details);
    m_details->open();
}

// --- PhotoMatchPanel ---------------------------------------------------------------------

PhotoMatchPanel::PhotoMatchPanel(ImportResult result, ShellColors colors, QWidget *parent)
    : QFrame(parent), m_result(std::move(result)), m_colors(colors)
{
    browserFrame(this, m_colors, QStringLiteral("photoMatchPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    auto *header = new QHBoxLayout;
    header->addWidget(glyph(QStringLiteral("link"), m_colors.accent));
    header->addWidget(plainLabel(QStringLiteral("Photo matching engine"), m_colors.text, 17, true), 1);
    // Computed once from the whole result; choosing a filter leaves this count unchanged.
    m_headerCount = plainLabel(QStringLiteral("%1/%2 refs matched").arg(m_result.matchedPhotoReferences()).arg(m_result.totalPhotoReferences()), m_colors.muted, 13);
    m_headerCount->setObjectName(QStringLiteral("refsMatched"));
    header->addWidget(m_headerCount);
    column->addLayout(header);

    auto *statsBox = new QWidget;
    auto *stats = new FlowLayout(statsBox, 6);
    const QList<std::tuple<QString, int, QColor>> statValues = {
        {QStringLiteral("Exact"), m_result.exactPathMatches(), colors::green},
        {QStringLiteral("Path fallback"), m_result.pathFallbackMatches(), colors::accent},
        {QStringLiteral("Filename"), m_result.filenameMatches(), colors::lightBlue},
        {QStringLiteral("Fuzzy review"), m_result.fuzzyMatches(), colors::orange},
        {QStringLiteral("Missing"), m_result.missingPhotoLinkCount(), colors::red},
    };
    for (const auto &[label, value, color] : statValues) {
        QLabel *stat = miniStat(label, QString::number(value), color);
        stats->addWidget(stat);
        m_stats << stat;
    }
    column->addWidget(statsBox);

    column->addWidget(filterChipRow({QStringLiteral("All"), QStringLiteral("Matched"), QStringLiteral("Missing"),
                                     QStringLiteral("Review")},
                                    m_colors, m_chips, [this](const QString &label) { setFilter(label); }));

    m_list = new QVBoxLayout;
    m_list->setSpacing(4);
    column->addLayout(m_list);
    m_empty = plainLabel(QStringLiteral("No photo references found for this filter."), m_colors.muted, 13);
    m_note = plainLabel(QStringLiteral("Showing first 120 photo links."), m_colors.muted, 12);
    column->addWidget(m_empty);
    column->addWidget(m_note);
    // Called last because rebuildList uses m_list, m_empty and m_note. It checks the chip of the
    // starting filter and builds the first list.
    setFilter(m_filter);
}

QList<ImportPhotoLink> PhotoMatchPanel::links() const
{
    // The filtering itself is done by filteredPhotoLinks, keyed by the chip label.
    return filteredPhotoLinks(m_result, m_filter);
}

void PhotoMatchPanel::setFilter(const QString &filter)
{
    m_filter = filter;
    markChosenChip(m_chips, filter);
    rebuildList();
}

void PhotoMatchPanel::rebuildList()
{
    // Old rows are removed first, and m_rows is emptied so it lists only the rows built below.
    clearLayout(m_list);
    m_rows.clear();
    const QList<ImportPhotoLink> all = links();
    // The index and outcome columns keep one width in every row, so the
    // names line up whatever the numbers and file names are.
    int widestIndex = 0;
    // The widest index is taken over all links, not just the filtered ones, so the column keeps
    // its width when the filter changes.
    for (const ImportPhotoLink &link : m_result.photoLinks())
        widestIndex = std::max(widestIndex, link.index());
    QFont indexFont = font();
    indexFont.setPixelSize(12);
    indexFont.setBold(true);
    // Measured in the bold 12-pixel font the number labels use: for a widest index of 1234 the
    // width is that of "#1234" plus 2 pixels.
    const int indexWidth = QFontMetrics(indexFont).horizontalAdvance(QStringLiteral("#") + QString::number(widestIndex)) + 2;
    constexpr int kOutcomeWidth = 190;
    // Only the first kBrowserRowLimit filtered links become rows; the note below tells when more
    // match.
    for (const ImportPhotoLink &link : all.mid(0, kBrowserRowLimit)) {
        const QColor color = linkColor(link);
        auto *row = new QFrame;
        row->setObjectName(QStringLiteral("linkRow"));
        row->setProperty("linkIndex", link.index());
        row->setStyleSheet(QStringLiteral("QFrame#linkRow{background:%1;border:1px solid %2;border-radius:10px;}")
                               .arg(cssColor(m_colors.panel2), cssColor(color, 0.45)));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 6, 10, 6);
        layout->addWidget(glyph(link.matched() ? QStringLiteral("link") : QStringLiteral("link_off"), color, 16));
        QLabel *number = plainLabel(QStringLiteral("#") + QString::number(link.index()), m_colors.muted, 12, true);
        number->setFixedWidth(indexWidth);
        layout->addWidget(number);
        auto *names = new QVBoxLayout;
        names->setSpacing(1);
        names->addWidget(elidedLabel(link.pinName(), m_colors.text, 13, true));
        names->addWidget(elidedLabel(link.reference(), m_colors.muted, 11));
        layout->addLayout(names, 1);
        auto *outcome = new QVBoxLayout;
        outcome->setSpacing(1);
        QLabel *file = elidedLabel(link.matched() ? link.matchedFileName() : QStringLiteral("Missing"), color, 12, true);
        file->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        file->setObjectName(QStringLiteral("linkFile"));
        file->setFixedWidth(kOutcomeWidth);
        // For a match this shows the method and confidence, for example "Filename 72%".
        QLabel *method = plainLabel(link.matched() ? QStringLiteral("%1 %2%").arg(link.method()).arg(link.confidence()) : QStringLiteral("No match"), color, 11);
        method->setAlignment(Qt::AlignRight);
        method->setObjectName(QStringLiteral("linkMethod"));
        method->setFixedWidth(kOutcomeWidth);
        outcome->addWidget(file);
        outcome->addWidget(method);
        layout->addLayout(outcome);
        m_list->addWidget(row);
        m_rows << row;
    }
    m_empty->setVisible(all.isEmpty());
    m_note->setVisible(all.size() > kBrowserRowLimit);
}

// --- MediaBrowser ---------------------------------------------------------------------------

MediaBrowser::MediaBrowser(ImportResult result, ShellColors colors, QWidget *parent)
    : QFrame(parent), m_result(std::move(result)), m_colors(colors)
{
    browserFrame(this, m_colors, QStringLiteral("mediaBrowser"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    auto *header = new QHBoxLayout;
    header->addWidget(glyph(QStringLiteral("perm_media"), m_colors.accent));
    header->addWidget(plainLabel(QStringLiteral("Imported media"), m_colors.text, 17, true), 1);
    m_count = plainLabel(QString(), m_colors.muted, 13);
    m_count->setObjectName(QStringLiteral("mediaCount"));
    header->addWidget(m_count);
    column->addLayout(header);

    column->addWidget(filterChipRow({QStringLiteral("All"), QStringLiteral("Images"), QStringLiteral("Orphans"),
                                     QStringLiteral("Documents"), QStringLiteral("Other")},
                                    m_colors, m_chips, [this](const QString &label) { setFilter(label); }));
    m_list = new QVBoxLayout;
    m_list->setSpacing(6);
    column->addLayout(m_list);
    m_empty = plainLabel(QStringLiteral("No media found for this filter."), m_colors.muted, 13);
    m_note = plainLabel(QStringLiteral("Showing first 120 media files."), m_colors.muted, 12);
    column->addWidget(m_empty);
    column->addWidget(m_note);
    // Last for the same reason as in the photo panel: rebuildList needs the list, the empty label,
    // the note and m_count to exist.
    setFilter(m_filter);
}

QList<ImportMediaPreview> MediaBrowser::media() const
{
    return filteredMedia(m_result, m_filter);
}

void MediaBrowser::setFilter(const QString &filter)
{
    m_filter = filter;
    markChosenChip(m_chips, filter);
    rebuildList();
}

void MediaBrowser::rebuildList()
{
    clearLayout(m_list);
    m_rows.clear();
    const QList<ImportMediaPreview> all = media();
    // Filtered count over all media: "14 of 60" when a filter leaves 14.
    m_count->setText(QStringLiteral("%1 of %2").arg(all.size()).arg(m_result.media().size()));
    for (const ImportMediaPreview &entry : all.mid(0, kBrowserRowLimit)) {
        ClickableRow *row = mediaRow(entry, m_colors);
        // entry is captured by value because the loop walks a local list that is gone once this
        // function returns, while the row can be clicked long after.
        connect(row, &ClickableRow::clicked, this, [this, entry] { showMedia(entry); });
        m_list->addWidget(row);
        m_rows << row;
    }
    m_empty->setVisible(all.isEmpty());
    m_note->setVisible(all.size() > kBrowserRowLimit);
}

void MediaBrowser::showMedia(const ImportMediaPreview &m)
{
    QVBoxLayout *body = nullptr;
    m_details = detailsDialog(this, QStringLiteral("mediaDetailsDialog"), m.fileName(), 560, m_colors, &body);
    body->addWidget(detailLine(QStringLiteral("Type"), m.mediaType(), m_colors));
    body->addWidget(detailLine(QStringLiteral("Status"), m.statusLabel(), m_colors));
    // Only images get a match line; other files have no match to show.
    if (m.isImage())
        body->addWidget(detailLine(QStringLiteral("Match"), m.matchLabel(), m_colors));
    body->addWidget(detailLine(QStringLiteral("Size"), m.sizeLabel(), m_colors));
    body->addWidget(detailLine(QStringLiteral("Path"), m.path(), m_colors));
    const QColor color = mediaColor(m);
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("referencedBy"));
    box->setStyleSheet(QStringLiteral("QFrame#referencedBy{background:%1;border:1px solid %2;border-radius:12px;}")
                           .arg(cssColor(color, 0.12), cssColor(color, 0.4)));
    auto *row = new QHBoxLayout(box);
    row->addWidget(glyph(m.linked() ? QStringLiteral("link") : QStringLiteral("info"), color));
    // Lists at most the first 8 linking pin names, and any further names are left out without a
    // mark.
    const QString text = m.linkedPinNames().isEmpty()
        ? QStringLiteral("This file is not linked to a pin yet.")
        : QStringLiteral("Referenced by: ") + m.linkedPinNames().mid(0, 8).join(QStringLiteral(", "));
    QLabel *label = plainLabel(text, m_colors.text, 13);
    label->setObjectName(QStringLiteral("referencedByText"));
    row->addWidget(label, 1);
    body->addWidget(box);
    body->addStretch(1);
    applyDialogStyle(m_details);
    m_details->open();
}

} // namespace ostrel::importview
