/*
 * Builds the card widgets that the settings views share. Small helpers style a named QFrame as a
 * rounded panel, make a tinted icon badge, a plain-text label and a scrolling page body.
 * CollapsibleSection puts a clickable header row over a child widget, and that child's visibility
 * follows a checkable chevron button. A click on the row, a click on the chevron and Enter on the
 * chevron all end in setExpanded. SettingTile lines up an icon, a title and subtitle, and an
 * optional control in one row. BrandingPreviewTile shows an image or a fallback icon and routes
 * its two buttons to optional callbacks. Colours are written into style sheets at construction, so
 * a new theme needs new widgets.
 */
#include "settings/views/settings_elements.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/icon_font.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The selector matches only a widget whose object name equals `name`, so child frames and labels
// do not get the card border. Each caller must set that same object name, or the rule matches
// nothing.
QString cardStyle(const char *name, const ShellColors &c)
{
    return QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
        .arg(QLatin1String(name), cssColor(c.panel), cssColor(c.border));
}

// A fixed 36 x 36 label shows a 20 px pixmap centred on a rounded, faintly accent-tinted
// background.
QLabel *iconBadge(const QIcon &icon, const ShellColors &c, QWidget *parent)
{
    auto *badge = new QLabel(parent);
    badge->setFixedSize(36, 36);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(icon.pixmap(20, 20));
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 10px; }").arg(cssColor(c.accent, 0.14)));
    return badge;
}

} // namespace

// A resizable widget makes the body follow the viewport width, so wrapped labels reflow instead of
// scrolling sideways. The background rule is limited to the body's object name so it does not
// cascade to every child QWidget. `column` must point to a writable pointer; callers get the body
// back through (*column)->parentWidget().
QScrollArea *makeScrollingBody(const ShellColors &colors, const char *bodyName, QWidget *parent, QVBoxLayout **column)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    body->setObjectName(QString::fromLatin1(bodyName));
    body->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; }").arg(QLatin1String(bodyName), cssColor(colors.bg)));
    *column = new QVBoxLayout(body);
    (*column)->setContentsMargins(24, 20, 24, 20);
    (*column)->setSpacing(14);
    scroll->setWidget(body);
    return scroll;
}

// Plain text makes a title containing '<' or '&' show literally. For example, px 15 with bold
// gives "font-size: 15px; font-weight: 700;", and bold false leaves that slot empty.
QLabel *settingsLabel(const QString &text, const QColor &colour, int px, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; %3 background: transparent; border: none; }")
                             .arg(cssColor(colour))
                             .arg(px)
                             .arg(bold ? QStringLiteral("font-weight: 700;") : QString()));
    return label;
}

namespace {

// The wide header of a section: a click anywhere on it (its labels pass
// their clicks on) does what the chevron does.
class SectionHeaderRow : public QWidget
{
public:
    SectionHeaderRow(std::function<void()> onClick, QWidget *parent) : QWidget(parent), m_onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("sectionHeader"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Accepting the left press makes this row the grab target, so the matching release comes back
    // here. Other buttons go to the default handling.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            event->accept();
        else
            QWidget::mousePressEvent(event);
    }
    // The callback fires only when the release lands inside the row, so pressing and dragging off
    // cancels the click as it would on a button. Without a callback the event falls through.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) {
            event->accept();
            m_onClick();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onClick;
};

// The chevron: Enter toggles it as Space does, so the keyboard opens a
// section the way a click does.
class SectionToggle : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    // Auto-repeat is ignored, so holding Enter toggles once. click() on the checkable button flips
    // it and emits toggled, which reaches setExpanded.
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            event->accept();
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

} // namespace

// The chevron is created with the section as its parent and later moved into the header row. The
// child is reparented to the section and hidden, which matches the unchecked chevron, so every
// section starts collapsed.
CollapsibleSection::CollapsibleSection(const ShellColors &colors, const QIcon &icon, const QString &title,
                                       const QString &subtitle, QWidget *child, QWidget *parent)
    : QFrame(parent), m_header(new SectionToggle(this)), m_child(child), m_title(title)
{
    setObjectName(QStringLiteral("collapsibleSection"));
    setStyleSheet(cardStyle("collapsibleSection", colors));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    // The row is a child of this section, so it is destroyed with it and cannot call the captured
    // pointer afterwards.
    m_headerRow = new SectionHeaderRow([this] { setExpanded(!isExpanded()); }, this);
    auto *row = new QHBoxLayout(m_headerRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(iconBadge(icon, colors, m_headerRow));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(settingsLabel(title, colors.text, 15, true, m_headerRow));
    texts->addWidget(settingsLabel(subtitle, colors.muted, 12, false, m_headerRow));
    row->addLayout(texts, 1);
    m_header->setParent(m_headerRow);
    m_header->setObjectName(QStringLiteral("sectionToggle"));
    // The button shows only an icon, so the title gives it a name for assistive tools.
    m_header->setAccessibleName(title);
    m_header->setCheckable(true);
    m_header->setAutoRaise(true);
    m_header->setIconSize(QSize(22, 22));
    m_collapsedIcon = icons::icon(u"chevron_right", colors.muted);
    m_expandedIcon = icons::icon(u"expand_more", colors.muted);
    m_header->setIcon(m_collapsedIcon);
    row->addWidget(m_header);
    layout->addWidget(m_headerRow);
    child->setParent(this);
    // Full width, no alignment: an aligned child gets its size hint's width
    // while the layout reserves the height its wrapped text needs at the
    // full width, which drew wrapped lines one line high and overlapping.
    layout->addWidget(child);
    child->hide();
    // The toggle and setExpanded call each other, but the guard in setExpanded stops the cycle
    // after one round.
    connect(m_header, &QToolButton::toggled, this, &CollapsibleSection::setExpanded);
}

bool CollapsibleSection::isExpanded() const { return m_header->isChecked(); }

// Called with a new value, setChecked emits toggled, which re-enters here with the same value. The
// guard then skips setChecked, and the icon and visibility are applied again with no effect. The
// child only hides, so its state survives collapsing.
void CollapsibleSection::setExpanded(bool expanded)
{
    if (m_header->isChecked() != expanded)
        m_header->setChecked(expanded);
    m_header->setIcon(expanded ? m_expandedIcon : m_collapsedIcon);
    m_child->setVisible(expanded);
}

// `control` may be null; a given control is reparented into the tile and placed after the texts,
// which take the stretch.
SettingTile::SettingTile(const ShellColors &colors, const QIcon &icon, const QString &title, const QString &subtitle,
                         QWidget *control, QWidget *parent)
    : QFrame(parent), m_icon(new QLabel(this))
{
    setObjectName(QStringLiteral("settingTile"));
    setStyleSheet(cardStyle("settingTile", colors));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    // iconLabel() exposes this label, so callers can replace the pixmap later, as the dark-mode
    // tile does.
    m_icon->setPixmap(icon.pixmap(22, 22));
    row->addWidget(m_icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(settingsLabel(title, colors.text, 14, true, this));
    texts->addWidget(settingsLabel(subtitle, colors.muted, 12, false, this));
    row->addLayout(texts, 1);
    if (control) {
        control->setParent(this);
        row->addWidget(control);
    }
}

BrandingPreviewTile::BrandingPreviewTile(const ShellColors &colors, const QString &title, const QString &subtitle,
                                         const std::optional<QString> &imagePath, const QIcon &icon,
                                         std::function<void()> onImport, std::function<void()> onRemove,
                                         QWidget *parent)
    : QFrame(parent), m_thumbnail(new QLabel(this)), m_import(new QPushButton(this)),
      m_remove(new QPushButton(QStringLiteral("Remove"), this))
{
    setObjectName(QStringLiteral("brandingTile"));
    setStyleSheet(cardStyle("brandingTile", colors));
    // A nullopt or blank path counts as absent, as does a path that is not a regular file.
    const QString path = imagePath.value_or(QString()).trimmed();
    const bool present = !path.isEmpty() && QFileInfo(path).isFile();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    m_thumbnail->setObjectName(QStringLiteral("brandingThumbnail"));
    m_thumbnail->setFixedSize(96, 64);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    QPixmap image;
    // If the file exists but does not decode, the fallback icon shows, while the buttons still
    // read "Change" with "Remove" enabled, because `present` depends only on the file test.
    // Scaling keeps the proportions: a 400 x 100 image becomes 96 x 24.
    if (present && image.load(path))
        m_thumbnail->setPixmap(image.scaled(96, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        m_thumbnail->setPixmap(icon.pixmap(28, 28));
    row->addWidget(m_thumbnail);
    auto *texts = new QVBoxLayout;
    texts->addWidget(settingsLabel(title, colors.text, 14, true, this));
    texts->addWidget(settingsLabel(subtitle, colors.muted, 12, false, this));
    row->addLayout(texts, 1);
    m_import->setObjectName(QStringLiteral("brandingImport"));
    m_import->setText(present ? QStringLiteral("Change") : QStringLiteral("Import"));
    m_remove->setObjectName(QStringLiteral("brandingRemove"));
    m_remove->setEnabled(present);
    // The extra disabled rule greys the border and text, so a disabled "Remove" looks inactive.
    for (QPushButton *button : {m_import, m_remove}) {
        button->setStyleSheet(dialogs::outlinedStyle()
                              + QStringLiteral(" QPushButton:disabled { border-color: %1; color: %1; }").arg(cssColor(colors.muted, 0.6)));
        button->setCursor(Qt::PointingHandCursor);
    }
    row->addWidget(m_import);
    row->addWidget(m_remove);
    // The callbacks are copied into the slots and tested first, so an empty std::function is never
    // called.
    connect(m_import, &QPushButton::clicked, this, [onImport] {
        if (onImport)
            onImport();
    });
    connect(m_remove, &QPushButton::clicked, this, [onRemove] {
        if (onRemove)
            onRemove();
    });
}

} // namespace ostrel
