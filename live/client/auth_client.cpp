#include "live/client/auth_client.h"
#include "live/client/auth_session.h"
#include "live/client/id_token_cache.h"

namespace ostrel {

AuthClient::AuthClient() = default;
AuthClient::~AuthClient() = default;

AuthSession &AuthClient::session()
{
    if (!m_session)
        m_session = std::make_unique<AuthSession>(*this);
    return *m_session;
}

namespace {
QString g_cachedToken;
} // namespace

QString cachedFirebaseIdToken() { return g_cachedToken; }
void storeCachedFirebaseIdToken(const QString &token)
{
    if (!token.isEmpty())
        g_cachedToken = token;
}

} // namespace ostrel
