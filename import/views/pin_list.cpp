/*
 * Filters and paints the pin browser's list. PinSearchIndex keeps one lower-cased text and one
 * issue flag per pin, in pin-list order, and filter() returns positions into that list. The caller
 * hands those positions to PinListModel::setPositions, and the model maps each row back through
 * them to a pin list it points to but does not own. PinRowDelegate asks the model for each row's
 * pin and the widest index text, and paints with fonts and icons cached in Look until the device
 * pixel ratio or base font changes. The pin list must outlive the model and the delegate, and
 * every position must be a valid index into it.
 */
#include "import/views/pin_list.h"

#include "import/views/import_report_rules.h"
#include "common/parallel.h"
#include "shell/views/icon_font.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringMatcher>

namespace ostrel::importview {

namespace {

// A non-character: never typed, so no match spans two fields.
constexpr QChar kFieldSeparator(0xFFFF);

// Lists of up to this many pins are filtered on the calling thread; 20000 pins give three slices:
// 0–8191, 8192–16383 and 16384–19999.
constexpr int kSliceSize = 8192;

// Copies the row font so only the pixel size and weight differ from it.
QFont sizedFont(const QFont &base, int pixelSize, bool bold)
{
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

} // namespace

// --- PinSearchIndex --------------------------------------------------------------------

PinSearchIndex::PinSearchIndex(const QList<ImportPinPreview> &pins)
{
    m_text.reserve(pins.size());
    m_issue.reserve(pins.size());
    for (const ImportPinPreview &pin : pins) {
        QString text;
        // The extra 32 covers the three separators and part of the unmeasured coordinate label; a
        // longer text just grows.
        text.reserve(pin.name().size() + pin.folderPath().size() + pin.descriptionText().size() + 32);
        text += pin.name();
        text += kFieldSeparator;
        text += pin.folderPath();
        text += kFieldSeparator;
        text += pin.descriptionText();
        text += kFieldSeparator;
        text += pin.coordinateLabel();
        // Lowered once here, so a keystroke only lowers the query and can match case-sensitively.
        m_text << text.toLower();
        m_issue << pinHasIssue(pin);
    }
}

// An empty query returns every pin, or every pin with an issue, in list order.
QVector<int> PinSearchIndex::filter(const QString &query, bool issuesOnly) const
{
    const QString q = query.trimmed().toLower();
    const int count = int(m_issue.size());
    // An empty query only walks flags, so it never goes parallel.
    if (q.isEmpty() || count <= kSliceSize)
        return filterSlice(q, issuesOnly, 0, count);
    // Rounds up, so a short last slice still gets an entry.
    QVector<QVector<int>> slices((count + kSliceSize - 1) / kSliceSize);
    // The UI thread filters slices too: a keystroke never waits behind the
    // jobs that keep the pool busy.
    parallelFor(slices.size(), [&](qsizetype slice) {
        // Each job writes only its own slot, so no lock is needed; std::min ends the last slice at
        // count.
        slices[slice] = filterSlice(q, issuesOnly, int(slice) * kSliceSize, std::min(count, int(slice + 1) * kSliceSize));
    });
    // Joining slices in slice order keeps the positions ascending, as the single-thread path gives
    // them.
    QVector<int> out;
    for (const QVector<int> &part : slices)
        out += part;
    return out;
}

QVector<int> PinSearchIndex::filterSlice(const QString &q, bool issuesOnly, int from, int to) const
{
    QVector<int> out;
    // Reserves for the case where every pin in the slice passes.
    out.reserve(to - from);
    if (q.isEmpty()) {
        for (int i = from; i < to; ++i)
            if (!issuesOnly || m_issue[i])
                out << i;
        return out;
    }
    // Built once per slice; case-sensitive is enough because the query and the texts are both
    // lower-cased.
    const QStringMatcher matcher(q, Qt::CaseSensitive);
    for (int i = from; i < to; ++i) {
        if (issuesOnly && !m_issue[i])
            continue;
        // A hit anywhere in the joined text counts, and the separator keeps a hit inside one
        // field.
        if (matcher.indexIn(m_text[i]) >= 0)
            out << i;
    }
    return out;
}

// --- PinListModel ----------------------------------------------------------------------

PinListModel::PinListModel(const QList<ImportPinPreview> *pins, QObject *parent)
    : QAbstractListModel(parent), m_pins(pins)
{
    // Compared by number: indices 3, 12 and 140 give "#140"; an empty list gives "#0".
    int widest = 0;
    for (const ImportPinPreview &pin : *pins)
        widest = std::max(widest, pin.index());
    m_widestIndexText = QStringLiteral("#") + QString::number(widest);
}

void PinListModel::setPositions(QVector<int> positions)
{
    // A reset, because the whole row set is replaced; rows are not moved one by one.
    beginResetModel();
    m_positions = std::move(positions);
    endResetModel();
}

// Row to position to pin; the row must be below rowCount().
const ImportPinPreview &PinListModel::pinAt(int row) const { return m_pins->at(m_positions.at(row)); }

int PinListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list, so any valid parent has no children.
    return parent.isValid() ? 0 : int(m_positions.size());
}

QVariant PinListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_positions.size())
        return {};
    const ImportPinPreview &pin = pinAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return pin.name();
    case Qt::ToolTipRole: {
        const QString folder = pin.folderPath().isEmpty() ? QStringLiteral("No folder") : pin.folderPath();
        return QStringLiteral("%1\n%2").arg(pin.name(), folder);
    }
    case PinPositionRole:
        // Gives the pin's position in the pin list, not the row.
        return m_positions.at(index.row());
    default:
        return {};
    }
}

// --- PinRowDelegate --------------------------------------------------------------------

PinRowDelegate::PinRowDelegate(const PinListModel *model, ShellColors colors, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model), m_colors(colors)
{
}

const PinRowDelegate::Look &PinRowDelegate::look(const QStyleOptionViewItem &option) const
{
    // With no widget, a ratio of 1 is assumed.
    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    // The cache is rebuilt only when the ratio (another screen) or the font changes.
    if (m_look.devicePixelRatio == dpr && m_look.base == option.font)
        return m_look;
    m_look.devicePixelRatio = dpr;
    m_look.base = option.font;
    m_look.small = sizedFont(option.font, 12, false);
    m_look.index = sizedFont(option.font, 12, true);
    m_look.name = sizedFont(option.font, 14, true);
    m_look.located = icons::iconPixmap(u"location_on", m_colors.accent, 18, dpr);
    m_look.unlocated = icons::iconPixmap(u"location_off", colors::orange, 18, dpr);
    m_look.chevron = icons::iconPixmap(u"chevron_right", m_colors.muted, 18, dpr);
    return m_look;
}

QSize PinRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row is 58 + 6 = 64 px tall; the width follows the view.
    return {option.rect.width(), kRowHeight + kRowGap};
}

void PinRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ImportPinPreview &pin = m_model->pinAt(index.row());
    const ShellColors &c = m_colors;
    const Look &l = look(option);
    const bool warn = pinHasIssue(pin);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border on pixel centres, and the bottom leaves kRowGap of
    // empty space under each card.
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5 - kRowGap);
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    painter->fillPath(path, c.panel2);
    // Hover and keyboard focus get the same tint.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
        QColor hover = c.accent;
        hover.setAlphaF(0.08);
        painter->fillPath(path, hover);
    }
    painter->setPen(QPen(warn ? colors::orange : c.border, 1));
    painter->drawPath(path);

    // Content sits 10 px from the sides and 8 px from the top and bottom of the card.
    QRect inner = option.rect.adjusted(10, 8, -10, -8 - kRowGap);
    // Right to left: chevron, photo count, coordinates.
    const QFont &small = l.small;
    const QFontMetrics smallMetrics(small);
    QRect chevron(inner.right() - 18, inner.top(), 18, inner.height());
    // The 18 px icon is centred by taking 9 px off the box's centre.
    painter->drawPixmap(QPointF(chevron.center().x() - 9, chevron.center().y() - 9), l.chevron);
    int right = chevron.left() - 8;
    // Matched photos over referenced ones, e.g. "2/3 photos"; orange when photos are missing.
    const QString photos = QStringLiteral("%1/%2 photos").arg(pin.matchedPhotoNames().size()).arg(pin.photoReferences().size());
    const int photosWidth = smallMetrics.horizontalAdvance(photos);
    painter->setFont(small);
    painter->setPen(pin.hasMissingPhotos() ? colors::orange : c.muted);
    painter->drawText(QRect(right - photosWidth, inner.top(), photosWidth, inner.height()), Qt::AlignVCenter | Qt::AlignRight, photos);
    // Each right-side item moves the edge left by its width plus a 12 px gap.
    right -= photosWidth + 12;
    const QString coordinates = pin.coordinateLabel();
    const int coordinatesWidth = smallMetrics.horizontalAdvance(coordinates);
    painter->setPen(c.muted);
    painter->drawText(QRect(right - coordinatesWidth, inner.top(), coordinatesWidth, inner.height()),
                      Qt::AlignVCenter | Qt::AlignRight, coordinates);
    right -= coordinatesWidth + 12;

    // Left to right: icon, "#index", name over folder.
    painter->drawPixmap(QPointF(inner.left(), inner.center().y() - 9), pin.hasCoordinates() ? l.located : l.unlocated);
    // Past the 18 px location icon and an 8 px gap.
    int left = inner.left() + 18 + 8;
    const QFont &indexFont = l.index;
    const QString number = QStringLiteral("#") + QString::number(pin.index());
    // One width for every row, so the names line up.
    const int numberWidth = QFontMetrics(indexFont).horizontalAdvance(m_model->widestIndexText());
    painter->setFont(indexFont);
    painter->setPen(c.muted);
    painter->drawText(QRect(left, inner.top(), numberWidth, inner.height()), Qt::AlignVCenter | Qt::AlignLeft, number);
    left += numberWidth + 10;
    // Clamped to 0 when the right-side texts take up the whole row.
    const int nameWidth = std::max(0, right - left);
    const QFont &nameFont = l.name;
    const QFontMetrics nameMetrics(nameFont);
    QString name = pin.name();
    // Line breaks become blanks so the name is elided on one line.
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter->setFont(nameFont);
    painter->setPen(c.text);
    // The name is bottom-aligned in the top half, and the folder is top-aligned 1 px into the
    // bottom half.
    const int half = inner.height() / 2;
    painter->drawText(QRect(left, inner.top(), nameWidth, half), Qt::AlignBottom | Qt::AlignLeft,
                      nameMetrics.elidedText(name, Qt::ElideRight, nameWidth));
    QString folder = pin.folderPath().isEmpty() ? QStringLiteral("No folder") : pin.folderPath();
    folder.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter->setFont(small);
    painter->setPen(c.muted);
    painter->drawText(QRect(left, inner.top() + half + 1, nameWidth, inner.height() - half - 1), Qt::AlignTop | Qt::AlignLeft,
                      smallMetrics.elidedText(folder, Qt::ElideRight, nameWidth));
    // Undoes the pen, font and hint changes so the view's painter is left as it was given.
    painter->restore();
}

} // namespace ostrel::importview
