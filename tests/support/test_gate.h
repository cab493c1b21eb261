#pragma once
// A step a test releases by hand, so that a flow is suspended at a known
// point (for instance while the page that started it is deleted).
#include <QObject>
#include <QString>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace ostrel::test {

class Gate
{
public:
    // Waits until the gate opens; passes at once when it is open.
    QCoro::Task<> pass()
    {
        if (m_open)
            co_return;
        ++m_waiting;
        auto opened = qCoro(&m_signal, &QObject::objectNameChanged);
        co_await std::move(opened);
        --m_waiting;
    }
    void open()
    {
        m_open = true;
        m_signal.setObjectName(QStringLiteral("open"));
    }
    int waiting() const { return m_waiting; }

private:
    QObject m_signal;
    bool m_open = false;
    int m_waiting = 0;
};

} // namespace ostrel::test
