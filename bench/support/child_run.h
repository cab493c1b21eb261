#pragma once
// Runs a program to its end through the peak_rss helper: its wall time,
// processor time and peak resident memory, measured the same way for our
// own child processes and for the peers.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace ostrel::bench {

struct ChildRun
{
    double seconds = -1; // wall time to its end; negative when it failed
    double peakMb = -1;  // peak resident memory
    double cpuSeconds = -1; // processor time, user and system, of all its threads
};

// `extraEnv` holds NAME=VALUE entries added to this environment.
inline ChildRun runChild(const QString &program, const QStringList &args, const QStringList &extraEnv = {},
                         int timeoutMs = 600000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &e : extraEnv)
        env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    // A child's phase trace (see import/analysis/phase_trace.h) goes to
    // this process's error stream.
    if (env.contains(QStringLiteral("OSTREL_IMPORT_TRACE")))
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(OSTREL_PEAK_RSS), QStringList{program} + args);
    ChildRun result;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        std::printf("  %s did not finish in %d s\n", qPrintable(program), timeoutMs / 1000);
        return result;
    }
    static const QRegularExpression line(
        QStringLiteral("wall_ms=([0-9.]+) peak_kb=(\\d+) status=(\\d+)(?: cpu_ms=([0-9.]+))?"));
    const auto m = line.match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!m.hasMatch() || m.captured(3).toInt() != 0) {
        std::printf("  %s failed: %s\n", qPrintable(program), p.readAllStandardError().right(400).constData());
        return result;
    }
    result.seconds = m.captured(1).toDouble() / 1e3;
    result.peakMb = m.captured(2).toDouble() / 1024.0;
    if (m.hasCaptured(4))
        result.cpuSeconds = m.captured(4).toDouble() / 1e3;
    return result;
}

} // namespace ostrel::bench
