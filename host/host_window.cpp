/*
 * Creates the engine's view controller for the bundle, registers the host plug-ins on its engine
 * and places the view in a margin-free layout. The window shows itself only from the engine's
 * next-frame callback, then emits revealed. When start-up fails, the controller is dropped and its
 * load error kept for startError. On Windows, a colourisation message reapplies the system theme.
 */
#include "host/host_window.h"

#include "host/plugin_registrant.h"

#include <QVBoxLayout>

#if defined(Q_OS_WIN)
#include "host/win/src/system_theme.h"
#include <windows.h>
#endif

namespace ostrel::host {

HostWindow::HostWindow(const engine::BundleDescription &bundle) : m_bundle(bundle) {}

HostWindow::~HostWindow()
{
    // The engine's view is a child of this window: release it before the
    // controller ends the engine.
    if (m_controller && m_controller->view())
        m_controller->view()->setParent(nullptr);
    m_controller.reset();
}

// Null before openAt succeeds and after it fails, since m_controller is reset on failure.
engine::Engine *HostWindow::engine() const { return m_controller ? m_controller->engine() : nullptr; }

bool HostWindow::openAt(const QString &title, int x, int y, int width, int height)
{
    setWindowTitle(title);
    setGeometry(x, y, width, height);
    m_controller = std::make_unique<engine::ViewController>(width, height, m_bundle);
    // A missing engine or view fails too, even when loadError is empty, so startError can then be
    // empty.
    if (!m_controller->loadError().isEmpty() || !m_controller->engine() || !m_controller->view()) {
        m_startError = m_controller->loadError();
        m_controller.reset();
        return false;
    }
    registerHostPlugins(m_controller->engine());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_controller->view());
    m_controller->view()->setFocus();
    // The destructor ends the engine before the window is gone, so this captured pointer is not
    // used after it.
    m_controller->engine()->addNextFrameCallback([this]() {
        show();
        Q_EMIT revealed();
    });
    return true;
}

void HostWindow::comeForward()
{
    // A plain show would leave a minimized window minimized, so it is restored first.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

} // namespace ostrel::host

#if defined(Q_OS_WIN)
bool ostrel::host::HostWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    // A colourisation change turns the title bar light or dark again.
    auto *msg = static_cast<MSG *>(message);
    if (msg && msg->message == WM_DWMCOLORIZATIONCOLORCHANGED)
        ostrel::win::ApplySystemTheme(reinterpret_cast<HWND>(winId()));
    return QWidget::nativeEvent(eventType, message, result);
}
#endif
