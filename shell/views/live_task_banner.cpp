/*
 * Builds and refreshes a banner with a busy spinner, a one-line progress text, an optional Cancel
 * button and a thin busy bar. The constructor lays the banner out hidden. Its owner calls update
 * on each change of the task's state, which sets the text, colours and visibility. A Cancel press
 * emits cancelRequested.
 */
#include "shell/views/live_task_banner.h"

#include "shell/views/style_sheet.h"

#include "shell/views/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

LiveTaskBanner::LiveTaskBanner(QWidget *parent)
    : QFrame(parent), m_text(new ElidedLabel(this)), m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("liveTaskBanner"));
    // A failure's text carries addresses and server answers of any length:
    // it is cut to the window (whole in the tooltip), never widens it.
    m_text->setObjectName(QStringLiteral("liveTaskText"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 10, 18, 10);
    auto *row = new QHBoxLayout;
    auto *spinner = new QProgressBar(this);
    // A 0 to 0 range makes both progress bars indeterminate: the banner shows activity, not a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setFixedSize(18, 18);
    spinner->setTextVisible(false);
    row->addWidget(spinner);
    row->addSpacing(10);
    row->addWidget(m_text, 1);
    m_cancel->setObjectName(QStringLiteral("liveTaskCancelButton"));
    m_cancel->hide();
    connect(m_cancel, &QPushButton::clicked, this, [this]() {
        // One press is enough: the task stops at its next step.
        m_cancel->setEnabled(false);
        Q_EMIT cancelRequested();
    });
    row->addWidget(m_cancel);
    column->addLayout(row);
    column->addSpacing(8);
    auto *bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("bannerBar"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(5);
    column->addWidget(bar);
    // Stays hidden until update is called with a running task that is not automatic.
    hide();
}

QString LiveTaskBanner::text() const { return m_text->text(); }

void LiveTaskBanner::update(bool running, bool automatic, const QString &progress, const ShellColors &colors,
                            bool cancellable)
{
    const bool shown = running && !automatic;
    m_cancel->setVisible(shown && cancellable);
    // Re-enabled on every update while cancellable, which undoes the disable from an earlier
    // press.
    m_cancel->setEnabled(cancellable);
    // An empty progress text falls back to a generic downloading message.
    m_text->setFullText(progress.isEmpty() ? QStringLiteral("Downloading live workspace...") : progress);
    // The sheet is rebuilt from `colors` on every call, so a theme switch shows at the next
    // update.
    setStyleSheetIfChanged(this, QStringLiteral("QFrame#liveTaskBanner { background: %1; border-bottom: 1px solid %2; }"
                                 " QLabel { color: %3; font-weight: bold; }"
                                 " QProgressBar#bannerBar { background: %4; border: none; border-radius: 2px; }"
                                 " QProgressBar#bannerBar::chunk { background: %5; border-radius: 2px; }")
                      .arg(cssColor(colors.panel2), cssColor(colors.border), cssColor(colors.text),
                           cssColor(colors.muted, 0.18), cssColor(colors.accent)));
    setVisible(shown);
}

} // namespace ostrel
