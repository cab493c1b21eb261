#pragma once
// A trace of where an import's time goes, for tuning: with the environment
// variable OSTREL_IMPORT_TRACE set, each phase prints its wall and processor
// time and the pages it touched first (page faults: slow on virtual machines)
// for the whole process, every thread, to the error stream. Off, a phase
// costs one test of a flag read once.
#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace ostrel::importing {

class PhaseTrace
{
public:
    explicit PhaseTrace(const char *name) : m_name(name)
    {
        if (!enabled())
            return;
        m_wall.start();
        m_cpu = processSeconds();
        m_faults = pageFaults();
    }
    ~PhaseTrace() { end(); }
    PhaseTrace(const PhaseTrace &) = delete;
    PhaseTrace &operator=(const PhaseTrace &) = delete;

    // Ends the phase before the end of its scope.
    void end()
    {
        if (!enabled() || !m_name)
            return;
        std::fprintf(stderr, "phase %-28s %8.3f s wall %8.3f s processor %7ld page faults\n", m_name,
                     double(m_wall.nsecsElapsed()) / 1e9, processSeconds() - m_cpu, pageFaults() - m_faults);
        m_name = nullptr;
    }

    static bool enabled()
    {
        static const bool on = std::getenv("OSTREL_IMPORT_TRACE") != nullptr;
        return on;
    }

    static double processSeconds()
    {
#ifdef CLOCK_PROCESS_CPUTIME_ID
        timespec ts{};
        if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
            return 0;
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
#else
        return double(std::clock()) / CLOCKS_PER_SEC;
#endif
    }

    static long pageFaults()
    {
#if defined(__unix__)
        rusage usage{};
        if (getrusage(RUSAGE_SELF, &usage) == 0)
            return usage.ru_minflt + usage.ru_majflt;
#endif
        return 0;
    }

private:
    const char *m_name;
    QElapsedTimer m_wall;
    double m_cpu = 0;
    long m_faults = 0;
};

// A phase met many times over (each run of a loop, say), printed once as
// its sum when it goes out of scope.
class PhaseSum
{
public:
    explicit PhaseSum(const char *name) : m_name(name) {}
    ~PhaseSum()
    {
        if (PhaseTrace::enabled())
            std::fprintf(stderr, "phase %-28s %8.3f s wall %8.3f s processor (sum)\n", m_name, m_wall, m_cpu);
    }
    PhaseSum(const PhaseSum &) = delete;
    PhaseSum &operator=(const PhaseSum &) = delete;

    // Adds the time from its making to its end (or destruction) to the sum.
    class Part
    {
    public:
        explicit Part(PhaseSum &sum) : m_sum(PhaseTrace::enabled() ? &sum : nullptr)
        {
            if (!m_sum)
                return;
            m_wall.start();
            m_cpu = PhaseTrace::processSeconds();
        }
        ~Part() { end(); }
        Part(const Part &) = delete;
        Part &operator=(const Part &) = delete;
        void end()
        {
            if (!m_sum)
                return;
            m_sum->m_wall += double(m_wall.nsecsElapsed()) / 1e9;
            m_sum->m_cpu += PhaseTrace::processSeconds() - m_cpu;
            m_sum = nullptr;
        }

    private:
        PhaseSum *m_sum;
        QElapsedTimer m_wall;
        double m_cpu = 0;
    };

private:
    const char *m_name;
    double m_wall = 0;
    double m_cpu = 0;
};

} // namespace ostrel::importing
