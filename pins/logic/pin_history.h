#pragma once
// The change history of one pin as the live workspace keeps it, read from
// the copy of the live pin document stored with the pin at the last pull
// (WorkspaceAsset::firestoreDebugJson). Nothing is fetched and nothing is
// ever written; every failure ends in one of three messages.
#include "common/json.h"

#include <QString>

namespace ostrel {

class WorkspaceAsset;

struct PinHistory
{
    // Empty, or why the history could not be read in full.
    QString message;
    // The stored lists, oldest first as stored; elements of any kind.
    Json pinHistory = Json::array();
    Json mainAssetHistory = Json::array();

    static PinHistory fromAsset(const WorkspaceAsset &asset);
    static PinHistory fromRecordText(const QString &firestoreDebugJson);
};

namespace pin_history {

inline constexpr int kRowsBeforeOlder = 5;

// "Pin or Asset created", "Details updated", ... for an entry object.
QString eventTitle(const Json &entry);
// The entry's time in local time as "dd/MM/yyyy HH:mm", or
// "Date not recorded". Only the first present time key is tried.
QString eventDate(const Json &entry);
// The title of a row: eventTitle for an object, "Historical event" else.
QString rowTitle(const Json &entry);

// A list newest first (the stored lists run oldest first).
Json newestFirst(const Json &list);
// The header of a section: "Pin History (7)".
QString sectionHeader(const QString &title, qsizetype count);
// "Show older changes (2)".
QString olderChangesHeader(qsizetype olderCount);

} // namespace pin_history

} // namespace ostrel
