/*
 * Builds workspace assets, workspaces and export-file options from a few values, runs outside
 * command-line tools, and reads written files back for the export tests. pin and withFields both
 * go through WorkspaceAsset::Fields, so an asset is changed by copying its fields, editing the
 * copy and building a new asset. optionFor makes an option keyed the same way the tests expect
 * workspaceExportFiles to key its options. runTool reports whether the tool was found at all, so a
 * test can skip instead of failing when the tool is absent.
 */
#pragma once
// Small builders and outside readers shared by the export tests.
#include "exporting/logic/workspace_export.h"
#include "workspace/logic/workspace_model.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace ostrel::test {

// The colour is passed as text and stored in colorHex as given, which lets tests feed odd
// spellings straight to the colour converter.
inline WorkspaceAsset pin(const QString &id, const QString &name, double lat, double lng,
                          const QStringList &fileIds = {}, const QStringList &fileNames = {},
                          const QString &type = QStringLiteral("Valve"), const QString &colour = QStringLiteral("ff0000"))
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = name;
    f.type = type;
    f.lat = lat;
    f.lng = lng;
    f.fileIds = fileIds;
    f.fileNames = fileNames;
    f.colorHex = colour;
    return WorkspaceAsset(std::move(f));
}

inline WorkspaceAsset withFields(const WorkspaceAsset &asset, const std::function<void(WorkspaceAsset::Fields &)> &edit)
{
    WorkspaceAsset::Fields f = asset.fields();
    edit(f);
    return WorkspaceAsset(std::move(f));
}

inline WorkspaceRecord workspaceOf(const QString &name, const QList<WorkspaceAsset> &assets)
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("ws_1");
    f.name = name;
    f.assets = assets;
    return WorkspaceRecord(std::move(f));
}

inline WorkspaceExportFileOption optionFor(const QString &fileId, const QString &label)
{
    // The key is "id:" plus the lowercased id when an id is given, else "name:" plus the
    // lowercased label; for example ("F1", "Layer A") gives "id:f1" and ("", "L") gives "name:l".
    // The unfiled flag is always false here.
    return WorkspaceExportFileOption{fileId.isEmpty() ? QStringLiteral("name:") + label.toLower()
                                                      : QStringLiteral("id:") + fileId.toLower(),
                                     fileId, label, false};
}

struct ToolRun
{
    bool ran = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a tool found on PATH; `ran` is false when it is not installed.
inline ToolRun runTool(const QString &name, const QStringList &args)
{
    ToolRun run;
    const QString exe = QStandardPaths::findExecutable(name);
    if (exe.isEmpty())
        return run;
    QProcess p;
    p.start(exe, args);
    // Waits at most 60 seconds; the output is read after the wait whatever its outcome.
    p.waitForFinished(60000);
    run.ran = true;
    // exitCode stays -1 when the tool was not found or did not exit normally, for example after a
    // crash, so -1 never stands for a clean run.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened yields an empty array, the same result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace ostrel::test
