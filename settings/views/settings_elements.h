#pragma once
// The display elements the Settings and Help Centre pages share: a card
// with a collapsible header, a one-row setting with a control at its end,
// and the preview tile of one branding image.
#include "shell/views/shell_colors.h"

#include <QFrame>
#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

// Starts collapsed; opening it shows the child, which keeps its state while
// the section is closed again.
class CollapsibleSection : public QFrame
{
    Q_OBJECT
public:
    CollapsibleSection(const ShellColors &colors, const QIcon &icon, const QString &title, const QString &subtitle,
                       QWidget *child, QWidget *parent = nullptr);
    bool isExpanded() const;
    void setExpanded(bool expanded);
    QToolButton *header() const { return m_header; }
    // The whole header row (badge, title, subtitle, chevron): a click on it
    // opens or closes the section.
    QWidget *headerRow() const { return m_headerRow; }
    QString title() const { return m_title; }

private:
    QWidget *m_headerRow = nullptr;
    QToolButton *m_header;
    QIcon m_collapsedIcon;
    QIcon m_expandedIcon;
    QWidget *m_child;
    QString m_title;
};

class SettingTile : public QFrame
{
    Q_OBJECT
public:
    SettingTile(const ShellColors &colors, const QIcon &icon, const QString &title, const QString &subtitle,
                QWidget *control, QWidget *parent = nullptr);
    QLabel *iconLabel() const { return m_icon; }

private:
    QLabel *m_icon;
};

// A 96 x 64 thumbnail of the image when its file exists (then "Change" and
// an enabled "Remove"), else the tile's icon ("Import", "Remove" disabled).
class BrandingPreviewTile : public QFrame
{
    Q_OBJECT
public:
    BrandingPreviewTile(const ShellColors &colors, const QString &title, const QString &subtitle,
                        const std::optional<QString> &imagePath, const QIcon &icon, std::function<void()> onImport,
                        std::function<void()> onRemove, QWidget *parent = nullptr);
    QPushButton *importButton() const { return m_import; }
    QPushButton *removeButton() const { return m_remove; }
    QLabel *thumbnail() const { return m_thumbnail; }

private:
    QLabel *m_thumbnail;
    QPushButton *m_import;
    QPushButton *m_remove;
};

// A page's content: a scroll area around a body in the theme's background,
// whose column (24/20 margins) is handed back in `column`.
QScrollArea *makeScrollingBody(const ShellColors &colors, const char *bodyName, QWidget *parent, QVBoxLayout **column);

// Plain text label in the shell's style.
QLabel *settingsLabel(const QString &text, const QColor &colour, int px, bool bold, QWidget *parent);

} // namespace ostrel
