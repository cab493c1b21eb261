// Starts the program and a minimal Qt window program alternately, timing each
// from process start to its first drawn frame, and prints the ratio of the
// medians.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

static double timeOnce(const QString &program, const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Offscreen drawing is used only when the caller has chosen no platform, so a real display can
    // still be requested.
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("OSTREL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    // The instance folder and preferences file point into the temporary directory, which all runs
    // share, so the user's own settings are never touched.
    env.insert(QStringLiteral("OSTREL_INSTANCE_FOLDER"), dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("OSTREL_PREFERENCES_FILE"), dir.filePath(QStringLiteral("prefs.json")));
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer timer;
    // The clock starts before the process is launched, so launch cost counts toward the figure.
    timer.start();
    p.start(program, {});
    // A run counts only if it ends within 60 s with exit code 0 and its standard error mentions
    // "first frame"; otherwise it yields -1.
    if (!p.waitForFinished(60000) || p.exitCode() != 0 || !p.readAllStandardError().contains("first frame")) {
        std::fprintf(stderr, "run of %s failed\n", qPrintable(program));
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

static double median(std::vector<double> v)
{
    // Sorts the copy and takes index size/2, so an even count gives the upper middle value (four
    // runs: index 2).
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The run count comes from the first argument, but is at least 3. Both "1" and a non-number,
    // which atoi reads as 0, give 3. With no argument it is 15.
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
    QTemporaryDir dir;
    std::vector<double> program, baseline;
    // These warm-up results are discarded and not checked.
    timeOnce(QStringLiteral(OSTREL_PROGRAM), dir); // warm the file cache
    timeOnce(QStringLiteral(OSTREL_MINIMAL_PROGRAM), dir);
    // Alternating the two programs spreads machine drift evenly over both series.
    for (int i = 0; i < runs; ++i) {
        const double a = timeOnce(QStringLiteral(OSTREL_PROGRAM), dir);
        const double b = timeOnce(QStringLiteral(OSTREL_MINIMAL_PROGRAM), dir);
        // A single failed run ends the benchmark with exit code 1, printing no figures.
        if (a < 0 || b < 0)
            return 1;
        program.push_back(a);
        baseline.push_back(b);
    }
    const double mp = median(program), mb = median(baseline);
    std::printf("time to first frame (median of %d runs)\n", runs);
    std::printf("  ostrel_manager        %8.1f ms\n", mp);
    std::printf("  minimal Qt window     %8.1f ms\n", mb);
    std::printf("  ratio                 %8.2fx\n", mp / mb);
    return 0;
}
