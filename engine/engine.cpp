/*
 * Implements the engine, which owns the two linked messenger ends, a parentless view widget and
 * one registrar per plug-in name. Also implements the view controller, which loads the app library
 * and starts it. ViewController builds an Engine, loads the bundle's library and queues its entry
 * point. The app then hands over its root widget, which replaces whatever the view showed.
 */
#include "engine/engine.h"

#include <QDir>
#include <QLibrary>
#include <QStackedLayout>
#include <QTimer>
#include <QWidget>

namespace ostrel::engine {

namespace {
// Tracks the most recently constructed engine; the QPointer reads as null once that engine is
// destroyed.
QPointer<Engine> g_current;
}

PluginRegistrar::PluginRegistrar(Engine *engine, QString pluginName)
    : m_engine(engine), m_name(std::move(pluginName))
{
}

BinaryMessenger *PluginRegistrar::messenger() const { return m_engine->platformMessenger(); }

QString BundleDescription::appLibraryPath() const
{
#if defined(Q_OS_WIN)
    return QDir(folder).absoluteFilePath(QStringLiteral("app.dll"));
#else
    return QDir(folder).absoluteFilePath(QStringLiteral("libapp.so"));
#endif
}

Engine::Engine(QObject *parent)
    : QObject(parent), m_app(new BinaryMessenger(this)), m_platform(new BinaryMessenger(this))
{
    BinaryMessenger::connectPair(m_app, m_platform);
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("engineView"));
    auto *layout = new QStackedLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = view;
    g_current = this;
}

Engine::~Engine()
{
    // The view was created without a parent, so the engine deletes it explicitly; the messengers
    // are QObject children and are deleted with the engine.
    delete m_view.data();
    if (g_current == this)
        g_current = nullptr;
}

Engine *Engine::current() { return g_current; }

PluginRegistrar *Engine::registrarForPlugin(const QString &pluginName)
{
    // operator[] inserts an empty pointer for a new name, so a registrar is created, and the name
    // appended to m_order, only on the first request.
    auto &slot = m_registrars[pluginName];
    if (!slot) {
        slot = std::make_unique<PluginRegistrar>(this, pluginName);
        m_order.append(pluginName);
    }
    return slot.get();
}

QWidget *Engine::view() const { return m_view; }

void Engine::setRootWidget(QWidget *root)
{
    if (!m_view)
        return;
    auto *layout = static_cast<QStackedLayout *>(m_view->layout());
    while (layout->count() > 0) {
        QWidget *old = layout->widget(0);
        layout->removeWidget(old);
        // Deletion is deferred to the event loop, so code still running inside the old root is not
        // destroyed underneath it.
        old->deleteLater();
    }
    layout->addWidget(root);
    layout->setCurrentWidget(root);
    Q_EMIT rootWidgetChanged();
}

QWidget *Engine::rootWidget() const
{
    if (!m_view)
        return nullptr;
    auto *layout = static_cast<QStackedLayout *>(m_view->layout());
    return layout->count() ? layout->widget(0) : nullptr;
}

void Engine::addNextFrameCallback(std::function<void()> callback)
{
    // The next frame is drawn into an offscreen buffer first, so the caller
    // can reveal a window that already has content.
    QPointer<Engine> self(this);
    QTimer::singleShot(0, this, [self, callback]() {
        // If the engine or its view is gone by the time the timer fires, the callback is never
        // called.
        if (!self || !self->m_view)
            return;
        self->m_view->grab();
        callback();
    });
}

ViewController::ViewController(int width, int height, const BundleDescription &bundle)
    : m_engine(std::make_unique<Engine>())
{
    m_engine->view()->resize(width, height);
    m_engine->setEntrypointArguments(bundle.arguments);
    m_library = std::make_unique<QLibrary>(bundle.appLibraryPath());
    // On failure the message is kept and no entry point is scheduled; loadError() reports it.
    if (!m_library->load()) {
        m_error = m_library->errorString();
        return;
    }
    auto entry = reinterpret_cast<AppEntryPoint>(m_library->resolve(kAppEntrySymbol));
    if (!entry) {
        m_error = QStringLiteral("The app library has no entry point.");
        return;
    }
    Engine *engine = m_engine.get();
    // With the engine as the timer's context, the entry point is not called if the engine is
    // destroyed first.
    QTimer::singleShot(0, engine, [engine, entry]() { entry(engine); });
}

ViewController::~ViewController()
{
    // Resetting here destroys the engine and its view before the QLibrary member, which reverse
    // declaration order would otherwise destroy first.
    m_engine.reset();
    // The app library stays loaded: objects it made may still be queued for
    // deletion on the event loop.
}

QWidget *ViewController::view() const { return m_engine ? m_engine->view() : nullptr; }

} // namespace ostrel::engine
