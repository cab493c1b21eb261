#pragma once
// The pin browser's list as model/view: a search index built once from the
// pins, a list model holding the rows on screen and a delegate that paints
// every row in one style.
#include "shell/views/shell_colors.h"

#include "import/model/import_pin_preview.h"

#include <QAbstractListModel>
#include <QList>
#include <QStyledItemDelegate>
#include <QVector>

namespace ostrel::importview {

// Answers the browser's filter from the pins' lower-cased searchable text,
// built once, so a keystroke costs one scan and no allocation per pin.
class PinSearchIndex
{
public:
    PinSearchIndex() = default;
    explicit PinSearchIndex(const QList<ImportPinPreview> &pins);

    // Positions (in the pin list) of the pins passing the issues filter and
    // the search: the query trimmed and lower-cased, found in the name,
    // folder path, plain description or coordinate label.
    // Large lists are scanned in slices on the index's own threads.
    QVector<int> filter(const QString &query, bool issuesOnly) const;
    int size() const { return int(m_issue.size()); }

private:
    QVector<int> filterSlice(const QString &q, bool issuesOnly, int from, int to) const;

    // One text per pin: its four searchable fields lower-cased, joined by a
    // character no query can hold.
    QVector<QString> m_text;
    QVector<bool> m_issue;
};

class PinListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // The pin a row shows.
    static constexpr int PinPositionRole = Qt::UserRole + 1;

    explicit PinListModel(const QList<ImportPinPreview> *pins, QObject *parent = nullptr);

    // Shows the pins at `positions` (already cut to the row limit).
    void setPositions(QVector<int> positions);
    const ImportPinPreview &pinAt(int row) const;
    // "#" and the largest pin number: the index column's width in every row.
    const QString &widestIndexText() const { return m_widestIndexText; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    const QList<ImportPinPreview> *m_pins;
    QVector<int> m_positions;
    QString m_widestIndexText;
};

// Icon, "#index", name over folder, coordinates, photo count and a chevron;
// an orange border for a pin with an issue.
class PinRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 58;
    static constexpr int kRowGap = 6;

    PinRowDelegate(const PinListModel *model, ShellColors colors, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Fonts, metrics and icons are made once, not for every row painted.
    struct Look {
        QFont small, index, name;
        QPixmap located, unlocated, chevron;
        qreal devicePixelRatio = 0;
        QFont base;
    };
    const Look &look(const QStyleOptionViewItem &option) const;

    const PinListModel *m_model;
    ShellColors m_colors;
    mutable Look m_look;
};

} // namespace ostrel::importview
