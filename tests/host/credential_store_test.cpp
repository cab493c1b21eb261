// The OS credential store when it answers late or never: the caller goes on
// after the time-out, the request lives until the library ends it, and its
// late answer changes nothing.
#include "test_support.h"

#include "common/error.h"
#include "host/plugins/credential_store.h"
#include "host/plugins/identity_auth_client.h"
#include "host/plugins/identity_service.h"
#include "live/client/auth_session.h"
#include "net/fake_http_client.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>

using namespace ostrel;
using ostrel::test::await;

namespace {

// A keychain whose requests the test answers by hand. Like the library, it
// calls back into a pending request through a plain pointer, so a request
// freed before it ended is a use after free (the sanitizer build reports it;
// elsewhere the guarded copies in `made` show it).
class ScriptedKeychain
{
public:
    class Request : public KeychainRequest
    {
    public:
        Request(Kind kind, QString key, QString secret) : kind(kind), key(std::move(key)), secret(std::move(secret)) {}
        void start() override { started = true; }
        Result result() const override { return m_result; }
        QString text() const override { return m_text; }
        QString errorString() const override { return m_error; }

        void answer(Result result, QString text = {}, QString error = {})
        {
            m_result = result;
            m_text = std::move(text);
            m_error = std::move(error);
            Q_EMIT finished();
        }

        const Kind kind;
        const QString key;
        const QString secret;
        bool started = false;

    private:
        Result m_result = Result::failed;
        QString m_text;
        QString m_error;
    };

    KeychainRequestFactory factory()
    {
        return [this](KeychainRequest::Kind kind, const QString &, const QString &key, const QString &secret) {
            auto *request = new Request(kind, key, secret);
            pending.push_back(request);
            made.append(request);
            return request;
        };
    }

    // Answers the oldest pending request.
    void answerNext(KeychainRequest::Result result, QString text = {})
    {
        ASSERT_FALSE(pending.empty());
        Request *request = pending.front();
        pending.erase(pending.begin());
        request->answer(result, std::move(text));
    }

    std::vector<Request *> pending;
    QList<QPointer<Request>> made;
};

// A time-out the requests cannot meet: the keychain answers only when the
// test says so, whatever the machine's speed.
constexpr std::chrono::milliseconds kGivesUpAtOnce{1};
// A time-out no test reaches: the answer comes first.
constexpr std::chrono::hours kWaitsLong{1};

QString failureOf(QCoro::Task<std::optional<QString>> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return QString();
}

// The program's warnings, while it lives.
class WarningLog
{
public:
    WarningLog() : m_previous(qInstallMessageHandler(&WarningLog::handle)) { s_lines = &lines; }
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (s_lines && type == QtWarningMsg)
            s_lines->append(text);
    }
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler m_previous;
};

TEST(KeychainCredentialStore, ALateAnswerFindsItsRequestAliveAndChangesNothing)
{
    ScriptedKeychain keychain;
    KeychainCredentialStore store(QStringLiteral("Ostrel Manager"), kGivesUpAtOnce, keychain.factory());

    EXPECT_EQ(failureOf(store.read(QStringLiteral("k"))),
              QStringLiteral("The system credential store did not answer in time."));
    ASSERT_EQ(keychain.made.size(), 1);
    EXPECT_TRUE(keychain.made[0]->started);
    test::drainEvents();
    EXPECT_TRUE(keychain.made[0]) << "the request was freed while the store still held it";

    // The store answers long after: the request takes it and only then goes.
    keychain.answerNext(KeychainRequest::Result::ok, QStringLiteral("late secret"));
    EXPECT_TRUE(test::waitUntil([&] { return keychain.made[0].isNull(); }));

    // Writes and removals that time out are kept the same way.
    EXPECT_THROW(await(store.write(QStringLiteral("k"), QStringLiteral("s"))), Error);
    EXPECT_THROW(await(store.remove(QStringLiteral("k"))), Error);
    test::drainEvents();
    ASSERT_EQ(keychain.made.size(), 3);
    EXPECT_TRUE(keychain.made[1] && keychain.made[2]);
    EXPECT_EQ(keychain.made[1]->secret, QStringLiteral("s"));
    keychain.answerNext(KeychainRequest::Result::failed);
    keychain.answerNext(KeychainRequest::Result::ok);
    EXPECT_TRUE(test::waitUntil([&] { return keychain.made[1].isNull() && keychain.made[2].isNull(); }));
}

TEST(KeychainCredentialStore, AnswersInTimeAreTheStoresWord)
{
    ScriptedKeychain keychain;
    KeychainCredentialStore store(QStringLiteral("Ostrel Manager"), kWaitsLong, keychain.factory());
    struct Case
    {
        KeychainRequest::Result result;
        std::optional<QString> read;
        QString failure;
    };
    const Case cases[] = {
        {KeychainRequest::Result::ok, QStringLiteral("secret"), QString()},
        {KeychainRequest::Result::notFound, std::nullopt, QString()},
        {KeychainRequest::Result::failed, std::nullopt, QStringLiteral("The credential store could not read the sign-in: ")},
    };
    for (const Case &c : cases) {
        std::optional<std::optional<QString>> read;
        QString failure;
        auto reading = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<std::optional<QString>> asking = store.read(QStringLiteral("k"));
                read = co_await std::move(asking);
            } catch (const std::exception &e) {
                failure = errorText(e);
            }
        };
        QCoro::Task<> running = reading();
        ASSERT_TRUE(test::waitUntil([&] { return keychain.pending.size() == 1; }));
        keychain.answerNext(c.result, QStringLiteral("secret"));
        ASSERT_TRUE(test::waitUntil([&] { return read.has_value() || !failure.isEmpty(); }));
        EXPECT_EQ(failure, c.failure);
        if (c.failure.isEmpty()) {
            EXPECT_EQ(*read, c.read);
        }
    }
    // Every answered request is freed.
    EXPECT_TRUE(test::waitUntil([&] {
        return std::all_of(keychain.made.begin(), keychain.made.end(), [](const auto &r) { return r.isNull(); });
    }));
}

// Connecting or creating a live workspace first asks the sign-in for a
// token: with a keychain that answers only after the time-out, the token
// comes, the reason is logged, and the late answer is ignored.
TEST(KeychainCredentialStore, TheSignInGoesOnWhenTheStoreAnswersLate)
{
    qputenv("OSTREL_FIREBASE_API_KEY", "KEY-SECRET");
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    int signUps = 0;
    FakeHttpClient http([&](const HttpRequest &r) {
        EXPECT_TRUE(r.url.path().endsWith(QLatin1String("accounts:signUp")));
        ++signUps;
        return FakeHttpClient::json(
            200, R"({"localId":"U1","idToken":"ID-0","refreshToken":"RT-SECRET","expiresIn":"3600"})");
    });
    ScriptedKeychain keychain;
    KeychainCredentialStore store(QStringLiteral("Ostrel Manager"), kGivesUpAtOnce, keychain.factory());
    IdentityService identity(http, store);
    QStringList notices;
    identity.setNotice([&notices](const QString &text) { notices << text; });
    IdentityAuthClient client(identity);
    AuthSession session(client);

    WarningLog log;
    EXPECT_EQ(await(session.ensureIdToken()), QStringLiteral("ID-0"));
    EXPECT_EQ(signUps, 1);
    EXPECT_FALSE(identity.isPersistent());
    // The user is told once, not only the log.
    EXPECT_EQ(notices, QStringList{QStringLiteral("Your sign-in could not be kept: The system credential store did "
                                                  "not answer in time. It lasts until Ostrel Manager closes.")});
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0], QStringLiteral("The stored sign-in could not be read (The system credential store did not "
                                           "answer in time.): the sign-in lasts for this run only."));
    for (const QString &line : log.lines)
        EXPECT_FALSE(line.contains(QStringLiteral("SECRET")));

    // The keychain's answer arrives after all (a stored user, even): the
    // signed-in user stays, and nothing more is asked of the store.
    test::drainEvents();
    ASSERT_EQ(keychain.pending.size(), 1u);
    keychain.answerNext(KeychainRequest::Result::ok,
                        QStringLiteral(R"({"uid":"OLD","anonymous":true,"refreshToken":"RT-OLD"})"));
    EXPECT_TRUE(test::waitUntil([&] { return keychain.made[0].isNull(); }));
    EXPECT_EQ(await(session.ensureIdToken()), QStringLiteral("ID-0"));
    const auto user = await(identity.currentUser());
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, QStringLiteral("U1"));
    EXPECT_EQ(keychain.made.size(), 1);
    qunsetenv("OSTREL_FIREBASE_API_KEY");
}

} // namespace
