#pragma once
// The engine that hosts the app library: the two ends of the messaging, the
// plug-in registrars, the view the app draws into, and frame callbacks.
#include "engine/engine_export.h"
#include "engine/messenger.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QWidget;
class QLibrary;

namespace ostrel::engine {

class Engine;

// Given to each native plug-in: the platform end of the messaging.
class OSTREL_ENGINE_EXPORT PluginRegistrar
{
public:
    PluginRegistrar(Engine *engine, QString pluginName);
    const QString &pluginName() const { return m_name; }
    BinaryMessenger *messenger() const;
    Engine *engine() const { return m_engine; }

private:
    Engine *m_engine;
    QString m_name;
};

// Where the app library lies and the arguments for its entry point.
struct BundleDescription {
    QString folder;          // absolute path of the bundle folder ("data")
    QStringList arguments;   // UTF-8 entry-point arguments
    QString appLibraryPath() const;
};

class OSTREL_ENGINE_EXPORT Engine : public QObject
{
    Q_OBJECT
public:
    explicit Engine(QObject *parent = nullptr);
    ~Engine() override;

    BinaryMessenger *appMessenger() const { return m_app; }
    BinaryMessenger *platformMessenger() const { return m_platform; }

    // One registrar per plug-in name, in registration order.
    PluginRegistrar *registrarForPlugin(const QString &pluginName);
    QStringList registeredPlugins() const { return m_order; }

    // The view the app draws into; the app hands its root widget over.
    QWidget *view() const;
    void setRootWidget(QWidget *root);
    QWidget *rootWidget() const;

    QStringList entrypointArguments() const { return m_arguments; }
    void setEntrypointArguments(const QStringList &args) { m_arguments = args; }

    // Calls `callback` once after the view's next frame has been drawn.
    void addNextFrameCallback(std::function<void()> callback);

    // The engine of the running app library (set by the view controller).
    static Engine *current();

Q_SIGNALS:
    void rootWidgetChanged();

private:
    BinaryMessenger *m_app;
    BinaryMessenger *m_platform;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
    QStringList m_order;
    QStringList m_arguments;
    QPointer<QWidget> m_view;
};

// Creates the engine for a bundle, loads the app library from the bundle
// folder and runs its entry point on the next turn of the event loop.
class OSTREL_ENGINE_EXPORT ViewController
{
public:
    ViewController(int width, int height, const BundleDescription &bundle);
    ~ViewController();

    Engine *engine() const { return m_engine.get(); }
    QWidget *view() const;
    // Empty when the app library was loaded and its entry point found.
    QString loadError() const { return m_error; }

private:
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<QLibrary> m_library;
    QString m_error;
};

// The entry point every app library exports.
using AppEntryPoint = int (*)(Engine *engine);
inline constexpr const char *kAppEntrySymbol = "ostrel_app_main";

} // namespace ostrel::engine
