/*
 * Exercises the engine's message layer from the bytes up. StandardMessageCodec must round-trip
 * every value kind and refuse bad input, and StandardMethodCodec wraps calls and replies.
 * MethodChannel and EventChannel pairs built on one Engine link the app messenger to the platform
 * messenger through a shared channel name. Replies never arrive inside the call, so channel tests
 * wait through invokeAwaitable with ostrel::test::await, or poll with waitUntil. The last tests
 * cover plugin registrars, root widget hosting, frame callbacks and a ViewController whose bundle
 * cannot load.
 */
#include "engine/awaitable_channel.h"
#include "engine/channels.h"
#include "engine/codec.h"
#include "engine/engine.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace ostrel::engine;

namespace {

// Builds one list that holds every kind the codec knows, ending with a nested map, so a single
// round trip checks them all.
EncodableValue sampleValue()
{
    EncodableMap inner = makeMap({{"k", EncodableValue(std::int32_t(7))}});
    // -5 stays an int32 and 1 << 40 (1099511627776) needs an int64. The text has non-ASCII
    // characters, and the byte array is given length 3 so its leading zero byte is not taken as
    // the end of the literal.
    EncodableList list{EncodableValue(), EncodableValue(true), EncodableValue(false),
                       EncodableValue(std::int32_t(-5)), EncodableValue(std::int64_t(1) << 40),
                       EncodableValue(3.25), EncodableValue(QStringLiteral("héllo ✓")),
                       EncodableValue(QByteArray("\x00\x01\xff", 3)), EncodableValue(inner)};
    return EncodableValue(list);
}

} // namespace

// Equality alone is not the whole check; the two asserts after it confirm that index 3 came back
// as int32 and index 4 as int64.
TEST(StandardCodec, RoundTripsEveryKind)
{
    const EncodableValue value = sampleValue();
    const auto decoded = StandardMessageCodec::decode(StandardMessageCodec::encode(value));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, value);
    // Integer widths stay apart.
    EXPECT_TRUE(decoded->as<EncodableList>()[3].is<std::int32_t>());
    EXPECT_TRUE(decoded->as<EncodableList>()[4].is<std::int64_t>());
}

TEST(StandardCodec, LongSizesUseWideLengthPrefixes)
{
    // Each length must survive encode and decode with its size intact. The values sit on both
    // sides of 254 and of 65535/65536.
    for (int length : {253, 254, 255, 65535, 65536, 200000}) {
        const EncodableValue text(QString(length, QLatin1Char('x')));
        const QByteArray bytes = StandardMessageCodec::encode(text);
        const auto decoded = StandardMessageCodec::decode(bytes);
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(decoded->toString().size(), length);
    }
}

TEST(StandardCodec, RejectsTruncatedAndHostileInput)
{
    const QByteArray good = StandardMessageCodec::encode(sampleValue());
    // Every proper prefix of a valid encoding, starting with the empty one at cut 0, must fail to
    // decode rather than yield a partial value.
    for (int cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(StandardMessageCodec::decode(good.left(cut)).has_value()) << cut;
    // A list that claims four billion items, and an unknown type byte.
    EXPECT_FALSE(StandardMessageCodec::decode(QByteArray("\x0c\xff\xff\xff\xff\xff", 6)));
    EXPECT_FALSE(StandardMessageCodec::decode(QByteArray("\x63", 1)));
    // Deep nesting is refused instead of exhausting the stack.
    QByteArray deep(100000, '\x0c');
    // Overwrites every odd index, so the 100000 bytes alternate the two values in 50000 pairs.
    for (int i = 1; i < deep.size(); i += 2)
        deep[i] = '\x01';
    // The decoder must return no value here rather than recurse as deep as the input goes.
    EXPECT_FALSE(StandardMessageCodec::decode(deep));
    // Trailing bytes are not one value.
    EXPECT_FALSE(StandardMessageCodec::decode(good + QByteArray(1, '\0')));
}

// Round-trips one of each envelope: a method call with its arguments, a success reply carrying a
// value, and an error reply carrying a code and message.
TEST(StandardCodec, MethodEnvelopes)
{
    const auto call = StandardMethodCodec::decodeMethodCall(
        StandardMethodCodec::encodeMethodCall({QStringLiteral("m"), EncodableValue(1.5)}));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, QStringLiteral("m"));
    EXPECT_EQ(call->arguments, EncodableValue(1.5));

    const auto ok = StandardMethodCodec::decodeReply(StandardMethodCodec::encodeSuccess(EncodableValue("v")));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->success);
    EXPECT_EQ(ok->value.toString(), QStringLiteral("v"));

    const auto err = StandardMethodCodec::decodeReply(
        StandardMethodCodec::encodeError(QStringLiteral("code"), QStringLiteral("message")));
    ASSERT_TRUE(err);
    EXPECT_FALSE(err->success);
    EXPECT_EQ(err->errorCode, QStringLiteral("code"));
    EXPECT_EQ(err->errorMessage, QStringLiteral("message"));
}

// The platform handler is registered through a plugin registrar's messenger, and the app side
// opens the same channel name on appMessenger. A matching name is all that connects the two ends.
TEST(Channels, MethodCallsReachThePlatformSideAndReplyAsynchronously)
{
    Engine engine;
    auto *registrar = engine.registrarForPlugin(QStringLiteral("p"));
    MethodChannel platform(registrar->messenger(), QStringLiteral("ch"));
    platform.setMethodCallHandler([](const MethodCall &call, std::unique_ptr<MethodResult> result) {
        if (call.method == QLatin1String("echo"))
            result->success(call.arguments);
        else if (call.method == QLatin1String("fail"))
            result->error(QStringLiteral("E1"), QStringLiteral("failed"));
        // Anything else is dropped unanswered: "not implemented".
    });
    MethodChannel app(engine.appMessenger(), QStringLiteral("ch"));

    // The callback is only used to show that invokeMethod returns before any reply is delivered.
    bool inline_reply = false;
    app.invokeMethod(QStringLiteral("echo"), EncodableValue("x"), [&](const MethodOutcome &) { inline_reply = true; });
    EXPECT_FALSE(inline_reply) << "replies never arrive inside invokeMethod";

    auto echo = ostrel::test::await(invokeAwaitable(app, QStringLiteral("echo"), EncodableValue("hi")));
    EXPECT_EQ(echo.kind, MethodOutcome::Success);
    EXPECT_EQ(echo.value.toString(), QStringLiteral("hi"));

    auto fail = ostrel::test::await(invokeAwaitable(app, QStringLiteral("fail"), EncodableValue()));
    EXPECT_EQ(fail.kind, MethodOutcome::Error);
    EXPECT_EQ(fail.errorCode, QStringLiteral("E1"));

    // The handler drops calls it does not know without answering; the caller still gets
    // NotImplemented. A channel with no handler at all gives the same outcome.
    auto unknown = ostrel::test::await(invokeAwaitable(app, QStringLiteral("other"), EncodableValue()));
    EXPECT_EQ(unknown.kind, MethodOutcome::NotImplemented);

    MethodChannel nobody(engine.appMessenger(), QStringLiteral("missing"));
    auto missing = ostrel::test::await(invokeAwaitable(nobody, QStringLiteral("x"), EncodableValue()));
    EXPECT_EQ(missing.kind, MethodOutcome::NotImplemented);
}

TEST(Channels, UnansweredCallTimesOut)
{
    Engine engine;
    // Holding the MethodResult keeps the call unanswered, so only the 50 ms limit can end the
    // await.
    std::unique_ptr<MethodResult> parked;
    MethodChannel(engine.platformMessenger(), QStringLiteral("slow"))
        .setMethodCallHandler([&](const MethodCall &, std::unique_ptr<MethodResult> r) { parked = std::move(r); });
    auto outcome = ostrel::test::await(invokeAwaitable(MethodChannel(engine.appMessenger(), QStringLiteral("slow")),
                                                       QStringLiteral("x"), EncodableValue(),
                                                       std::chrono::milliseconds(50)));
    EXPECT_EQ(outcome.kind, MethodOutcome::Error);
    EXPECT_EQ(outcome.errorCode, QStringLiteral("timeout"));
    // The result is dropped only after the timeout. processEvents then runs anything it posted
    // while the engine is still alive.
    parked.reset(); // a late answer goes nowhere
    QCoreApplication::processEvents();
}

// A call still unanswered when the program quits ends its awaiter (as an
// error of its own) rather than leaving it suspended for good.
TEST(Channels, AnUnansweredCallEndsWhenTheProgramQuits)
{
    Engine engine;
    std::unique_ptr<MethodResult> parked;
    MethodChannel(engine.platformMessenger(), QStringLiteral("slow"))
        .setMethodCallHandler([&](const MethodCall &, std::unique_ptr<MethodResult> r) { parked = std::move(r); });
    std::optional<MethodOutcome> outcome;
    // The coroutine stores the outcome as it resumes, so the test can see whether the quit signal
    // ended the one-hour call.
    auto waiting = [&]() -> QCoro::Task<> {
        QCoro::Task<MethodOutcome> call = invokeAwaitable(MethodChannel(engine.appMessenger(), QStringLiteral("slow")),
                                                          QStringLiteral("x"), EncodableValue(), std::chrono::hours(1));
        outcome = co_await std::move(call);
    };
    QCoro::Task<> task = waiting();
    // What the application's event loop says when it ends (the tests run
    // inside that loop, so it cannot be ended here).
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QCoreApplication::sendPostedEvents(); // as the program does once its loop has ended
    // After aboutToQuit and posted events, the call must already be over with kProgramClosingCode,
    // long before its one-hour limit.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, MethodOutcome::Error);
    EXPECT_EQ(outcome->errorCode, QString::fromLatin1(kProgramClosingCode));
    EXPECT_TRUE(task.isReady());
    parked.reset(); // a late answer goes nowhere
    QCoreApplication::processEvents();
}

// The stream handler's listen callback keeps the sink and returns no error string. The test then
// drives events through that sink from outside.
TEST(Channels, EventChannelStreamsUntilCancelled)
{
    Engine engine;
    std::shared_ptr<EventSink> sink;
    bool cancelled = false;
    EventChannel(engine.platformMessenger(), QStringLiteral("events"))
        .setStreamHandler({[&](const EncodableValue &, std::shared_ptr<EventSink> s) -> std::optional<QString> {
                               sink = s;
                               return std::nullopt;
                           },
                           [&](const EncodableValue &) { cancelled = true; }});
    QStringList received;
    bool done = false;
    EventChannel app(engine.appMessenger(), QStringLiteral("events"));
    app.listen(EncodableValue(), {[&](const EncodableValue &e) { received << e.toString(); },
                                  [&](const QString &code, const QString &) { received << QStringLiteral("error:") + code; },
                                  [&]() { done = true; }});
    // The sink is handed over asynchronously, so the test waits for it before sending anything.
    ASSERT_TRUE(ostrel::test::waitUntil([&] { return sink != nullptr; }));
    sink->success(EncodableValue("a"));
    sink->error(QStringLiteral("E"), QStringLiteral("m"));
    sink->success(EncodableValue("b"));
    sink->endOfStream();
    ASSERT_TRUE(ostrel::test::waitUntil([&] { return done; }));
    // An error event does not end the stream: "b" after "error:E" still arrives, and only
    // endOfStream sets done.
    EXPECT_EQ(received, (QStringList{QStringLiteral("a"), QStringLiteral("error:E"), QStringLiteral("b")}));
    // Cancelling from the app side must reach the platform's cancel callback.
    app.cancel();
    EXPECT_TRUE(ostrel::test::waitUntil([&] { return cancelled; }));
}

TEST(Engine, RegistrarsKeepTheirOrderAndRootWidgetIsHosted)
{
    Engine engine;
    // Asking for "a" a second time adds no new entry, and the list keeps first-registration order.
    engine.registrarForPlugin(QStringLiteral("a"));
    engine.registrarForPlugin(QStringLiteral("b"));
    engine.registrarForPlugin(QStringLiteral("a"));
    EXPECT_EQ(engine.registeredPlugins(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    auto *root = new QWidget;
    // Setting the root widget reparents it into the engine's view.
    engine.setRootWidget(root);
    EXPECT_EQ(engine.rootWidget(), root);
    EXPECT_EQ(root->parentWidget(), engine.view());
    bool called = false;
    // The next-frame callback must not run inside addNextFrameCallback, only later.
    engine.addNextFrameCallback([&] { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(ostrel::test::waitUntil([&] { return called; }));
}

TEST(Engine, MissingAppLibraryIsReported)
{
    // A bundle path that does not exist is reported through loadError, not by throwing from the
    // constructor.
    ViewController controller(100, 100, BundleDescription{QStringLiteral("/nonexistent-bundle"), {}});
    EXPECT_FALSE(controller.loadError().isEmpty());
}
