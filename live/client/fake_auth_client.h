#pragma once
// An AuthClient for tests: signs in "anonymously" at once and hands out the
// configured token.
#include "live/client/auth_client.h"

namespace ostrel {

class FakeAuthClient : public AuthClient
{
public:
    std::optional<AuthUser> user;
    QString token = QStringLiteral("owner");
    bool signInGivesUser = true;
    int signInCalls = 0;
    int tokenCalls = 0;

    QCoro::Task<std::optional<AuthUser>> currentUser() override { co_return std::optional<AuthUser>(user); }
    QCoro::Task<std::optional<AuthUser>> signInAnonymously() override
    {
        ++signInCalls;
        if (signInGivesUser)
            user = AuthUser{QStringLiteral("fake-anonymous"), true};
        co_return std::optional<AuthUser>(user);
    }
    QCoro::Task<QString> idToken(bool) override
    {
        ++tokenCalls;
        co_return user ? token : QString();
    }
};

} // namespace ostrel
