#pragma once
// AuthClient that calls the identity logic in the same process. The program
// will reach the host's identity plug-in over a message channel instead; this
// keeps the live link usable (and testable) until then.
#include "live/client/auth_client.h"

namespace ostrel {

class IdentityService;

class IdentityAuthClient : public AuthClient
{
public:
    explicit IdentityAuthClient(IdentityService &identity) : m_identity(identity) {}

    QCoro::Task<std::optional<AuthUser>> currentUser() override;
    QCoro::Task<std::optional<AuthUser>> signInAnonymously() override;
    QCoro::Task<QString> idToken(bool forceRefresh) override;

private:
    IdentityService &m_identity;
};

} // namespace ostrel
