#include "pins/views/pin_panel_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {
constexpr int kChipValueWidth = 170;
constexpr int kAuditLabelWidth = 140;

QLabel *iconLabel(const QString &glyph, const QColor &color, QWidget *parent)
{
    auto *l = makeLabel(glyph, color, parent, true);
    l->setFixedWidth(22);
    l->setAlignment(Qt::AlignCenter);
    return l;
}
} // namespace

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

QLabel *makeLabel(const QString &text, const QColor &color, QWidget *parent, bool bold, double sizeFactor)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    setTextColor(l, color);
    if (bold || sizeFactor != 1.0) {
        QFont f = l->font();
        f.setBold(bold);
        if (sizeFactor != 1.0)
            f.setPointSizeF(f.pointSizeF() * sizeFactor);
        l->setFont(f);
    }
    return l;
}

RoundedBox::RoundedBox(const QColor &border, const QColor &fill, int radius, QWidget *parent)
    : QFrame(parent), m_border(border), m_fill(fill), m_radius(radius)
{
}

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_border, 1));
    p.setBrush(m_fill.alpha() ? QBrush(m_fill) : Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

OstrelInfoChip::OstrelInfoChip(const QString &icon, const QString &label, const QString &value,
                               const PinPanelColors &colors, QWidget *parent)
    : RoundedBox(colors.border, Qt::transparent, 14, parent), m_label(label)
{
    setObjectName(QStringLiteral("infoChip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    row->addWidget(iconLabel(icon, colors.muted, this));
    row->addWidget(makeLabel(label + QStringLiteral(": "), colors.text, this, true));
    m_valueLabel = makeLabel(QString(), colors.text, this);
    m_valueLabel->setMaximumWidth(kChipValueWidth);
    row->addWidget(m_valueLabel);
    setValue(value);
}

void OstrelInfoChip::setValue(const QString &value)
{
    if (value == m_value && !m_valueLabel->text().isEmpty())
        return;
    m_value = value;
    m_valueLabel->setText(m_valueLabel->fontMetrics().elidedText(value, Qt::ElideRight, kChipValueWidth));
    m_valueLabel->setToolTip(value);
}

OstrelSectionCard::OstrelSectionCard(const QString &icon, const QString &title, const PinPanelColors &colors,
                                     QWidget *parent)
    : RoundedBox(colors.border, Qt::transparent, 16, parent)
{
    setObjectName(QStringLiteral("sectionCard"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(10);
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    QColor tint = colors.accent;
    tint.setAlphaF(0.14);
    auto *square = new RoundedBox(tint, tint, 8, this);
    square->setFixedSize(34, 34);
    auto *squareLayout = new QHBoxLayout(square);
    squareLayout->setContentsMargins(0, 0, 0, 0);
    auto *glyph = makeLabel(icon, colors.accent, square, true);
    glyph->setAlignment(Qt::AlignCenter);
    squareLayout->addWidget(glyph);
    head->addWidget(square, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = makeLabel(title, colors.text, this, true);
    m_subtitle = makeLabel(QString(), colors.muted, this);
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    head->addLayout(texts, 1);
    outer->addLayout(head);
    m_body = new QVBoxLayout;
    m_body->setSpacing(8);
    outer->addLayout(m_body);
}

void OstrelSectionCard::setSubtitle(const QString &subtitle)
{
    if (m_subtitle->text() != subtitle)
        m_subtitle->setText(subtitle);
}

QString OstrelSectionCard::title() const { return m_title->text(); }
QString OstrelSectionCard::subtitle() const { return m_subtitle->text(); }

AuditField::AuditField(const QString &icon, const QString &label, const QString &value,
                       const PinPanelColors &colors, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("auditField"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    row->addWidget(iconLabel(icon, colors.accent, this), 0, Qt::AlignTop);
    m_label = makeLabel(label, colors.muted, this);
    m_label->setFixedWidth(kAuditLabelWidth);
    row->addWidget(m_label, 0, Qt::AlignTop);
    m_value = makeLabel(QString(), colors.text, this, true);
    m_value->setWordWrap(true);
    row->addWidget(m_value, 1);
    setValue(value);
}

QString AuditField::shownValue(const QString &value)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Not recorded") : trimmed;
}

void AuditField::setValue(const QString &value)
{
    const QString shown = shownValue(value);
    if (m_value->text() != shown)
        m_value->setText(shown);
}

QString AuditField::label() const { return m_label->text(); }
QString AuditField::value() const { return m_value->text(); }

ExpandableSection::ExpandableSection(const QString &title, const QString &subtitle, bool expanded,
                                     const PinPanelColors &colors, QWidget *parent)
    : QFrame(parent), m_title(title)
{
    setObjectName(QStringLiteral("expandableSection"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("sectionHeader"));
    m_header->setText(title);
    m_header->setCheckable(true);
    m_header->setAutoRaise(true);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = m_header->font();
    f.setBold(true);
    m_header->setFont(f);
    setTextColor(m_header, colors.text);
    outer->addWidget(m_header);
    if (!subtitle.isEmpty()) {
        m_subtitle = makeLabel(subtitle, colors.muted, this);
        m_subtitle->setIndent(22);
        outer->addWidget(m_subtitle);
    }
    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 4, 0, 0);
    m_bodyLayout->setSpacing(10);
    outer->addWidget(m_body);
    connect(m_header, &QToolButton::toggled, this, [this](bool on) {
        m_body->setVisible(on);
        m_header->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    });
    m_header->setChecked(expanded);
    m_body->setVisible(expanded);
    m_header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
}

bool ExpandableSection::isExpanded() const { return m_header->isChecked(); }
void ExpandableSection::setExpanded(bool expanded) { m_header->setChecked(expanded); }
QString ExpandableSection::title() const { return m_title; }
QString ExpandableSection::subtitle() const { return m_subtitle ? m_subtitle->text() : QString(); }

} // namespace ostrel
