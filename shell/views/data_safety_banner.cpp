/*
 * A warning banner made of a bold first message, a line counting further messages, and a Dismiss
 * button. It stays hidden until update is given at least one notice; each update restyles it from
 * the colours passed in, with a fixed warning edge on the left. Dismiss only emits dismissed: the
 * banner changes only when its owner calls update again.
 */
#include "shell/views/data_safety_banner.h"

#include "shell/views/style_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {
// The same warning colour is used in both themes, for the banner's left edge.
const QColor kWarning(0xF5, 0xA5, 0x24);
}

DataSafetyBanner::DataSafetyBanner(QWidget *parent)
    : QFrame(parent), m_text(new QLabel(this)), m_more(new QLabel(this)),
      m_dismiss(new QPushButton(QStringLiteral("Dismiss"), this))
{
    setObjectName(QStringLiteral("dataSafetyBanner"));
    m_text->setObjectName(QStringLiteral("dataSafetyText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    // The backup's path can be copied from the message.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long unbroken path wraps no further than the window allows: the
    // label's own minimum would be its longest word and widen the window.
    m_text->setMinimumWidth(1);
    m_more->setTextFormat(Qt::PlainText);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 10, 18, 10);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(m_text);
    column->addWidget(m_more);
    row->addLayout(column, 1);
    row->addSpacing(12);
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    // The click is forwarded as dismissed; the banner does not hide itself.
    connect(m_dismiss, &QPushButton::clicked, this, &DataSafetyBanner::dismissed);
    // Starts hidden, so it takes no space until update receives a notice.
    hide();
}

QString DataSafetyBanner::text() const { return m_text->text(); }

void DataSafetyBanner::update(const QStringList &notices, const ShellColors &colors)
{
    if (notices.isEmpty()) {
        hide();
        return;
    }
    // Only the first notice is shown; the rest are counted, e.g. three notices show the first and
    // "2 more message(s) after this one.".
    m_text->setText(notices.first());
    m_more->setText(notices.size() > 1 ? QStringLiteral("%1 more message(s) after this one.").arg(notices.size() - 1)
                                       : QString());
    m_more->setVisible(notices.size() > 1);
    // The colours arrive with each update, so a theme change reaches the banner the next time
    // update is called.
    setStyleSheetIfChanged(this, QStringLiteral("QFrame#dataSafetyBanner { background: %1; border-bottom: 1px solid %2;"
                                 " border-left: 4px solid %3; }"
                                 " QLabel#dataSafetyText { color: %4; font-weight: bold; }"
                                 " QLabel { color: %5; }"
                                 " QPushButton { color: %4; background: %6; border: 1px solid %2;"
                                 " border-radius: 8px; padding: 6px 14px; }")
                      .arg(cssColor(colors.panel2), cssColor(colors.border), cssColor(kWarning), cssColor(colors.text),
                           cssColor(colors.muted), cssColor(colors.panel)));
    show();
}

} // namespace ostrel
