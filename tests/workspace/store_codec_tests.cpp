// The store codec reads the stored list as a stream of JSON events. It must
// give exactly what parsing the whole text into a JSON tree and reading each
// element with WorkspaceRecord::fromJson gives (the reference below), on
// well-formed and on odd input alike.
#include "common/error.h"
#include "qt_printers.h"
#include "workspace/logic/workspace_model.h"
#include "workspace/logic/text_pieces.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

using namespace ostrel;

namespace {

// The tree reading: parse everything, then read element by element; a
// failing record ends the list, text that is not a JSON list gives nothing.
DecodedWorkspaceStore treeDecode(QStringView text)
{
    // The whole text is parsed before any record is read, so a syntax error anywhere gives no
    // records and an incomplete result. This holds even when a failing record earlier in the list
    // would have stopped the reading.
    DecodedWorkspaceStore result;
    const QByteArray utf8 = text.toUtf8();
    // With no callback and exceptions turned off by the last argument, malformed input gives a
    // discarded value instead of throwing.
    const Json doc = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
        result.complete = false;
        return result;
    }
    // Elements that are not objects are skipped without touching complete, which keeps the default
    // that the "empty list" case shows as true.
    for (const Json &element : doc) {
        if (!element.is_object())
            continue;
        // The first record whose fromJson throws ends the list: records before it stay and
        // complete turns false.
        try {
            result.records.append(WorkspaceRecord::fromJson(element));
        } catch (const Error &) {
            result.complete = false;
            break;
        }
    }
    return result;
}

// A record's stored form with the values made from the clock (ids drawn for
// missing ids, the time of a missing "updatedAt") replaced by placeholders.
std::string comparable(const WorkspaceRecord &r)
{
    // Matches quoted runs of sixteen or more digits, with an optional "user_" before them.
    static const QRegularExpression drawnId(QStringLiteral("\"(user_)?\\d{16,}\""));
    WorkspaceRecord::Changes fixedTime;
    // The copy made from these changes gets time zero, and the record's own assets are passed
    // along.
    fixedTime.updatedAt = IsoTime::fromMicros(0, true);
    fixedTime.assets = r.assets();
    // A time within the last minute (60,000,000 microseconds) is taken as drawn from the clock for
    // a missing "updatedAt". Each reader draws its own moment, so the time is zeroed before the
    // dump. The table's stored times are far older and stay as read.
    const bool timeFromClock = r.updatedAt().microsSinceEpoch() > IsoTime::nowLocal().microsSinceEpoch() - 60'000'000;
    const WorkspaceRecord fixed = timeFromClock ? r.copyWith(fixedTime) : r;
    // Records are compared as dumped JSON text, with drawn ids turned into "<drawn>".
    QString text = QString::fromStdString(fixed.toJson().dump());
    text.replace(drawnId, QStringLiteral("\"<drawn>\""));
    return text.toStdString();
}

void expectSameAsTree(const QString &text)
{
    // treeDecode is the reference. The codec must match its complete flag, its record count and
    // each record's comparable text.
    const DecodedWorkspaceStore expected = treeDecode(text);
    const DecodedWorkspaceStore actual = WorkspaceStoreCodec::decode(text);
    EXPECT_EQ(actual.complete, expected.complete);
    // ASSERT, so the loop below never indexes past the shorter list.
    ASSERT_EQ(actual.records.size(), expected.records.size());
    for (qsizetype i = 0; i < expected.records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(comparable(actual.records[i]), comparable(expected.records[i]));
        ASSERT_EQ(actual.records[i].assets().size(), expected.records[i].assets().size());
        for (qsizetype k = 0; k < expected.records[i].assets().size(); ++k) {
            const WorkspaceAsset &a = actual.records[i].assets()[k];
            const WorkspaceAsset &e = expected.records[i].assets()[k];
            // Values toJson does not show apart (an id drawn or stored).
            EXPECT_EQ(a.photoReferenceCount(), e.photoReferenceCount());
            // NaN never equals NaN, so two NaN latitudes are accepted as the same.
            EXPECT_TRUE(a.lat() == e.lat() || (std::isnan(a.lat()) && std::isnan(e.lat())));
        }
    }
}

} // namespace

// Each case states what the tree reading gives. That statement is checked against treeDecode
// first, so the table cannot drift, and then the streaming codec is compared with the tree
// reading.
TEST(WorkspaceStoreCodecStreaming, ReadsAsTheTreeDoes)
{
    struct Case {
        const char *what;
        const char *text; // UTF-8
        int records;      // what the tree reading gives, to keep the table honest
        bool complete;
    };
    // "failure, then a syntax error" gives nothing because the tree parse rejects the trailing
    // comma before any record is read. The streaming codec must therefore go on reading after a
    // failing record to find such an error. Text keys take the text form of other kinds, while
    // number and list keys fail on them. The integer cases reach the 64-bit limits and one past
    // them.
    const Case cases[] = {
        // Not a list, or not JSON at all.
        {"empty text", "", 0, false},
        {"blank text", "  \n", 0, false},
        {"an object", R"({"id":"a"})", 0, false},
        {"a text", R"("x")", 0, false},
        {"a number", "5", 0, false},
        {"null", "null", 0, false},
        {"not JSON", "not json", 0, false},
        {"trailing text", R"([{"id":"a"}] x)", 0, false},
        {"cut short", R"([{"id":"a"},{"id":"b")", 0, false},
        {"trailing comma", R"([{"id":"a"},])", 0, false},
        {"NaN is not JSON", R"([{"id":"a","homeLat":NaN}])", 0, false},
        {"number too large for a double", R"([{"id":"a","homeLat":1e400}])", 0, false},
        {"negative overflow", R"([{"id":"a"},{"assets":[{"lat":-1e999}]}])", 0, false},
        {"comment", R"([/* x */{"id":"a"}])", 0, false},
        {"lone surrogate escape", R"([{"id":"a","name":"\ud800"}])", 0, false},
        // Lists and the partial-read rule.
        {"empty list", "[]", 0, true},
        {"non-objects skipped", R"([1,"x",[{"id":"in"}],{"id":"a"},null,{"id":"b"},true])", 2, true},
        {"failing record ends the list", R"([{"id":"a"},{"id":"b","homeLat":"1"},{"id":"c"}])", 1, false},
        {"failure first", R"([{"homeZoom":true},{"id":"c"}])", 0, false},
        {"failure, then a syntax error", R"([{"id":"a"},{"homeLat":"1"},{"id":"c"},])", 0, false},
        {"failing asset fails its record", R"([{"id":"a"},{"id":"b","assets":[{"id":"p"},{"lat":"1"},{"id":"q"}]}])", 1,
         false},
        // Missing keys and nulls.
        {"empty objects", R"([{},{"users":[{}],"assets":[{}]}])", 2, true},
        {"nulls everywhere",
         R"([{"id":null,"name":null,"logoPath":null,"homeLat":null,"users":null,"assets":null,"reports":null,)"
         R"("updatedAt":null},{"assets":[{"id":null,"lat":null,"photoNames":null,"fileIds":null,"photoCount":null,)"
         R"("issueOpen":null}],"users":[{"id":null,"role":null,"isActive":null,"displayName":null}]}])",
         2, true},
        // Wrong kinds under number and list keys.
        {"text under a number key", R"([{"homeLat":"12.5"}])", 0, false},
        {"bool under a number key", R"([{"id":"a"},{"reports":false}])", 1, false},
        {"list under a number key", R"([{"homeLng":[1]}])", 0, false},
        {"object under a number key", R"([{"missingPhotos":{"a":1}}])", 0, false},
        {"object as users", R"([{"users":{}}])", 0, false},
        {"text as assets", R"([{"assets":"x"}])", 0, false},
        {"number as users", R"([{"users":0}])", 0, false},
        {"text as a name list", R"([{"assets":[{"photoNames":"a.jpg"}]}])", 0, false},
        {"object as a name list", R"([{"assets":[{"fileIds":{"a":"b"}}]}])", 0, false},
        {"list as a photo count", R"([{"assets":[{"photoCount":[1]}]}])", 0, false},
        {"text as a coordinate", R"([{"assets":[{"id":"p","lng":"18.4"}]}])", 0, false},
        // Lenient texts: the text form of other kinds.
        {"other kinds as texts",
         R"([{"id":5,"name":"","companyName":true,"website":2.0,"contactDetails":[1,"a",null,[2,{"k":[3]}]],)"
         R"("syncStatus":{"a":1,"b":{"c":[1,"x"]},"d":null},"lastSyncIso":-0.0,"sourceType":1e21,)"
         R"("remoteWorkspaceId":[],"logoPath":{},"reportLogoPath":"","splashLogoPath":0.1})"
         R"(,{"id":-7,"name":false,"assets":[{"id":1.5,"name":{"x":[true,false]},"description":[[]],"colorHex":1e-7,)"
         R"("photoNames":[{"a":1},[1,2],true,1.5,null,"",-3,18446744073709551615],"issueOpen":"true"}],)"
         R"("users":[{"id":3,"displayName":["  "],"role":["Manager"],"email":7,"isPrimary":1,"isActive":0}]}])",
         2, true},
        {"users roles and flags",
         R"([{"users":[1,{"displayName":" A\u00a0","role":"Viewer","isPrimary":true,"isActive":false},null,)"
         R"({"role":"manager","isActive":"false"},[{"id":"nested"}]]}])",
         1, true},
        {"blank names dropped from file lists",
         R"([{"assets":[{"fileIds":[""," ","F1","\u00a0","\u3000\u2028",null],"fileNames":[" x ","\t"]}]}])", 1, true},
        // Integers, big integers and doubles.
        {"integer rules",
         R"([{"reports":2.9,"orphanPhotos":-1.7,"missingPhotos":1e3,"homeLat":12,"homeLng":-0,"homeZoom":1e2},)"
         R"({"reports":9223372036854775807,"orphanPhotos":-9223372036854775808,"missingPhotos":18446744073709551615},)"
         R"({"reports":18446744073709551616,"orphanPhotos":-9223372036854775809,"missingPhotos":1e300},)"
         R"({"assets":[{"photoCount":-1e300,"lat":18446744073709551615,"lng":-9223372036854775808},)"
         R"({"photoCount":4294967296,"lat":1.7976931348623157e308,"lng":5e-324}]}])",
         4, true},
        // Unicode and escapes.
        {"unicode",
         "[{\"id\":\"w\\u00e9\",\"name\":\"Caf\u00e9 \\ud83d\\ude00 \U0001F600 \u4e2d\",\"assets\":[{\"description\":"
         "\"line\\nbreak \\\"q\\\" \\\\ \\/ \\u0001 \\t\u00a0\",\"photoNames\":[\"IMG_\U0001F600.jpg\",\"\\u00e9.JPG\"],"
         "\"auditPhotoNames\":[\"AUDIT_1_IMG_1.jpg\"],\"operationalPhotoNames\":[\"op.jpg\"]}]}]",
         1, true},
        // Keys that repeat: the last value wins, in the first one's place.
        {"repeated text key", R"([{"name":"a","name":"b"}])", 1, true},
        {"wrong kind replaced", R"([{"homeLat":"x","homeLat":1}])", 1, true},
        {"right kind replaced by a wrong one", R"([{"homeLat":1,"homeLat":"x"}])", 0, false},
        {"failing assets replaced", R"([{"assets":[{"lat":"x"}],"assets":[{"id":"p"}]}])", 1, true},
        {"assets replaced by a wrong kind", R"([{"assets":[],"assets":"x"}])", 0, false},
        {"wrong users replaced", R"([{"users":{},"users":[{"id":"u"}]}])", 1, true},
        {"users replaced by null", R"([{"users":[{"id":"u"}],"users":null}])", 1, true},
        {"repeated asset key", R"([{"assets":[{"photoNames":"x","photoNames":["a"],"lat":[],"lat":2}]}])", 1, true},
        // Keys no reader asks for, holding anything.
        {"unknown keys",
         R"([{"extra":{"a":[1,{"b":2}]},"id":"a","more":[[1]],"assets":[{"x":{"y":[]},"id":"p","z":[{}]}],)"
         R"("users":[{"q":[1],"id":"u"}]},{"id":"b"}])",
         2, true},
        {"stored times",
         R"([{"updatedAt":"2024-03-04T05:06:07.000123Z"},{"updatedAt":"2024-03-04T05:06:07.5"},{"updatedAt":"bad"}])",
         3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = QString::fromUtf8(c.text);
        const DecodedWorkspaceStore tree = treeDecode(text);
        // These two checks hold the table to the reference before the codec is compared.
        EXPECT_EQ(tree.records.size(), c.records);
        EXPECT_EQ(tree.complete, c.complete);
        expectSameAsTree(text);
    }
}

TEST(WorkspaceStoreCodecStreaming, TextThatIsNotValidUtf16)
{
    // Lone surrogates in the stored text itself (not as escapes).
    const char16_t high = 0xD83D, low = 0xDE00;
    // Lone high and low surrogates sit inside a text, in reversed order, after the closing
    // bracket, and between the last record and the bracket. treeDecode sees them through toUtf8,
    // so the codec must read them as that conversion does.
    const QString cases[] = {
        QStringLiteral("[{\"name\":\"a") + QChar(high) + QStringLiteral("b\"}]"),
        QStringLiteral("[{\"name\":\"a") + QChar(low) + QStringLiteral("\"}]"),
        QStringLiteral("[{\"name\":\"") + QChar(low) + QChar(high) + QStringLiteral("\"}]"),
        QStringLiteral("[{\"id\":\"a\"}]") + QChar(high),
        QStringLiteral("[{\"id\":\"a\"}") + QChar(high) + QStringLiteral("]"),
    };
    for (const QString &text : cases) {
        SCOPED_TRACE(text.toStdString());
        expectSameAsTree(text);
    }
}

TEST(WorkspaceStoreCodecStreaming, LongTextsAcrossReadBoundaries)
{
    // The text is converted in pieces; characters outside the BMP and
    // escapes must read the same wherever the pieces are cut.
    for (int pad = 16340; pad < 16400; ++pad) {
        SCOPED_TRACE(pad);
        QString text = QStringLiteral("[{\"id\":\"w\",\"name\":\"");
        // Pads with 'a' until the text is pad units long, so the special run starts at unit pad.
        // With pad 16384 it begins at unit 16384, and the sixty pads place it at each offset from
        // 16340 to 16399.
        text += QString(pad - text.size(), QLatin1Char('a'));
        // In order: a literal emoji, a literal é, an escaped quote, an escaped é and an escaped
        // surrogate pair. They read back as the ending checked below.
        text += QStringLiteral("\U0001F600\u00e9\\\"\\u00e9\\ud83d\\ude00\",\"assets\":[{\"description\":\"");
        // The description is 16384 CJK units plus one emoji of two UTF-16 units, hence the size
        // 16386 checked below.
        text += QString(16384, QChar(0x4e2d)) + QStringLiteral("\U0001F600\"}]}]");
        const DecodedWorkspaceStore d = WorkspaceStoreCodec::decode(text);
        ASSERT_TRUE(d.complete);
        ASSERT_EQ(d.records.size(), 1);
        EXPECT_TRUE(d.records[0].name().endsWith(QStringLiteral("\U0001F600\u00e9\"\u00e9\U0001F600")));
        ASSERT_EQ(d.records[0].assets().size(), 1);
        EXPECT_EQ(d.records[0].assets()[0].description().size(), 16384 + 2);
        // The full comparison with the tree reading runs only for pads 16340, 16350 and so on up
        // to 16390.
        if (pad % 10 == 0)
            expectSameAsTree(text);
    }
}

TEST(WorkspaceStoreCodecStreaming, LargeStoreRoundTrip)
{
    QList<WorkspaceRecord> list;
    for (int w = 0; w < 3; ++w) {
        WorkspaceRecord::Fields rf;
        rf.id = QStringLiteral("W%1").arg(w);
        rf.logoPath = QStringLiteral("C:\\logo %1.png").arg(w);
        // W1 has no remote workspace id and W2 a NaN home latitude. Every seventh asset has an
        // infinite latitude.
        rf.remoteWorkspaceId = w == 1 ? std::optional<QString>() : QStringLiteral("LIVE");
        rf.homeLat = w == 2 ? std::nan("") : 1.25 * w;
        rf.users = {WorkspaceUser(), WorkspaceUser(WorkspaceUser::Fields{.id = "u", .role = "Viewer"})};
        for (int a = 0; a < 300; ++a) {
            WorkspaceAsset::Fields f;
            f.id = QStringLiteral("p%1").arg(a);
            f.lat = a % 7 == 0 ? std::numeric_limits<double>::infinity() : a / 3.0;
            f.description = QStringLiteral("Surface: Tar\nAudit photos: AUDIT_%1_IMG_%1.jpg\u00a0\"x\"").arg(a);
            f.photoCount = a;
            f.photoNames = {QStringLiteral("IMG_%1.jpg").arg(a)};
            f.auditPhotoNames = {QStringLiteral("AUDIT_%1_IMG_%1.jpg").arg(a)};
            f.fileIds = {QStringLiteral("F%1").arg(a % 3)};
            f.firestoreDebugJson = QStringLiteral(R"({"documentId":"p%1","v":[1,2.5,"\u00e9"]})").arg(a);
            rf.assets.append(WorkspaceAsset(std::move(f)));
        }
        list.append(WorkspaceRecord(std::move(rf)));
    }
    const QString text = WorkspaceStoreCodec::encode(list);
    const DecodedWorkspaceStore d = WorkspaceStoreCodec::decode(text);
    ASSERT_TRUE(d.complete);
    ASSERT_EQ(d.records.size(), list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Non-finite coordinates were stored as missing and read back as the defaults.
        EXPECT_EQ(d.records[i].toJson(), WorkspaceRecord::fromJson(list[i].toJson()).toJson());
        EXPECT_EQ(d.records[i].photoCount(), list[i].photoCount());
    }
    // The codec's records and the tree reading's records must encode to the same text.
    EXPECT_EQ(WorkspaceStoreCodec::encode(d.records), WorkspaceStoreCodec::encode(treeDecode(text).records));
}

TEST(WorkspaceStoreCodecWriting, EscapesAtEveryPosition)
{
    // Escapes as the JSON library's dump writes them, at every place in a
    // text (the writer checks characters in blocks); a lone surrogate is
    // written as U+FFFD.
    const QString specials[] = {
        QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("\n"), QStringLiteral("\t"),
        QString(QChar(0x01)), QString(QChar(0x1f)), QString(QChar(0x7f)), QString(QChar(0x20)),
        QStringLiteral("\u00a0"), QStringLiteral("\U0001F600"), QString(QChar(0xD83D)), QString(QChar(0xDE00)),
        QStringLiteral("\uFFFF"), QStringLiteral("\u8000"),
    };
    // Each special goes at every position from 0 to 20 in 21 'a's.
    for (const QString &special : specials) {
        for (int at = 0; at <= 20; ++at) {
            QString text(21, QLatin1Char('a'));
            text.insert(at, special);
            // Shows the first code unit in four hex digits and the position, such as "U+0022 at
            // 3".
            SCOPED_TRACE(QStringLiteral("U+%1 at %2").arg(special[0].unicode(), 4, 16, QLatin1Char('0')).arg(at).toStdString());
            QString expectedText = text;
            // Only a single surrogate unit counts as lone. The emoji is two units and is written
            // unchanged.
            const bool lone = special.size() == 1 && special[0].isSurrogate();
            if (lone)
                expectedText[at] = QChar(0xFFFD);

            // The record is built from the raw text. The same field structs are then refilled with
            // the expected text to build the reference whose dump the encoding must equal.
            WorkspaceAsset::Fields a;
            a.id = "p";
            a.description = text;
            a.photoNames = {text, special};
            WorkspaceRecord::Fields f;
            f.id = "w";
            f.name = text;
            f.assets = {WorkspaceAsset(a)};
            // A fixed time keeps both records equal here instead of each taking a time from the
            // clock.
            f.updatedAt = IsoTime::fromMicros(0, true);
            const WorkspaceRecord record(f);
            a.description = expectedText;
            a.photoNames = {expectedText, lone ? QString(QChar(0xFFFD)) : special};
            f.name = expectedText;
            f.assets = {WorkspaceAsset(a)};

            const QString encoded = WorkspaceStoreCodec::encode({record});
            // Json::array(...).dump() gives the library's own escaping, which the writer must
            // match character for character.
            EXPECT_EQ(encoded.toStdString(), Json::array({WorkspaceRecord(f).toJson()}).dump());
            const DecodedWorkspaceStore back = WorkspaceStoreCodec::decode(encoded);
            ASSERT_EQ(back.records.size(), 1);
            // Decoding gives the name back, with any lone surrogate as U+FFFD.
            EXPECT_EQ(back.records[0].name(), expectedText);
        }
    }
}

namespace {

// A text given in pieces cut before ASCII bytes only (never inside a
// character, as the pieces of an import record are cut), about every
// `every` bytes.
class CutText : public TextPieces
{
public:
    // Places a cut about every `every` bytes and moves it past bytes of 0x80 and above, so no
    // piece splits a character. For "ab\xC3\xA9cd" with every 3, the cut at byte 3 moves to 4,
    // giving the pieces "ab\xC3\xA9" and "cd".
    CutText(QByteArray bytes, qsizetype every) : m_bytes(std::move(bytes))
    {
        for (qsizetype at = every; at < m_bytes.size(); at += every) {
            while (at < m_bytes.size() && uchar(m_bytes[at]) >= 0x80)
                ++at;
            // A cut moved to the end is not kept, since the closing cut below already ends the
            // last piece.
            if (at < m_bytes.size())
                m_cuts.push_back(at);
        }
        // The closing cut is at the full size. Empty bytes give a single piece of length zero.
        m_cuts.push_back(m_bytes.size());
    }
    // Hands the pieces to the sink in order, each running from the previous cut to the next.
    void write(const Sink &piece) const override
    {
        qsizetype from = 0;
        for (const qsizetype to : m_cuts) {
            piece(m_bytes.constData() + from, to - from);
            from = to;
        }
    }
    qsizetype size() const override { return m_bytes.size(); }

private:
    QByteArray m_bytes;
    std::vector<qsizetype> m_cuts;
};

// The row as the store writes a long one: a buffer at a time.
QByteArray streamedRow(const WorkspaceAsset &asset)
{
    QByteArray row;
    // Appends each buffer the writer hands out, giving the whole row as written piece by piece.
    WorkspaceStoreCodec::writeAssetUtf8(asset, [&row](const char *data, qsizetype n) { row.append(data, n); });
    return row;
}

} // namespace

// The store writes a row's UTF-8 straight from the values: it is the UTF-8
// of the text form, byte for byte, whatever the texts hold (escapes, lone
// surrogates, pairs across the writer's blocks, an import record given as
// UTF-8 that is not valid UTF-8 or starts with a byte-order mark), whole or
// a buffer at a time, and with the import record given whole or in pieces.
TEST(WorkspaceStoreCodecWriting, RowsAsUtf8AreTheTextFormInUtf8)
{
    const char16_t units[] = {u'a', u'"', u'\\', u'\n', u'\t', 0x01, 0x1F, 0x7F, 0x80, 0xA0, 0x7FF, 0x800, 0x8000,
                              0xFFFD, 0xFFFF, 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0, u' ', u'/'};
    const char bytes[] = {'a', '"', '\\', '\n', 0x01, 0x7F, '\x80', '\xBF', '\xC0', '\xC1', '\xC2', '\xDF', '\xE0',
                          '\xA0', '\x9F', '\xED', '\xEF', '\xF0', '\xF4', '\x8F', '\x90', '\xF5', '\xFF', 0};
    // A fixed seed draws the same cases on every run.
    std::mt19937 random(63);
    // A text of x's in which about one unit in four is replaced by a drawn unit.
    const auto drawn = [&](qsizetype length) {
        QString text(length, QLatin1Char('x'));
        for (QChar &c : text) {
            if (random() % 4 == 0)
                c = QChar(units[random() % std::size(units)]);
        }
        return text;
    };
    // Import record bytes built the same way, with about one byte in three replaced.
    const auto drawnBytes = [&](qsizetype length) {
        QByteArray text(length, 'y');
        for (char &c : text) {
            if (random() % 3 == 0)
                c = bytes[random() % std::size(bytes)];
        }
        return text;
    };
    std::vector<QByteArray> records = {
        QByteArray(), QByteArray(""), "{\"a\":\"\\u00e9\"}", "\xEF\xBB\xBF{}", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC",
        "cut \xE2\x82", "overlong \xC0\xAF", "surrogate \xED\xA0\x80", "beyond \xF4\x90\x80\x80", "\xFF\xFE",
    };
    for (int i = 0; i < 200; ++i)
        records.push_back(drawnBytes(random() % 40));
    // Across the blocks the writer works in.
    QByteArray longRecord(70000, 'r');
    // Puts a four-byte sequence at bytes 65534 to 65537, so it straddles byte 65536.
    longRecord.replace(65534, 4, "\xF0\x9F\x98\x80");
    records.push_back(longRecord);
    QByteArray escapesAcross(70000, 'r');
    // A quote and a control byte on either side of byte 65536, both of which must be escaped.
    escapesAcross[65535] = '"';
    escapesAcross[65536] = '\x01';
    records.push_back(escapesAcross);
    longRecord[65537] = '\xE2'; // the character across the blocks cut short
    records.push_back(longRecord);
    // Across the buffers a long row is written in (half a megabyte), and
    // longer than a piece of text.
    QByteArray veryLong(1300000, 'v');
    // At each place a four-byte sequence is followed by a quote and a newline. The places lie near
    // the half-megabyte and one-megabyte marks.
    for (qsizetype at : {qsizetype(524280), qsizetype(524286), qsizetype(1048570)}) {
        veryLong.replace(at, 4, "\xF0\x9F\x98\x80");
        veryLong[at + 4] = '"';
        veryLong[at + 5] = '\n';
    }
    records.push_back(veryLong);
    veryLong[700000] = '\xFF'; // not valid UTF-8 in the middle
    records.push_back(veryLong);

    QString longText(70000, QLatin1Char('t'));
    // A surrogate pair across units 65535 and 65536. The copy below overwrites the low half,
    // leaving a lone high surrogate at 65535.
    longText[65535] = QChar(0xD83D);
    longText[65536] = QChar(0xDE00);
    QString loneAtBlockEnd = longText;
    loneAtBlockEnd[65536] = QLatin1Char('t');
    QString veryLongText(1100000, QLatin1Char('t'));
    // Each place gets a pair followed by a control unit. The pairs at 524287 and 1048575 straddle
    // units 524288 and 1048576.
    for (qsizetype at : {qsizetype(87380), qsizetype(174762), qsizetype(524287), qsizetype(1048575)}) {
        veryLongText[at] = QChar(0xD83D);
        veryLongText[at + 1] = QChar(0xDE00);
        veryLongText[at + 2] = QChar(0x01);
    }
    // QString() is the null text, unlike an empty one.
    std::vector<QString> texts = {QString(), longText, loneAtBlockEnd, QString(QChar(0xD83D)), QStringLiteral("\u00e9"),
                                  veryLongText};
    for (int i = 0; i < 200; ++i)
        texts.push_back(drawn(random() % 40));

    // Runs to the longer list, pairing texts and records by index modulo their sizes, so each
    // entry of both is used at least once.
    for (size_t i = 0; i < std::max(texts.size(), records.size()); ++i) {
        const QString &text = texts[i % texts.size()];
        const QByteArray &importRecord = records[i % records.size()];
        SCOPED_TRACE(testing::Message() << "case " << i);
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("p%1").arg(i);
        f.name = text;
        // The description joins the next text to this one, so two drawn texts meet end to end.
        f.description = texts[(i + 1) % texts.size()] + text;
        // Every fifth asset has a NaN latitude.
        f.lat = i % 5 == 0 ? qQNaN() : -33.9 + double(i) * 1e-7;
        f.lng = 18.4;
        f.photoCount = int(i);
        f.photoNames = {text, QStringLiteral("a.jpg")};
        f.colorHex = QStringLiteral("#ff0000");
        f.firestoreDebugJson = text;
        const WorkspaceAsset asText(f);
        // The reference row is the QString encoding in UTF-8. The direct UTF-8 writer and the
        // streamed writer must match it byte for byte.
        const QByteArray textRow = WorkspaceStoreCodec::encodeAsset(asText).toUtf8();
        EXPECT_EQ(WorkspaceStoreCodec::encodeAssetUtf8(asText), textRow);
        EXPECT_EQ(streamedRow(asText), textRow);
        // The same fields with the import record held as UTF-8 bytes. Its reference is its own
        // QString encoding, and the record text reads as QString::fromUtf8 of the bytes, bad bytes
        // included.
        const WorkspaceAsset asUtf8 = WorkspaceAsset::inPinStorage(f, importRecord);
        const QByteArray utf8Row = WorkspaceStoreCodec::encodeAsset(asUtf8).toUtf8();
        EXPECT_EQ(WorkspaceStoreCodec::encodeAssetUtf8(asUtf8), utf8Row);
        EXPECT_EQ(streamedRow(asUtf8), utf8Row);
        EXPECT_EQ(asUtf8.firestoreDebugJson(), QString::fromUtf8(importRecord));
        // The record is given in pieces: `every` is 1 plus 9000 times i % 7, so case 10 cuts about
        // every 27001 bytes. With 1, a cut falls before each ASCII byte. All three writers must
        // give the row the whole record gave.
        const WorkspaceAsset inPieces =
            WorkspaceAsset::inPinStorage(f, std::make_shared<const CutText>(importRecord, 1 + qsizetype(i % 7) * 9000));
        EXPECT_EQ(WorkspaceStoreCodec::encodeAssetUtf8(inPieces), utf8Row);
        EXPECT_EQ(streamedRow(inPieces), utf8Row);
        EXPECT_EQ(WorkspaceStoreCodec::encodeAsset(inPieces).toUtf8(), utf8Row);
        EXPECT_EQ(inPieces.firestoreDebugJson(), QString::fromUtf8(importRecord));
    }
}

namespace {

// Asset rows laid end to end, as the database store hands them to the codec.
struct Rows {
    QByteArray text;
    std::vector<qsizetype> ends;
};

// Lays rows end to end and records each row's end offset: "ab" and "cde" give "abcde" with ends 2
// and 5. An empty row repeats the previous end.
Rows rowsOf(const std::vector<QByteArray> &rows)
{
    Rows r;
    for (const QByteArray &row : rows) {
        r.text.append(row);
        r.ends.push_back(r.text.size());
    }
    return r;
}

// An asset's stored form with drawn ids replaced, and what that form does
// not show (a missing coordinate, the photo references).
std::string comparable(const WorkspaceAsset &a)
{
    // Matches quoted runs of sixteen or more digits, without the "user_" form the record version
    // allows.
    static const QRegularExpression drawnId(QStringLiteral("\"\\d{16,}\""));
    QString text = QString::fromStdString(a.toJson().dump());
    text.replace(drawnId, QStringLiteral("\"<drawn>\""));
    return text.toStdString() + (std::isnan(a.lat()) ? " lat NaN" : "") + (std::isnan(a.lng()) ? " lng NaN" : "")
        + " refs " + std::to_string(a.photoReferenceCount());
}

void expectSameAssets(const std::optional<QList<WorkspaceAsset>> &actual,
                      const std::optional<QList<WorkspaceAsset>> &expected)
{
    // Both readers must agree on whether there is a list at all; two empty optionals pass.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected)
        return;
    // ASSERT, so indexing stays within both lists.
    ASSERT_EQ(actual->size(), expected->size());
    for (qsizetype i = 0; i < expected->size(); ++i)
        EXPECT_EQ(comparable((*actual)[i]), comparable((*expected)[i])) << "asset " << i;
}

} // namespace

TEST(WorkspaceStoreCodecAssetRows, ReadsAsTheGeneralReaderDoes)
{
    // One asset with every field set: a NaN latitude, quotes, backslashes and multi-byte
    // characters in texts, an empty photo name and a blank file id. The codec's own encoder writes
    // it for the "written rows" case.
    WorkspaceAsset::Fields rich;
    rich.id = QStringLiteral("manager_1700000000000001");
    rich.name = QStringLiteral("Caf\u00e9 \U0001F600 \u4e2d \"q\" \\ /");
    rich.type = QStringLiteral("Fire hydrant");
    rich.lat = std::nan("");
    rich.lng = 18.4000001;
    rich.description = QStringLiteral("Surface: Tar\nAudit photos: AUDIT_1_IMG_1.jpg\r\n\t\u00a0");
    rich.issueOpen = true;
    rich.photoCount = 3;
    rich.photoNames = {QStringLiteral("C:\\Field\\IMG_1.jpg"), QString()};
    rich.operationalPhotoNames = {QStringLiteral("op.jpg")};
    rich.auditPhotoNames = {QStringLiteral("AUDIT_1_IMG_1.jpg")};
    rich.attachmentPaths = {QStringLiteral("/tmp/a b.pdf")};
    rich.fileIds = {QStringLiteral("F1"), QStringLiteral(" ")};
    rich.fileNames = {QStringLiteral("batch.kmz")};
    rich.colorHex = QStringLiteral("#E53935");
    rich.firestoreDebugJson = QStringLiteral(R"({"documentId":"p","v":[1,2.5,"\u00e9"]})");
    const QByteArray written = WorkspaceStoreCodec::encodeAsset(WorkspaceAsset(rich)).toUtf8();

    struct Case {
        const char *what;
        std::vector<QByteArray> rows;
        bool direct; // read without the general reader
    };
    // Rows with wrong kinds still read directly. In "a failure before a syntax error" the second
    // row, which alone goes to the general reader as "cut short" does, leaves direct true, so a
    // failing row ends the read first. A single odd row among plain ones sends the whole call to
    // the general reader.
    const Case cases[] = {
        // Forms our writer writes, and other plain JSON: read directly.
        {"written rows", {written, written, WorkspaceStoreCodec::encodeAsset(WorkspaceAsset()).toUtf8()}, true},
        {"empty object, drawn id", {"{}"}, true},
        {"white space", {" \t{ \"id\" : \"a\" ,\r\n\"lat\":1 , \"photoNames\" : [ \"x\" , \"y\" ] } \n"}, true},
        {"nulls",
         {R"({"id":null,"name":null,"type":null,"lat":null,"lng":null,"photoNames":null,"photoCount":null,)"
          R"("issueOpen":null,"fileIds":null,"colorHex":null})"},
         true},
        {"other kinds as texts",
         {R"({"id":5,"name":true,"type":1.5,"description":[1,"a",null,true,-2,2.5e3],"colorHex":-0,)"
          R"("photoNames":[1,true,null,"",-3,0.1],"issueOpen":"true","firestoreDebugJson":false})",
          R"({"id":-7,"name":false,"fileIds":[""," ","F1","\t",null],"fileNames":[" x ",2]})"},
         true},
        {"numbers",
         {R"({"lat":-0,"lng":0.0,"photoCount":2.9})", R"({"lat":1e1,"lng":-1E-2,"photoCount":-7})",
          R"({"lat":90,"lng":180.0000001,"photoCount":123456789012345678})",
          R"({"lat":5e-324,"lng":-180,"photoCount":1e300})", R"({"lat":-90.5,"lng":1.7976931348623157e308})",
          R"({"photoCount":-123456789012345678})", R"({"photoCount":4294967296})"},
         true},
        {"short escapes", {R"({"name":"a\"b\\c\/d\be\ff\ng\rh\ti","type":"\\"})"}, true},
        {"unicode as it stands",
         {"{\"name\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD \xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF\"}",
          "{\"type\":\"\xEF\xBB\xBFtype after a byte order mark\",\"photoNames\":[\"\xEF\xBB\xBF\",\"a\xEF\xBB\xBF\"],"
          "\"name\":\"\xEF\xBB\xBF\xEF\xBB\xBF\xC3\xA9\"}"},
         true},
        {"repeated keys",
         {R"({"name":"a","name":"b"})", R"({"photoNames":"x","photoNames":["a"],"lat":[],"lat":2})",
          R"({"photoNames":["a"],"photoNames":null})"},
         true},
        {"keys no reader asks for", {R"({"x":1,"y":"z","w":[1,"a"],"id":"p","v":null})"}, true},
        {"the same short texts, then others",
         {R"({"type":"Valve","colorHex":"#fff"})", R"({"type":"Valve","colorHex":"#fff"})",
          R"({"type":"Pump","colorHex":""})", R"({"type":"Valve"})"},
         true},
        {"wrong kinds fail", {R"({"id":"a"})", R"({"lat":"x"})"}, true},
        {"text as a list", {R"({"photoNames":"a.jpg"})"}, true},
        {"list as a count", {R"({"photoCount":[1]})"}, true},
        {"bool as a coordinate", {R"({"lng":true})"}, true},
        {"right kind replaced by a wrong one", {R"({"lat":2,"lat":"x"})"}, true},
        {"a failure before a syntax error", {R"({"lat":"x"})", R"({"id":)"}, true},
        // Everything else: the general reader.
        {"unicode escapes", {R"({"name":"\u00e9\ud83d\ude00"})"}, false},
        {"control character escape", {R"({"name":"a\u0001"})"}, false},
        {"lone surrogate escape", {R"({"id":"a"})", R"({"name":"\ud800"})"}, false},
        {"object under an unknown key", {R"({"x":{"y":[]},"id":"p"})"}, false},
        {"nested list", {R"({"photoNames":[["a"],"b"]})"}, false},
        {"object in a list", {R"({"photoNames":[{"a":1}]})"}, false},
        {"object as a text", {R"({"name":{"x":[true,false]}})"}, false},
        {"object as a number", {R"({"lat":{"a":1}})"}, false},
        {"integers past 18 digits",
         {R"({"photoCount":18446744073709551615,"lat":9223372036854775807})",
          R"({"photoCount":-9223372036854775809,"photoNames":[18446744073709551616]})"},
         false},
        {"too large for a double", {R"({"lat":1e400})"}, false},
        {"below the smallest double", {R"({"lat":1e-400,"lng":-1e-400})"}, false},
        {"NaN is not JSON", {R"({"lat":NaN})"}, false},
        {"leading zero", {R"({"photoCount":01})"}, false},
        {"bare minus", {R"({"lat":-})"}, false},
        {"no fraction digits", {R"({"lat":1.})"}, false},
        {"no integer digits", {R"({"lat":.5})"}, false},
        {"no exponent digits", {R"({"lat":1e+})"}, false},
        {"trailing comma", {R"({"id":"a",})"}, false},
        {"missing colon", {R"({"id" "a"})"}, false},
        {"cut literal", {R"({"issueOpen":tru})"}, false},
        {"literal run on", {R"({"issueOpen":truex})"}, false},
        {"cut short", {R"({"id":"a")"}, false},
        {"text after the object", {R"({"id":"a"} x)"}, false},
        {"two objects in one row", {R"({"id":"a"},{"id":"b"})"}, false},
        {"empty row", {R"({"id":"a"})", ""}, false},
        {"not an object", {"5", R"("x")", "[]", "null"}, false},
        {"raw control character", {"{\"name\":\"a\x01\"}"}, false},
        {"raw tab in a text", {"{\"name\":\"a\tb\"}"}, false},
        {"unknown escape", {R"({"name":"\x"})"}, false},
        {"non-ASCII key", {"{\"n\xC3\xA0me\":\"x\",\"id\":\"p\"}"}, false},
        {"overlong UTF-8", {"{\"name\":\"\xC0\x80\"}"}, false},
        {"encoded surrogate", {"{\"name\":\"\xED\xA0\x80\"}"}, false},
        {"beyond U+10FFFF", {"{\"name\":\"\xF4\x90\x80\x80\"}"}, false},
        {"invalid lead byte", {"{\"name\":\"\xF5\x80\x80\x80\"}"}, false},
        {"cut sequence", {"{\"name\":\"\xE4\xB8\"}"}, false},
        {"byte order mark before the object", {"\xEF\xBB\xBF{\"id\":\"a\"}"}, false},
        {"plain rows with one odd row", {written, R"({"name":"\u00e9"})", written}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case's rows laid end to end, as the store hands them over.
        const Rows rows = rowsOf(c.rows);
        bool direct = false;
        // direct reports whether this call was read without the general reader.
        const auto actual = WorkspaceStoreCodec::decodeAssetRows(rows.text, rows.ends, &direct);
        EXPECT_EQ(direct, c.direct);
        // decodeAssetRowsInOne is the reference for every case.
        expectSameAssets(actual, WorkspaceStoreCodec::decodeAssetRowsInOne(rows.text, rows.ends));

        // A row that is one JSON object on its own reads as fromJson reads it
        // (the parser skips a byte order mark only at the start of its input).
        if (c.rows.size() != 1 || c.rows[0].startsWith("\xEF\xBB\xBF"))
            continue;
        const Json json = Json::parse(c.rows[0].constBegin(), c.rows[0].constEnd(), nullptr, false);
        // Malformed rows and rows that are not objects have no fromJson reference.
        if (json.is_discarded() || !json.is_object())
            continue;
        std::optional<QList<WorkspaceAsset>> expected;
        // If fromJson rejects the row, expected stays empty, and the codec must then give no list
        // either.
        try {
            expected = QList<WorkspaceAsset>{WorkspaceAsset::fromJson(json)};
        } catch (const Error &) {
        }
        expectSameAssets(actual, expected);
    }
}

// A pin's import record text (most of a stored pin) is kept as UTF-8 until
// someone asks for it. Asked for, it must be what fromJson reads from the
// same row, by the direct and the general reader alike, the last of
// repeated keys winning whatever its kind; and the pin must write the row
// back byte for byte.
TEST(WorkspaceStoreCodecAssetRows, ImportRecordTextReadsAsFromJson)
{
    // Import records with escapes, literal multi-byte characters, a byte order mark at the start,
    // alone and after a letter, empty and blank texts. There are also repeats whose last value is
    // a text, a number, null, a list or an object.
    const QByteArray rows[] = {
        R"({"id":"p","firestoreDebugJson":"{\"html\":\"<td style=\\\"a\\\">\\n</td>\"}\n\t"})",
        "{\"id\":\"p\",\"firestoreDebugJson\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD\"}",
        "{\"id\":\"p\",\"firestoreDebugJson\":\"\xEF\xBB\xBF{}\"}",
        "{\"id\":\"p\",\"firestoreDebugJson\":\"\xEF\xBB\xBF\"}",
        "{\"id\":\"p\",\"firestoreDebugJson\":\"x\xEF\xBB\xBF\"}",
        R"({"id":"p","firestoreDebugJson":""})",
        R"({"id":"p","firestoreDebugJson":" "})",
        R"({"id":"p","firestoreDebugJson":"a","firestoreDebugJson":""})",
        R"({"id":"p","firestoreDebugJson":"a","firestoreDebugJson":5})",
        R"({"id":"p","firestoreDebugJson":3,"firestoreDebugJson":"b"})",
        R"({"id":"p","firestoreDebugJson":"a","firestoreDebugJson":null})",
        R"({"id":"p","firestoreDebugJson":"a","firestoreDebugJson":["x",1]})",
        R"({"id":"p","firestoreDebugJson":"a","firestoreDebugJson":{"b":[1]}})",
        "{\"id\":\"p\",\"firestoreDebugJson\":\"a\",\"firestoreDebugJson\":\"\xEF\xBB\xBF\"}",
        R"({"id":"p","firestoreDebugJson":"\u00e9\"\ud83d\ude00"})",
        R"({"id":"p","firestoreDebugJson":"\u00e9","firestoreDebugJson":"plain"})",
    };
    for (const QByteArray &row : rows) {
        SCOPED_TRACE(row.toStdString());
        // fromJson of the fully parsed row is the reference for the record text.
        const WorkspaceAsset expected = WorkspaceAsset::fromJson(Json::parse(row.constBegin(), row.constEnd()));
        const Rows one = rowsOf({row});
        // Both decodeAssetRows and decodeAssetRowsInOne must match it.
        for (const auto &read : {WorkspaceStoreCodec::decodeAssetRows(one.text, one.ends),
                                 WorkspaceStoreCodec::decodeAssetRowsInOne(one.text, one.ends)}) {
            ASSERT_TRUE(read.has_value());
            ASSERT_EQ(read->size(), 1);
            const WorkspaceAsset &asset = read->first();
            EXPECT_EQ(asset.firestoreDebugJson(), expected.firestoreDebugJson());
            // Checked on its own because QString's == counts a null text equal to an empty one.
            EXPECT_EQ(asset.firestoreDebugJson().isNull(), expected.firestoreDebugJson().isNull());
            // The fields() copy must hold the same text as the accessor.
            EXPECT_EQ(asset.fields().firestoreDebugJson, expected.firestoreDebugJson());
            // Writing the read asset back must give what the fromJson asset writes.
            EXPECT_EQ(WorkspaceStoreCodec::encodeAsset(asset), WorkspaceStoreCodec::encodeAsset(expected));
        }
    }
    // The row as the program writes it, with an import record like those
    // imports keep: read and written back unchanged.
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("import_1");
    f.firestoreDebugJson = QStringLiteral(R"({"descriptionHtml":"<td style=\"padding:2px\">\u00e9</td>","n":[1]})");
    // A row as the program writes it, with the record's quotes and backslashes escaped inside it.
    const QByteArray written = WorkspaceStoreCodec::encodeAsset(WorkspaceAsset(f)).toUtf8();
    const Rows one = rowsOf({written});
    const auto read = WorkspaceStoreCodec::decodeAssetRows(one.text, one.ends);
    ASSERT_TRUE(read.has_value());
    // Reading and writing back must give the same bytes.
    EXPECT_EQ(WorkspaceStoreCodec::encodeAsset(read->first()).toUtf8(), written);
}

// Rows that are not one asset object each give no list at all: a list of
// another length could not be paired with the rows' keys.
TEST(WorkspaceStoreCodecAssetRows, RowsThatAreNotOneObjectEachGiveNothing)
{
    const QByteArray pin = R"({"id":"a","name":"A"})";
    // The odd rows: null, a number, a text, an empty list, two objects in one row, and a list
    // holding an object.
    for (const QByteArray &odd : {QByteArray("null"), QByteArray("1"), QByteArray(R"("x")"), QByteArray("[]"),
                                  QByteArray(R"({"id":"b"},{"id":"c"})"), QByteArray(R"([{"id":"b"}])")}) {
        SCOPED_TRACE(odd.toStdString());
        // The odd row sits between two good ones, so keeping the good rows around it would give a
        // list of two for three rows.
        const Rows rows = rowsOf({pin, odd, pin});
        EXPECT_FALSE(WorkspaceStoreCodec::decodeAssetRows(rows.text, rows.ends).has_value());
        EXPECT_FALSE(WorkspaceStoreCodec::decodeAssetRowsInOne(rows.text, rows.ends).has_value());
    }
}

// Texts of every length, with escapes, characters of two to four bytes and
// faults at every place of the reader's sixteen-byte blocks (and across
// them), in rows with keys left out, numbers and nested maps: the direct
// reader gives what the general reader gives, row by row and in runs.
TEST(WorkspaceStoreCodecAssetRows, VariedRowsReadAsTheGeneralReaderDoes)
{
    // Pieces of a string's text, by kind; the faulty ones make the direct
    // reader give the row to the general reader, or the row fail.
    const struct {
        // Kinds 0, 1 and 4 read directly; the others are the faulty kinds the comment above names.
        const char *kind;
        std::vector<QByteArray> pieces;
    } alphabet[] = {
        {"plain", {"a", "Hydrant 12 ", "<td>", "0123456789abcdef", "/", "'"}},
        {"short escapes", {R"(\")", R"(\\)", R"(\/)", R"(\n)", R"(\t)", R"(\r)", R"(\b)", R"(\f)", R"(\\\")"}},
        {"unicode escapes", {R"(\u00e9)", R"(\ud83d\ude00)", R"(\u0001)", R"(\u005C)"}},
        {"lone surrogate escapes", {R"(\ud800)", R"(\udfff x)"}},
        {"characters of two to four bytes",
         {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"}},
        {"malformed UTF-8", {"\xC0\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xE4\xB8", "\x80", "\xFF"}},
        {"raw control characters", {"\x01", "\t", "\n", QByteArray(1, '\0')}},
        {"unknown escapes", {R"(\x)", R"(\U0041)", R"(\')"}},
    };
    // A fixed seed keeps the 3000 rows the same on every run.
    std::mt19937 rng(20240501);
    // An index below n from the next draw.
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    const auto piece = [&](size_t kind) {
        const auto &pieces = alphabet[kind].pieces;
        return pieces[pick(pieces.size())];
    };
    // Plain text, short escapes and characters of several bytes; one text
    // in thirty also gets one of the other kinds, so that most rows read
    // directly and many do not.
    const auto text = [&](int length) {
        QByteArray out;
        while (out.size() < length) {
            const size_t roll = pick(100);
            // Of each 100 picks, 60 take plain text, 20 short escapes and 20 characters of two to
            // four bytes.
            out.append(piece(roll < 60 ? 0 : roll < 80 ? 1 : 4));
        }
        // One text in thirty gets one piece of an odd kind at any position, the end included. The
        // odd kinds are unicode or lone surrogate escapes, malformed UTF-8, raw control characters
        // and unknown escapes.
        if (!pick(30)) {
            const size_t odd[] = {2, 3, 5, 6, 7};
            out.insert(qsizetype(pick(size_t(out.size()) + 1)), piece(odd[pick(std::size(odd))]));
        }
        return out;
    };
    const auto quoted = [&](int length) { return "\"" + text(length) + "\""; };
    // Six forms. A difference of two draws, possibly negative. A coordinate near -33.9 with 17
    // significant digits. A tiny value in exponent form. Zero. Negative zero. A draw shifted left
    // 31 bits, up to nearly 2^63 and often 19 digits long.
    const auto number = [&]() -> QByteArray {
        switch (pick(6)) {
        case 0:
            return QByteArray::number(qint64(rng()) - qint64(rng()));
        case 1:
            return QByteArray::number(-33.9 + pick(1000000) / 1e6, 'g', 17);
        case 2:
            return QByteArray::number(double(rng()) * 1e-300, 'e', 16);
        case 3:
            return "0";
        case 4:
            return "-0.0";
        default:
            return QByteArray::number(quint64(rng()) << 31);
        }
    };
    // Zero to three items: four in five are quoted texts of up to 39 bytes, the rest are numbers.
    const auto list = [&]() {
        QByteArray out = "[";
        for (size_t i = 0, n = pick(4); i < n; ++i)
            out += (i ? "," : "") + (pick(5) ? quoted(int(pick(40))) : number());
        return out + "]";
    };
    // An audit map as live pins keep them: maps within maps, as a value of
    // its own (for the general reader) or inside the import record's text.
    const auto auditMap = [&]() {
        // Maps three deep, holding a text, a list, a bool and a number.
        return QByteArray(R"({"audit":{"2024-05-01":{"by":)") + quoted(int(pick(20))) + R"(,"photos":)" + list()
            + R"(,"checks":{"valve":true,"pressure":)" + number() + "}}}}";
    };
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again.
    const auto escapedInText = [](QByteArray json) { return json.replace("\\", "\\\\").replace("\"", "\\\""); };

    const char *const textKeys[] = {"id", "name", "type", "description", "colorHex"};
    const char *const listKeys[] = {"photoNames", "operationalPhotoNames", "auditPhotoNames", "attachmentPaths",
                                    "fileIds", "fileNames"};
    // Each text key appears with chance 3/4: the description up to 119 bytes, the others up to 29.
    // Each number key also has 3/4, issueOpen 2/3, each list key 1/3, an import record 1/2 and a
    // liveAudit map 1/10. The members are shuffled so keys come in any order.
    const auto row = [&]() {
        std::vector<QByteArray> members;
        for (const char *key : textKeys) {
            if (pick(4))
                members.push_back("\"" + QByteArray(key) + "\":" + quoted(int(pick(key == textKeys[3] ? 120 : 30))));
        }
        for (const char *key : {"lat", "lng", "photoCount"}) {
            if (pick(4))
                members.push_back("\"" + QByteArray(key) + "\":" + number());
        }
        if (pick(3))
            members.push_back(QByteArray("\"issueOpen\":") + (pick(2) ? "true" : "false"));
        for (const char *key : listKeys) {
            if (!pick(3))
                members.push_back("\"" + QByteArray(key) + "\":" + list());
        }
        if (pick(2)) {
            const QByteArray record = R"({"descriptionHtml":)" + quoted(int(pick(200))) + R"(,"live":)" + auditMap()
                + "}";
            members.push_back(R"("firestoreDebugJson":")" + escapedInText(record) + "\"");
        }
        if (!pick(10))
            members.push_back(R"("liveAudit":)" + auditMap());
        std::shuffle(members.begin(), members.end(), rng);
        QByteArray out = "{";
        for (size_t i = 0; i < members.size(); ++i)
            out += (i ? "," : "") + members[i];
        return out + "}";
    };

    int direct = 0;
    int general = 0;
    std::vector<QByteArray> run;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray one = row();
        SCOPED_TRACE(one.toStdString());
        const Rows rows = rowsOf({one});
        bool readDirectly = false;
        const auto actual = WorkspaceStoreCodec::decodeAssetRows(rows.text, rows.ends, &readDirectly);
        // Each row on its own is compared with the reference reader.
        expectSameAssets(actual, WorkspaceStoreCodec::decodeAssetRowsInOne(rows.text, rows.ends));
        ++(readDirectly ? direct : general);
        // Only rows that gave a list join the run, so runs check many good rows read together.
        if (actual)
            run.push_back(one);
        // A run is checked whenever it reaches 50 rows, and once more after the last row.
        if (run.size() == 50 || i == 2999) {
            const Rows together = rowsOf(run);
            expectSameAssets(WorkspaceStoreCodec::decodeAssetRows(together.text, together.ends),
                             WorkspaceStoreCodec::decodeAssetRowsInOne(together.text, together.ends));
            run.clear();
        }
    }
    // Both readers were tried on many rows.
    EXPECT_GT(direct, 500);
    EXPECT_GT(general, 500);
}
