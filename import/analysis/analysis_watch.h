#pragma once
// How a long analysis is stopped and how it tells how far it got. It is
// asked on the analysing thread, between files, archive entries, placemarks
// and features; the default one is never cancelled and tells nobody.
#include "common/task_runner.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace ostrel::importing {

// Text and fraction (0..1, negative when the amount is unknown), called on
// the analysing thread.
using AnalysisProgress = std::function<void(const QString &text, double fraction)>;

class AnalysisWatch
{
public:
    AnalysisWatch() = default;
    AnalysisWatch(std::shared_ptr<const std::atomic_bool> cancelled, AnalysisProgress progress)
        : m_cancelled(std::move(cancelled)), m_progress(std::move(progress))
    {
    }

    bool cancelled() const { return m_cancelled && m_cancelled->load(std::memory_order_relaxed); }
    // Throws TaskCancelled once the analysis was cancelled.
    void check() const
    {
        if (cancelled())
            throw TaskCancelled();
    }
    void progress(const QString &text, double fraction = -1) const
    {
        if (m_progress)
            m_progress(text, fraction);
    }
    bool reportsProgress() const { return bool(m_progress); }

private:
    std::shared_ptr<const std::atomic_bool> m_cancelled;
    AnalysisProgress m_progress;
};

// Placemarks or features between two checks, and between two reports.
inline constexpr int kItemsPerCancelCheck = 256;
inline constexpr int kItemsPerProgressReport = 4096;

} // namespace ostrel::importing
