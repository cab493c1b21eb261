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
//
// The line is "ostrel-probe: painted cpu_ms=<processor time so far>".
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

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
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // A paint into an offscreen buffer of a hidden window (grab) is not
        // what a user sees.
        QWidget *window = widget->window();
        if (!window->isVisible())
            return false;
        QWidget *awaited = nullptr;
        for (QWidget *w = widget; w && !awaited; w = w->parentWidget()) {
            if (w->inherits(m_class.constData()))
                awaited = w;
        }
        if (!awaited || !showsText(awaited))
            return false;
        m_seen = true;
        // After this paint pass has finished: the frame is complete.
        QTimer::singleShot(0, qApp, [] {
            std::fprintf(stderr, "ostrel-probe: painted cpu_ms=%.1f\n", processCpuMs());
            std::fflush(stderr);
            QCoreApplication::quit();
        });
        return false;
    }

private:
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

    QByteArray m_class;
    QString m_text;
    QString m_label;
    bool m_seen = false;
};

void installProbe()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QCoreApplication::instance()->installEventFilter(new PaintProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
