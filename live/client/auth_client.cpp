/*
 * Builds the session on first call and keeps it for the client's life; a blank token leaves the
 * cached one as it was.
 */
#include "live/client/auth_client.h"
#include "live/client/auth_session.h"

namespace ostrel {

AuthClient::AuthClient() = default;
AuthClient::~AuthClient() = default;

AuthSession &AuthClient::session()
{
    if (!m_session)
        m_session = std::make_unique<AuthSession>(*this);
    return *m_session;
}

void AuthClient::rememberIdToken(const QString &token)
{
    if (!token.trimmed().isEmpty())
        m_cachedIdToken = token;
}

} // namespace ostrel
