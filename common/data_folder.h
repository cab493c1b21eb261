#pragma once
// Where the program's own data lives: the workspace store's backups, the
// imported photos, the reports, the branding images and the preferences
// store. One rule for all of them, so nothing lands in the current folder
// or loose in the home folder.
#include <QString>

namespace ostrel {

// APPDATA, else LOCALAPPDATA (each when set and not blank), else the
// per-user data folder of the system; with "/" separators. An empty or
// blank variable counts as absent: it would put the data at the root.
QString ostrelDataBaseFolder();

// ostrelDataBaseFolder() + "/OstrelManager". Not created here: whoever
// writes below it makes its folders with makePrivateFolder (0700).
QString ostrelDataFolder();

// The user's home folder: USERPROFILE, else HOME (trimmed; blank counts as
// absent), or empty. The branding images live below its Documents folder,
// where the user can find and replace them.
QString userHomeFolder();

// home/Documents/Ostrel/Branding, the current folder standing in for a
// missing home.
QString brandingRootFolder();

} // namespace ostrel
