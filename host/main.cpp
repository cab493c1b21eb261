// ostrel_manager: starts the program as one instance per user, opens the main
// window and runs the engine with the app library from the "data" folder.
#include "common/preferences.h"
#include "host/command_line.h"
#include "host/data_folder_lock.h"
#include "host/host_window.h"
#include "host/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

#if defined(Q_OS_WIN)
#include "host/win/src/single_instance.h"
#include "host/win/src/system_theme.h"
#include "host/win/src/text_conversion.h"
#endif

int main(int argc, char **argv)
{
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("Ostrel Manager"));
    QApplication::setApplicationVersion(QStringLiteral("0.13.41+180"));
    QApplication application(argc, argv);

    ostrel::engine::BundleDescription bundle;
    bundle.folder = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("data"));
#if defined(Q_OS_WIN)
    // Windows: the arguments come from the wide command line, and the log-on
    // wide mutex decides which start is the first.
    for (const std::string &arg : ostrel::win::ReadCommandLineArguments())
        bundle.arguments.append(QString::fromStdString(arg));
    const ostrel::win::InstanceMutex mutex = ostrel::win::CreateInstanceMutex();
    if (!mutex.handle)
        return 1;
#else
    bundle.arguments = ostrel::host::readCommandLineArguments(argc, argv);
#endif

    ostrel::host::SingleInstanceGuard guard(QStringLiteral("OstrelManagerDesktop_SingleInstance"),
                                            qEnvironmentVariable("OSTREL_INSTANCE_FOLDER"));
#if defined(Q_OS_WIN)
    if (mutex.alreadyExisted) {
        // Our own instance answers on its per-user pipe; no other window
        // that happens to share the title is ever touched.
        return guard.handOver() ? 0 : 1;
    }
#endif
    switch (guard.acquire()) {
    case ostrel::host::SingleInstanceGuard::Outcome::Failed: {
        std::fprintf(stderr, "ostrel_manager: not started: %s\n", qPrintable(guard.failure()));
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
            QMessageBox::warning(nullptr, QApplication::applicationName(), guard.failure());
        return 1;
    }
    case ostrel::host::SingleInstanceGuard::Outcome::AlreadyRunning: {
        const bool answered = guard.handOver();
        std::fprintf(stderr, "ostrel_manager: %s\n",
                     answered ? "handed over to the running instance" : "the running instance did not answer");
        const QString platform = QGuiApplication::platformName();
        if (!answered && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
            QMessageBox::warning(nullptr, QApplication::applicationName(),
                                 QStringLiteral("Ostrel Manager is already running but did not answer. If its window "
                                                "cannot be found, end it in the system's task manager and start "
                                                "Ostrel Manager again."));
        // Nothing was brought forward: not a success.
        return answered ? 0 : 1;
    }
    case ostrel::host::SingleInstanceGuard::Outcome::First:
        break;
    }
    // The data folder has one owner, whatever runtime folder or account
    // started the other program.
    ostrel::host::DataFolderLock dataFolder(QFileInfo(ostrel::Preferences::defaultFilePath()).absolutePath());
    const bool ownsDataFolder = dataFolder.acquire();
    if (!ownsDataFolder && dataFolder.readOnly()) {
        // Nobody can write it: read as it is, the store says so in its banner.
        std::fprintf(stderr, "ostrel_manager: %s\n", qPrintable(dataFolder.message()));
    } else if (!ownsDataFolder) {
        std::fprintf(stderr, "ostrel_manager: not started: %s\n", qPrintable(dataFolder.message()));
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
            QMessageBox::warning(nullptr, QApplication::applicationName(), dataFolder.message());
        return 2;
    }

    ostrel::host::HostWindow window(bundle);
    QObject::connect(&guard, &ostrel::host::SingleInstanceGuard::activationRequested, &window, [&window]() {
        std::fprintf(stderr, "ostrel_manager: activated by another start\n");
        window.comeForward();
    });
    if (!window.openAt(QStringLiteral("ostrel_manager"), 10, 10, 1280, 720)) {
        std::fprintf(stderr, "ostrel_manager: could not start: %s\n", qPrintable(window.startError()));
        return 1;
    }
#if defined(Q_OS_WIN)
    // The title bar follows the system's light or dark setting, now and at
    // every colourisation change (the window forwards those to the layer).
    ostrel::win::ApplySystemTheme(reinterpret_cast<HWND>(window.winId()));
#endif
    // For measurements: end once the first frame is on screen.
    if (qEnvironmentVariableIsSet("OSTREL_EXIT_AFTER_FIRST_FRAME")) {
        QObject::connect(&window, &ostrel::host::HostWindow::revealed, &application, []() {
            std::fprintf(stderr, "ostrel_manager: first frame\n");
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        });
    }
    const int code = application.exec();
    // Calls to plug-ins still unanswered at quit ended as errors; their
    // awaiters resume through posted events, so they end (and free their
    // state) here rather than being left suspended.
    QCoreApplication::sendPostedEvents();
    return code;
}
