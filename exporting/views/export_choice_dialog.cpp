/*
 * Builds one modal step of the export wizard as a vertical stack: a title, a heading that stays
 * hidden until it has text, a scrolling list of ExportChoiceEntry frames, and a button row. Each
 * entry reports taps, Enter/Return/Space and Up/Down through its signals. addEntry connects those
 * signals to the dialog, each with the entry's index captured. In choose mode a tap or an arrow
 * key only moves the mark, and Next accepts. In pick mode a tap or Enter stores the index and
 * accepts at once. Callers read chosen() once the dialog has closed.
 */
#include "exporting/views/export_choice_dialog.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/icon_font.h"

#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {
// Fixed width of every step, so long names wrap instead of widening the dialog.
constexpr int kDialogWidth = 560;
// Above this height the entry list scrolls.
constexpr int kListMaxHeight = 460;
}

ExportChoiceDialog::ExportChoiceDialog(const QString &title, Mode mode, QWidget *parent)
    : QDialog(parent), m_mode(mode)
{
    setObjectName(QStringLiteral("exportWizardStep"));
    setWindowTitle(title);
    setModal(true);
    setFixedWidth(kDialogWidth);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(dialogs::titleLabel(title, this));

    m_heading = new QLabel(this);
    m_heading->setTextFormat(Qt::PlainText);
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    m_heading->hide();
    layout->addWidget(m_heading);

    auto *scroll = new QScrollArea(this);
    // Resizable, so the list widget takes the scroll area's width and the word-wrapped labels wrap
    // against it instead of needing a horizontal bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(kListMaxHeight);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *listWidget = new QWidget(scroll);
    m_list = new QVBoxLayout(listWidget);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(4);
    // The trailing stretch keeps the entries packed at the top. addEntry inserts each entry just
    // before it, at count() - 1.
    m_list->addStretch(1);
    scroll->setWidget(listWidget);
    layout->addWidget(scroll);

    // Enter never means Cancel: it takes the focused entry, or Next.
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("exportCancelButton"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    QList<dialogs::DialogButton> row{{m_cancel, dialogs::kRejectRole}};
    // Pick mode gets no Next button, so m_next stays null and the row holds only Cancel.
    if (m_mode == Mode::choose) {
        m_next = new QPushButton(QStringLiteral("Next"), this);
        m_next->setObjectName(QStringLiteral("exportNextButton"));
        m_next->setStyleSheet(dialogs::primaryStyle());
        // In choose mode Next is the default button, so Enter that no entry consumes confirms the
        // mark.
        m_next->setDefault(true);
        connect(m_next, &QPushButton::clicked, this, &QDialog::accept);
        row.append({m_next, dialogs::kAcceptRole});
    }
    layout->addWidget(dialogs::buttonBox(this, row));
}

void ExportChoiceDialog::showEvent(QShowEvent *event)
{
    // m_entries.value gives null past the end, so with no entries nothing takes focus.
    QDialog::showEvent(event);
    // The keyboard starts on the marked entry (or the first).
    if (ExportChoiceEntry *start = m_entries.value(m_chosen >= 0 ? m_chosen : 0))
        start->setFocus(Qt::OtherFocusReason);
}

// Focus stops at either end without wrapping. From entry 0 with step -1, `to` is -1 and nothing
// happens.
void ExportChoiceDialog::moveFocus(int from, int step)
{
    const int to = from + step;
    if (to < 0 || to >= m_entries.size())
        return;
    m_entries.at(to)->setFocus(Qt::TabFocusReason);
    // In choose mode the mark follows the keyboard, so Next confirms the entry the arrows reached.
    if (m_mode == Mode::choose)
        setChosen(to);
}

void ExportChoiceDialog::entryActivated(int index)
{
    // Enter on an entry: in choose mode it is marked and Next follows.
    if (m_mode == Mode::choose)
        setChosen(index);
    else
        m_chosen = index;
    accept();
}

void ExportChoiceDialog::setHeading(const QString &text)
{
    m_heading->setText(text);
    // Text set back to empty hides the heading again.
    m_heading->setVisible(!text.isEmpty());
}

QString ExportChoiceDialog::heading() const
{
    return m_heading->text();
}

void ExportChoiceDialog::addEntry(const QString &title, const QString &subtitle)
{
    auto *entry = new ExportChoiceEntry(title, subtitle, m_mode == Mode::choose, this);
    const int index = int(m_entries.size());
    // The captured index is the entry's position in m_entries at the time it was added, and the
    // three handlers use it to find the entry again.
    connect(entry, &ExportChoiceEntry::tapped, this, [this, index] { entryTapped(index); });
    connect(entry, &ExportChoiceEntry::activated, this, [this, index] { entryActivated(index); });
    connect(entry, &ExportChoiceEntry::stepped, this, [this, index](int step) { moveFocus(index, step); });
    m_list->insertWidget(m_list->count() - 1, entry);
    m_entries.append(entry);
}

void ExportChoiceDialog::setChosen(int index)
{
    // Any index outside the list clears every mark but is still stored. For example, setChosen(-1)
    // on three entries leaves none marked and chosen() returns -1.
    m_chosen = index;
    for (int i = 0; i < m_entries.size(); ++i)
        m_entries.at(i)->setChosen(i == index);
}

QString ExportChoiceDialog::entryTitle(int index) const
{
    // value() gives null for an out-of-range index, so such an index yields empty text rather than
    // an out-of-bounds access.
    return m_entries.value(index) ? m_entries.at(index)->title() : QString();
}

QString ExportChoiceDialog::entrySubtitle(int index) const
{
    return m_entries.value(index) ? m_entries.at(index)->subtitle() : QString();
}

void ExportChoiceDialog::entryTapped(int index)
{
    // A tap in choose mode only moves the mark; the dialog stays open until Next.
    if (m_mode == Mode::choose) {
        setChosen(index);
        return;
    }
    m_chosen = index;
    accept();
}

ExportChoiceEntry::ExportChoiceEntry(const QString &title, const QString &subtitle, bool withMark, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("exportChoiceEntry"));
    // A QFrame subclass needs this attribute for the style sheet's background and rounded border
    // to be painted.
    setAttribute(Qt::WA_StyledBackground, true);
    // Hover events must be on for the :hover rule in setChosen to apply.
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets both Tab and a click give the entry the keyboard, which keyPressEvent
    // relies on.
    setFocusPolicy(Qt::StrongFocus);
    // The accessible name and description also store the raw texts that title() and subtitle()
    // return, unlike the label texts passed through breakableText.
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    // Only choose-mode entries have a radio mark; m_mark stays null otherwise, and setChosen
    // checks for that.
    if (withMark) {
        m_mark = new QLabel(this);
        m_mark->setObjectName(QStringLiteral("exportChoiceMark"));
        m_mark->setFixedSize(22, 22);
        layout->addWidget(m_mark, 0, Qt::AlignVCenter);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Names of any length wrap inside the dialog.
    m_title = new QLabel(dialogs::breakableText(title), this);
    // Plain text, so names containing markup characters are shown literally.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_subtitle = new QLabel(dialogs::breakableText(subtitle), this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    layout->addLayout(texts, 1);
    // Applies the unmarked style sheet and icon from the start.
    setChosen(false);
}

void ExportChoiceEntry::setChosen(bool chosen)
{
    m_chosen = chosen;
    // The radio indicator from the icon font, as every other icon.
    if (m_mark) {
        m_mark->setPixmap(icons::iconPixmap(chosen ? u"radio_button_checked" : u"radio_button_unchecked",
                                            chosen ? QColor(0x4D, 0xA3, 0xFF) : palette().color(QPalette::WindowText), 22));
        m_mark->setAccessibleName(chosen ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
    }
    const QString focus = QStringLiteral(" #exportChoiceEntry:focus { border: 2px solid #4DA3FF; }");
    // The whole sheet is rebuilt on each call. The focus border is appended in both states, while
    // the hover tint applies only to unmarked entries.
    setStyleSheet((chosen ? QStringLiteral("#exportChoiceEntry { background: rgba(77,163,255,0.16); border-radius: 10px; }")
                          : QStringLiteral("#exportChoiceEntry { border-radius: 10px; }"
                                           " #exportChoiceEntry:hover { background: rgba(127,127,127,0.10); }"))
                  + focus);
}

void ExportChoiceEntry::keyPressEvent(QKeyEvent *event)
{
    // The handled keys return without calling the base class, so they are consumed here. Other
    // keys go to QFrame, which ignores them, so Escape still reaches the dialog and rejects it.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        Q_EMIT activated();
        return;
    case Qt::Key_Down:
        Q_EMIT stepped(1);
        return;
    case Qt::Key_Up:
        Q_EMIT stepped(-1);
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

QString ExportChoiceEntry::title() const
{
    return accessibleName();
}

QString ExportChoiceEntry::subtitle() const
{
    return accessibleDescription();
}

void ExportChoiceEntry::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release inside the entry counts, so pressing and then dragging off the
    // entry is no tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
    QFrame::mouseReleaseEvent(event);
}

} // namespace ostrel
