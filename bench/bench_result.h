#pragma once
// One line per ratio, in a form bench/run collects into its summary table:
//   RESULT <tab> what <tab> peer <tab> ratio <tab> target <tab> verdict
// A ratio is ours / peer (below 1 means faster than the peer). `maxRatio`
// of 0 means no target is set for that figure (shown for information).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrel::bench {

// The smoke run of the benchmarks (OSTREL_BENCH_QUICK=1, which ctest's
// bench_smoke sets, children included): small sizes and one round, only to
// show that each one runs to its end. Its figures mean nothing.
inline bool quick()
{
    static const bool asked = [] {
        const char *value = std::getenv("OSTREL_BENCH_QUICK");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return asked;
}

// `full`, or `small` in the smoke run.
inline int sized(int full, int small) { return quick() ? small : full; }

// The middle value of a benchmark's rounds (the upper one of an even count).
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline void printResult(const char *what, const char *peer, double ratio, double maxRatio, const char *note = "")
{
    char target[32] = "none set";
    if (maxRatio > 0)
        std::snprintf(target, sizeof target, "<= %.2fx", maxRatio);
    const char *verdict = ratio <= 0 ? "no figure" : maxRatio <= 0 ? "information" : ratio <= maxRatio ? "met" : "MISSED";
    std::printf("RESULT\t%s\t%s\t%.2fx\t%s\t%s%s%s\n", what, peer, ratio, target, verdict, *note ? "; " : "", note);
    std::fflush(stdout);
}

// One piece of work against its peer in wall and in processor time: a wall
// ratio won on idle cores is lost on a busy or small machine, so both are
// reported, each with its own target (0: none).
inline void printWallAndProcessor(const char *what, const char *peer, double oursWall, double oursCpu,
                                  double peerWall, double peerCpu, double maxWall, double maxCpu,
                                  const char *note = "")
{
    char line[512];
    std::snprintf(line, sizeof line, "%s, wall", what);
    char figures[400];
    std::snprintf(figures, sizeof figures, "ours %.3f s, peer %.3f s wall; ours %.3f s, peer %.3f s processor%s%s",
                  oursWall, peerWall, oursCpu, peerCpu, *note ? "; " : "", note);
    printResult(line, peer, peerWall > 0 && oursWall > 0 ? oursWall / peerWall : -1, maxWall, figures);
    std::snprintf(line, sizeof line, "%s, processor", what);
    printResult(line, peer, peerCpu > 0 && oursCpu > 0 ? oursCpu / peerCpu : -1, maxCpu, figures);
}

// For absolute figures (milliseconds, megabytes) with a ceiling.
inline void printFigure(const char *what, const char *peer, double value, const char *unit, double ceiling,
                        const char *note = "")
{
    char figure[48];
    std::snprintf(figure, sizeof figure, value < 1 ? "%.3f %s" : "%.1f %s", value, unit);
    char target[48] = "none set";
    if (ceiling > 0)
        std::snprintf(target, sizeof target, "<= %g %s", ceiling, unit);
    const char *verdict = value <= 0 ? "no figure" : ceiling <= 0 ? "information" : value <= ceiling ? "met" : "MISSED";
    std::printf("RESULT\t%s\t%s\t%s\t%s\t%s%s%s\n", what, peer, figure, target, verdict, *note ? "; " : "", note);
    std::fflush(stdout);
}

} // namespace ostrel::bench
