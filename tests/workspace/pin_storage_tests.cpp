// Texts and bodies of pins read from the store live in shared blocks of
// the reading thread. They must behave as ordinary values: equal to what
// QString::fromUtf8 gives, independent of each other when changed, and
// valid for as long as anyone holds them, on any thread.
#include "workspace/logic/pin_storage.h"
#include "workspace/logic/stored_text.h"
#include "workspace/logic/workspace_model.h"
#include "workspace/logic/workspace_store_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;

TEST(PinStorage, TextsReadAsFromUtf8)
{
    const QByteArray cases[] = {
        "",
        "a",
        "Fire hydrant",
        "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD",
        "\xEF\xBB\xBF" "after a byte order mark",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF\xEF\xBB\xBF",
        "\xEF\xBB\xBF\xC3\xA9",
        "tail \xEF\xBB\xBF mark",
        QByteArray(PinStorage::kOwnStringUnits - 2, 'x'),
        QByteArray(PinStorage::kOwnStringUnits + 5, 'y'),
        QByteArray(3000, 'z') + "\xC3\xA9",
        // ASCII is widened sixteen bytes at a time: runs at and around that.
        "0123456789abcdef",
        "0123456789abcde\xC3\xA9 tail",
        "0123456789abcdef\xC3\xA9",
        "0123456789abcdef0123456789abcdeX\xE4\xB8\xAD" "0123456789abcdef0",
    };
    PinStorage storage;
    for (const QByteArray &utf8 : cases) {
        SCOPED_TRACE(utf8.left(40).toStdString());
        const QString text = storage.fromUtf8(utf8.constData(), utf8.size());
        const QString expected = QString::fromUtf8(utf8.constData(), utf8.size());
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text.size(), expected.size());
        EXPECT_EQ(text.isNull(), expected.isNull());
        // Terminated, as utf16() promises.
        EXPECT_EQ(text.utf16()[text.size()], u'\0');
    }
}

TEST(PinStorage, TextsSharingABlockChangeApart)
{
    PinStorage storage;
    QString a = storage.fromUtf8("alpha", 5);
    const QString b = storage.fromUtf8("beta", 4);
    QString c = storage.fromUtf8("gamma", 5);
    a.append(QStringLiteral("-more"));
    a[0] = QLatin1Char('A');
    c.prepend(QStringLiteral(">"));
    EXPECT_EQ(a, QStringLiteral("Alpha-more"));
    EXPECT_EQ(b, QStringLiteral("beta"));
    EXPECT_EQ(c, QStringLiteral(">gamma"));

    // The last holder of a block changes it in place: still only its own text.
    QString last;
    {
        PinStorage alone;
        last = alone.fromUtf8("one", 3);
        const QString next = alone.fromUtf8("two", 3);
        Q_UNUSED(next);
    }
    last.append(QString(100000, QLatin1Char('x')));
    EXPECT_EQ(last.size(), 100003);
    EXPECT_TRUE(last.startsWith(QStringLiteral("onexxx")));
    last.squeeze();
    EXPECT_TRUE(last.startsWith(QStringLiteral("onexxx")));
}

TEST(PinStorage, BytesBehaveAsOrdinaryByteArrays)
{
    PinStorage storage;
    QByteArray a = storage.bytes("alpha", 5);
    const QByteArray b = storage.bytes("beta\xC3\xA9", 6);
    const QByteArray large = storage.bytes(QByteArray(3 * PinStorage::kOwnStringUnits, 'L').constData(),
                                           3 * PinStorage::kOwnStringUnits);
    EXPECT_EQ(storage.bytes("", 0), QByteArray());
    a.append("-more");
    a[0] = 'A';
    EXPECT_EQ(a, QByteArray("Alpha-more"));
    EXPECT_EQ(b, QByteArray("beta\xC3\xA9"));
    EXPECT_EQ(b.constData()[b.size()], '\0');
    EXPECT_EQ(large, QByteArray(3 * PinStorage::kOwnStringUnits, 'L'));

    QByteArray last;
    {
        PinStorage alone;
        last = alone.bytes("one", 3);
        const QByteArray next = alone.bytes("two", 3);
        Q_UNUSED(next);
    }
    last.append(QByteArray(100000, 'x'));
    EXPECT_EQ(last.size(), 100003);
    EXPECT_TRUE(last.startsWith("onexxx"));
}

namespace {

struct Rows {
    QByteArray text;
    std::vector<qsizetype> ends;
};

QString debugJsonOf(int i)
{
    return QStringLiteral(R"({"n":%1,"html":"<td style=\"a\">é 😀</td>"})").arg(i);
}

// Enough rows to fill several string, byte and body blocks.
Rows manyRows()
{
    Rows rows;
    for (int i = 0; i < 20000; ++i) {
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("manager_%1").arg(i);
        f.name = QStringLiteral("Hydrant %1 \u00e9").arg(i);
        f.type = i % 2 ? QStringLiteral("Valve") : QStringLiteral("Hydrant");
        f.description = QString(i % 50, QLatin1Char('d'));
        f.photoNames = {QStringLiteral("IMG_%1.jpg").arg(i)};
        f.firestoreDebugJson = debugJsonOf(i);
        rows.text.append(WorkspaceStoreCodec::encodeAsset(WorkspaceAsset(f)).toUtf8());
        rows.ends.push_back(rows.text.size());
    }
    return rows;
}

} // namespace

TEST(PinStorage, ValuesOutliveTheThreadThatReadThem)
{
    const Rows many = manyRows();
    const QByteArray &rows = many.text;
    const std::vector<qsizetype> &ends = many.ends;
    std::optional<QList<WorkspaceAsset>> assets;
    bool direct = false;
    std::thread reader([&] { assets = WorkspaceStoreCodec::decodeAssetRows(rows, ends, &direct); });
    reader.join(); // its storage is gone; the values it made are not
    ASSERT_TRUE(assets.has_value());
    EXPECT_TRUE(direct);
    ASSERT_EQ(assets->size(), 20000);

    // Texts kept after their pins are dropped, and pins dropped in pieces.
    QStringList names;
    for (qsizetype i = 0; i < assets->size(); i += 997)
        names.append((*assets)[i].name());
    const WorkspaceAsset kept = (*assets)[12345];
    assets->remove(0, 15000);
    std::thread dropper([moved = std::move(*assets)]() mutable { moved.clear(); });
    dropper.join();
    assets.reset();

    EXPECT_EQ(kept.id(), QStringLiteral("manager_12345"));
    EXPECT_EQ(kept.type(), QStringLiteral("Valve"));
    EXPECT_EQ(kept.description(), QString(12345 % 50, QLatin1Char('d')));
    EXPECT_EQ(kept.photoNames(), QStringList{QStringLiteral("IMG_12345.jpg")});
    for (qsizetype k = 0; k < names.size(); ++k)
        EXPECT_EQ(names[k], QStringLiteral("Hydrant %1 \u00e9").arg(k * 997));
    // Its import record text, kept as UTF-8, is first made now.
    EXPECT_EQ(kept.firestoreDebugJson(), debugJsonOf(12345));
}

// A pin's import record text is made on the first ask, from whichever
// thread asks first: every asker gets the one same text.
TEST(PinStorage, RecordTextMadeOnceForManyAskers)
{
    const Rows many = manyRows();
    const auto assets = WorkspaceStoreCodec::decodeAssetRows(many.text, many.ends);
    ASSERT_TRUE(assets.has_value());
    constexpr int kThreads = 8;
    std::vector<std::vector<const QChar *>> seen(kThreads);
    std::vector<std::thread> askers;
    for (int t = 0; t < kThreads; ++t) {
        askers.emplace_back([&, t] {
            for (qsizetype i = 0; i < assets->size(); i += 7)
                seen[t].push_back((*assets)[i].firestoreDebugJson().constData());
        });
    }
    for (std::thread &t : askers)
        t.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    for (qsizetype i = 0; i < assets->size(); i += 7 * 101)
        EXPECT_EQ((*assets)[i].firestoreDebugJson(), debugJsonOf(int(i)));
}

TEST(PinStorage, RepeatedShortTextsAreShared)
{
    QByteArray rows;
    std::vector<qsizetype> ends;
    for (const char *row : {R"({"id":"a","type":"Valve","colorHex":"#fff"})", R"({"id":"b","type":"Valve","colorHex":"#fff"})",
                            R"({"id":"c","type":"Pump"})", R"({"id":"d","type":"Pump"})"}) {
        rows.append(row);
        ends.push_back(rows.size());
    }
    const auto assets = WorkspaceStoreCodec::decodeAssetRows(rows, ends);
    ASSERT_TRUE(assets.has_value());
    ASSERT_EQ(assets->size(), 4);
    EXPECT_EQ((*assets)[0].type().constData(), (*assets)[1].type().constData());
    EXPECT_EQ((*assets)[0].colorHex().constData(), (*assets)[1].colorHex().constData());
    EXPECT_EQ((*assets)[2].type().constData(), (*assets)[3].type().constData());
    EXPECT_EQ((*assets)[3].type(), QStringLiteral("Pump"));
}

// A thread that lives on (a pool's worker) and reads in a scoped storage
// keeps nothing of it: the blocks go with the last pin in them.
TEST(PinStorage, AScopedStorageTakesItsBlocksAlongWhenItEnds)
{
    const Rows rows = manyRows();
    const std::size_t before = PinStorage::bodyBlocksInUse();
    std::optional<QList<WorkspaceAsset>> assets;
    {
        PinStorage storage;
        PinStorage::Scope use(storage);
        assets = WorkspaceStoreCodec::decodeAssetRows(rows.text, rows.ends);
        EXPECT_GT(PinStorage::bodyBlocksInUse(), before);
    }
    ASSERT_TRUE(assets.has_value());
    ASSERT_EQ(assets->size(), 20000);
    EXPECT_EQ((*assets)[19999].id(), QStringLiteral("manager_19999"));
    EXPECT_EQ((*assets)[19999].name(), QStringLiteral("Hydrant 19999 \u00e9"));
    // A pin's lists live in the storage's blocks too: one pin kept while
    // the others go on another thread still has them, and the blocks go
    // with it.
    std::optional<WorkspaceAsset> kept = (*assets)[777];
    std::thread dropper([moved = std::move(*assets)]() mutable { moved.clear(); });
    dropper.join();
    assets.reset();
    EXPECT_EQ(kept->photoNames(), QStringList{QStringLiteral("IMG_777.jpg")});
    EXPECT_EQ(kept->copyWith({.name = QStringLiteral("renamed")}).photoNames(), kept->photoNames());
    EXPECT_GT(PinStorage::bodyBlocksInUse(), before);
    kept.reset();
    EXPECT_EQ(PinStorage::bodyBlocksInUse(), before) << "a block stayed behind with the thread";

    // Past the scope the thread reads into its own storage again, not into
    // the one that is gone.
    const QByteArray row = R"({"id":"after","type":"Valve"})";
    const auto after = WorkspaceStoreCodec::decodeAssetRows(row, {row.size()});
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), 1);
    EXPECT_EQ(after->first().type(), QStringLiteral("Valve"));
}

// Where a pin's import record lies in its stored row, found again when it is
// asked for: the last value under the key, strings only, whatever precedes it.
TEST(StoredText, TheRecordIsFoundUnderTheLastKeyOfTheRow)
{
    struct Case {
        const char *row;
        std::optional<std::string_view> raw;
    };
    const Case cases[] = {
        {R"({"id":"a","firestoreDebugJson":"{\"x\":1}"})", R"({\"x\":1})"},
        {R"({ "firestoreDebugJson" : "first", "firestoreDebugJson":"last" })", "last"},
        {R"({"firestoreDebugJson":"text","firestoreDebugJson":null})", std::nullopt},
        {R"({"list":["}","\"",{"firestoreDebugJson":"inner"}],"firestoreDebugJson":"outer"})", "outer"},
        {R"({"nested":{"firestoreDebugJson":"inner"}})", std::nullopt},
        {R"({"firestoreDebugJson":"a\\\"b"})", R"(a\\\"b)"},
        {R"({"firestoreDebugJson":"unterminated})", std::nullopt},
        {R"(["firestoreDebugJson","text"])", std::nullopt},
        {R"({"n":-1.5e3,"t":true,"firestoreDebugJson":""})", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(storedtext::rawStringUnder(c.row, "firestoreDebugJson"), c.raw) << c.row;
}

TEST(StoredText, ShortEscapesOnlyAreUnescaped)
{
    std::string out;
    ASSERT_TRUE(storedtext::appendUnescaped(R"(a\"b\\c\/d\be\ff\ng\rh\ti)", out));
    EXPECT_EQ(out, "a\"b\\c/d\be\ff\ng\rh\ti");
    for (const char *raw : {R"(\u0041)", R"(x\)", R"(\q)"}) {
        std::string ignored;
        EXPECT_FALSE(storedtext::appendUnescaped(raw, ignored)) << raw;
    }
    // One byte changed anywhere, or moved, changes the digest.
    const std::string text(1000, 'x');
    const quint64 whole = storedtext::digest(text);
    for (size_t at : {size_t(0), size_t(31), size_t(32), size_t(500), size_t(999)}) {
        std::string changed = text;
        changed[at] = 'y';
        EXPECT_NE(storedtext::digest(changed), whole) << at;
    }
    EXPECT_NE(storedtext::digest(text.substr(0, 999)), whole);
}
