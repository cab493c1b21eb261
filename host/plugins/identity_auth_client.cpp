/*
 * Adapts IdentityService to AuthClient: each call awaits the service, and users are rebuilt as
 * AuthUser with the same uid and anonymity flag.
 */
#include "host/plugins/identity_auth_client.h"

#include "host/plugins/identity_service.h"

namespace ostrel {

QCoro::Task<std::optional<AuthUser>> IdentityAuthClient::currentUser()
{
    const auto user = co_await m_identity.currentUser();
    if (!user)
        co_return std::nullopt;
    co_return AuthUser{user->uid, user->isAnonymous};
}

QCoro::Task<std::optional<AuthUser>> IdentityAuthClient::signInAnonymously()
{
    // Never answers nullopt here; service failures pass on as exceptions.
    const IdentityUser user = co_await m_identity.signInAnonymously();
    co_return AuthUser{user.uid, user.isAnonymous};
}

QCoro::Task<QString> IdentityAuthClient::idToken(bool forceRefresh)
{
    co_return co_await m_identity.idToken(forceRefresh);
}

} // namespace ostrel
