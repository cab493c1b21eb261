#include "exporting/views/export_choice_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {
constexpr int kDialogWidth = 560;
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
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel);

    m_heading = new QLabel(this);
    m_heading->setTextFormat(Qt::PlainText);
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    m_heading->hide();
    layout->addWidget(m_heading);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(kListMaxHeight);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *listWidget = new QWidget(scroll);
    m_list = new QVBoxLayout(listWidget);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(4);
    m_list->addStretch(1);
    scroll->setWidget(listWidget);
    layout->addWidget(scroll);

    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    if (m_mode == Mode::choose) {
        m_next = buttons->addButton(QStringLiteral("Next"), QDialogButtonBox::AcceptRole);
        m_next->setDefault(true);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ExportChoiceDialog::setHeading(const QString &text)
{
    m_heading->setText(text);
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
    connect(entry, &ExportChoiceEntry::tapped, this, [this, index] { entryTapped(index); });
    m_list->insertWidget(m_list->count() - 1, entry);
    m_entries.append(entry);
}

void ExportChoiceDialog::setChosen(int index)
{
    m_chosen = index;
    for (int i = 0; i < m_entries.size(); ++i)
        m_entries.at(i)->setChosen(i == index);
}

QString ExportChoiceDialog::entryTitle(int index) const
{
    return m_entries.value(index) ? m_entries.at(index)->title() : QString();
}

QString ExportChoiceDialog::entrySubtitle(int index) const
{
    return m_entries.value(index) ? m_entries.at(index)->subtitle() : QString();
}

void ExportChoiceDialog::entryTapped(int index)
{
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
    setAttribute(Qt::WA_StyledBackground, true);
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    if (withMark) {
        m_mark = new QLabel(this);
        m_mark->setFixedWidth(20);
        layout->addWidget(m_mark);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    layout->addLayout(texts, 1);
    setChosen(false);
}

void ExportChoiceEntry::setChosen(bool chosen)
{
    m_chosen = chosen;
    if (m_mark)
        m_mark->setText(chosen ? QStringLiteral("\u25C9") : QStringLiteral("\u25CB"));
    setStyleSheet(chosen ? QStringLiteral("#exportChoiceEntry { background: rgba(77,163,255,0.16); border-radius: 10px; }")
                         : QStringLiteral("#exportChoiceEntry { border-radius: 10px; }"
                                          " #exportChoiceEntry:hover { background: rgba(127,127,127,0.10); }"));
}

QString ExportChoiceEntry::title() const
{
    return m_title->text();
}

QString ExportChoiceEntry::subtitle() const
{
    return m_subtitle->text();
}

void ExportChoiceEntry::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
    QFrame::mouseReleaseEvent(event);
}

} // namespace ostrel
