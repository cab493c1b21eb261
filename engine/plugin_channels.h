#pragma once
// Channel names and methods shared by the app library's clients and the
// host's native plug-ins.
namespace ostrel::engine::channels {

inline constexpr const char *kFirebaseCore = "plugins.ostrel/firebase_core";
inline constexpr const char *kFirebaseAuth = "plugins.ostrel/firebase_auth";
inline constexpr const char *kGeolocation = "plugins.ostrel/geolocation";

// Firebase core: initialise the default app with options; answer the apps.
inline constexpr const char *kInitializeApp = "Firebase#initializeApp";
inline constexpr const char *kInitializeCore = "Firebase#initializeCore";
inline constexpr const char *kDefaultAppName = "[DEFAULT]";

} // namespace ostrel::engine::channels

namespace ostrel::engine::channels {

// Identity: current user, anonymous sign-in, ID tokens. Only the ID token
// crosses the channel; the refresh token and the API key stay in the host.
inline constexpr const char *kCurrentUser = "Auth#currentUser";
inline constexpr const char *kSignInAnonymously = "Auth#signInAnonymously";
inline constexpr const char *kGetIdToken = "Auth#getIdToken";
inline constexpr const char *kSignOut = "Auth#signOut";

} // namespace ostrel::engine::channels
