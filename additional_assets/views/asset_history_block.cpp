/*
 * Builds the history block of one asset: a checkable "History (n)" button toggles a hidden body
 * holding the first kShownGroups display groups, each shown as a title line over a muted subtitle
 * line. Any further groups sit in a second hidden widget inside that body, behind its own "Show
 * older events (n)" button. The count in the first heading comes from historyEntryCount, not from
 * the number of groups. itemLines keeps the text of every group, shown or folded, in the order
 * historyDisplayGroups returns them.
 */
#include "additional_assets/views/asset_history_block.h"

#include "additional_assets/logic/history_display.h"
#include "shell/views/icon_font.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace additional_assets;

namespace {

// A checkable flat button whose arrow icon follows its checked state; callers connect toggled to a
// widget's setVisible, so checked means the section is shown.
QToolButton *expander(const QString &text, const PinPanelColors &colors, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(icons::icon(u"expand_more", colors.muted));
    setTextColor(button, colors.text);
    QObject::connect(button, &QToolButton::toggled, button, [button, colors](bool open) {
        button->setIcon(icons::icon(open ? u"expand_less" : u"expand_more", colors.muted));
    });
    return button;
}

QWidget *item(const HistoryDisplayGroup &group, const PinPanelColors &colors, QWidget *parent)
{
    auto *w = new QWidget(parent);
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(8, 2, 0, 2);
    layout->setSpacing(0);
    layout->addWidget(makeLabel(historyTitleLine(group), colors.text, w, false, 0.9));
    layout->addWidget(makeLabel(historySubtitleLine(group), colors.muted, w, false, 0.8));
    return w;
}

} // namespace

AssetHistoryBlock::AssetHistoryBlock(const Json &history, const QString &assetId, const PinPanelColors &colors,
                                     QWidget *parent)
    : QWidget(parent)
{
    // The asset id in the object name lets each row's block be found by name.
    setObjectName(QStringLiteral("history_") + assetId);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_toggle = expander(QStringLiteral("History (") + QString::number(historyEntryCount(history)) + QLatin1Char(')'),
                        colors, this);
    layout->addWidget(m_toggle);
    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(2);
    body->setVisible(false);
    connect(m_toggle, &QToolButton::toggled, body, &QWidget::setVisible);
    layout->addWidget(body);

    // Groups past kShownGroups go to the older section: with 8 groups, 5 are shown in the body and
    // the nested button reads "Show older events (3)".
    const QList<HistoryDisplayGroup> groups = historyDisplayGroups(history);
    for (int i = 0; i < groups.size() && i < kShownGroups; ++i)
        bodyLayout->addWidget(item(groups[i], colors, body));
    if (groups.size() > kShownGroups) {
        m_olderToggle = expander(QStringLiteral("Show older events (") + QString::number(groups.size() - kShownGroups)
                                     + QLatin1Char(')'),
                                 colors, body);
        bodyLayout->addWidget(m_olderToggle);
        auto *older = new QWidget(body);
        auto *olderLayout = new QVBoxLayout(older);
        olderLayout->setContentsMargins(0, 0, 0, 0);
        olderLayout->setSpacing(2);
        older->setVisible(false);
        connect(m_olderToggle, &QToolButton::toggled, older, &QWidget::setVisible);
        for (int i = kShownGroups; i < groups.size(); ++i)
            olderLayout->addWidget(item(groups[i], colors, older));
        bodyLayout->addWidget(older);
    }
    // m_lines covers all groups, including the folded older ones, so itemLines gives their text
    // without either section being opened.
    for (const HistoryDisplayGroup &group : groups)
        m_lines << historyTitleLine(group) + QLatin1Char('\n') + historySubtitleLine(group);
}

QStringList AssetHistoryBlock::itemLines() const
{
    return m_lines;
}

} // namespace ostrel
