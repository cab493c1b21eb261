#pragma once
// A step a test releases by hand, so that a flow is suspended at a known
// point (for instance while the page that started it is deleted).
#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace ostrel::test {

// The gate's wake-up signal. It is public on purpose: awaiting one of
// QObject's private signals through QCoro binds a reference to the null
// QPrivateSignal tag, which the undefined-behaviour sanitizer reports.
class GateSignal : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

class Gate
{
public:
    // Waits until the gate opens; passes at once when it is open.
    QCoro::Task<> pass()
    {
        if (m_open)
            co_return;
        ++m_waiting;
        auto opened = qCoro(&m_signal, &GateSignal::opened);
        co_await std::move(opened);
        --m_waiting;
    }
    void open()
    {
        m_open = true;
        emit m_signal.opened();
    }
    int waiting() const { return m_waiting; }

private:
    GateSignal m_signal;
    bool m_open = false;
    int m_waiting = 0;
};

} // namespace ostrel::test
