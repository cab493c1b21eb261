#pragma once
// The small presentation elements of the selected-pin panel and its
// dialogs: the info chip, the section card, the audit field row, a rounded
// box and an expandable section. Painted with the palette (no style
// sheets), so a panel builds within a frame.
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QString>

class QLabel;
class QPainter;
class QAbstractButton;
class QVBoxLayout;

namespace ostrel {

struct PinPanelColors
{
    QColor panel{0x0D, 0x1B, 0x2D};
    QColor border{0x1F, 0x38, 0x57};
    QColor text{0xEA, 0xF3, 0xFF};
    QColor muted{0xAA, 0xB8, 0xCA};
    QColor accent{0x4D, 0xA3, 0xFF};
    friend bool operator==(const PinPanelColors &, const PinPanelColors &) = default;
};

// Sets the text colour of a label (or any widget) through its palette.
void setTextColor(QWidget *widget, const QColor &color);
// A plain-text label in `color`.
QLabel *makeLabel(const QString &text, const QColor &color, QWidget *parent, bool bold = false,
                  double sizeFactor = 1.0);

// Paints a rounded box from a small cached corner image (nine slices): an
// antialiased rounded outline of a large box costs far more per paint.
void paintRoundedBox(QPainter &painter, const QRect &rect, int radius, const QColor &border, const QColor &fill);

// A plain-text label that wraps, remembering the height of each text at
// each width: layouts ask for it many times, and the panel shows the same
// long notes for every pin.
class WrapLabel : public QLabel
{
    Q_OBJECT
public:
    WrapLabel(const QString &text, const QColor &color, QWidget *parent);
    int heightForWidth(int width) const override;
};

// A slim scroll bar painted in the panel's colours: the style's own bar
// costs more to paint than the texts beside it.
class SlimScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    SlimScrollBar(Qt::Orientation orientation, const QColor &handle, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_handle;
};

// A rounded box with a border, filled with `fill` (transparent: none).
class RoundedBox : public QFrame
{
    Q_OBJECT
public:
    RoundedBox(const QColor &border, const QColor &fill, int radius, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_border;
    QColor m_fill;
    int m_radius;
};

// A rounded chip: icon, "Label: " in bold and the value, cut with an
// ellipsis beyond 170 pixels. Painted in one widget.
class OstrelInfoChip : public QWidget
{
    Q_OBJECT
public:
    OstrelInfoChip(const QString &icon, const QString &label, const QString &value, const PinPanelColors &colors,
                   QWidget *parent);
    void setValue(const QString &value);
    QString label() const { return m_label; }
    QString value() const { return m_value; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    QString m_label;
    QString m_value;
    QString m_shownValue;
    PinPanelColors m_colors;
};

// A full-width card: the icon in an accent-tinted square, the title, the
// subtitle in the muted colour and the body below.
class OstrelSectionCard : public QFrame
{
    Q_OBJECT
public:
    OstrelSectionCard(const QString &icon, const QString &title, const PinPanelColors &colors, QWidget *parent);
    void setSubtitle(const QString &subtitle);
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    // Widgets of the body are added here.
    QVBoxLayout *body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    QString m_title;
    QString m_subtitle;
    PinPanelColors m_colors;
    QVBoxLayout *m_body;
};

// One row: icon, the label in a 140-pixel column and the value ("Not
// recorded" when blank, else trimmed; long values wrap). Painted in one
// widget.
class AuditField : public QWidget
{
    Q_OBJECT
public:
    AuditField(const QString &icon, const QString &label, const QString &value, const PinPanelColors &colors,
               QWidget *parent);
    void setValue(const QString &value);
    QString label() const { return m_label; }
    QString value() const { return m_value; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    static QString shownValue(const QString &value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect valueRect(int width) const;
    mutable int m_hfwWidth = -1; // the last height asked for, by width
    mutable int m_hfwHeight = 0;
    QString m_icon;
    QString m_label;
    QString m_value;
    PinPanelColors m_colors;
};

// A section whose body opens and closes under a header button.
class ExpandableSection : public QFrame
{
    Q_OBJECT
public:
    ExpandableSection(const QString &title, const QString &subtitle, bool expanded, const PinPanelColors &colors,
                      QWidget *parent);
    bool isExpanded() const;
    void setExpanded(bool expanded);
    QString title() const;
    QString subtitle() const;
    QVBoxLayout *body() const { return m_bodyLayout; }
    QAbstractButton *header() const { return m_header; }

private:
    QAbstractButton *m_header;
    QLabel *m_subtitle = nullptr;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
    QString m_title;
};

} // namespace ostrel
