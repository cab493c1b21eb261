#pragma once
// The app's authentication client over the host's identity plug-in.
#include "live/client/auth_client.h"

namespace ostrel::engine {
class BinaryMessenger;
}

namespace ostrel {

class ChannelAuthClient : public AuthClient
{
public:
    explicit ChannelAuthClient(engine::BinaryMessenger *messenger);
    QCoro::Task<std::optional<AuthUser>> currentUser() override;
    QCoro::Task<std::optional<AuthUser>> signInAnonymously() override;
    QCoro::Task<QString> idToken(bool forceRefresh) override;

private:
    engine::BinaryMessenger *m_messenger;
};

} // namespace ostrel
