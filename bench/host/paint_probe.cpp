// Loaded into a program with LD_PRELOAD by the start-up benchmark: watches
// the paint events of the running program and, once the awaited widget has
// been painted in a shown window, writes one line to standard error and
// quits the program. The benchmark times process start to that line.
//
//   OSTREL_PROBE_CLASS  class name (QMetaObject) of the awaited widget, e.g.
//                       "ostrel::OstrelManagerShell"; "QWidget" takes any.
//   OSTREL_PROBE_TEXT   optional: the paint counts only once a visible
//                       label inside that widget shows exactly this text.
//   OSTREL_PROBE_LABEL  optional object name that label must have.
//   OSTREL_PROBE_PROPERTIES  optional "name=value;name=value": each property
//                       must show that value on the awaited widget or one
//                       of its children (e.g. the map's shownPinCount).
//
// The line is "ostrel-probe: painted cpu_ms=<processor time so far>
// max_gap_ms=<longest wait of a 1 ms timer from the first shown frame on>":
// the longest time the UI thread answered no event while the program was
// on screen.
//
//   OSTREL_PROBE_TRACE  optional, a number of milliseconds: every wait of
//                       the 1 ms timer that long or longer is written to
//                       standard error with the events delivered meanwhile
//                       that held the thread longest (until the next event
//                       began: type and receiver class), to find what holds
//                       the UI thread.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <vector>
#include <cstdio>
#include <ctime>

namespace {

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

class PaintProbe : public QObject
{
public:
    PaintProbe()
        : m_class(qgetenv("OSTREL_PROBE_CLASS")), m_text(qEnvironmentVariable("OSTREL_PROBE_TEXT")),
          m_label(qEnvironmentVariable("OSTREL_PROBE_LABEL"))
    {
        if (m_class.isEmpty())
            m_class = "QWidget";
        const QStringList wanted = qEnvironmentVariable("OSTREL_PROBE_PROPERTIES").split(u';', Qt::SkipEmptyParts);
        for (const QString &pair : wanted) {
            const qsizetype eq = pair.indexOf(u'=');
            if (eq > 0)
                m_properties.append({pair.left(eq).toUtf8(), pair.mid(eq + 1)});
        }
        bool traced = false;
        const double traceMs = qEnvironmentVariable("OSTREL_PROBE_TRACE").toDouble(&traced);
        m_traceNs = traced && traceMs > 0 ? qint64(traceMs * 1e6) : 0;
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_maxGapNs = std::max(m_maxGapNs, now - m_lastTickNs);
            if (m_traceNs && now - m_lastTickNs >= m_traceNs)
                traceGap(now);
            m_events.clear();
            m_lastTickNs = now;
        });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_traceNs && m_tick.isActive() && m_events.size() < 100000)
            m_events.push_back({m_clock.nsecsElapsed(), int(event->type()), watched->metaObject()->className()});
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // A paint into an offscreen buffer of a hidden window (grab) is not
        // what a user sees.
        QWidget *window = widget->window();
        if (!window->isVisible())
            return false;
        if (!m_tick.isActive()) {
            // The program is on screen: from now on a long wait between
            // ticks is a stall the user sees.
            m_clock.start();
            m_lastTickNs = 0;
            m_tick.start();
        }
        QWidget *awaited = nullptr;
        for (QWidget *w = widget; w && !awaited; w = w->parentWidget()) {
            if (w->inherits(m_class.constData()))
                awaited = w;
        }
        if (!awaited || !showsText(awaited) || !showsProperties(awaited))
            return false;
        m_seen = true;
        // After this paint pass has finished: the frame is complete.
        QTimer::singleShot(0, qApp, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double gapMs = double(std::max(m_maxGapNs, now - m_lastTickNs)) / 1e6;
            m_tick.stop();
            std::fprintf(stderr, "ostrel-probe: painted cpu_ms=%.1f max_gap_ms=%.1f\n", processCpuMs(), gapMs);
            std::fflush(stderr);
            QCoreApplication::quit();
        });
        return false;
    }

private:
    struct Delivered
    {
        qint64 at;
        int type;
        const char *receiver;
    };

    void traceGap(qint64 now)
    {
        std::fprintf(stderr, "ostrel-trace: wait at %.1f ms took %.1f ms, %zu events\n", m_lastTickNs / 1e6,
                     (now - m_lastTickNs) / 1e6, m_events.size());
        std::vector<std::pair<qint64, size_t>> spans;
        for (size_t i = 0; i < m_events.size(); ++i) {
            const qint64 end = i + 1 < m_events.size() ? m_events[i + 1].at : now;
            spans.push_back({end - m_events[i].at, i});
        }
        std::sort(spans.begin(), spans.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (size_t k = 0; k < spans.size() && k < 6 && spans[k].first >= m_traceNs / 8; ++k) {
            const Delivered &e = m_events[spans[k].second];
            std::fprintf(stderr, "ostrel-trace:   +%.1f ms held %.1f ms: type %d to %s\n",
                         (e.at - m_lastTickNs) / 1e6, spans[k].first / 1e6, e.type, e.receiver);
        }
    }

    bool showsText(QWidget *awaited) const
    {
        if (m_text.isEmpty())
            return true;
        const auto labels = awaited->findChildren<QLabel *>();
        for (const QLabel *label : labels) {
            if (label->text() == m_text && label->isVisibleTo(awaited)
                && (m_label.isEmpty() || label->objectName() == m_label))
                return true;
        }
        return false;
    }

    bool showsProperties(QWidget *awaited) const
    {
        for (const auto &[name, value] : m_properties) {
            bool shown = awaited->property(name.constData()).toString() == value;
            const auto children = awaited->findChildren<QWidget *>();
            for (qsizetype i = 0; !shown && i < children.size(); ++i)
                shown = children[i]->property(name.constData()).toString() == value;
            if (!shown)
                return false;
        }
        return true;
    }

    QByteArray m_class;
    QList<QPair<QByteArray, QString>> m_properties;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_lastTickNs = 0;
    qint64 m_maxGapNs = 0;
    QString m_text;
    QString m_label;
    bool m_seen = false;
    qint64 m_traceNs = 0;
    std::vector<Delivered> m_events;
};

void installProbe()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QCoreApplication::instance()->installEventFilter(new PaintProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
