/*
 * Builds each fixture asset from one default field set that a callback edits, lists five such
 * assets, and wraps them in a workspace record. The record and statistics tests index the
 * resulting records by this list's position and count its statuses, assignees and files, so
 * reordering, adding or editing an asset changes their expectations. The two printers let
 * googletest show Qt strings and lists in failure messages.
 */
#pragma once
// One small workspace shared by the record and statistics tests: a pin with
// every labelled value, one with nothing but an open issue and no position,
// a pin pulled from a live workspace with its work story, one whose values
// need cleaning, and a plain one.
#include "workspace/logic/workspace_model.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <functional>
#include <ostream>

// Readable failure messages for Qt texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
// Both printers are declared in Qt's namespace so googletest finds them by argument-dependent
// lookup when a comparison of QString or QStringList fails.
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", " : "") << '"' << l[i].toStdString() << '"';
    *os << ']';
}
QT_END_NAMESPACE

namespace ostrel::test {

// Defaults give every asset an id, the name "Asset" and a position; the callback runs afterwards,
// so any of them can be overridden or cleared.
inline WorkspaceAsset reportAsset(std::function<void(WorkspaceAsset::Fields &)> edit)
{
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("manager_1");
    f.name = QStringLiteral("Asset");
    f.type = QStringLiteral("Asset");
    f.lat = -33.9;
    f.lng = 18.4;
    edit(f);
    return WorkspaceAsset(f);
}

inline QList<WorkspaceAsset> reportFixtureAssets()
{
    QList<WorkspaceAsset> assets;
    // The description packs every label into one line. Two audit photo names differ only in folder
    // and letter case, and the attachments mix a blank entry, a PDF and an image.
    assets << reportAsset([](auto &f) {
        f.id = QStringLiteral("manager_1");
        f.name = QStringLiteral("Valve 3");
        f.type = QStringLiteral("Valve");
        f.description = QStringLiteral(
            "Asset Type: Gate valve Surface: Grass Model: GV-50 Specification: 50mm Automation response: Yes, "
            "responds to app Functionality: Working Audit note: Seal replaced Work status: Done Assigned: Crew 1 "
            "Work note: Checked seal");
        f.fileNames = {QStringLiteral("Fairway 1")};
        f.auditPhotoNames = {QStringLiteral("C:/p/IMG_1.jpg"), QStringLiteral("D:/q/img_1.JPG"),
                             QStringLiteral("IMG_2.jpg")};
        f.operationalPhotoNames = {QStringLiteral("op1.jpg")};
        f.attachmentPaths = {QStringLiteral(" "), QStringLiteral("C:/docs/plan.pdf"), QStringLiteral("C:/docs/site.PNG")};
        f.colorHex = QStringLiteral("4CAF50");
    });
    // A NaN latitude leaves the asset without a position, and both file names are blank.
    assets << reportAsset([](auto &f) {
        f.id = QStringLiteral("import_file_7");
        f.name = QStringLiteral("Hydrant 4");
        f.type = QStringLiteral("Hydrant");
        f.issueOpen = true;
        f.lat = std::nan("");
        f.lng = 18.5;
        f.fileNames = {QStringLiteral(" "), QString()};
    });
    // The raw values carry the work status, history, manager notes and both dates; the
    // description's manager note is superseded by them.
    assets << reportAsset([](auto &f) {
        f.id = QStringLiteral("P3");
        f.name = QStringLiteral("Pump 2");
        f.type = QStringLiteral("Pump");
        f.lat = -33.8;
        f.lng = 18.6;
        f.description = QStringLiteral("Surface: Pump house Functionality: Not working - leaking "
                                       "Automation response: no response Manager note: superseded");
        f.fileNames = {QStringLiteral("Layer B"), QStringLiteral("Layer A")};
        f.operationalPhotoNames = {QStringLiteral("op_a.jpg"), QStringLiteral("op_b.jpg")};
        f.firestoreDebugJson = QStringLiteral(R"({"documentId":"P3","simplifiedValues":{
            "title":"Pump 2 Audit photos: x.jpg","workStatus":"IN_PROGRESS","assignee":"null",
            "history":[{"type":"photo_added","createdAt":1700000000},{"action":"edit"},
                       {"type":"status_change","createdAtIso":"2024-01-02T10:00:00Z","summary":"Moved",
                        "changes":["lat"," ","lng"]}],
            "managerNotes":[{"message":"Check valve"},{"note":""},"Call client"],
            "createdAtIso":"2024-01-01T08:00:00Z","updatedAt":"2024-01-05T09:30:00Z"}})");
    });
    // The name is blank; the description holds a title and values in forms that need normalising.
    assets << reportAsset([](auto &f) {
        f.id = QStringLiteral("manager_4");
        f.name = QStringLiteral("  ");
        f.type = QStringLiteral("Sprinkler");
        f.lat = -34.0;
        f.lng = 18.4;
        f.description = QStringLiteral("Title: Sprinkler 9 Messages: call me Work status: completed Assigned: Crew 2 "
                                       "Functionality: OK Automation response: Unsure Model/Type: Not recorded "
                                       "Work note: tidy");
        f.fileNames = {QStringLiteral("Fairway 1")};
    });
    // The same name and type as the first asset, with a different id and file.
    assets << reportAsset([](auto &f) {
        f.id = QStringLiteral("manager_5");
        f.name = QStringLiteral("Valve 3");
        f.type = QStringLiteral("Valve");
        f.lat = -33.9;
        f.lng = 18.5;
        f.description = QStringLiteral("Functionality: Good Automation response: yes");
        f.fileNames = {QStringLiteral("Fairway 2")};
        f.photoNames = {QStringLiteral("gen.jpg")};
    });
    return assets;
}

// The remote id is stored with surrounding spaces, exactly as written.
inline WorkspaceRecord reportFixtureWorkspace()
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("local_ws");
    f.name = QStringLiteral("Harbour Park");
    f.sourceType = QStringLiteral("firestore");
    f.remoteWorkspaceId = QStringLiteral(" ab12cd34 ");
    f.assets = reportFixtureAssets();
    return WorkspaceRecord(f);
}

} // namespace ostrel::test
