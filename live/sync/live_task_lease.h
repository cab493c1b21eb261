#pragma once
// The shell's live-task busy state, held by the one task that set it. Only
// that task changes the banner text or clears the state; a task that finds
// the state taken by another leaves it alone.
#include <QPointer>
#include <QString>

#include <optional>

namespace ostrel {

class OstrelManagerShellState;

// The toast of a live task that cannot start while another one runs.
QString liveTaskBusyMessage();

class LiveTaskLease
{
public:
    // Sets the busy state (running, `automatic`, `progress`) for a new task;
    // nothing when a live task is already running.
    static std::optional<LiveTaskLease> acquire(OstrelManagerShellState &shell, bool automatic,
                                                const QString &progress);

    LiveTaskLease(LiveTaskLease &&other) noexcept;
    LiveTaskLease &operator=(LiveTaskLease &&other) noexcept;
    LiveTaskLease(const LiveTaskLease &) = delete;
    LiveTaskLease &operator=(const LiveTaskLease &) = delete;
    // Releases the state when still held (a task that ends by an error too).
    ~LiveTaskLease();

    // True while the shell exists and the busy state is still this task's.
    bool holds() const;
    // The banner text, while held.
    void setProgress(const QString &progress);
    // Clears running, automatic and progress, while held; then holds nothing.
    void release();

private:
    LiveTaskLease(OstrelManagerShellState *shell, quint64 token) : m_shell(shell), m_token(token) {}
    QPointer<OstrelManagerShellState> m_shell;
    quint64 m_token = 0;
};

} // namespace ostrel
