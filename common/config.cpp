#include "common/config.h"

#include "common/build_settings.h"

#include <QHostAddress>
#include <QStringList>
#include <QtGlobal>

namespace ostrel::config {

QString setting(const char *name, const char *buildValue)
{
    const QString env = qEnvironmentVariable(name).trimmed();
    if (!env.isEmpty())
        return env;
    return QString::fromUtf8(buildValue).trimmed();
}

FirebaseOptions firebaseOptions()
{
    FirebaseOptions o;
    o.apiKey = setting("OSTREL_FIREBASE_API_KEY", build::kFirebaseApiKey);
    o.appId = setting("OSTREL_FIREBASE_APP_ID", build::kFirebaseAppId);
    o.messagingSenderId = setting("OSTREL_FIREBASE_MESSAGING_SENDER_ID", build::kFirebaseMessagingSenderId);
    o.projectId = setting("OSTREL_FIREBASE_PROJECT_ID", build::kFirebaseProjectId);
    o.authDomain = setting("OSTREL_FIREBASE_AUTH_DOMAIN", build::kFirebaseAuthDomain);
    o.storageBucket = setting("OSTREL_FIREBASE_STORAGE_BUCKET", build::kFirebaseStorageBucket);
    return o;
}

static QString stripSlash(QString s)
{
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

static QString emulatorHost(const char *var)
{
    QString host = qEnvironmentVariable(var).trimmed();
    if (host.startsWith(QLatin1String("http://")))
        host = host.mid(7);
    return stripSlash(host);
}

static QString pick(const char *emulatorVar, const QString &emulatorSuffix, const char *settingName,
                    const char *buildValue, const QString &fallback)
{
    if (emulatorVar) {
        const QString host = emulatorHost(emulatorVar);
        if (!host.isEmpty())
            return QStringLiteral("http://") + host + emulatorSuffix;
    }
    const QString configured = stripSlash(setting(settingName, buildValue));
    return configured.isEmpty() ? fallback : configured;
}

QString identityBaseUrl()
{
    return pick("FIREBASE_AUTH_EMULATOR_HOST", QStringLiteral("/identitytoolkit.googleapis.com"),
                "OSTREL_IDENTITY_BASE_URL", build::kIdentityBaseUrl,
                QStringLiteral("https://identitytoolkit.googleapis.com"));
}

QString secureTokenBaseUrl()
{
    return pick("FIREBASE_AUTH_EMULATOR_HOST", QStringLiteral("/securetoken.googleapis.com"),
                "OSTREL_SECURE_TOKEN_BASE_URL", build::kSecureTokenBaseUrl,
                QStringLiteral("https://securetoken.googleapis.com"));
}

QString firestoreBaseUrl()
{
    return pick("FIRESTORE_EMULATOR_HOST", QStringLiteral("/v1"), "OSTREL_FIRESTORE_BASE_URL",
                build::kFirestoreBaseUrl, QStringLiteral("https://firestore.googleapis.com/v1"));
}

QString storageBaseUrl()
{
    return pick("FIREBASE_STORAGE_EMULATOR_HOST", QString(), "OSTREL_STORAGE_BASE_URL",
                build::kStorageBaseUrl, QStringLiteral("https://firebasestorage.googleapis.com"));
}

QString websiteBaseUrl()
{
    return stripSlash(setting("OSTREL_WEBSITE_BASE_URL", build::kWebsiteBaseUrl));
}

QString satelliteTileKey()
{
    return setting("OSTREL_SATELLITE_TILE_KEY", build::kSatelliteTileKey);
}

static bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// `url` lies under the base address `base` (same scheme, host, port, and
// path at or below the base's path).
static bool isUnder(const QUrl &url, const QString &base)
{
    const QUrl b(base);
    if (!b.isValid() || b.host().isEmpty())
        return false;
    // Every loopback name reaches the same service on this computer.
    const bool sameHost = b.host().compare(url.host(), Qt::CaseInsensitive) == 0
                          || (isLoopbackHost(b.host().toLower()) && isLoopbackHost(url.host().toLower()));
    if (b.scheme().compare(url.scheme(), Qt::CaseInsensitive) != 0 || !sameHost || b.port(80) != url.port(80))
        return false;
    const QString basePath = stripSlash(b.path());
    const QString path = url.path();
    return basePath.isEmpty() || path == basePath || path.startsWith(basePath + QLatin1Char('/'));
}

std::optional<QString> serviceUrlRefusal(const QUrl &url)
{
    const QString shown = redactedUrl(url);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("Refused to contact ") + shown + QStringLiteral(": the address is not valid.");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme != QLatin1String("http") || !isLoopbackHost(url.host().toLower()))
        return QStringLiteral("Refused to contact ") + shown
               + QStringLiteral(": only https addresses (or http to this computer) are allowed.");
    // Plain http reaches the database and the sign-in service only through
    // their emulators: a configured address of this computer is not enough,
    // so a build or setting cannot quietly send tokens unencrypted.
    const struct {
        const char *variable;
        const char *service;
        QStringList configured;
    } services[] = {
        {"FIRESTORE_EMULATOR_HOST", "the database",
         {setting("OSTREL_FIRESTORE_BASE_URL", build::kFirestoreBaseUrl)}},
        {"FIREBASE_AUTH_EMULATOR_HOST", "sign-in",
         {setting("OSTREL_IDENTITY_BASE_URL", build::kIdentityBaseUrl),
          setting("OSTREL_SECURE_TOKEN_BASE_URL", build::kSecureTokenBaseUrl)}},
    };
    for (const auto &s : services) {
        if (!emulatorHost(s.variable).isEmpty())
            continue;
        for (const QString &base : s.configured)
            if (!base.isEmpty() && isUnder(url, base))
                return QStringLiteral("Refused to contact ") + shown + QStringLiteral(": plain http for ")
                       + QLatin1String(s.service) + QStringLiteral(" is used only with its local emulator (set ")
                       + QLatin1String(s.variable) + QStringLiteral("); configure an https address otherwise.");
    }
    return std::nullopt;
}

bool isAllowedServiceUrl(const QUrl &url) { return !serviceUrlRefusal(url).has_value(); }

QString redactedUrl(const QUrl &url)
{
    QUrl copy(url);
    copy.setQuery(QString());
    copy.setFragment(QString());
    copy.setUserInfo(QString());
    return copy.toString();
}

} // namespace ostrel::config
