#pragma once
// Run-time configuration: the build settings, each overridable by an
// environment variable of the same name, plus the usual emulator variables.
#include <QString>
#include <QUrl>

#include <optional>

namespace ostrel::config {

struct FirebaseOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString authDomain;
    QString storageBucket;
};

// The built-in Firebase options (build settings, then environment overrides).
FirebaseOptions firebaseOptions();

// Base addresses of the services, without a trailing "/".
QString identityBaseUrl();     // e.g. https://identitytoolkit.googleapis.com
QString secureTokenBaseUrl();  // e.g. https://securetoken.googleapis.com
QString firestoreBaseUrl();    // e.g. https://firestore.googleapis.com/v1
QString storageBaseUrl();      // e.g. https://firebasestorage.googleapis.com
QString websiteBaseUrl();      // the maker's web site; may be empty
QString satelliteTileKey();    // optional; never log it

// A setting: the environment variable `name` when set and non-empty, else
// the build value.
QString setting(const char *name, const char *buildValue);

// Why the network clients refuse `url`, or nothing when they may use it:
// https addresses are allowed; plain http only to a loopback host, and for
// the database or sign-in addresses (the configured base addresses) only
// while FIRESTORE_EMULATOR_HOST or FIREBASE_AUTH_EMULATOR_HOST is set.
std::optional<QString> serviceUrlRefusal(const QUrl &url);
bool isAllowedServiceUrl(const QUrl &url);

// The address with query and fragment removed, for error texts: addresses
// may carry keys or tokens in their query.
QString redactedUrl(const QUrl &url);

} // namespace ostrel::config
