#pragma once
// What a desktop program does at window level: keyboard shortcuts for the
// main actions, and files or folders dropped on the window going to the
// Import page, which starts their analysis.
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QMimeData;

namespace ostrel {

class OstrelManagerShell;

struct ShellShortcut {
    QKeySequence keys;
    QString action;
};

// The shortcuts, in the order the Help Centre lists them (the last, Esc,
// is every dialog's own).
const QList<ShellShortcut> &shellShortcuts();

// The local files and folders that exist among dropped items.
QStringList droppedLocalPaths(const QMimeData *mime);

// Those of them the import reads: folders and map files (KMZ, KML, ZIP,
// GeoJSON).
QStringList droppedMapPaths(const QMimeData *mime);

class ShellDesktopActions : public QObject
{
    Q_OBJECT
public:
    // Installs the shortcuts and accepts drops on `shell`; a child of it.
    explicit ShellDesktopActions(OstrelManagerShell &shell);

    // Shows the Import page and hands it `path`; false (and a message) when
    // nothing can take it yet.
    bool importPath(const QString &path);
    void newPin();
    void refresh();
    void focusSearch();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    OstrelManagerShell &m_shell;
};

} // namespace ostrel
