#pragma once
// The workspace list of save number k in the kill -9 test: a few workspaces
// whose records, pin counts and some pins change with k, so that saves add,
// rewrite and remove rows of every kind.
#include "workspace/logic/workspace_model.h"

#include <QList>

namespace ostrel::test {

inline QList<WorkspaceRecord> crashList(int k)
{
    QList<WorkspaceRecord> list;
    if (k <= 0)
        return list;
    const int workspaces = 1 + k % 3;
    for (int w = 0; w < workspaces; ++w) {
        WorkspaceRecord::Fields f;
        f.id = QStringLiteral("w%1").arg(w);
        f.name = QStringLiteral("Workspace %1 save %2").arg(w).arg(k);
        f.updatedAt = IsoTime::fromMicros(1700000000000000LL + k, true);
        const int pins = 40 + (k * 7 + w * 13) % 60;
        for (int j = 0; j < pins; ++j) {
            WorkspaceAsset::Fields a;
            a.id = QStringLiteral("w%1_p%2").arg(w).arg(j);
            a.name = j % 5 == k % 5 ? QStringLiteral("Pin %1 of save %2").arg(j).arg(k) : QStringLiteral("Pin %1").arg(j);
            a.lat = -33.9 + j * 1e-4;
            a.lng = 18.4;
            f.assets.append(WorkspaceAsset(a));
        }
        list.append(WorkspaceRecord(f));
    }
    return list;
}

} // namespace ostrel::test
