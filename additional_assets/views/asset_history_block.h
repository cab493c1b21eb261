#pragma once
// The history of an additional asset: an expandable "History (n)" row with
// the five newest display groups and, when there are more, a nested row
// "Show older events (n)" with the rest.
#include "common/json.h"
#include "pins/views/pin_panel_parts.h"

#include <QStringList>
#include <QWidget>

class QToolButton;

namespace ostrel {

class AssetHistoryBlock : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kShownGroups = 5;
    AssetHistoryBlock(const Json &history, const QString &assetId, const PinPanelColors &colors,
                      QWidget *parent = nullptr);

    QToolButton *toggle() const { return m_toggle; }
    QToolButton *olderToggle() const { return m_olderToggle; }
    // The first and second lines of every item, newest first.
    QStringList itemLines() const;

private:
    QToolButton *m_toggle;
    QToolButton *m_olderToggle = nullptr;
    QStringList m_lines;
};

} // namespace ostrel
