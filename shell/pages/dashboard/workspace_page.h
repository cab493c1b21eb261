#pragma once
// The Dashboard: header with the optional splash logo, sync chip and
// "Refresh Now" for a linked workspace, five metric cards that can be
// hidden, and the workspace map below.
#include "shell/views/shell_page.h"

#include "common/task_runner.h"

#include <QColor>
#include <QPointer>

#include <optional>

class QLabel;
class QThreadPool;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

// The sync chip's text for a workspace's lastSyncIso.
QString lastSyncLabel(const QString &lastSyncIso);
// "Sync status: ..." for a workspace linked to a live workspace that has a
// status; empty otherwise (the line is then not shown).
QString syncStatusLine(const WorkspaceRecord &workspace);
// File or layer name -> number of pins naming it, in first-seen order.
QList<QPair<QString, int>> workspaceFiles(const WorkspaceRecord &workspace);

// The metric cards that read every pin of the workspace.
struct DashboardPinCounts
{
    int photos = 0;
    int files = 0;
};
DashboardPinCounts dashboardPinCounts(const WorkspaceRecord &workspace);
// The same, read in slices on `pool`'s threads (for a large workspace, from
// a thread of that pool).
DashboardPinCounts dashboardPinCountsInSlices(const WorkspaceRecord &workspace, QThreadPool *pool);

class WorkspacePage : public ShellPage
{
    Q_OBJECT
    // Whether the photo and file cards still wait for their counts (for the
    // start-up benchmark's probe).
    Q_PROPERTY(bool countingPins READ countingPins)
public:
    // The embedded map is made for `context`'s workspace from the start.
    explicit WorkspacePage(const ShellExtensions &extensions, const PageContext &context = PageContext(),
                           QWidget *parent = nullptr);

    void update(const PageContext &context) override;
    // F5 runs "Refresh Now"; a new pin is added on the embedded map.
    bool runAction(PageAction action) override;

    bool showStats() const { return m_showStats; }
    bool refreshing() const { return m_refreshing; }
    // "Refresh Now": one refresh at a time from this page. The refresh is a
    // task of the program, not of the page: leaving the Dashboard does not
    // stop it, and its failure is said over the shell also then. Nothing
    // started (an empty handle) while one runs or without a refresh.
    TaskHandle refreshCurrentWorkspace();
    // Opens the "Workspace Files" dialog as a task of the page: it ends when
    // the dialog is closed, and is cancelled (the dialog gone) when the page
    // goes first.
    TaskHandle showWorkspaceFiles();

    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *statsToggle() const { return m_statsToggle; }
    QLabel *syncChip() const { return m_syncChip; }
    // The linked workspace's status line: where "Check workspace status" points.
    QLabel *syncStatusLabel() const { return m_syncStatus; }
    QString metricValue(const QString &label) const;
    QWidget *mapArea() const { return m_map; }
    // A workspace of more than `limit` pins is counted on a worker thread;
    // its cards show "..." meanwhile.
    void setPinsCountedInPlace(int limit) { m_pinsCountedInPlace = limit; }
    bool countingPins() const { return !m_counts.has_value(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    // Puts the metric cards in as many columns as fit without cutting a
    // label or value; the rest wrap to the next row.
    void layoutMetricCards();
    // Counts the current list's photos and files unless they are known.
    void countPins();

    const ShellExtensions &m_extensions;
    PageContext m_context;
    bool m_showStats = true;
    bool m_refreshing = false;
    QLabel *m_splash;
    QLabel *m_syncChip;
    QLabel *m_syncStatus;
    QPushButton *m_refresh;
    QPushButton *m_statsToggle;
    QWidget *m_metrics;
    QList<QPair<QLabel *, QLabel *>> m_cards; // label, value
    QList<QWidget *> m_metricCards;
    QList<QLabel *> m_metricIcons;
    int m_metricColumns = 0;
    QColor m_iconColor; // invalid: no icons drawn yet
    bool m_iconShowsStats = true;
    QPushButton *m_filesCard;
    ShellPage *m_map = nullptr;
    // The pin list the counts are of (held, so that its identity stays
    // unique), and the counts once known.
    PinList m_countedAssets;
    std::optional<DashboardPinCounts> m_counts;
    // The workspace whose counts were taken from its pins' marks, until its
    // pins are counted.
    std::optional<QString> m_countsFromMarks;
    quint64 m_countRequest = 0;
    int m_pinsCountedInPlace = 2000;
    QVBoxLayout *m_layout;
};

} // namespace ostrel
