#pragma once
// Installs the send to live on the shell view: the widget dialogs, the
// program's database client, and the My Workspaces "preview" row action.
#include "send/logic/send_to_live.h"

namespace ostrel {

class OstrelManagerShell;

// Missing dependencies get the program's defaults.
SendToLive *installSendToLive(OstrelManagerShell &shell, SendToLiveDependencies dependencies = {});

} // namespace ostrel
