/*
 * Builds a synthetic imported workspace and writes it through the program's own shell state, so
 * the program later reads a store in the form it writes itself. importedWorkspace only makes
 * records in memory. writeStore sets up the shell state with stub toast and dialog handlers,
 * starts the save coroutine from the event loop and runs that loop until the coroutine quits it.
 * The coroutine loads, replaces the workspace list, saves with the first workspace selected and
 * flushes the preferences, then reports success through a bool that writeStore returns.
 */
#include "bench/host/store_fixture.h"

#include "common/preferences.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>

// The shell state with its raw state change opened to seed the list.
namespace {
// Inherits the constructors and brings setState into this struct's public access, so save can
// replace the workspace list directly.
struct SeededShellState : ostrel::OstrelManagerShellState {
    using OstrelManagerShellState::OstrelManagerShellState;
    using OstrelManagerShellState::setState;
};
} // namespace

namespace ostrel::bench {

namespace {

// Messages from the save go to standard error with the store prefix, so they stay visible in the
// benchmark's output.
class SilentToaster : public Toaster
{
public:
    void toast(const QString &message) override { std::fprintf(stderr, "store: %s\n", qPrintable(message)); }
};

// Every dialog answers as cancelled (no text, no confirmation), so nothing in the save waits on a
// user.
class NoDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return false; }
    void closeTopDialogIfPossible() override {}
};

// The loop is quit on every path, after success, a failed save or a caught exception, so the exec
// in writeStore returns; *ok stays false unless the save reports true.
QCoro::Task<> save(SeededShellState &shell, QList<WorkspaceRecord> workspaces, QString selected, bool *ok)
{
    try {
        // Loaded first, as the program does: the list is then written as
        // the store's rows (a workspace row and one row per pin), not as text.
        QCoro::Task<> loading = shell.loadWorkspaces();
        co_await std::move(loading);
        // The lambda moves the coroutine's own copy of the list into the state; the caller's list
        // is not touched.
        shell.setState([&](OstrelManagerShellState::State &s) { s.workspaces = std::move(workspaces); });
        QCoro::Task<bool> saving = shell.saveWorkspacesWithSelected(selected);
        *ok = co_await std::move(saving);
        // Awaited before the quit, so the preferences' write completes while the event loop still
        // runs.
        QCoro::Task<> flushing = Preferences::instance().flush();
        co_await std::move(flushing);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "store: %s\n", e.what());
        *ok = false;
    }
    QCoreApplication::quit();
}

} // namespace

// Pins form a grid of 150 rows: latitude steps by 0.0002 per row and longitude by 0.0002 per
// column, so pin 151 sits at -33.9298, 18.4102. Types cycle over five, every seventh pin needs
// repair with an open issue, pins whose index is a multiple of three are red, and files cycle over
// four.
WorkspaceRecord importedWorkspace(int assets)
{
    static const char *types[] = {"Valve", "Fire hydrant", "Meter", "Sprinkler", "Pole"};
    QList<WorkspaceAsset> list;
    list.reserve(assets);
    for (int i = 0; i < assets; ++i) {
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("import_bench_%1").arg(i);
        f.name = QStringLiteral("Asset %1").arg(i + 1);
        f.type = QString::fromLatin1(types[i % 5]);
        f.lat = -33.93 + (i % 150) * 0.0002;
        f.lng = 18.41 + (i / 150) * 0.0002;
        f.description = QStringLiteral("Asset Type: %1\nSurface: Grass\nModel: RB 5004\nCondition: %2\n"
                                       "Note: inspected on the morning round, pressure normal")
                            .arg(f.type, i % 7 ? QStringLiteral("Working") : QStringLiteral("Needs repair"));
        f.issueOpen = i % 7 == 0;
        // Zero-padded to five digits: pin 42 gets IMG_00042.jpg.
        const QString photo = QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        f.photoNames = {QStringLiteral("/home/field/.local/share/OstrelManager/imports/import_bench/photos/") + photo};
        f.photoCount = 1;
        f.fileIds = {QStringLiteral("file_%1").arg(i % 4)};
        f.fileNames = {QStringLiteral("Layer %1.kml").arg(i % 4)};
        f.colorHex = i % 3 ? QStringLiteral("#22C55E") : QStringLiteral("#EF4444");
        // What an import keeps of the placemark: its description as the field
        // program wrote it (an HTML table), the text, and its own fields.
        QString html = QStringLiteral("<html><body><table border=\"1\" style=\"border-collapse:collapse\">");
        Json extended = Json::object();
        for (const auto &[key, value] : std::initializer_list<std::pair<const char *, QString>>{
                 {"Asset Type", f.type}, {"Surface", QStringLiteral("Grass")}, {"Model", QStringLiteral("RB 5004")},
                 {"Nozzle", QStringLiteral("2.0")}, {"Condition", i % 7 ? QStringLiteral("Working") : QStringLiteral("Needs repair")},
                 {"Inspector", QStringLiteral("J. Field")}, {"Inspected", QStringLiteral("2024-03-%1 08:%2").arg(1 + i % 28).arg(i % 60, 2, 10, QLatin1Char('0'))},
                 {"Zone", QStringLiteral("North %1").arg(i % 12)}, {"Pressure (kPa)", QString::number(250 + i % 90)},
                 {"Note", QStringLiteral("inspected on the morning round, pressure normal, head cleaned")},
                 {"Photos", photo}}) {
            html += QStringLiteral("<tr><td style=\"padding:2px;font-weight:bold\">%1</td><td style=\"padding:2px\">%2</td></tr>")
                        .arg(QString::fromLatin1(key), value);
            // The same key and value pairs as the table rows, kept as the placemark's own fields.
            extended[key] = value.toStdString();
        }
        html += QStringLiteral("</table><img src=\"files/%1\" width=\"320\"/></body></html>").arg(photo);
        Json placemark = Json::object();
        placemark["sourcePinId"] = "placemark_" + std::to_string(i);
        placemark["descriptionHtml"] = html.toStdString();
        placemark["descriptionText"] = f.description.toStdString();
        // Longitude first, seven decimals, altitude zero.
        placemark["rawCoordinates"] = QStringLiteral("%1,%2,0").arg(f.lng, 0, 'f', 7).arg(f.lat, 0, 'f', 7).toStdString();
        placemark["folderPath"] = "Site/Layer " + std::to_string(i % 4);
        placemark["sourcePath"] = "/home/field/Downloads/survey_2024_03.kmz";
        placemark["photoReferences"] = Json::array({("files/" + photo).toStdString()});
        placemark["matchedPhotoNames"] = Json::array({photo.toStdString()});
        placemark["missingPhotoReferences"] = Json::array();
        placemark["extendedData"] = std::move(extended);
        f.firestoreDebugJson = QString::fromStdString(placemark.dump());
        list.append(WorkspaceAsset(std::move(f)));
    }
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("import_bench");
    w.name = QStringLiteral("Bench Park");
    w.companyName = QStringLiteral("Bench Co");
    w.homeLat = -33.92;
    w.homeLng = 18.42;
    w.assets = std::move(list);
    return WorkspaceRecord(std::move(w));
}

bool writeStore(const QList<WorkspaceRecord> &workspaces)
{
    SilentToaster toaster;
    NoDialogs dialogs;
    SeededShellState shell(Preferences::instance(), toaster, dialogs); // the program's own store
    bool ok = false;
    // With no workspaces the selection is a null string.
    const QString selected = workspaces.isEmpty() ? QString() : workspaces.first().id();
    // Deferred until exec runs, so the coroutine's awaits have a running loop; shell and ok
    // outlive it because exec returns only after save quits.
    QTimer::singleShot(0, [&] { save(shell, workspaces, selected, &ok); });
    QCoreApplication::exec();
    return ok;
}

} // namespace ostrel::bench
