#pragma once
// Installs the send to live on the shell view: the widget dialogs and the
// My Workspaces "preview" row action.
#include "send/logic/send_to_live.h"

namespace ostrel {

class OstrelManagerShell;

// The database client is required; missing dialogs get the widget ones.
SendToLive *installSendToLive(OstrelManagerShell &shell, SendToLiveDependencies dependencies = {});

} // namespace ostrel
