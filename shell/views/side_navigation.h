#pragma once
// The side navigation: logo header, page entries and, when wide, the
// branding card of the current workspace.
#include "shell/views/shell_colors.h"

#include "workspace/logic/manager_page.h"
#include "workspace/logic/workspace_model.h"

#include <QFrame>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class ElidedLabel;

class SideNavigation : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kCompactWidth = 82;
    static constexpr int kWideWidth = 244;

    explicit SideNavigation(QWidget *parent = nullptr);

    // Rebuilds the navigation from the shell's state.
    void update(bool compact, ManagerPage page, const WorkspaceRecord &workspace, const ShellColors &colors);

    bool isCompact() const { return m_compact; }
    // The entry for `page`, or null when the navigation offers none.
    QPushButton *entryFor(ManagerPage page) const;
    QWidget *brandingCard() const;

Q_SIGNALS:
    void pageSelected(ostrel::ManagerPage page);

private:
    struct Entry {
        ManagerPage page;
        QString label;
        QPushButton *button;
    };
    void updateBranding(const WorkspaceRecord &workspace, const ShellColors &colors);

    bool m_compact = false;
    QLabel *m_logo;
    QWidget *m_titles;
    std::vector<Entry> m_entries;
    QFrame *m_divider;
    QFrame *m_branding;
    QLabel *m_brandImage;
    ElidedLabel *m_brandCompany;
    ElidedLabel *m_brandWebsite;
    QLabel *m_brandEdit;
};

} // namespace ostrel
