#pragma once
// The pages the main area of the shell can show, in navigation order.
#include <QtGlobal>

namespace ostrel {

enum class ManagerPage {
    workspace,    // the Dashboard
    workspaces,   // My Workspaces
    importWizard, // the import page
    assetList,
    reports,
    photos,
    team,         // Workspace Users
    help,         // Help Centre
    settings,
};

} // namespace ostrel
