#pragma once
// The live link's AuthClient (an interface of live/client) implemented by the
// host's identity logic, called in the same process. The program reaches
// that logic over a message channel instead; this serves tests and tools.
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
