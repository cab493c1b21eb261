#pragma once
// The top bar: page title (wide layouts), the workspace selector and the
// global search box. The search text is the bar's own state and survives
// rebuilds of the shell.
#include "shell/views/shell_colors.h"

#include "workspace/logic/workspace_model.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace ostrel {

class TopBar : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kHeight = 72;
    static constexpr int kInset = 18;

    explicit TopBar(QWidget *parent = nullptr);

    void update(const WorkspaceRecord &workspace, const QList<WorkspaceRecord> &workspaces, const ShellColors &colors);

    QString searchText() const;
    QLineEdit *searchField() const { return m_searchField; }
    QToolButton *selector() const { return m_selector; }
    QMenu *selectorMenu() const { return m_menu; }
    QLabel *title() const { return m_title; }
    QWidget *searchBox() const { return m_searchBox; }

Q_SIGNALS:
    void workspaceChosen(const QString &workspaceId);
    void searchRequested(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyWidthRules();

    QLabel *m_title;
    QToolButton *m_selector;
    QMenu *m_menu;
    QFrame *m_searchBox;
    QLineEdit *m_searchField;
    QToolButton *m_searchGo;
    QLabel *m_selectorExpand;
    QString m_workspaceName;
};

} // namespace ostrel
