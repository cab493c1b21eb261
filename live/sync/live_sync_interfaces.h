#pragma once
// What the live sync logic needs from outside: its dialogs and a clock. The
// views implement the dialogs with widgets; tests use fakes.
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class FirestoreClient;

// The question "Push local edit to live workspace?" with its lines ready to
// show ("| CODE  -  name", "| change", "| plus N more change(s)").
struct LocalEditTargetQuestion {
    QString assetName;
    QString assetId;
    QStringList knownWorkspaceLines; // empty: the heading is left out
    QStringList changeLines;
};

class LiveSyncDialogs
{
public:
    virtual ~LiveSyncDialogs() = default;
    // "Connect Live Workspace": the typed text trimmed, or nothing when
    // cancelled or dismissed.
    virtual QCoro::Task<std::optional<QString>> askLiveWorkspaceCode() = 0;
    // "Create New Live Workspace": the trimmed site name, or nothing.
    virtual QCoro::Task<std::optional<QString>> askNewLiveWorkspaceName(QString initialName, int pinCount) = 0;
    // "Live Workspace Created"; completes when closed.
    virtual QCoro::Task<> showLiveWorkspaceCreated(QString siteName, QString code) = 0;
    // "Push local edit to live workspace?": the typed text, or nothing when
    // the edit is kept local or the dialog dismissed.
    virtual QCoro::Task<std::optional<QString>> askLiveTargetForLocalEdit(LocalEditTargetQuestion question) = 0;
};

class LiveSyncClock
{
public:
    virtual ~LiveSyncClock() = default;
    virtual qint64 nowMicros() = 0;
    virtual QCoro::Task<> wait(std::chrono::milliseconds duration) = 0;
};

// The real clock: the system time and a timer on the UI thread.
std::shared_ptr<LiveSyncClock> systemLiveSyncClock();

struct LiveSyncDependencies {
    // The live database gateway (required).
    std::shared_ptr<FirestoreClient> firestore;
    // Null: every question is answered with nothing (no dialog shows).
    std::shared_ptr<LiveSyncDialogs> dialogs;
    // Null: systemLiveSyncClock().
    std::shared_ptr<LiveSyncClock> clock;
};

} // namespace ostrel
