#pragma once
// The main window: opened hidden, hosts the engine's view and is shown only
// after the engine has drawn its first frame.
#include <QWidget>

#include "engine/engine.h"

#include <memory>

namespace ostrel::host {

class HostWindow : public QWidget
{
    Q_OBJECT
public:
    explicit HostWindow(const engine::BundleDescription &bundle);
    ~HostWindow() override;

    // Creates the window hidden at the given place and size (in device
    // independent pixels; Qt scales them by the screen's DPI), starts the
    // engine and registers the plug-ins. False when the engine cannot start.
    bool openAt(const QString &title, int x, int y, int width, int height);

    // Restores and focuses the window (a second start handed over).
    void comeForward();

    engine::Engine *engine() const;
    QString startError() const { return m_startError; }

Q_SIGNALS:
    void revealed();

protected:
#if defined(Q_OS_WIN)
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    engine::BundleDescription m_bundle;
    std::unique_ptr<engine::ViewController> m_controller;
    QString m_startError;
};

} // namespace ostrel::host
