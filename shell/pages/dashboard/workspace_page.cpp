/*
 * Builds the Dashboard page: a header with splash logo, sync chip, refresh button and stats
 * toggle, a grid of five metric cards, and either a map supplied by the shell extensions or an
 * empty stretch. update() stores the new PageContext and calls rebuild(), which rewrites every
 * header widget and card value from that context. rebuild() calls countPins(), which takes photo
 * and file counts from the pin marks when there are any, counts small lists in place, or starts a
 * count on the worker pool. That pool count's result is dropped unless its request number is still
 * the current one. layoutMetricCards() re-places the cards after each rebuild and resize, and
 * Refresh Now and the files dialog run as tasks on the context's task runner.
 */
#include "shell/pages/dashboard/workspace_page.h"

#include "common/task_runner.h"
#include "common/parallel.h"
#include "common/when_finished.h"
#include "common/worker_pool.h"
#include "workspace/logic/pin_list_difference.h"
#include "workspace/logic/pin_marks.h"
#include "workspace/logic/iso_time.h"

#include "shell/views/icon_font.h"
#include "shell/views/style_sheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <vector>

#include "shell/views/modal_dialog.h"

#include <algorithm>

namespace ostrel {

QString lastSyncLabel(const QString &lastSyncIso)
{
    // Surrounding whitespace is ignored, and any text IsoTime::parse rejects gives the "not
    // synced" wording instead of a time.
    const auto parsed = IsoTime::parse(QStringView(lastSyncIso).trimmed());
    if (!parsed)
        return QStringLiteral("Not synced yet");
    // Only the local clock time is shown, so a sync on an earlier day reads like one from today,
    // e.g. "Last sync: 14:05:09".
    const QDateTime local = parsed->toDateTime().toLocalTime();
    return QStringLiteral("Last sync: ") + local.toString(QStringLiteral("HH:mm:ss"));
}

QString syncStatusLine(const WorkspaceRecord &workspace)
{
    // Linked means a remote id that is present and not blank after trimming; rebuild() applies the
    // same test to show the chip and the refresh button.
    const bool linked = !workspace.remoteWorkspaceId().value_or(QString()).trimmed().isEmpty();
    const QString status = workspace.syncStatus().trimmed();
    if (!linked || status.isEmpty())
        return QString();
    return QStringLiteral("Sync status: ") + status;
}

QList<QPair<QString, int>> workspaceFiles(const WorkspaceRecord &workspace)
{
    // The index maps each trimmed name to its position in files, so a repeated name raises an
    // existing count instead of appending a second pair.
    QList<QPair<QString, int>> files;
    QHash<QString, qsizetype> index;
    // Pins of one import mostly share their list of files: a list shared
    // with the pin before counts again where that one's names were counted.
    QStringList previous;
    // Holds the positions in files that the last fully read list touched, so a following pin
    // sharing that list adds one to each without hashing its names again.
    std::vector<qsizetype> previousAt;
    for (const WorkspaceAsset &asset : workspace.assets()) {
        const QStringList &names = asset.fileReferences();
        // isSharedWith compares the lists' shared data, not their contents; an equal list built
        // separately takes the full loop below and gives the same counts. For example, pins A and
        // B sharing {"a.dwg", " b.dwg "}: A appends both names with count 1, then B raises both to
        // 2.
        if (!names.isEmpty() && names.isSharedWith(previous)) {
            for (const qsizetype at : previousAt)
                ++files[at].second;
            continue;
        }
        // previous is replaced even when every name is blank; previousAt then stays empty, and a
        // pin sharing that list adds nothing.
        previous = names;
        previousAt.clear();
        for (const QString &raw : names) {
            const QString name = raw.trimmed();
            if (name.isEmpty())
                continue;
            auto it = index.find(name);
            if (it == index.end()) {
                it = index.insert(name, files.size());
                files.append(qMakePair(name, 1));
            } else {
                ++files[*it].second;
            }
            previousAt.push_back(*it);
        }
    }
    return files;
}

DashboardPinCounts dashboardPinCounts(const WorkspaceRecord &workspace)
{
    // The Files figure is the number of distinct trimmed names, not the total number of references
    // across pins.
    return {workspace.photoCount(), int(workspaceFiles(workspace).size())};
}

DashboardPinCounts dashboardPinCountsInSlices(const WorkspaceRecord &workspace, QThreadPool *pool)
{
    // Reading each pin's description for its photos is most of the work;
    // every pin keeps its own count, so slices of pins are read on the
    // pool's threads first and the workspace's sum then adds them up. The
    // files are counted as one more item of the same loop.
    constexpr qsizetype kSlice = 2048;
    const PinList &assets = workspace.assets();
    // Ceiling division: 5000 pins give (5000 + 2047) / 2048 = 3 slices (0-2047, 2048-4095,
    // 4096-4999), and item 3, equal to slices, is the files count.
    const qsizetype slices = (assets.size() + kSlice - 1) / kSlice;
    // Written only by the one extra item, so no two items write it.
    int files = 0;
    parallelFor(
        slices + 1,
        [&](qsizetype item) {
            if (item == slices) {
                files = int(workspaceFiles(workspace).size());
                return;
            }
            const qsizetype start = item * kSlice;
            // The last slice is cut at the list's end rather than at start + kSlice.
            const auto end = assets.begin() + std::min(start + kSlice, assets.size());
            for (auto it = assets.begin() + start; it != end; ++it)
                (void)it->photoReferenceCount();
        },
        pool);
    return {workspace.photoCount(), files};
}

namespace {

QLabel *plain(const QString &text, QWidget *parent, const char *name)
{
    // Plain text keeps names from being read as rich text, and the object name is what the
    // selectors in rebuild()'s style sheet match.
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

} // namespace

WorkspacePage::WorkspacePage(const ShellExtensions &extensions, const PageContext &context, QWidget *parent)
    : ShellPage(parent), m_extensions(extensions), m_context(context)
{
    setObjectName(QStringLiteral("dashboardPage"));
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    auto *title = plain(QStringLiteral("Dashboard"), this, "dashboardTitle");
    header->addWidget(title);
    m_splash = new QLabel(this);
    m_splash->setObjectName(QStringLiteral("splashLogo"));
    // Fixed box of 112x34; rebuild() scales the logo into 104x28, keeping its aspect ratio, inside
    // the bordered background.
    m_splash->setFixedSize(112, 34);
    m_splash->setAlignment(Qt::AlignCenter);
    header->addSpacing(12);
    header->addWidget(m_splash);
    header->addStretch(1);
    m_syncChip = plain(QString(), this, "syncChip");
    header->addWidget(m_syncChip);
    header->addSpacing(8);
    m_refresh = new QPushButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshNow"));
    header->addWidget(m_refresh);
    header->addSpacing(8);
    m_statsToggle = new QPushButton(this);
    m_statsToggle->setObjectName(QStringLiteral("statsToggle"));
    m_statsToggle->setFlat(true);
    header->addWidget(m_statsToggle);
    auto *headerBox = new QWidget(this);
    headerBox->setFixedHeight(38);
    headerBox->setLayout(header);
    header->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(headerBox);
    m_syncStatus = plain(QString(), this, "syncStatus");
    m_syncStatus->setWordWrap(true);
    m_layout->addWidget(m_syncStatus);

    m_metrics = new QWidget(this);
    m_metrics->setObjectName(QStringLiteral("metricRow"));
    auto *metrics = new QGridLayout(m_metrics);
    metrics->setContentsMargins(0, 10, 0, 12);
    metrics->setSpacing(8);
    // The order matters: rebuild() fills values by index in this order, and metricValue() looks
    // cards up by these label texts.
    const std::pair<const char *, const char *> cards[] = {
        {"Assets", "place"},           {"Open Issues", "warning"},
        {"Reports", "picture_as_pdf"}, {"Photos", "photo_library"},
        {"Files", "topic"},
    };
    for (const auto &[label, icon] : cards) {
        const bool isFiles = QByteArray(label) == "Files";
        // Only the Files card is a button, so that it can open the files dialog; m_filesCard is
        // assigned here and must be set before the connect at the end of the constructor.
        QWidget *card = isFiles ? static_cast<QWidget *>(m_filesCard = new QPushButton(m_metrics)) : new QFrame(m_metrics);
        card->setObjectName(QStringLiteral("metricCard"));
        card->setFixedHeight(58);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 0, 12, 0);
        auto *tile = new QLabel(card);
        tile->setObjectName(QStringLiteral("metricIcon"));
        tile->setFixedSize(32, 32);
        tile->setAlignment(Qt::AlignCenter);
        // The glyph name is kept on the tile so rebuild() can redraw every icon in a new accent
        // colour.
        tile->setProperty("iconName", QString::fromUtf8(icon));
        m_metricIcons << tile;
        auto *name = plain(QString::fromUtf8(label), card, "metricLabel");
        auto *value = plain(QStringLiteral("0"), card, "metricValue");
        row->addWidget(tile);
        row->addSpacing(10);
        row->addWidget(name, 1);
        row->addWidget(value);
        m_metricCards << card;
        m_cards.append(qMakePair(name, value));
    }
    // The first layout runs before the page has a width, so layoutMetricCards() uses its
    // 1280-pixel fallback.
    layoutMetricCards();
    m_layout->addWidget(m_metrics);

    if (m_extensions.workspaceMap) {
        // The map gets the page's context, so it starts on the same workspace as the cards.
        m_map = m_extensions.workspaceMap(m_context, this);
        m_layout->addWidget(m_map, 1);
    } else {
        m_layout->addStretch(1);
        if (m_context.pinPreview)
            m_context.pinPreview->markShown(); // nothing drawn from the marks here but the cards
    }

    connect(m_statsToggle, &QPushButton::clicked, this, [this]() {
        m_showStats = !m_showStats;
        rebuild();
    });
    connect(m_refresh, &QPushButton::clicked, this, [this]() { refreshCurrentWorkspace(); });
    connect(m_filesCard, &QPushButton::clicked, this, [this]() { showWorkspaceFiles(); });
}

bool WorkspacePage::runAction(PageAction action)
{
    switch (action) {
    case PageAction::refresh:
        // Without a refresh command the key is reported as unhandled. While a refresh is running
        // it still counts as handled, though refreshCurrentWorkspace() then starts nothing.
        if (!m_context.commands || !m_context.commands->refresh)
            return false;
        refreshCurrentWorkspace(); // one at a time, as the button
        return true;
    case PageAction::newPin:
        // A new pin can be added only on an embedded map; without one the action is unhandled.
        return m_map && m_map->runAction(action);
    }
    return false;
}

QString WorkspacePage::metricValue(const QString &label) const
{
    // Matches on the visible label text, so renaming a card changes the key that callers must
    // pass.
    for (const auto &[name, value] : m_cards)
        if (name->text() == label)
            return value->text();
    return QString();
}

void WorkspacePage::update(const PageContext &context)
{
    // The context is replaced whole before rebuild() reads it, and the map then gets the same
    // context.
    m_context = context;
    rebuild();
    if (m_map)
        m_map->update(context);
    else if (m_context.pinPreview)
        m_context.pinPreview->markShown(); // nothing drawn from the marks here but the cards
}

void WorkspacePage::rebuild()
{
    const WorkspaceRecord &w = m_context.workspace;
    const ShellColors &c = m_context.colors;
    // A width of 0 means the page is not laid out yet and counts as wide.
    const bool narrow = width() > 0 && width() < 900;
    m_layout->setContentsMargins(narrow ? 16 : 22, 14, narrow ? 16 : 22, 18);

    const QString splash = w.splashLogoPath().value_or(QString());
    QPixmap splashImage;
    // A path that is not an existing file, or a file that fails to load, leaves a null pixmap, so
    // the logo label is hidden.
    if (!splash.isEmpty() && QFileInfo(splash).isFile())
        splashImage.load(splash);
    m_splash->setVisible(!splashImage.isNull());
    if (!splashImage.isNull())
        m_splash->setPixmap(splashImage.scaled(104, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    const bool linked = !w.remoteWorkspaceId().value_or(QString()).trimmed().isEmpty();
    m_syncChip->setVisible(linked);
    m_refresh->setVisible(linked);
    m_syncChip->setText(lastSyncLabel(w.lastSyncIso()));
    const QString statusLine = syncStatusLine(w);
    m_syncStatus->setVisible(!statusLine.isEmpty());
    m_syncStatus->setText(statusLine);
    m_refresh->setEnabled(!m_refreshing);
    m_refresh->setText(m_refreshing ? QStringLiteral("Refreshing...") : QStringLiteral("Refresh Now"));

    m_statsToggle->setText(m_showStats ? QStringLiteral("Hide stats") : QStringLiteral("Show stats"));
    // Icons are drawn again only when their colour or glyph changes: every
    // change of the shell's state comes through here.
    if (m_iconColor != c.accent || m_iconShowsStats != m_showStats) {
        // m_iconColor starts invalid, so the first rebuild draws both icon sets whatever the
        // accent is.
        m_statsToggle->setIcon(icons::icon(m_showStats ? u"expand_less" : u"expand_more", c.accent, 18));
        m_iconShowsStats = m_showStats;
    }
    // m_iconColor is updated only at the end of this block, so the toggle test above still
    // compares against the old colour.
    if (m_iconColor != c.accent) {
        m_refresh->setIcon(icons::icon(u"refresh", c.accent, 18));
        for (QLabel *tile : m_metricIcons)
            tile->setPixmap(icons::iconPixmap(tile->property("iconName").toString(), c.accent, 18));
        m_iconColor = c.accent;
    }
    m_metrics->setVisible(m_showStats);
    // This must come before the values are built: for marks or a small list it sets m_counts at
    // once, so the cards skip the "..." state.
    countPins();
    const QString counting = QStringLiteral("...");
    // Until the list is read, the pins' counts are those of their marks.
    const PinMarks *marks = m_context.pinPreview.get();
    // Must match the cards' order: Assets, Open Issues, Reports, Photos, Files. Photos and Files
    // show "..." while m_counts is empty.
    const QString values[] = {QString::number(marks ? marks->size() : w.assets().size()),
                              QString::number(marks ? marks->issues : w.issueCount()),
                              QString::number(w.reports()),
                              m_counts ? QString::number(m_counts->photos) : counting,
                              m_counts ? QString::number(m_counts->files) : counting};
    for (int i = 0; i < m_cards.size(); ++i)
        m_cards[i].second->setText(values[i]);
    // Zeroing the remembered column count makes the layout call below re-place the cards, since
    // new texts and styles can change their widths.
    m_metricColumns = 0;

    // Unchanged, the page and the map in it are not restyled.
    const QString sheet = QStringLiteral("QLabel#dashboardTitle { color: %1; font-size: 22px; font-weight: 900; }"
                                 " QLabel#splashLogo { background: rgba(255,255,255,0.94); border: 1px solid %2; border-radius: 8px; }"
                                 " QLabel#syncChip { color: %3; font-size: 12px; font-weight: bold; padding: 4px 12px;"
                                 " background: %4; border: 1px solid %5; border-radius: 14px; }"
                                 " QLabel#syncStatus { color: %3; font-size: 12px; padding-top: 4px; }"
                                 " QPushButton#refreshNow { background: %4; color: %6; border-radius: 12px; padding: 6px 14px; font-weight: 600; }"
                                 " QPushButton#statsToggle { color: %6; border: none; font-weight: 600; }"
                                 " #metricCard { background: %7; border: 1px solid %2; border-radius: 16px; text-align: left; }"
                                 " QLabel#metricIcon { background: %8; border-radius: 11px; }"
                                 " QLabel#metricLabel { color: %3; font-size: 12px; font-weight: 900; }"
                                 " QLabel#metricValue { color: %1; font-size: 22px; font-weight: 900; }")
                      .arg(cssColor(c.text), cssColor(c.border), cssColor(c.muted), cssColor(c.accent, 0.10),
                           cssColor(c.accent, 0.25), cssColor(c.accent), cssColor(c.panel2), cssColor(c.accent, 0.16));
    setStyleSheetIfChanged(this, sheet);
    layoutMetricCards();
}

void WorkspacePage::countPins()
{
    if (const PinMarks *marks = m_context.pinPreview.get()) {
        // The list held for comparison is released, and the request number is raised so that a
        // pool count still running is ignored when it finishes.
        m_counts = DashboardPinCounts{marks->photos, marks->files};
        // Records whose mark counts are on the cards, so a later pool count for that same
        // workspace can leave them showing.
        m_countsFromMarks = m_context.workspace.id();
        m_countedAssets = PinList();
        ++m_countRequest; // a count still running is of an older list
        return;
    }
    const PinList &assets = m_context.workspace.assets();
    // The same pins give the same counts (the counts read nothing else of
    // the record); shared chunks are compared by identity alone.
    if (m_countRequest > 0 && samePins(assets, m_countedAssets))
        return;
    // Holding the list keeps its chunks alive, so the identity comparison above cannot match a
    // different list that reuses them.
    m_countedAssets = assets;
    const quint64 request = ++m_countRequest;
    // With the default limit of 2000, a list of 1500 pins is counted here; one of 2500 goes to the
    // pool.
    if (assets.size() <= m_pinsCountedInPlace) {
        m_counts = dashboardPinCounts(m_context.workspace);
        m_countsFromMarks.reset();
        return;
    }
    // Every pin's description is read for its photos: a large workspace is
    // counted off the UI thread and its cards filled in one step. The
    // counts of its pins' marks stay on the cards meanwhile (the marks were
    // written from those pins).
    if (m_countsFromMarks != m_context.workspace.id())
        m_counts.reset();
    m_countsFromMarks.reset();
    QFuture<DashboardPinCounts> counting =
        QtConcurrent::run(workerPool(), [workspace = m_context.workspace] {
            return dashboardPinCountsInSlices(workspace, workerPool());
        });
    whenFinished(counting, this, [this, request](DashboardPinCounts counts) {
        // For example, a count started as request 3 that finishes after update() has raised the
        // number to 4 is dropped.
        if (request != m_countRequest)
            return; // a newer list is being counted
        m_counts = counts;
        rebuild();
    });
}

void WorkspacePage::resizeEvent(QResizeEvent *event)
{
    // The base class handles the event first, so width() already holds the new size when the cards
    // are re-placed.
    ShellPage::resizeEvent(event);
    layoutMetricCards();
}

void WorkspacePage::layoutMetricCards()
{
    auto *grid = static_cast<QGridLayout *>(m_metrics->layout());
    const int count = int(m_metricCards.size());
    // The widest card's need: margins, icon, gap, label, gap, value.
    int need = 0;
    for (const auto &[name, value] : m_cards) {
        name->ensurePolished();
        value->ensurePolished();
        // For example, a label 80 pixels wide and a value 30 wide need 12 + 32 + 10 + 80 + 12 + 30
        // + 12 = 188 pixels.
        need = std::max(need, 12 + 32 + 10 + name->sizeHint().width() + 12 + value->sizeHint().width() + 12);
    }
    const QMargins margins = m_layout->contentsMargins();
    const int available = (width() > 0 ? width() : 1280) - margins.left() - margins.right();
    // Never fewer than two columns: five cards stacked made the page, and
    // with it the window's least height, taller than a small screen.
    int columns = count;
    // For example, with need 188, spacing 8 and 856 pixels available: 5 columns need 972, which is
    // too wide, and 4 need 776, so 4 are used and the fifth card wraps.
    while (columns > 2 && columns * need + (columns - 1) * grid->spacing() > available)
        --columns;
    // The same column count leaves the grid untouched, so resizes that change nothing do not
    // re-place the cards.
    if (columns == m_metricColumns)
        return;
    m_metricColumns = columns;
    for (QWidget *card : m_metricCards)
        grid->removeWidget(card);
    for (int i = 0; i < count; ++i)
        grid->addWidget(m_metricCards[i], i / columns, i % columns);
    // Columns left over from a wider layout get a stretch of 0, so they take no space.
    for (int col = 0; col < count; ++col)
        grid->setColumnStretch(col, col < columns ? 1 : 0);
    const int rows = (count + columns - 1) / columns;
    // Card heights plus the gaps between rows plus the grid's top and bottom margins of 10 and 12;
    // 2 rows give 2*58 + 8 + 22 = 146.
    m_metrics->setFixedHeight(rows * 58 + (rows - 1) * grid->spacing() + 10 + 12);
}

TaskHandle WorkspacePage::refreshCurrentWorkspace()
{
    // Both checks return an empty handle, so the caller cannot tell which condition stopped it.
    if (m_refreshing || !m_context.tasks)
        return {};
    if (!m_context.commands || !m_context.commands->refresh)
        return {};
    // Leaving the Dashboard deletes this page while the refresh runs: what
    // the flow needs is copied now, and the page is touched again only
    // while the guard says it still exists.
    m_refreshing = true;
    rebuild();
    const QPointer<WorkspacePage> self(this);
    // settle is the only place m_refreshing is cleared; it runs after both success and failure.
    const auto settle = [self]() {
        if (!self)
            return;
        self->m_refreshing = false;
        self->rebuild();
    };
    // No owner: the refresh goes on after the page is gone, and a failure
    // reaches the runner's reporter (said over the shell) either way. A
    // refresh cancelled from the banner was said there.
    return m_context.tasks->start(
        nullptr, QStringLiteral("Refresh Now"),
        [refresh = m_context.commands->refresh, epoch = QPointer<AdditionalAssetsRefreshEpoch>(m_context.additionalAssetsRefresh),
         settle](TaskControl) -> QCoro::Task<> {
            try {
                QCoro::Task<> running = refresh();
                co_await std::move(running);
            } catch (...) {
                settle();
                throw;
            }
            // Raised only after a successful refresh, and only if the epoch object still exists.
            if (epoch)
                epoch->raise();
            settle();
        });
}

TaskHandle WorkspacePage::showWorkspaceFiles()
{
    if (!m_context.tasks)
        return {};
    QList<QPair<QString, int>> files = workspaceFiles(m_context.workspace);
    // The sort ignores case and keeps first-seen order for names that differ only in case.
    std::stable_sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
        return a.first.toLower() < b.first.toLower();
    });
    // The dialog is a child of the page, so it is destroyed with it; the QPointer then reads null
    // instead of dangling.
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("workspaceFilesDialog"));
    dialog->setWindowTitle(QStringLiteral("Workspace Files"));
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(plain(QStringLiteral("Workspace Files"), dialog, "dialogTitle"));
    if (files.isEmpty()) {
        auto *empty = plain(QStringLiteral("No file/layer references are available."), dialog, "filesEmpty");
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumSize(560, 420);
        layout->addWidget(empty);
    } else {
        auto *list = new QListWidget(dialog);
        list->setObjectName(QStringLiteral("filesList"));
        list->setMinimumSize(560, 420);
        for (const auto &[name, count] : files) {
            // Each item has two lines, the name and its pin count, e.g. "plan.dwg\n1 pin" or
            // "plan.dwg\n3 pins".
            auto *item = new QListWidgetItem(icons::icon(u"folder", m_context.colors.accent, 22),
                                             name + QLatin1Char('\n') + QString::number(count)
                                                 + (count == 1 ? QStringLiteral(" pin") : QStringLiteral(" pins")));
            list->addItem(item);
        }
        layout->addWidget(list);
    }
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::AcceptRole);
    // Close accepts the dialog, which ends the task returned below.
    connect(close, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    layout->addWidget(buttons);
    // The page is passed as owner, which ties the dialog task to the page's lifetime, unlike the
    // refresh task.
    return showModal(*m_context.tasks, this, dialog, QStringLiteral("Workspace Files"));
}

} // namespace ostrel
