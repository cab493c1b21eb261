#pragma once
// The history of an additional asset as the panel shows it: display groups,
// newest first, in which quick successive detail edits of one person are
// merged into one item.
#include "common/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace ostrel::additional_assets {

struct HistoryDisplayGroup
{
    QString title;
    std::optional<QDateTime> date; // UTC
    QString dateText;
    QString actor;
    int count = 1;
};

// Edits of one actor at most this many seconds older than a group's newest
// entry join the group.
constexpr qint64 kHistoryMergeSeconds = 120;

QList<HistoryDisplayGroup> historyDisplayGroups(const Json &history);
QString historyAction(const Json &entry);
// "dd/MM/yyyy HH:mm" in local time, or "Date not recorded".
QString historyDate(const Json &entry);

// The two lines of an item.
QString historyTitleLine(const HistoryDisplayGroup &group);
QString historySubtitleLine(const HistoryDisplayGroup &group);
// The number of entries in `history` (0 when it is not a list).
int historyEntryCount(const Json &history);

} // namespace ostrel::additional_assets
