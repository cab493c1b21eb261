#pragma once
// The read-only report of one analysis: header with score and status,
// eighteen summary tiles, steps, folders, issues, files, the workspace
// preview with its Create Workspace button, the browsers and the photo
// problems. Also the empty state shown before any analysis.
#include "shell/views/shell_colors.h"

#include "import/model/import_result.h"

#include <QFrame>
#include <QList>

#include <optional>

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace ostrel::importview {

class MediaBrowser;
class PhotoMatchPanel;
class PinBrowser;

class AnalysisReport : public QWidget
{
    Q_OBJECT
public:
    AnalysisReport(ImportResult result, ShellColors colors, QWidget *parent = nullptr);

    const ImportResult &result() const { return m_result; }
    // The creating flag and the creation message of the page.
    void setCreation(bool creating, const std::optional<QString> &message);

    QLabel *headerIcon() const { return m_headerIcon; }
    QLabel *confidenceChip() const { return m_confidenceChip; }
    QLabel *statusChip() const { return m_statusChip; }
    // The eighteen tiles, then the six of the preview panel.
    QList<QFrame *> summaryTiles() const { return m_tiles; }
    QList<QFrame *> previewTiles() const { return m_previewTiles; }
    QWidget *stepsPanel() const { return m_steps; }
    // Panels shown only when they have content; null otherwise.
    QFrame *foldersPanel() const { return m_folders; }
    QFrame *issuesPanel() const { return m_issues; }
    QFrame *sourceFilesPanel() const { return m_sourceFiles; }
    QFrame *excludedFilesPanel() const { return m_excludedFiles; }
    QFrame *photoProblemsPanel() const { return m_photoProblems; }
    PinBrowser *pinBrowser() const { return m_pinBrowser; }
    PhotoMatchPanel *photoMatchPanel() const { return m_photoPanel; }
    MediaBrowser *mediaBrowser() const { return m_mediaBrowser; }
    QLabel *previewChip() const { return m_previewChip; }
    QPushButton *createButton() const { return m_createButton; }
    QLabel *createHint() const { return m_createHint; }
    QLabel *createMessage() const { return m_createMessage; }

Q_SIGNALS:
    void createRequested();

private:
    QFrame *buildHeader();
    QFrame *buildPreviewPanel();
    QFrame *smallListPanel(const QString &title, const QStringList &items, const QColor &chipColor, const QString &name);

    ImportResult m_result;
    ShellColors m_colors;
    QLabel *m_headerIcon = nullptr;
    QLabel *m_confidenceChip = nullptr;
    QLabel *m_statusChip = nullptr;
    QList<QFrame *> m_tiles;
    QList<QFrame *> m_previewTiles;
    QWidget *m_steps = nullptr;
    QFrame *m_folders = nullptr;
    QFrame *m_issues = nullptr;
    QFrame *m_sourceFiles = nullptr;
    QFrame *m_excludedFiles = nullptr;
    QFrame *m_photoProblems = nullptr;
    PinBrowser *m_pinBrowser = nullptr;
    PhotoMatchPanel *m_photoPanel = nullptr;
    MediaBrowser *m_mediaBrowser = nullptr;
    QLabel *m_previewChip = nullptr;
    QPushButton *m_createButton = nullptr;
    QWidget *m_createSpinner = nullptr;
    QLabel *m_createHint = nullptr;
    QLabel *m_createMessage = nullptr;
};

// "No file analysed yet" and its line.
QFrame *emptyState(const ShellColors &colors);

} // namespace ostrel::importview
