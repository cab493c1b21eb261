/*
 * Implements the lease by stamping a fresh token on the shell object as a dynamic property and
 * setting the shell's live-task flags. holds() compares that property with the lease's own token,
 * so a lease whose state was taken by another task stops touching it. Moves hand over the shell
 * pointer and token and leave the source empty, and the destructor releases, so only the lease
 * that still owns the state clears it.
 */
#include "live/sync/live_task_lease.h"

#include "workspace/logic/shell_state.h"

#include <QVariant>

namespace ostrel {

namespace {

// The holder's token lives on the shell object itself, so every task that
// goes through a lease sees the same owner.
constexpr const char *kOwnerProperty = "ostrelLiveTaskOwner";

quint64 nextToken()
{
    // Tokens start at 1, so 0 can mean "holds nothing": an absent property reads as 0 through
    // toULongLong and never matches a held lease.
    static quint64 counter = 0;
    return ++counter;
}

quint64 ownerOf(const OstrelManagerShellState &shell) { return shell.property(kOwnerProperty).toULongLong(); }

} // namespace

QString liveTaskBusyMessage()
{
    return QStringLiteral("Live workspace download is already running. Please wait for it to finish.");
}

std::optional<LiveTaskLease> LiveTaskLease::acquire(OstrelManagerShellState &shell, bool automatic,
                                                    const QString &progress)
{
    if (shell.liveTaskRunning())
        return std::nullopt;
    const quint64 token = nextToken();
    shell.setProperty(kOwnerProperty, QVariant::fromValue(token));
    shell.setLiveTask(true, automatic, progress);
    return LiveTaskLease(&shell, token);
}

LiveTaskLease::LiveTaskLease(LiveTaskLease &&other) noexcept : m_shell(other.m_shell), m_token(other.m_token)
{
    other.m_shell.clear();
    other.m_token = 0;
}

LiveTaskLease &LiveTaskLease::operator=(LiveTaskLease &&other) noexcept
{
    if (this != &other) {
        // The state this lease already holds is released before another is taken over, so it is
        // not left set with no lease to clear it.
        release();
        m_shell = other.m_shell;
        m_token = other.m_token;
        other.m_shell.clear();
        other.m_token = 0;
    }
    return *this;
}

LiveTaskLease::~LiveTaskLease() { release(); }

bool LiveTaskLease::holds() const
{
    return m_shell && m_token != 0 && m_shell->liveTaskRunning() && ownerOf(*m_shell) == m_token;
}

void LiveTaskLease::setProgress(const QString &progress)
{
    if (!holds())
        return;
    m_shell->setLiveTask(true, m_shell->liveTaskAutomatic(), progress);
}

void LiveTaskLease::release()
{
    if (holds()) {
        m_shell->setProperty(kOwnerProperty, QVariant());
        m_shell->setLiveTask(false, false, QString());
    }
    m_shell.clear();
    m_token = 0;
}

} // namespace ostrel
