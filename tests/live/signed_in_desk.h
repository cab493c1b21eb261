#pragma once
// The desk as the program runs it against the emulators: signed in through
// the identity emulator, its requests judged by the database's security
// rules. Code under test that goes through it exercises the sign-in and the
// rules, which the emulator's rule-bypassing owner token never does.
#include "emulator_env.h"

#include "host/plugins/credential_store.h"
#include "host/plugins/identity_auth_client.h"
#include "host/plugins/identity_service.h"

#include <memory>

namespace ostrel::test {

class SignedInDesk
{
public:
    // Points sign-in at the identity emulator of `env`; false (the test is
    // to be skipped) when that emulator is not running.
    bool start(HttpClient &http, const EmulatorEnv &env)
    {
        if (env.authHost.isEmpty())
            return false;
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", env.authHost.toUtf8());
        qputenv("OSTREL_FIREBASE_API_KEY", "fake-api-key");
        m_identity = std::make_unique<IdentityService>(http, m_credentials);
        m_auth = std::make_unique<IdentityAuthClient>(*m_identity);
        return true;
    }
    ~SignedInDesk()
    {
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        qunsetenv("OSTREL_FIREBASE_API_KEY");
    }

    AuthClient *auth() const { return m_auth.get(); }
    IdentityService *identity() const { return m_identity.get(); }

private:
    MemoryCredentialStore m_credentials;
    std::unique_ptr<IdentityService> m_identity;
    std::unique_ptr<IdentityAuthClient> m_auth;
};

} // namespace ostrel::test
