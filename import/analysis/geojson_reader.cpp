#include "import/analysis/geojson_reader.h"

#include "common/error.h"
#include "common/hex_digits.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/parallel.h"
#include "import/analysis/import_archive.h"
#include "import/analysis/kml_text.h"
#include "import/analysis/photo_matcher.h"

#include <QHashFunctions>
#include <QIODevice>
#include <QMutex>
#include <QWaitCondition>

#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::importing {

namespace {

// One member value a pin is made of, as it stood in the text: the bytes of
// a string, the text of a number, or the tree of an object or a list.
struct MemberValue
{
    enum class Kind : std::uint8_t { Absent, Null, Boolean, Number, String, Tree };
    Kind kind = Kind::Absent;
    bool boolean = false;
    std::string text;
    Json tree;

    // Absent again; the text keeps its room for the next feature.
    void clear()
    {
        if (kind == Kind::Tree)
            tree = Json();
        kind = Kind::Absent;
        text.clear();
    }
    bool present() const { return kind != Kind::Absent && kind != Kind::Null; }
};

// A JSON number as the document's one JSON type would hold it: a whole
// number that fits 64 bits stays whole, any other a double. One beyond the
// range of a double is kept as its text: it reads as a missing coordinate
// (and as its own text in a pin's name) instead of failing the whole file.
struct NumberValue
{
    enum class Kind : std::uint8_t { Signed, Unsigned, Double, Overflow };
    Kind kind = Kind::Double;
    std::int64_t whole = 0;
    std::uint64_t unsignedWhole = 0;
    double value = 0;
};

NumberValue readNumber(std::string_view text)
{
    NumberValue n;
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        if (text.front() == '-') {
            if (const auto r = std::from_chars(begin, end, n.whole); r.ec == std::errc() && r.ptr == end) {
                n.kind = NumberValue::Kind::Signed;
                n.value = double(n.whole);
                return n;
            }
        } else if (const auto r = std::from_chars(begin, end, n.unsignedWhole); r.ec == std::errc() && r.ptr == end) {
            n.kind = NumberValue::Kind::Unsigned;
            n.value = double(n.unsignedWhole);
            return n;
        }
    }
    const auto [ptr, ec] = std::from_chars(begin, end, n.value);
    if (ec == std::errc::result_out_of_range) {
        const std::size_t e = text.find_last_of("eE");
        if (e == std::string_view::npos || text[e + 1] != '-') {
            n.kind = NumberValue::Kind::Overflow;
            return n;
        }
        // Too small for a double: zero or the nearest subnormal, read as in
        // the C locale whatever the program's locale.
        std::istringstream in{std::string(text)};
        in.imbue(std::locale::classic());
        in >> n.value;
    }
    return n;
}

Json jsonNumber(std::string_view text)
{
    const NumberValue n = readNumber(text);
    switch (n.kind) {
    case NumberValue::Kind::Signed: return Json(n.whole);
    case NumberValue::Kind::Unsigned: return Json(n.unsignedWhole);
    case NumberValue::Kind::Double: return Json(n.value);
    case NumberValue::Kind::Overflow: break;
    }
    return Json(std::string(text));
}

// The compact JSON text of `value`, as Json::dump() writes it, without
// recursion: a property value may be nested deeper than a call stack holds.
std::string compactText(const Json &value)
{
    struct Level
    {
        const Json *container;
        Json::const_iterator next;
        bool first = true;
    };
    std::string out;
    std::vector<Level> levels;
    const auto write = [&](const Json &v) {
        if (!v.is_structured()) {
            out += v.dump();
        } else if (v.empty()) {
            out += v.is_array() ? "[]" : "{}";
        } else {
            out += v.is_array() ? '[' : '{';
            levels.push_back(Level{&v, v.cbegin()});
        }
    };
    write(value);
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next == level.container->cend()) {
            out += level.container->is_array() ? ']' : '}';
            levels.pop_back();
            continue;
        }
        if (!level.first)
            out += ',';
        level.first = false;
        const Json::const_iterator member = level.next++;
        if (level.container->is_object())
            out += Json(member.key()).dump() + ':';
        write(*member); // may grow `levels`: `level` is not used after this
    }
    return out;
}

QString valueText(const MemberValue &value)
{
    switch (value.kind) {
    case MemberValue::Kind::String: return QString::fromUtf8(value.text.data(), qsizetype(value.text.size()));
    case MemberValue::Kind::Boolean: return value.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case MemberValue::Kind::Number: {
        const NumberValue n = readNumber(value.text);
        switch (n.kind) {
        case NumberValue::Kind::Signed: return QString::number(n.whole);
        case NumberValue::Kind::Unsigned: return QString::number(n.unsignedWhole);
        case NumberValue::Kind::Double: return shortestNumberText(n.value);
        case NumberValue::Kind::Overflow: break;
        }
        return QString::fromLatin1(value.text.data(), qsizetype(value.text.size()));
    }
    case MemberValue::Kind::Tree: return QString::fromStdString(compactText(value.tree));
    case MemberValue::Kind::Absent:
    case MemberValue::Kind::Null: break;
    }
    return QStringLiteral("null");
}

std::optional<double> coordinateValue(const MemberValue &value)
{
    if (value.kind == MemberValue::Kind::Number) {
        const NumberValue n = readNumber(value.text);
        if (n.kind == NumberValue::Kind::Overflow)
            return std::nullopt;
        return n.value;
    }
    if (value.kind == MemberValue::Kind::String)
        return parseFiniteDouble(QString::fromUtf8(value.text.data(), qsizetype(value.text.size())));
    return std::nullopt;
}

// What one feature holds that a pin is made of, gathered while the feature
// streams by. Later members of one name replace earlier ones, as in a
// parsed object.
struct FeatureFacts
{
    bool geometryIsObject = false;
    bool typeIsPoint = false;
    bool coordinatesIsArray = false;
    std::size_t coordinateCount = 0;
    MemberValue coordinate[2];
    bool propertiesIsObject = false;
    // name, title, id, description, notes
    std::array<MemberValue, 5> properties;

    void clearGeometry()
    {
        geometryIsObject = false;
        typeIsPoint = false;
        clearCoordinates();
    }
    void clearCoordinates()
    {
        coordinatesIsArray = false;
        coordinateCount = 0;
        coordinate[0].clear();
        coordinate[1].clear();
    }
    void clearProperties()
    {
        propertiesIsObject = false;
        for (MemberValue &p : properties)
            p.clear();
    }
};

constexpr std::array<std::string_view, 5> kPropertyNames = {"name", "title", "id", "description", "notes"};

// What a pin is made of, taken from its feature as the feature ends.
struct PinFacts
{
    int index = 0;
    MemberValue longitude;
    MemberValue latitude;
    MemberValue name;        // absent: the pin's default name
    MemberValue description; // absent: none
};

// The texts and the position of one pin, made on a pool thread.
struct PinTexts
{
    int index = 0;
    QString name;
    QString descriptionHtml;
    QString descriptionText;
    QString rawCoordinates;
    std::optional<double> latitude;
    std::optional<double> longitude;
};

PinTexts makePinTexts(const PinFacts &facts)
{
    PinTexts pin;
    pin.index = facts.index;
    pin.longitude = coordinateValue(facts.longitude);
    pin.latitude = coordinateValue(facts.latitude);
    if (!pin.latitude || !pin.longitude || !isValidPosition(*pin.latitude, *pin.longitude)) {
        // A position off the globe is no position.
        pin.latitude.reset();
        pin.longitude.reset();
    }
    pin.name = facts.name.present() ? valueText(facts.name)
                                    : QStringLiteral("GeoJSON pin ") + QString::number(facts.index);
    if (facts.description.present()) {
        pin.descriptionHtml = valueText(facts.description);
        pin.descriptionText = plainText(pin.descriptionHtml);
    }
    if (pin.latitude && pin.longitude)
        pin.rawCoordinates =
            shortestNumberText(*pin.longitude) + QLatin1Char(',') + shortestNumberText(*pin.latitude);
    return pin;
}

// A batch's pins, packed where their texts were made: the texts are freed
// on the thread that made them, whose allocator takes the room back for the
// next batch, and the pins share one store of their texts.
struct PinBatch
{
    std::vector<ImportPinPreview> pins;
    std::vector<std::size_t> nameHashes; // of each pin's name
    int withCoordinates = 0;
    int withDescriptions = 0;
};

PinBatch makePins(const std::vector<PinFacts> &facts, const QString &sourcePath)
{
    PinBatch batch;
    batch.pins.reserve(facts.size());
    batch.nameHashes.reserve(facts.size());
    // The texts first, so the store is made once at its size; the list of
    // them is this thread's, kept for its next batch.
    thread_local std::vector<PinTexts> made;
    made.clear();
    made.reserve(facts.size());
    qsizetype bytes = 0;
    for (const PinFacts &pinFacts : facts) {
        const PinTexts &texts = made.emplace_back(makePinTexts(pinFacts));
        bytes += ImportPinPreview::Builder::bytesFor(texts.descriptionHtml, texts.descriptionText, texts.rawCoordinates);
    }
    ImportPinPreview::Builder builder(qsizetype(facts.size()));
    builder.reserveBytes(bytes);
    for (PinTexts &texts : made) {
        batch.nameHashes.push_back(qHash(texts.name));
        ImportPinPreview::Data data;
        data.index = texts.index;
        data.name = std::move(texts.name);
        data.latitude = texts.latitude;
        data.longitude = texts.longitude;
        data.descriptionHtml = std::move(texts.descriptionHtml);
        data.descriptionText = std::move(texts.descriptionText);
        data.folderPath = QStringLiteral("GeoJSON");
        data.rawCoordinates = std::move(texts.rawCoordinates);
        data.sourcePath = sourcePath;
        const ImportPinPreview &pin = batch.pins.emplace_back(builder.add(std::move(data)));
        batch.withCoordinates += pin.hasCoordinates() ? 1 : 0;
        batch.withDescriptions += pin.hasDescription() ? 1 : 0;
    }
    made.clear();
    builder.finish();
    return batch;
}

// A pin's place in the list and the hash of its name.
struct NameKey
{
    std::size_t hash;
    qsizetype pin;
};

// How many names more than one pin bears. The names' hashes are parted by
// their value and each part sorted on a thread of its own: equal names end
// up side by side, in a fraction of the time a table of the names takes.
int duplicateNameGroups(const QList<ImportPinPreview> &pins, const std::vector<NameKey> &keys)
{
    constexpr std::size_t kParts = 64;
    std::vector<std::vector<NameKey>> parts(kParts);
    for (std::vector<NameKey> &part : parts)
        part.reserve(keys.size() / kParts + 16);
    for (const NameKey &key : keys)
        parts[key.hash % kParts].push_back(key);
    std::atomic_int groups = 0;
    const auto name = [&](const NameKey &k) -> const QString & { return pins.at(k.pin).name(); };
    parallelFor(qsizetype(parts.size()), [&](qsizetype k) {
        std::vector<NameKey> &part = parts[size_t(k)];
        std::sort(part.begin(), part.end(), [&](const NameKey &a, const NameKey &b) {
            return a.hash != b.hash ? a.hash < b.hash : name(a) < name(b);
        });
        int found = 0;
        for (std::size_t i = 0; i < part.size();) {
            std::size_t j = i + 1;
            while (j < part.size() && part[j].hash == part[i].hash && name(part[j]) == name(part[i]))
                ++j;
            found += j - i > 1 ? 1 : 0;
            i = j;
        }
        groups += found;
    });
    return groups;
}

// The pins of the features as they end, and the result made of them. The
// text is read in one pass on the calling thread. Meanwhile the pins' texts
// are made from their facts in batches on the pool's threads, and one more
// task puts the pins together, batch after batch in the features' order,
// in the one list of the result: that list is the largest piece of memory
// of an analysis, and filling it at the end would take longer than the
// reading.
class PinCollector
{
public:
    PinCollector(const GeoJsonFileFacts &facts, const AnalysisWatch &watch) : m_facts(facts), m_watch(watch)
    {
        m_batch.reserve(kPinsPerBatch);
    }
    ~PinCollector() { endAssembly(true); }
    PinCollector(const PinCollector &) = delete;
    PinCollector &operator=(const PinCollector &) = delete;

    // A later "features" member replaces what the earlier one gave.
    void restart()
    {
        endAssembly(true);
        m_pins.clear();
        m_keys.clear();
        m_withCoordinates = 0;
        m_withDescriptions = 0;
        m_batch.clear();
        m_pinCount = 0;
    }

    // Takes the facts a pin is made of out of `feature`.
    void take(FeatureFacts &feature)
    {
        if (++m_features % kItemsPerCancelCheck == 0)
            m_watch.check();
        if (m_features % kItemsPerProgressReport == 0)
            m_watch.progress(QStringLiteral("%L1 features read").arg(m_features), -1);
        if (!feature.geometryIsObject || !feature.typeIsPoint || !feature.coordinatesIsArray
            || feature.coordinateCount < 2)
            return;
        PinFacts &pin = m_batch.emplace_back();
        pin.index = ++m_pinCount;
        pin.longitude = std::move(feature.coordinate[0]);
        pin.latitude = std::move(feature.coordinate[1]);
        if (feature.propertiesIsObject) {
            const auto firstPresent = [&](std::initializer_list<std::size_t> which) -> MemberValue * {
                for (const std::size_t i : which) {
                    if (feature.properties[i].present())
                        return &feature.properties[i];
                }
                return nullptr;
            };
            if (MemberValue *name = firstPresent({0, 1, 2}))
                pin.name = std::move(*name);
            if (MemberValue *description = firstPresent({3, 4}))
                pin.description = std::move(*description);
        }
        if (m_batch.size() == kPinsPerBatch)
            startBatch();
    }

    ImportResult finish()
    {
        startBatch();
        endAssembly(false);
        ImportResult::Data r;
        r.pins = std::move(m_pins);
        r.pinsWithCoordinates = m_withCoordinates;
        r.pinsWithDescriptions = m_withDescriptions;
        const int G = duplicateNameGroups(r.pins, m_keys);
        if (r.pins.isEmpty())
            r.errors << QStringLiteral("No point features were found.");
        if (G > 0)
            r.warnings << QString::number(G) + QStringLiteral(" duplicate pin name group(s) found.");

        r.fileName = m_facts.fileName;
        r.sourcePath = m_facts.sourcePath;
        r.suggestedWorkspaceName = m_facts.suggestedWorkspaceName;
        r.sourceType = QStringLiteral("GeoJSON");
        r.parsed = r.errors.isEmpty();
        r.fileSizeBytes = m_facts.fileSizeBytes;
        r.primaryKmlName = m_facts.fileName;
        r.folderNames = QStringList{QStringLiteral("GeoJSON")};
        r.pinCount = int(r.pins.size());
        r.duplicatePinNameGroups = G;
        ConfidenceInputs score;
        score.duplicatePinNameGroups = G;
        score.pinCount = r.pinCount;
        score.pinsWithCoordinates = r.pinsWithCoordinates;
        score.parsed = r.parsed;
        r.confidenceScore = confidenceScore(score);
        r.steps << QStringLiteral("File selected") << QStringLiteral("Detected GeoJSON/JSON")
                << QStringLiteral("Point features extracted") << QStringLiteral("Validation complete");
        return ImportResult(std::move(r));
    }

private:
    static constexpr std::size_t kPinsPerBatch = 2048;

    void startBatch()
    {
        if (m_batch.empty())
            return;
        Job<PinBatch> batch =
            startJob([facts = std::move(m_batch), source = m_facts.fileName] { return makePins(facts, source); });
        m_batch = std::vector<PinFacts>();
        m_batch.reserve(kPinsPerBatch);
        {
            const QMutexLocker lock(&m_queueMutex);
            m_queue.push_back(std::move(batch));
        }
        m_queueChanged.wakeOne();
        if (!m_assembling) {
            m_assembling = true;
            m_assembly = startJob([this] { assemble(); });
        }
    }

    // The assembling task: the batches in order, until the queue is closed
    // and empty. An abandoned assembly drops what is left.
    void assemble()
    {
        for (;;) {
            Job<PinBatch> next;
            {
                QMutexLocker lock(&m_queueMutex);
                while (m_queue.empty() && !m_closed)
                    m_queueChanged.wait(&m_queueMutex);
                if (m_queue.empty() || m_abandoned)
                    return;
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
            PinBatch batch = next.takeResult();
            for (std::size_t i = 0; i < batch.pins.size(); ++i) {
                m_pins.emplaceBack(std::move(batch.pins[i]));
                m_keys.push_back(NameKey{batch.nameHashes[i], m_pins.size() - 1});
            }
            m_withCoordinates += batch.withCoordinates;
            m_withDescriptions += batch.withDescriptions;
        }
    }

    // Closes the queue and waits for the assembling task; what it made is
    // read only after this.
    void endAssembly(bool abandon)
    {
        if (!m_assembling)
            return;
        {
            const QMutexLocker lock(&m_queueMutex);
            m_closed = true;
            m_abandoned = abandon;
        }
        m_queueChanged.wakeAll();
        std::exception_ptr failure;
        try {
            m_assembly.wait(); // assembles here if no thread has begun
        } catch (...) {
            failure = std::current_exception();
        }
        m_queue.clear();
        m_closed = false;
        m_abandoned = false;
        m_assembling = false;
        if (failure && !abandon)
            std::rethrow_exception(failure);
    }

    const GeoJsonFileFacts &m_facts;
    const AnalysisWatch &m_watch;
    std::size_t m_features = 0;
    int m_pinCount = 0;
    std::vector<PinFacts> m_batch;

    QMutex m_queueMutex;
    QWaitCondition m_queueChanged;
    std::deque<Job<PinBatch>> m_queue; // batches not yet assembled
    bool m_closed = false;
    bool m_abandoned = false;
    bool m_assembling = false;
    Job<void> m_assembly;

    // Written by the assembling task only, read once it ended.
    QList<ImportPinPreview> m_pins;
    std::vector<NameKey> m_keys;
    int m_withCoordinates = 0;
    int m_withDescriptions = 0;
};

// An escaped lone low surrogate ("\uDC00") is no character; the parser
// writes it as the three bytes ED B0..BF xx, which valid UTF-8 text (checked
// as it is read) never holds.
bool holdsLoneSurrogate(const char *text, std::size_t length)
{
    const char *end = text + length;
    for (const char *p = text; (p = static_cast<const char *>(std::memchr(p, '\xED', std::size_t(end - p))));) {
        if (++p < end && static_cast<unsigned char>(*p) >= 0xA0)
            return true;
    }
    return false;
}

// The parser's handler for GeoJSON: only the point features' members that
// make a pin are kept (property values whole, as they may be objects),
// everything else is passed over without being built. The document is never
// a tree.
class GeoJsonScan : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, GeoJsonScan>
{
public:
    explicit GeoJsonScan(PinCollector &pins) : m_pins(pins) { m_frames.reserve(64); }

    bool Null() { return scalar(MemberValue::Kind::Null, {}); }
    bool Bool(bool value)
    {
        m_boolean = value;
        return scalar(MemberValue::Kind::Boolean, {});
    }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        return scalar(MemberValue::Kind::Number, std::string_view(text, length));
    }
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        if (holdsLoneSurrogate(text, length))
            return false;
        return scalar(MemberValue::Kind::String, std::string_view(text, length));
    }
    bool StartObject() { return startContainer(false); }
    bool StartArray() { return startContainer(true); }
    bool EndObject(rapidjson::SizeType) { return endContainer(); }
    bool EndArray(rapidjson::SizeType) { return endContainer(); }

    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        if (holdsLoneSurrogate(text, length))
            return false;
        Frame &frame = m_frames.back();
        const std::string_view key(text, length);
        switch (frame.role) {
        case Role::Root: frame.member = key == "features" ? 0 : -1; break;
        case Role::Feature: frame.member = key == "geometry" ? 0 : key == "properties" ? 1 : -1; break;
        case Role::Geometry: frame.member = key == "type" ? 0 : key == "coordinates" ? 1 : -1; break;
        case Role::Properties:
            frame.member = int(std::find(kPropertyNames.begin(), kPropertyNames.end(), key) - kPropertyNames.begin());
            if (frame.member == int(kPropertyNames.size()))
                frame.member = -1;
            break;
        case Role::Capture: frame.key.assign(key); break;
        case Role::Features:
        case Role::Coordinates:
        case Role::Skip: break;
        }
        return true;
    }

private:
    enum class Role : std::uint8_t { Root, Features, Feature, Geometry, Coordinates, Properties, Capture, Skip };

    struct Frame
    {
        Role role;
        bool isArray = false;
        int member = -1;        // the known member being read, in an object
        std::size_t index = 0;  // elements seen, in an array
        std::string key;        // the member being read, in a captured object
        Json *target = nullptr; // where a captured container is built
    };

    // The members of a root, a feature and its geometry that matter.
    static constexpr int kFeatures = 0, kGeometry = 0, kProperties = 1, kType = 0, kCoordinates = 1;

    // Where a scalar of the current member goes: a fact of the feature, or
    // nowhere (captured trees are built apart).
    MemberValue *memberTarget(Frame &parent)
    {
        if (parent.role == Role::Coordinates)
            return parent.index < 2 ? &m_feature.coordinate[parent.index] : nullptr;
        if (parent.role == Role::Properties && parent.member >= 0)
            return &m_feature.properties[std::size_t(parent.member)];
        return nullptr;
    }

    Json &captureSlot(Frame &parent)
    {
        if (parent.isArray) {
            parent.target->push_back(Json());
            return parent.target->back();
        }
        return (*parent.target)[parent.key];
    }

    // Facts a member's appearance settles before its value is known.
    void memberStarts(const Frame &parent)
    {
        switch (parent.role) {
        case Role::Root:
            if (parent.member == kFeatures)
                m_pins.restart(); // the last "features" member is the one that counts
            break;
        case Role::Feature:
            if (parent.member == kGeometry)
                m_feature.clearGeometry();
            else if (parent.member == kProperties)
                m_feature.clearProperties();
            break;
        case Role::Geometry:
            if (parent.member == kType)
                m_feature.typeIsPoint = false;
            else if (parent.member == kCoordinates)
                m_feature.clearCoordinates();
            break;
        default: break;
        }
    }

    bool scalar(MemberValue::Kind kind, std::string_view text)
    {
        if (m_frames.empty())
            return true; // a document of one value holds no features
        Frame &parent = m_frames.back();
        if (parent.role == Role::Skip)
            return true;
        if (!parent.isArray)
            memberStarts(parent);
        if (parent.role == Role::Capture) {
            Json &slot = captureSlot(parent);
            switch (kind) {
            case MemberValue::Kind::Null: slot = nullptr; break;
            case MemberValue::Kind::Boolean: slot = m_boolean; break;
            case MemberValue::Kind::Number: slot = jsonNumber(text); break;
            default: slot = std::string(text); break;
            }
        } else if (MemberValue *target = memberTarget(parent)) {
            target->clear();
            target->kind = kind;
            target->boolean = m_boolean;
            target->text.assign(text);
        } else if (parent.role == Role::Geometry && parent.member == kType) {
            m_feature.typeIsPoint = kind == MemberValue::Kind::String && text == "Point";
        }
        if (parent.role == Role::Coordinates)
            ++m_feature.coordinateCount;
        if (parent.isArray)
            ++parent.index;
        return true;
    }

    bool startContainer(bool isArray)
    {
        if (m_frames.empty()) {
            m_frames.push_back(Frame{isArray ? Role::Skip : Role::Root, isArray});
            return true;
        }
        Frame &parent = m_frames.back();
        Role role = Role::Skip;
        Json *target = nullptr;
        if (parent.role != Role::Skip) {
            if (!parent.isArray)
                memberStarts(parent);
            switch (parent.role) {
            case Role::Root:
                if (parent.member == kFeatures && isArray)
                    role = Role::Features;
                break;
            case Role::Features:
                if (!isArray) {
                    role = Role::Feature;
                    m_feature.clearGeometry();
                    m_feature.clearProperties();
                }
                break;
            case Role::Feature:
                if (!isArray && parent.member == kGeometry) {
                    role = Role::Geometry;
                    m_feature.geometryIsObject = true;
                } else if (!isArray && parent.member == kProperties) {
                    role = Role::Properties;
                    m_feature.propertiesIsObject = true;
                }
                break;
            case Role::Geometry:
                if (isArray && parent.member == kCoordinates) {
                    role = Role::Coordinates;
                    m_feature.coordinatesIsArray = true;
                }
                break;
            case Role::Coordinates:
                ++m_feature.coordinateCount; // a nested value is no coordinate: it stays missing
                break;
            case Role::Properties:
                if (MemberValue *value = memberTarget(parent)) {
                    value->clear();
                    value->kind = MemberValue::Kind::Tree;
                    target = &value->tree;
                }
                break;
            case Role::Capture: target = &captureSlot(parent); break;
            case Role::Skip: break;
            }
            if (target) {
                *target = isArray ? Json::array() : Json::object();
                role = Role::Capture;
            }
            if (parent.isArray)
                ++parent.index;
        }
        m_frames.push_back(Frame{role, isArray, -1, 0, {}, target}); // `parent` is not used after this
        return true;
    }

    bool endContainer()
    {
        const Role role = m_frames.back().role;
        m_frames.pop_back();
        if (role == Role::Feature)
            m_pins.take(m_feature);
        return true;
    }

    PinCollector &m_pins;
    std::vector<Frame> m_frames;
    FeatureFacts m_feature;
    bool m_boolean = false;
};

// Reads one block of the text into `into`; 0 at its end.
using BlockReader = std::function<qsizetype(char *into, qsizetype capacity)>;

// The parser's input: the text read in blocks into one buffer that ends in
// a NUL, which the parser takes for the end of the text (a NUL in the text
// ends it too, as it always did). Reading, unlike mapping the file, never
// faults when another program shortens the file meanwhile: the text just
// ends there.
class BlockStream
{
public:
    using Ch = char;

    BlockStream(BlockReader read, qsizetype blockBytes)
        : m_read(std::move(read)), m_buffer(std::size_t(std::max<qsizetype>(1, blockBytes)) + 1, '\0')
    {
        refill();
    }

    RAPIDJSON_FORCEINLINE Ch Peek() const { return *m_current; }
    RAPIDJSON_FORCEINLINE Ch Take()
    {
        const Ch c = *m_current;
        if (m_current < m_last)
            ++m_current;
        else if (!m_ended)
            refill();
        return c;
    }
    std::size_t Tell() const { return m_consumed + std::size_t(m_current - m_buffer.data()); }

    // Never written to: the parser does not parse in place.
    Ch *PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch *) { return 0; }

private:
    Q_NEVER_INLINE void refill()
    {
        m_consumed += m_filled;
        const qsizetype capacity = qsizetype(m_buffer.size()) - 1;
        qsizetype n = 0;
        while (n < capacity) {
            const qsizetype got = m_read(m_buffer.data() + n, capacity - n);
            if (got <= 0)
                break;
            n += got;
        }
        m_filled = std::size_t(n);
        m_current = m_buffer.data();
        if (n < capacity) {
            m_buffer[std::size_t(n)] = '\0';
            m_last = m_current + n; // the NUL
            m_ended = true;
        } else {
            m_last = m_current + n - 1;
        }
    }

    BlockReader m_read;
    std::vector<char> m_buffer;
    const char *m_current = nullptr;
    const char *m_last = nullptr; // the last byte read, or the NUL after the end
    std::size_t m_consumed = 0;   // bytes before the buffer's first
    std::size_t m_filled = 0;
    bool m_ended = false;
};

constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

struct ParseFailure
{
    std::size_t offset; // of the byte where the reading stopped
    // The parser refused what a second, slower reading takes: a number too
    // large for it, an escaped lone surrogate or bytes that are no UTF-8.
    bool readAgain = false;
};

bool isReadAgainFailure(rapidjson::ParseErrorCode code)
{
    switch (code) {
    case rapidjson::kParseErrorNumberTooBig:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
    case rapidjson::kParseErrorStringInvalidEncoding:
    case rapidjson::kParseErrorTermination: // the scan met a lone low surrogate
        return true;
    default: return false;
    }
}

// Reads the text through the scan; a failure tells where it stopped.
std::optional<ParseFailure> parseDocument(BlockStream &stream, PinCollector &pins)
{
    // A UTF-8 byte order mark may stand first; any other start of one is no JSON.
    if (stream.Peek() == '\xEF') {
        stream.Take();
        if (stream.Peek() != '\xBB')
            return ParseFailure{stream.Tell()};
        stream.Take();
        if (stream.Peek() != '\xBF')
            return ParseFailure{stream.Tell()};
        stream.Take();
    }
    GeoJsonScan scan(pins);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, scan);
    // The scan stops only at a lone surrogate, after the closing quote of
    // the text that holds it: the quote is named.
    if (result.Code() == rapidjson::kParseErrorTermination)
        return ParseFailure{result.Offset() - 1, true};
    if (result.IsError())
        return ParseFailure{result.Offset(), isReadAgainFailure(result.Code())};
    return std::nullopt;
}

BlockReader viewReader(QByteArrayView text)
{
    return [text, at = qsizetype(0)](char *into, qsizetype capacity) mutable {
        const qsizetype n = std::min(capacity, text.size() - at);
        std::memcpy(into, text.data() + at, std::size_t(n));
        at += n;
        return n;
    };
}

constexpr qsizetype kBlockBytes = qsizetype(1) << 20;

// Line and column (both from 1) of the byte at `offset` of `text`; an offset
// at the end names the last byte.
std::pair<qsizetype, qsizetype> lineAndColumn(QByteArrayView text, std::size_t offset)
{
    const qsizetype end = std::min<qsizetype>(qsizetype(offset) + 1, text.size());
    qsizetype line = 1;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, std::max<qsizetype>(1, end - lineStart)};
}

// The same for the device's text from `start`, read again in pieces.
std::pair<qsizetype, qsizetype> lineAndColumn(QIODevice &device, qint64 start, std::size_t offset)
{
    if (!device.seek(start))
        return {1, 1};
    qsizetype line = 1;
    qint64 lineStart = 0;
    qint64 at = 0;
    const qint64 end = qint64(offset) + 1;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    while (at < end) {
        const qint64 n = device.read(buffer.data(), std::min<qint64>(buffer.size(), end - at));
        if (n <= 0)
            break;
        for (qint64 i = 0; i < n; ++i) {
            if (buffer.at(i) == '\n') {
                ++line;
                lineStart = at + i + 1;
            }
        }
        at += n;
    }
    return {line, std::max<qsizetype>(1, qsizetype(at - lineStart))};
}

[[noreturn]] void throwNotJson(const QString &fileName, std::pair<qsizetype, qsizetype> lineAndColumn)
{
    throw Error(QStringLiteral("%1 is not valid JSON (line %2, column %3).")
                    .arg(fileName)
                    .arg(lineAndColumn.first)
                    .arg(lineAndColumn.second));
}

// Whether the parser refuses the number `token` as too large for a double
// (it does so for some that overflow and for some, such as 0e400, that do
// not).
bool parserRefuses(const QByteArray &token)
{
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::StringStream in(token.constData());
    rapidjson::Reader reader;
    return reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(in, ignore).Code()
        == rapidjson::kParseErrorNumberTooBig;
}

// Whether `token` is one number as JSON writes it:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(QByteArrayView token)
{
    qsizetype i = 0;
    const qsizetype n = token.size();
    const auto digits = [&] {
        const qsizetype start = i;
        while (i < n && token[i] >= '0' && token[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < n && token[i] == '-')
        ++i;
    if (i < n && token[i] == '0')
        ++i;
    else if (i >= n || token[i] < '1' || token[i] > '9' || digits() == 0)
        return false;
    if (i < n && token[i] == '.' && (++i, digits() == 0))
        return false;
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == n;
}

bool isZeroMantissa(QByteArrayView digits)
{
    return !digits.isEmpty()
        && std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0' || c == '.' || c == '-'; });
}

// A text with some numbers quoted, and where its quotes were put in.
struct QuotedText
{
    QByteArray text;
    std::vector<std::size_t> quotes; // offsets in `text`, ascending

    // The offset in the original text of `offset` in this one.
    std::size_t originalOffset(std::size_t offset) const
    {
        return offset - std::size_t(std::lower_bound(quotes.begin(), quotes.end(), offset) - quotes.begin());
    }
};

// The numbers too large for the parser are quoted, so they read as texts
// of their own: a missing coordinate rather than a file that fails whole.
// Zero with a large exponent, which the parser refuses too, stays zero.
QuotedText quoteLargeNumbers(const QByteArray &json)
{
    QuotedText out;
    out.text.reserve(json.size() + 16);
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (inString) {
            out.text.append(c);
            if (c == '\\' && i + 1 < json.size())
                out.text.append(json.at(++i));
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out.text.append(c);
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype j = i;
            while (j < json.size() && json.at(j) != '\0' && std::strchr("0123456789+-.eE", json.at(j)))
                ++j;
            const QByteArray token = json.mid(i, j - i);
            const qsizetype e = std::max(token.indexOf('e'), token.indexOf('E'));
            const bool mayBeRefused = (e >= 0 || token.size() > 300) && isJsonNumber(token);
            if (!mayBeRefused || !parserRefuses(token)) {
                out.text.append(token);
            } else if (isZeroMantissa(QByteArrayView(token).first(std::max<qsizetype>(e, 0)))) {
                // Zero to any power is zero: the exponent's digits become
                // zeros, which keeps every offset.
                QByteArray zero = token;
                for (qsizetype k = e + 1; k < zero.size(); ++k) {
                    if (zero.at(k) >= '0' && zero.at(k) <= '9')
                        zero[k] = '0';
                }
                out.text.append(zero);
            } else {
                out.quotes.push_back(std::size_t(out.text.size()));
                out.text.append('"').append(token);
                out.quotes.push_back(std::size_t(out.text.size()));
                out.text.append('"');
            }
            i = j - 1;
            continue;
        }
        out.text.append(c);
    }
    return out;
}

// The code unit of the escape "\uXXXX" at `at`, or -1.
int escapedUnit(const QByteArray &json, qsizetype at)
{
    if (at + 6 > json.size() || json.at(at) != '\\' || json.at(at + 1) != 'u')
        return -1;
    int unit = 0;
    for (qsizetype k = at + 2; k < at + 6; ++k) {
        const int h = hexDigitValue(char16_t(uchar(json.at(k))));
        if (h < 0)
            return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
qsizetype utf8SequenceLength(const QByteArray &json, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return i < json.size() ? static_cast<unsigned char>(json.at(i)) : 0u; };
    const unsigned c = byte(at);
    const auto cont = [&](qsizetype i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return cont(at + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return cont(at + 1, low, high) && cont(at + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return cont(at + 1, low, high) && cont(at + 2) && cont(at + 3) ? 4 : 0;
    }
    return 0;
}

// The text as other GeoJSON readers take it: an escaped surrogate without
// its pair ("\ud800") stands for U+FFFD (written "\ufffd": every offset
// stays), and each byte that is no part of valid UTF-8 becomes U+FFFD.
QByteArray withReplacementCharacters(const QByteArray &json)
{
    static const QByteArray replacement("\xEF\xBF\xBD");
    QByteArray out;
    out.reserve(json.size());
    bool inString = false;
    for (qsizetype i = 0; i < json.size();) {
        const char c = json.at(i);
        if (inString && c == '\\') {
            const int unit = escapedUnit(json, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int next = escapedUnit(json, i + 6);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    out.append(json.constData() + i, 12);
                    i += 12;
                    continue;
                }
            }
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                out.append("\\ufffd");
                i += 6;
                continue;
            }
            out.append(c);
            if (i + 1 < json.size())
                out.append(json.at(i + 1));
            i += 2;
            continue;
        }
        if (c == '"')
            inString = !inString;
        const qsizetype length = utf8SequenceLength(json, i);
        if (length == 0) {
            out.append(replacement);
            ++i;
            continue;
        }
        out.append(json.constData() + i, length);
        i += length;
    }
    return out;
}

// Reads `json` again, whole, with lone surrogates and bytes that are no
// UTF-8 replaced, and the numbers the parser refuses quoted; a document
// with one is rare.
void parseQuoted(const QByteArray &original, const QString &fileName, PinCollector &pins)
{
    const QByteArray json = withReplacementCharacters(original);
    const QuotedText quoted = quoteLargeNumbers(json);
    pins.restart();
    BlockStream stream(viewReader(quoted.text), kBlockBytes);
    if (const std::optional<ParseFailure> failure = parseDocument(stream, pins))
        throwNotJson(fileName, lineAndColumn(json, quoted.originalOffset(failure->offset)));
}

} // namespace

ImportResult analyseGeoJson(const GeoJsonFileFacts &facts, QByteArrayView json, const AnalysisWatch &watch)
{
    PinCollector pins(facts, watch);
    BlockStream stream(viewReader(json), std::min(kBlockBytes, json.size()));
    if (const std::optional<ParseFailure> failure = parseDocument(stream, pins)) {
        if (!failure->readAgain)
            throwNotJson(facts.fileName, lineAndColumn(json, failure->offset));
        parseQuoted(json.toByteArray(), facts.fileName, pins);
    }
    return pins.finish();
}

ImportResult analyseGeoJson(const GeoJsonFileFacts &facts, QIODevice &device, qint64 limit,
                            const AnalysisWatch &watch, qsizetype chunkBytes)
{
    const QString &fileName = facts.fileName;
    const qint64 start = device.pos();
    qint64 total = 0;
    const BlockReader read = [&](char *into, qsizetype capacity) -> qsizetype {
        const qint64 n = device.read(into, capacity);
        if (n < 0)
            throw Error(QStringLiteral("%1 could not be read.").arg(fileName));
        total += n;
        if (total > limit)
            throw Error(
                QStringLiteral("The map data file %1 is larger than %2.").arg(fileName, importLimitText(limit)));
        return qsizetype(n);
    };
    PinCollector pins(facts, watch);
    BlockStream stream(read, chunkBytes);
    if (const std::optional<ParseFailure> failure = parseDocument(stream, pins)) {
        if (!failure->readAgain)
            throwNotJson(fileName, lineAndColumn(device, start, failure->offset));
        if (!device.seek(start))
            throw Error(QStringLiteral("%1 could not be read.").arg(fileName));
        const QByteArray whole = device.read(limit + 1);
        if (whole.size() > limit)
            throw Error(
                QStringLiteral("The map data file %1 is larger than %2.").arg(fileName, importLimitText(limit)));
        parseQuoted(whole, fileName, pins);
    }
    return pins.finish();
}

} // namespace ostrel::importing
