#include "import/analysis/geojson_reader.h"

#include "common/json_text.h"

#include "import/analysis/import_archive.h"
#include "import/analysis/kml_text.h"
#include "import/analysis/photo_matcher.h"
#include "common/error.h"
#include "common/json.h"

#include <QHash>
#include <QIODevice>
#include <QLocale>

#include <array>
#include <cmath>
#include <charconv>
#include <functional>
#include <string_view>
#include <vector>
#include <cstring>
#include <optional>

namespace ostrel::importing {

namespace {
std::optional<double> coordinateValue(const Json &value)
{
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (value.is_string())
        return parseFiniteDouble(QString::fromStdString(value.get<std::string>()));
    return std::nullopt;
}

QString valueText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::fromStdString(value.dump());
    if (value.is_number_float())
        return shortestNumberText(value.get<double>());
    return QString::fromStdString(value.dump());
}

// A well-formed number whose magnitude is beyond the range of a double.
bool isOverflowingNumber(const QByteArray &token)
{
    double value = 0;
    const char *begin = token.constData();
    const char *end = begin + token.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc::result_out_of_range || ptr != end)
        return false;
    const qsizetype e = std::max(token.lastIndexOf('e'), token.lastIndexOf('E'));
    return e < 0 || token.at(e + 1) != '-'; // a negative exponent underflows to zero, which is fine
}

// The parser refuses numbers beyond the range of a double ("1e999"). Such a
// number is kept as its text, so it reads as a missing coordinate instead of
// failing the whole file.
QByteArray quoteOverflowingNumbers(const QByteArray &json)
{
    QByteArray out;
    out.reserve(json.size() + 16);
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (inString) {
            out.append(c);
            if (c == '\\' && i + 1 < json.size())
                out.append(json.at(++i));
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out.append(c);
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype j = i;
            while (j < json.size() && std::strchr("0123456789+-.eE", json.at(j)) && json.at(j) != '\0')
                ++j;
            const QByteArray token = json.mid(i, j - i);
            if (isOverflowingNumber(token))
                out.append('"').append(token).append('"');
            else
                out.append(token);
            i = j - 1;
            continue;
        }
        out.append(c);
    }
    return out;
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
    Json coordinate[2];
    bool propertiesIsObject = false;
    // name, title, id, description, notes
    std::array<Json, 5> properties;
};

constexpr std::array<std::string_view, 5> kPropertyNames = {"name", "title", "id", "description", "notes"};

// A SAX handler for GeoJSON: only the point features' members that make a
// pin are kept (property values whole, as they may be objects), everything
// else is passed over without being built. The document is never a tree.
class GeoJsonScan : public nlohmann::json_sax<Json>
{
public:
    // `onFeature` takes each feature as it ends; `onRestart` drops what it
    // took when a later "features" member replaces the earlier one.
    GeoJsonScan(const std::function<void(const FeatureFacts &)> &onFeature, const std::function<void()> &onRestart)
        : m_onFeature(onFeature), m_onRestart(onRestart)
    {
    }

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool value) override { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
    bool number_float(number_float_t value, const string_t &) override { return scalar(Json(value)); }
    bool string(string_t &value) override
    {
        if (m_frames.empty() || m_frames.back().role == Role::Skip)
            return true;
        return scalar(Json(std::move(value)));
    }
    bool binary(binary_t &) override { return true; }

    bool start_object(std::size_t) override { return startContainer(false); }
    bool start_array(std::size_t) override { return startContainer(true); }
    bool end_object() override { return endContainer(); }
    bool end_array() override { return endContainer(); }

    bool key(string_t &name) override
    {
        Frame &frame = m_frames.back();
        if (frame.role != Role::Skip)
            frame.key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &e) override
    {
        m_errorPosition = position;
        m_overflow = e.id == 406;
        return false;
    }

    bool overflow() const { return m_overflow; }
    std::size_t errorPosition() const { return m_errorPosition; }

private:
    enum class Role { Root, Features, Feature, Geometry, Coordinates, Properties, Capture, Skip };

    struct Frame
    {
        Role role;
        bool isArray = false;
        std::size_t index = 0; // elements seen, in an array
        std::string key;       // the member being read, in an object
        Json *target = nullptr; // where a captured container is built
    };

    // Where a value of the current member goes: into a captured tree, a fact
    // of the feature, or nowhere.
    Json *captureTarget()
    {
        Frame &parent = m_frames.back();
        switch (parent.role) {
        case Role::Capture:
            if (parent.isArray) {
                parent.target->push_back(Json());
                return &parent.target->back();
            }
            return &(*parent.target)[parent.key];
        case Role::Coordinates:
            return parent.index < 2 ? &m_feature.coordinate[parent.index] : nullptr;
        case Role::Properties:
            for (std::size_t i = 0; i < kPropertyNames.size(); ++i) {
                if (parent.key == kPropertyNames[i])
                    return &m_feature.properties[i];
            }
            return nullptr;
        default: return nullptr;
        }
    }

    // Facts a member's appearance settles before its value is known.
    void memberStarts()
    {
        Frame &parent = m_frames.back();
        switch (parent.role) {
        case Role::Root:
            if (parent.key == "features")
                m_onRestart(); // the last "features" member is the one that counts
            break;
        case Role::Feature:
            if (parent.key == "geometry") {
                m_feature.geometryIsObject = false;
                m_feature.typeIsPoint = false;
                m_feature.coordinatesIsArray = false;
                m_feature.coordinateCount = 0;
                m_feature.coordinate[0] = Json();
                m_feature.coordinate[1] = Json();
            } else if (parent.key == "properties") {
                m_feature.propertiesIsObject = false;
                m_feature.properties.fill(Json());
            }
            break;
        case Role::Geometry:
            if (parent.key == "type") {
                m_feature.typeIsPoint = false;
            } else if (parent.key == "coordinates") {
                m_feature.coordinatesIsArray = false;
                m_feature.coordinateCount = 0;
                m_feature.coordinate[0] = Json();
                m_feature.coordinate[1] = Json();
            }
            break;
        default: break;
        }
    }

    bool scalar(Json &&value)
    {
        if (m_frames.empty())
            return true; // a document of one value holds no features
        Frame &parent = m_frames.back();
        if (parent.role == Role::Skip)
            return true;
        if (!parent.isArray)
            memberStarts();
        if (parent.role == Role::Geometry && parent.key == "type")
            m_feature.typeIsPoint = value.is_string() && value.get_ref<const std::string &>() == "Point";
        if (Json *target = captureTarget())
            *target = std::move(value);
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
                memberStarts();
            switch (parent.role) {
            case Role::Root:
                if (parent.key == "features" && isArray)
                    role = Role::Features;
                break;
            case Role::Features:
                if (!isArray) {
                    role = Role::Feature;
                    m_feature = FeatureFacts();
                }
                break;
            case Role::Feature:
                if (!isArray && parent.key == "geometry") {
                    role = Role::Geometry;
                    m_feature.geometryIsObject = true;
                } else if (!isArray && parent.key == "properties") {
                    role = Role::Properties;
                    m_feature.propertiesIsObject = true;
                }
                break;
            case Role::Geometry:
                if (isArray && parent.key == "coordinates") {
                    role = Role::Coordinates;
                    m_feature.coordinatesIsArray = true;
                }
                break;
            case Role::Coordinates:
                ++m_feature.coordinateCount; // a nested value is no coordinate: it stays null
                break;
            case Role::Properties:
            case Role::Capture:
                target = captureTarget();
                if (target) {
                    *target = isArray ? Json::array() : Json::object();
                    role = Role::Capture;
                }
                break;
            case Role::Skip: break;
            }
            if (parent.isArray)
                ++parent.index;
        }
        m_frames.push_back(Frame{role, isArray, 0, {}, target});
        return true;
    }

    bool endContainer()
    {
        const Role role = m_frames.back().role;
        m_frames.pop_back();
        if (role == Role::Feature)
            m_onFeature(m_feature);
        return true;
    }

    const std::function<void(const FeatureFacts &)> &m_onFeature;
    const std::function<void()> &m_onRestart;
    std::vector<Frame> m_frames;
    FeatureFacts m_feature;
    bool m_overflow = false;
    std::size_t m_errorPosition = 0;
};

// Line and column (both from 1) of byte `position` of `text`.
std::pair<qsizetype, qsizetype> lineAndColumn(QByteArrayView text, std::size_t position)
{
    const qsizetype end = std::min<qsizetype>(qsizetype(position), text.size());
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

[[noreturn]] void throwNotJson(const QString &fileName, std::pair<qsizetype, qsizetype> lineAndColumn)
{
    throw Error(QStringLiteral("%1 is not valid JSON (line %2, column %3).")
                    .arg(fileName)
                    .arg(lineAndColumn.first)
                    .arg(lineAndColumn.second));
}

// The text of a number beyond the range of a double is parsed again with
// such numbers quoted; a document with one is rare, so it is held whole.
void scanQuoted(QByteArrayView json, const QString &fileName,
                const std::function<void(const FeatureFacts &)> &onFeature, const std::function<void()> &onRestart)
{
    onRestart();
    const QByteArray quoted = quoteOverflowingNumbers(json.toByteArray());
    GeoJsonScan scan(onFeature, onRestart);
    if (!Json::sax_parse(quoted.begin(), quoted.end(), &scan))
        throwNotJson(fileName, lineAndColumn(quoted, scan.errorPosition()));
}

// Streams `json` through the scan; a number beyond the range of a double is
// read again as text. Throws ostrel::Error with a plain reason when the text
// is not JSON.
void scanJson(QByteArrayView json, const QString &fileName, const std::function<void(const FeatureFacts &)> &onFeature,
              const std::function<void()> &onRestart)
{
    {
        GeoJsonScan scan(onFeature, onRestart);
        if (Json::sax_parse(json.begin(), json.end(), &scan))
            return;
        if (!scan.overflow())
            throwNotJson(fileName, lineAndColumn(json, scan.errorPosition()));
    }
    scanQuoted(json, fileName, onFeature, onRestart);
}

// A device read in pieces into one buffer, seen by the parser as a run of
// characters. Reading, unlike mapping the file, never faults when another
// program shortens the file meanwhile: the text just ends there.
class DeviceBytes
{
public:
    DeviceBytes(QIODevice &device, qint64 limit, const QString &fileName, qsizetype chunkBytes)
        : m_device(device), m_limit(limit), m_fileName(fileName), m_buffer(chunkBytes, Qt::Uninitialized)
    {
    }

    class Iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char *;
        using reference = const char &;

        explicit Iterator(DeviceBytes *bytes = nullptr) : m_bytes(bytes) {}
        reference operator*() const { return m_bytes->m_buffer.constData()[m_bytes->m_pos]; }
        Iterator &operator++()
        {
            if (++m_bytes->m_pos == m_bytes->m_size && !m_bytes->fill())
                m_bytes = nullptr;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator &other) const { return m_bytes == other.m_bytes; }
        bool operator!=(const Iterator &other) const { return m_bytes != other.m_bytes; }

    private:
        DeviceBytes *m_bytes;
    };

    Iterator begin() { return Iterator(fill() ? this : nullptr); }
    static Iterator end() { return Iterator(); }

private:
    bool fill()
    {
        const qint64 n = m_device.read(m_buffer.data(), m_buffer.size());
        if (n < 0)
            throw Error(QStringLiteral("%1 could not be read.").arg(m_fileName));
        m_total += n;
        if (m_total > m_limit)
            throw Error(QStringLiteral("The map data file %1 is larger than %2.")
                            .arg(m_fileName, importLimitText(m_limit)));
        m_pos = 0;
        m_size = qsizetype(n);
        return n > 0;
    }

    QIODevice &m_device;
    qint64 m_limit;
    const QString &m_fileName;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qsizetype m_size = 0;
    qint64 m_total = 0;
};

// Line and column of byte `position` of the device's text from `start`,
// read again in pieces.
std::pair<qsizetype, qsizetype> lineAndColumn(QIODevice &device, qint64 start, std::size_t position)
{
    if (!device.seek(start))
        return {1, 1};
    qsizetype line = 1;
    qint64 lineStart = 0;
    qint64 at = 0;
    const qint64 end = qint64(position);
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

void scanJson(QIODevice &device, qint64 limit, const QString &fileName, qsizetype chunkBytes,
              const std::function<void(const FeatureFacts &)> &onFeature, const std::function<void()> &onRestart)
{
    const qint64 start = device.pos();
    {
        DeviceBytes bytes(device, limit, fileName, chunkBytes);
        GeoJsonScan scan(onFeature, onRestart);
        if (Json::sax_parse(bytes.begin(), DeviceBytes::end(), &scan))
            return;
        if (!scan.overflow())
            throwNotJson(fileName, lineAndColumn(device, start, scan.errorPosition()));
    }
    if (!device.seek(start))
        throw Error(QStringLiteral("%1 could not be read.").arg(fileName));
    const QByteArray whole = device.read(limit + 1);
    if (whole.size() > limit)
        throw Error(QStringLiteral("The map data file %1 is larger than %2.").arg(fileName, importLimitText(limit)));
    scanQuoted(whole, fileName, onFeature, onRestart);
}
} // namespace

namespace {
using ScanFunction =
    std::function<void(const std::function<void(const FeatureFacts &)> &, const std::function<void()> &)>;
ImportResult analyseScanned(const GeoJsonFileFacts &facts, const ScanFunction &scanAll, const AnalysisWatch &watch);
} // namespace

ImportResult analyseGeoJson(const GeoJsonFileFacts &facts, QByteArrayView json, const AnalysisWatch &watch)
{
    return analyseScanned(
        facts, [&](const auto &take, const auto &restart) { scanJson(json, facts.fileName, take, restart); }, watch);
}

ImportResult analyseGeoJson(const GeoJsonFileFacts &facts, QIODevice &device, qint64 limit,
                            const AnalysisWatch &watch, qsizetype chunkBytes)
{
    return analyseScanned(
        facts,
        [&](const auto &take, const auto &restart) {
            scanJson(device, limit, facts.fileName, chunkBytes, take, restart);
        },
        watch);
}

namespace {
ImportResult analyseScanned(const GeoJsonFileFacts &facts, const ScanFunction &scanAll, const AnalysisWatch &watch)
{
    std::size_t features = 0;
    ImportResult::Data r;
    QHash<QString, int> nameCounts;
    const std::function<void()> restart = [&] {
        r.pins.clear();
        nameCounts.clear();
    };
    const std::function<void(const FeatureFacts &)> take = [&](const FeatureFacts &feature) {
        if (++features % kItemsPerCancelCheck == 0)
            watch.check();
        if (features % kItemsPerProgressReport == 0)
            watch.progress(QStringLiteral("%L1 features read").arg(features), -1);
        if (!feature.geometryIsObject || !feature.typeIsPoint || !feature.coordinatesIsArray
            || feature.coordinateCount < 2)
            return;
        const int n = int(r.pins.size());
        ImportPinPreview::Data pin;
        pin.index = n + 1;
        pin.longitude = coordinateValue(feature.coordinate[0]);
        pin.latitude = coordinateValue(feature.coordinate[1]);
        if (!pin.latitude || !pin.longitude || !isValidPosition(*pin.latitude, *pin.longitude)) {
            // A position off the globe is no position.
            pin.latitude.reset();
            pin.longitude.reset();
        }
        std::optional<QString> name;
        QString description;
        if (feature.propertiesIsObject) {
            auto firstPresent = [&](std::initializer_list<std::size_t> which) -> std::optional<QString> {
                for (const std::size_t i : which) {
                    if (!feature.properties[i].is_null())
                        return valueText(feature.properties[i]);
                }
                return std::nullopt;
            };
            name = firstPresent({0, 1, 2});
            description = firstPresent({3, 4}).value_or(QString());
        }
        pin.name = name.value_or(QStringLiteral("GeoJSON pin ") + QString::number(n + 1));
        pin.descriptionHtml = description;
        pin.descriptionText = plainText(description);
        pin.folderPath = QStringLiteral("GeoJSON");
        if (pin.latitude && pin.longitude)
            pin.rawCoordinates =
                shortestNumberText(*pin.longitude) + QLatin1Char(',') + shortestNumberText(*pin.latitude);
        pin.sourcePath = facts.fileName;
        ++nameCounts[pin.name];
        r.pins.emplaceBack(std::move(pin)); // moved, not copied
    };
    scanAll(take, restart);

    const int G = int(std::count_if(nameCounts.cbegin(), nameCounts.cend(), [](int c) { return c > 1; }));
    if (r.pins.isEmpty())
        r.errors << QStringLiteral("No point features were found.");
    if (G > 0)
        r.warnings << QString::number(G) + QStringLiteral(" duplicate pin name group(s) found.");

    r.fileName = facts.fileName;
    r.sourcePath = facts.sourcePath;
    r.suggestedWorkspaceName = facts.suggestedWorkspaceName;
    r.sourceType = QStringLiteral("GeoJSON");
    r.parsed = r.errors.isEmpty();
    r.fileSizeBytes = facts.fileSizeBytes;
    r.primaryKmlName = facts.fileName;
    r.folderNames = QStringList{QStringLiteral("GeoJSON")};
    r.pinCount = int(r.pins.size());
    for (const ImportPinPreview &pin : std::as_const(r.pins)) {
        r.pinsWithCoordinates += pin.hasCoordinates() ? 1 : 0;
        r.pinsWithDescriptions += pin.hasDescription() ? 1 : 0;
    }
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

} // namespace

} // namespace ostrel::importing
