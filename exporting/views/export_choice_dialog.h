#pragma once
// One step of the export wizard: a modal list of entries, each a title and a
// subtitle. In choose mode one entry is marked and "Next" confirms it; in
// pick mode tapping an entry closes the dialog with it. Up and Down move
// between the entries, Enter takes the focused one.
#include <QDialog>
#include <QFrame>
#include <QList>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class ExportChoiceEntry;

class ExportChoiceDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { choose, pick };

    ExportChoiceDialog(const QString &title, Mode mode, QWidget *parent = nullptr);

    // A bold line above the list (step 2 shows the workspace name).
    void setHeading(const QString &text);
    void addEntry(const QString &title, const QString &subtitle);
    void setChosen(int index);
    // The marked (choose) or tapped (pick) entry; -1 for none.
    int chosen() const { return m_chosen; }

    int entryCount() const { return int(m_entries.size()); }
    ExportChoiceEntry *entry(int index) const { return m_entries.value(index); }
    QString entryTitle(int index) const;
    QString entrySubtitle(int index) const;
    QString heading() const;
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *nextButton() const { return m_next; } // null in pick mode

protected:
    void showEvent(QShowEvent *event) override;

private:
    void entryTapped(int index);
    void entryActivated(int index);
    void moveFocus(int from, int step);

    Mode m_mode;
    int m_chosen = -1;
    QLabel *m_heading = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<ExportChoiceEntry *> m_entries;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_next = nullptr;
};

// One tappable entry of the list.
class ExportChoiceEntry : public QFrame
{
    Q_OBJECT
public:
    ExportChoiceEntry(const QString &title, const QString &subtitle, bool withMark, QWidget *parent);
    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }
    QString title() const;
    QString subtitle() const;

Q_SIGNALS:
    void tapped();
    // Enter, Return or Space on the focused entry.
    void activated();
    // Up (-1) or Down (+1) on the focused entry.
    void stepped(int step);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *m_mark = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    bool m_chosen = false;
};

} // namespace ostrel
