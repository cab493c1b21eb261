#pragma once
// The last ID token obtained in this run, for readers that attach it to
// storage downloads. Never cleared; only a newer non-empty token replaces it.
#include <QString>

namespace ostrel {

QString cachedFirebaseIdToken();
void storeCachedFirebaseIdToken(const QString &token); // ignores empty tokens

} // namespace ostrel
