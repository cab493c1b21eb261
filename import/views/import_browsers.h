#pragma once
// The three browsers of an analysis: extracted pins (search and an issues
// filter), photo matches and media files (filter chips), each showing at
// most 120 rows, with detail dialogs for a pin and a media file.
#include "shell/views/shell_colors.h"

#include "import/model/import_result.h"
#include "import/views/pin_list.h"

#include <QFrame>
#include <QList>

class QLabel;
class QLineEdit;
class QListView;
class QTimer;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QDialog;

namespace ostrel::importview {

class ClickableRow;

class PinBrowser : public QFrame
{
    Q_OBJECT
public:
    PinBrowser(ImportResult result, ShellColors colors, QWidget *parent = nullptr);

    // Typing waits this long for the next key before the list filters.
    static constexpr int kSearchDebounceMs = 150;

    // The pins passing the filter last applied.
    QList<ImportPinPreview> visiblePins() const;
    int visibleCount() const { return int(m_visible.size()); }
    void showPinDetails(const ImportPinPreview &pin);
    // Applies typed text still waiting for its debounce.
    void applyPendingSearch();

    QLineEdit *searchField() const { return m_search; }
    QToolButton *clearButton() const { return m_clear; }
    QPushButton *issuesOnlyChip() const { return m_issuesOnly; }
    QLabel *countLabel() const { return m_count; }
    QListView *listView() const { return m_view; }
    // Rows on screen (at most the row limit).
    int rowCount() const;
    // The screen rectangle of a row, for clicks.
    QRect rowRect(int row) const;
    // "No pins match ..." or the note about the first 120 rows (hidden when
    // not shown).
    QLabel *emptyLabel() const { return m_empty; }
    QLabel *limitNote() const { return m_note; }
    QDialog *openDetails() const { return m_details; }

Q_SIGNALS:
    void filterApplied();

private:
    void rebuildList();

    ImportResult m_result;
    ShellColors m_colors;
    QString m_query;
    bool m_issuesOnlyOn = false;
    PinSearchIndex m_index;
    QVector<int> m_visible;
    QLineEdit *m_search;
    QToolButton *m_clear;
    QPushButton *m_issuesOnly;
    QLabel *m_count;
    QTimer *m_debounce;
    PinListModel *m_model;
    QListView *m_view;
    QLabel *m_empty;
    QLabel *m_note;
    QDialog *m_details = nullptr;
};

class PhotoMatchPanel : public QFrame
{
    Q_OBJECT
public:
    PhotoMatchPanel(ImportResult result, ShellColors colors, QWidget *parent = nullptr);

    QList<ImportPhotoLink> links() const;
    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);

    QList<QPushButton *> chips() const { return m_chips; }
    QLabel *headerCount() const { return m_headerCount; }
    QList<QFrame *> rows() const { return m_rows; }
    QLabel *emptyLabel() const { return m_empty; }
    QLabel *limitNote() const { return m_note; }
    QList<QLabel *> stats() const { return m_stats; }

private:
    void rebuildList();

    ImportResult m_result;
    ShellColors m_colors;
    QString m_filter = QStringLiteral("All");
    QLabel *m_headerCount;
    QList<QLabel *> m_stats;
    QList<QPushButton *> m_chips;
    QVBoxLayout *m_list;
    QList<QFrame *> m_rows;
    QLabel *m_empty;
    QLabel *m_note;
};

class MediaBrowser : public QFrame
{
    Q_OBJECT
public:
    MediaBrowser(ImportResult result, ShellColors colors, QWidget *parent = nullptr);

    QList<ImportMediaPreview> media() const;
    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    void showMedia(const ImportMediaPreview &entry);

    QList<QPushButton *> chips() const { return m_chips; }
    QLabel *countLabel() const { return m_count; }
    QList<ClickableRow *> rows() const { return m_rows; }
    QLabel *emptyLabel() const { return m_empty; }
    QLabel *limitNote() const { return m_note; }
    QDialog *openDetails() const { return m_details; }

private:
    void rebuildList();

    ImportResult m_result;
    ShellColors m_colors;
    QString m_filter = QStringLiteral("All");
    QLabel *m_count;
    QList<QPushButton *> m_chips;
    QVBoxLayout *m_list;
    QList<ClickableRow *> m_rows;
    QLabel *m_empty;
    QLabel *m_note;
    QDialog *m_details = nullptr;
};

// The rows the report and the browsers are built from.
ClickableRow *pinRow(const ImportPinPreview &pin, const ShellColors &colors);
ClickableRow *mediaRow(const ImportMediaPreview &entry, const ShellColors &colors);

} // namespace ostrel::importview
