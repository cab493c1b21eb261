/*
 * Shows a list of photo references as numbered tiles once they are resolved. The constructor fills
 * in missing services and calls load(), which shows a status label and resolves the references on
 * the task runner. The result goes to m_photos, and rebuildTiles() builds a fresh content widget
 * behind the same stacked layout: either a FlowLayout in a vertical scroll area, or a horizontal
 * strip with arrow buttons when there are more than three tiles. A generation counter drops
 * results overtaken by a newer load. Layout and colour changes rebuild from the stored photos
 * without resolving again, and checkSettled emits allTilesSettled once every tile has settled.
 */
#include "photos/views/resolved_photo_gallery.h"

#include "common/task_runner.h"

#include "shell/views/shell_colors.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QWheelEvent>

namespace ostrel {

namespace {

// Tiles in rows that wrap at the available width.
class FlowLayout : public QLayout
{
public:
    // The gap is used both between items in a row and between rows; margins are zero so items
    // start at the layout's own rectangle.
    FlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_gap(spacing) { setContentsMargins(0, 0, 0, 0); }
    // The layout owns its items; takeAt returns null past the end, which stops the loop.
    ~FlowLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return m_items.size(); }
    QLayoutItem *itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Measures without moving anything. With width 400 and 190-wide tiles at gap 12, the second
    // tile fits at x 202 (ending at 392) and the third would start at 404, so it wraps. Three
    // 150-high tiles then need 150 + 12 + 150 = 312.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The largest single item's minimum, so the layout can narrow down to one item per row.
    QSize minimumSize() const override
    {
        QSize s;
        for (QLayoutItem *item : m_items)
            s = s.expandedTo(item->minimumSize());
        return s;
    }

private:
    // Walks the items left to right at their size hints and starts a new row when the next item
    // would pass the right edge. It returns the height used from the top of `rect`, and sets
    // geometry only when `apply` is true.
    int place(const QRect &rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (QLayoutItem *item : m_items) {
            const QSize hint = item->sizeHint();
            // The x > rect.x() test keeps an item wider than the rectangle from wrapping onto an
            // empty row: it takes the row by itself.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + m_gap;
                rowHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_gap;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem *> m_items;
    int m_gap;
};

} // namespace

ResolvedAuditPhotoGallery::ResolvedAuditPhotoGallery(QStringList refs, int tileWidth, int tileHeight, bool wrap,
                                                     PhotoGalleryColors colors, PhotoGalleryServices services,
                                                     QWidget *parent)
    : QWidget(parent), m_refs(std::move(refs)), m_tileWidth(tileWidth), m_tileHeight(tileHeight), m_wrap(wrap),
      m_colors(colors), m_services(PhotoGalleryServices::completed(std::move(services)))
{
    setObjectName(QStringLiteral("resolvedAuditPhotoGallery"));
    // The tiles share the gallery's runner.
    m_services.tasks = galleryTasks(m_services.tasks);
    // The stack always holds the status label; each rebuild adds a new content widget beside it
    // and switches between the two.
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("galleryStatus"));
    m_status->setWordWrap(true);
    m_stack->addWidget(m_status);
    // Resolution starts at construction, so "Finding photos..." is the first thing shown.
    load();
}

ResolvedAuditPhotoGallery::~ResolvedAuditPhotoGallery() = default;

QString ResolvedAuditPhotoGallery::statusText() const
{
    return m_stack->currentWidget() == m_status ? m_status->text() : QString();
}

void ResolvedAuditPhotoGallery::setRefs(QStringList refs)
{
    // Lists are compared by their "|"-joined text. An equal list returns without a new load, so
    // resolutionCount and the tiles stay as they are.
    if (refs.join(QLatin1Char('|')) == m_refs.join(QLatin1Char('|')))
        return;
    m_refs = std::move(refs);
    load();
}

void ResolvedAuditPhotoGallery::setLayoutValues(int tileWidth, int tileHeight, bool wrap)
{
    if (tileWidth == m_tileWidth && tileHeight == m_tileHeight && wrap == m_wrap)
        return;
    m_tileWidth = tileWidth;
    m_tileHeight = tileHeight;
    m_wrap = wrap;
    // While a resolution runs, only the values are stored; its settle calls rebuildTiles, which
    // reads them then.
    if (!m_resolving)
        rebuildTiles();
}

void ResolvedAuditPhotoGallery::setColors(PhotoGalleryColors colors)
{
    if (colors == m_colors)
        return;
    m_colors = colors;
    if (!m_resolving)
        rebuildTiles();
}

void ResolvedAuditPhotoGallery::showStatus(const QString &text, bool centred)
{
    m_status->setText(text);
    m_status->setAlignment(centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    // The centred progress text uses the text colour, and the left-aligned empty message uses the
    // muted colour.
    m_status->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(centred ? m_colors.text : m_colors.muted)));
    m_stack->setCurrentWidget(m_status);
}

void ResolvedAuditPhotoGallery::load()
{
    // Each load gets a new generation; a settle whose captured generation is older returns
    // untouched. For example, after two quick setRefs calls, the first result (generation 1)
    // arrives while m_generation is 2 and is dropped.
    const quint64 generation = ++m_generation;
    m_resolving = true;
    // Counts every resolution started, including ones later overtaken.
    ++m_resolutions;
    showStatus(QStringLiteral("Finding photos..."), true);
    using Photos = QList<ResolvedAuditPhoto>;
    auto settle = [this, generation](Photos photos) {
        if (m_generation != generation)
            return;
        m_photos = std::move(photos);
        m_resolving = false;
        rebuildTiles();
        Q_EMIT resolved();
    };
    TaskCallbacks<Photos> callbacks;
    callbacks.done = settle;
    // The runner logs the failure; the gallery says no photo was resolved.
    callbacks.failed = [settle](const QString &) { settle(Photos()); };
    m_services.tasks->start<Photos>(
        this, QStringLiteral("Photo resolution"),
        [refs = m_refs, resolvers = m_services.resolvers](TaskControl) -> QCoro::Task<Photos> {
            auto resolving = resolveAuditPhotos(refs, resolvers);
            co_return co_await resolving;
        },
        std::move(callbacks));
}

void ResolvedAuditPhotoGallery::rebuildTiles()
{
    // The running animation drives the old scroll bar, which is about to go; the QPointer is null
    // if the animation has already deleted itself.
    if (m_animation)
        m_animation->stop();
    m_tiles.clear();
    // The old tiles live inside m_content and go with its deferred deletion; the raw pointers into
    // it are cleared at once so nothing else reaches them.
    if (m_content) {
        m_stack->removeWidget(m_content);
        m_content->deleteLater();
        m_content = nullptr;
        m_scroll = nullptr;
        m_left = m_right = nullptr;
    }
    // An empty result, including a failed resolution, shows the left-aligned empty message instead
    // of tiles.
    if (m_photos.isEmpty()) {
        showStatus(QStringLiteral("No audit photos could be resolved for this pin."), false);
        return;
    }

    m_content = new QWidget(this);
    // Created without a parent; setWidget later gives the scroll area ownership of it.
    auto *tilesHost = new QWidget;
    for (int i = 0; i < m_photos.size(); ++i) {
        auto *tile = new ResolvedAuditPhotoTile(QString::number(i + 1), m_photos.at(i), m_tileWidth, m_tileHeight,
                                                m_colors, m_services, tilesHost);
        // Any tile's change rechecks the whole gallery.
        connect(tile, &ResolvedAuditPhotoTile::settledChanged, this, &ResolvedAuditPhotoGallery::checkSettled);
        m_tiles.append(tile);
    }
    m_scroll = new QScrollArea(m_content);
    m_scroll->setObjectName(QStringLiteral("galleryScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Transparent through the palette: a style sheet here would be applied
    // to every tile.
    m_scroll->viewport()->setAutoFillBackground(false);
    tilesHost->setAutoFillBackground(false);

    if (m_wrap) {
        auto *flow = new FlowLayout(tilesHost, 12);
        for (ResolvedAuditPhotoTile *tile : m_tiles)
            flow->addWidget(tile);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_scroll->setWidget(tilesHost);
        auto *layout = new QVBoxLayout(m_content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_scroll);
    } else {
        // Arrows appear from four tiles on. The 10-pixel bottom margin plus the 6-pixel bar are
        // the extra 16 pixels of minimum height below the tiles.
        const bool arrows = m_tiles.size() > 3;
        auto *row = new QHBoxLayout(tilesHost);
        row->setContentsMargins(0, 0, 0, arrows ? 10 : 0);
        row->setSpacing(10);
        for (ResolvedAuditPhotoTile *tile : m_tiles)
            row->addWidget(tile);
        // The stretch keeps the tiles packed to the left when the strip is narrower than the
        // viewport.
        row->addStretch();
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setHorizontalScrollBarPolicy(arrows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        m_scroll->horizontalScrollBar()->setStyleSheet(
            QStringLiteral("QScrollBar:horizontal{height:6px;background:%1;border:none;}"
                           "QScrollBar::handle:horizontal{background:%2;border-radius:3px;min-width:24px;}"
                           "QScrollBar::add-line,QScrollBar::sub-line{width:0px;}")
                .arg(cssColor(m_colors.border, 0.45), cssColor(m_colors.accent, 0.8)));
        m_scroll->setWidget(tilesHost);
        auto *layout = new QHBoxLayout(m_content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        if (arrows) {
            m_left = new GalleryArrowButton(GalleryArrowButton::Direction::left, [this] { scrollBy(-kArrowStep); },
                                            m_colors, m_content);
            m_right = new GalleryArrowButton(GalleryArrowButton::Direction::right, [this] { scrollBy(kArrowStep); },
                                             m_colors, m_content);
            layout->addWidget(m_left, 0, Qt::AlignVCenter);
            layout->addWidget(m_scroll, 1);
            layout->addWidget(m_right, 0, Qt::AlignVCenter);
            // The filter is installed only in the arrow strip, and eventFilter also checks m_left,
            // so only that strip turns the wheel into horizontal scrolling.
            m_scroll->viewport()->installEventFilter(this);
        } else {
            layout->addWidget(m_scroll, 1);
        }
        m_scroll->setMinimumHeight(m_tileHeight + (arrows ? 16 : 0));
    }
    m_stack->addWidget(m_content);
    m_stack->setCurrentWidget(m_content);
    // Checked once here in case every tile is already settled when built.
    checkSettled();
}

void ResolvedAuditPhotoGallery::checkSettled()
{
    // A resolving or empty gallery never emits allTilesSettled.
    if (m_resolving || m_tiles.isEmpty())
        return;
    for (ResolvedAuditPhotoTile *tile : m_tiles)
        if (!tile->settled())
            return;
    Q_EMIT allTilesSettled();
}

void ResolvedAuditPhotoGallery::scrollBy(double delta)
{
    // Only a visible, non-wrapped strip scrolls.
    if (m_wrap || !m_scroll || !m_scroll->isVisible())
        return;
    QScrollBar *bar = m_scroll->horizontalScrollBar();
    // Clamped to the bar's range: at value 100, a step of -260 gives clamp(-160, 0, max) = 0.
    const int target = std::clamp(int(std::lround(bar->value() + delta)), bar->minimum(), bar->maximum());
    // Stopping the previous animation makes the new one start from wherever the bar currently
    // stands, so repeated taps add up instead of jumping.
    if (m_animation)
        m_animation->stop();
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    m_animation = animation;
    // DeleteWhenStopped frees the animation when it ends or is stopped, and the QPointer then
    // reads null.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ResolvedAuditPhotoGallery::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && m_scroll && watched == m_scroll->viewport() && m_left) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        // A pixel delta, when present, wins over the angle delta, and vertical motion wins over
        // horizontal. One mouse-wheel notch up (angle y 120) becomes scrollBy(-120).
        const int dy = pixels.y() != 0 ? pixels.y() : angle.y();
        const int dx = pixels.x() != 0 ? pixels.x() : angle.x();
        // Wheel up (positive) moves back along the strip.
        scrollBy(-(dy != 0 ? dy : dx));
        // Consuming the event keeps the scroll area from scrolling it a second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *makeResolvedPhotoGallery(const QStringList &refs, int tileWidth, int tileHeight, bool wrap,
                                  const PhotoGalleryColors &colors, QWidget *parent,
                                  const PhotoGalleryServices &services)
{
    return new ResolvedAuditPhotoGallery(refs, tileWidth, tileHeight, wrap, colors, services, parent);
}

} // namespace ostrel
