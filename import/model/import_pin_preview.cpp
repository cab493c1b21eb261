/*
 * Packs many pin previews into one shared store. A builder appends each pin's fixed facts as a
 * Record and its texts and photo lists into one byte buffer. Texts take one byte per character
 * when all of the pin's texts fit Latin-1, two otherwise. Seldom-set fields and folder/source
 * pairs sit in side tables. Each ImportPinPreview holds the store, its slot, its index and its
 * name, and decodes its texts from the buffer on demand by walking the layout from its record's
 * offset. References into side tables can move while the builder still adds pins. finish() trims
 * the tables once adding is done.
 */
#include "import/model/import_pin_preview.h"

#include <QHash>
#include <QStringEncoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace ostrel {

namespace {

// Bits of Record::flags: whether each coordinate was given, whether the description holds more
// than white space, and whether the pin's texts are stored two bytes per character.
enum Flag : quint8 { hasLatitude = 1, hasLongitude = 2, describedFlag = 4, wideTextFlag = 8 };

// The texts given to a builder are Latin-1 or UTF-16.
template<typename View>
constexpr bool isLatin1View = std::is_same_v<View, QLatin1StringView>;
template<typename View>
constexpr bool isUtf16View = std::is_same_v<View, QStringView>;

// A Latin-1 view always fits. A UTF-16 view fits when each unit is Latin-1. A UTF-8 view fits only
// when empty, so nonempty UTF-8 text makes its pin wide.
bool fitsInOneByte(QAnyStringView text)
{
    return text.visit([](auto view) {
        using View = decltype(view);
        static_assert(isLatin1View<View> || isUtf16View<View> || std::is_same_v<View, QUtf8StringView>);
        if constexpr (isUtf16View<View>)
            return QtPrivate::isLatin1(view);
        else if constexpr (isLatin1View<View>)
            return true;
        else
            return view.isEmpty(); // none given
    });
}

// One overload for the pin's own reference list, one for matched names held by address; both stop
// at the first text that does not fit.
bool listFitsInOneByte(std::span<const QString> list)
{
    for (const QString &s : list) {
        if (!fitsInOneByte(s))
            return false;
    }
    return true;
}

bool listFitsInOneByte(std::span<const QString *const> list)
{
    for (const QString *s : list) {
        if (!fitsInOneByte(*s))
            return false;
    }
    return true;
}

// The bytes of a store: grown and given back through realloc, which moves
// nothing where the block can grow or shrink in place (a large block is
// remapped rather than copied), and leaves new bytes as they are: each is
// written right after.
class ByteBuffer
{
public:
    ByteBuffer() = default;
    // The buffer owns a malloc'd block freed in the destructor, so a copy would free the same
    // block twice.
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;
    ~ByteBuffer() { std::free(m_data); }

    char *data() { return m_data; }
    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    void reserve(std::size_t capacity)
    {
        if (capacity > m_capacity)
            reallocate(capacity);
    }
    // Grows without writing the new bytes.
    char *grow(std::size_t by)
    {
        // Growth at least doubles, keeping appends amortised constant. For example, with capacity
        // 100 and size 90, grow(20) reallocates to max(110, 200) = 200.
        if (m_size + by > m_capacity)
            reallocate(std::max(m_size + by, m_capacity * 2));
        char *const at = m_data + m_size;
        m_size += by;
        return at;
    }
    void shrinkToFit()
    {
        // An empty buffer is left alone: realloc of zero bytes may give back null, which
        // reallocate would report as a failed allocation.
        if (m_capacity > m_size && m_size > 0)
            reallocate(m_size);
    }

private:
    void reallocate(std::size_t capacity)
    {
        void *const moved = std::realloc(m_data, capacity);
        // On failure realloc keeps the old block, so the buffer stays as it was and the failure
        // surfaces as std::bad_alloc.
        if (!moved)
            throw std::bad_alloc();
        m_data = static_cast<char *>(moved);
        m_capacity = capacity;
    }

    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Pins without a field return this by reference, so those accessors can hand out a const QString&
// in every case.
const QString &emptyText()
{
    static const QString empty;
    return empty;
}

} // namespace

// Fixed facts of one pin; its texts and lists sit in the store's buffer
// from `offset` on: description HTML, plain text, coordinates, then each
// photo reference and each matched name behind its length (four bytes).
// Characters take one byte each when all of the pin's fit, else two.
struct ImportPinPreview::Record
{
    double latitude = 0;
    double longitude = 0;
    // Where this pin's bytes start in Store::bytes; the HTML begins here.
    qsizetype offset = 0; // bytes
    // Multiply these by one or two, by wideTextFlag, to get bytes.
    quint32 htmlSize = 0; // characters
    quint32 textSize = 0;
    quint32 coordinateSize = 0;
    quint32 referenceCount = 0;
    quint32 matchedCount = 0;
    // Index into Store::places, or -1 when the pin has neither a folder nor a source path.
    qint32 place = -1;
    // Index into Store::rares, or -1 when none of the rare fields is set.
    qint32 rare = -1;
    qint32 longText = -1; // the plain text, kept apart (not in the buffer)
    quint8 flags = 0;
};

// Holds every pin of one builder. Each pin's handle keeps it alive by reference count, so it
// outlives the builder.
struct ImportPinPreview::Store : QSharedData
{
    // Fields most pins leave empty, held only for the pins that have them.
    struct Rare
    {
        QString sourcePinId;
        QString colorHex;
        QStringList missingPhotoReferences;
        SourceFields sourceFields;
    };
    // One folder and source pair, shared by all pins that name it.
    struct Place
    {
        QString folderPath;
        QString sourcePath;
    };

    // One Record per pin, indexed by a preview's slot.
    std::vector<Record> records;
    ByteBuffer bytes;
    // What a pin hands out by reference moves while its builder adds more
    // pins (see Builder).
    std::vector<Place> places;
    std::vector<Rare> rares;
    // Plain texts made by makeText, indexed by Record::longText.
    std::vector<QString> longTexts;
    // The sum of those texts' capacities in bytes, counted into storeBytes.
    qsizetype longTextBytes = 0;
    // While building only: each place's number, by folder and source.
    QHash<std::pair<QString, QString>, qint32> placeNumbers;

    // `text`: Latin-1 or UTF-16.
    void appendText(QAnyStringView text, bool wide)
    {
        // Nothing is appended for a UTF-8 view; only an empty one is expected here.
        text.visit([&](auto view) {
            using View = decltype(view);
            if constexpr (isLatin1View<View>)
                appendLatin1(view, wide);
            else if constexpr (isUtf16View<View>)
                appendUtf16(view, wide);
            else
                Q_ASSERT(view.isEmpty());
        });
    }

    void appendLatin1(QLatin1StringView text, bool wide)
    {
        const auto n = std::size_t(text.size());
        if (n == 0)
            return;
        // Narrow storage: the Latin-1 bytes are the stored bytes as they are.
        if (!wide) {
            std::memcpy(bytes.grow(n), text.data(), n);
            return;
        }
        // A pin's texts start where the one before ended, at any byte: each
        // character is copied in, never stored through a char16_t pointer.
        char *const to = bytes.grow(n * sizeof(QChar));
        for (std::size_t i = 0; i < n; ++i) {
            // Widening keeps each value: the byte 0xE9 becomes the UTF-16 unit 0x00E9.
            const char16_t c = uchar(text.data()[i]);
            std::memcpy(to + i * sizeof(QChar), &c, sizeof(QChar));
        }
    }

    void appendUtf16(QStringView text, bool wide)
    {
        const auto n = std::size_t(text.size());
        if (n == 0)
            return;
        if (wide) {
            std::memcpy(bytes.grow(n * sizeof(QChar)), text.data(), n * sizeof(QChar));
            return;
        }
        // Every character fits (checked before): Latin-1 keeps each as is.
        QStringEncoder(QStringConverter::Latin1).appendToBuffer(bytes.grow(n), text);
    }

    // A four-byte length in host order comes first, then the characters. It is always written and
    // read with memcpy, since its offset may be odd.
    void appendListed(const QString &s, bool wide)
    {
        const auto size = quint32(s.size());
        std::memcpy(bytes.grow(sizeof(size)), &size, sizeof(size));
        appendUtf16(s, wide);
    }

    // Gives pins with the same folder and source one shared Place. The last place is compared
    // first, so a run of pins from one folder skips the hash. Otherwise the hash finds an earlier
    // place, or a new one is appended and numbered.
    qint32 placeOf(QString folderPath, QString sourcePath)
    {
        if (!places.empty() && places.back().folderPath == folderPath && places.back().sourcePath == sourcePath)
            return qint32(places.size()) - 1;
        std::pair<QString, QString> key(std::move(folderPath), std::move(sourcePath));
        if (const auto it = placeNumbers.constFind(key); it != placeNumbers.cend())
            return *it;
        const auto number = qint32(places.size());
        // The strings are copied into the Place, because the key is still needed and is moved into
        // the hash only after.
        places.push_back(Place{key.first, key.second});
        placeNumbers.insert(std::move(key), number);
        return number;
    }
};

// At least one record is reserved, even for an expectedPins of 0 or below.
ImportPinPreview::Builder::Builder(qsizetype expectedPins) : m_store(new Store)
{
    m_store->records.reserve(std::size_t(std::max<qsizetype>(expectedPins, 1)));
}

ImportPinPreview::Builder::~Builder() = default;

// A single nonfitting text makes all of the pin's texts wide, because the record has one
// wideTextFlag for all of them.
bool ImportPinPreview::Builder::isWide(const Texts &texts)
{
    return !fitsInOneByte(texts.descriptionHtml) || !fitsInOneByte(texts.descriptionText)
        || !fitsInOneByte(texts.rawCoordinates) || !listFitsInOneByte(texts.photoReferences)
        || !listFitsInOneByte(texts.matchedPhotoNames);
}

// The bytes a pin will append. For example, a narrow pin with HTML 10, text 5, coordinates 20 and
// references of 3 and 4 characters needs 35 + 7 + 2×4 = 50.
qsizetype ImportPinPreview::Builder::textBytes(const Texts &texts, bool wide)
{
    const qsizetype unit = wide ? qsizetype(sizeof(QChar)) : 1;
    qsizetype need = (texts.descriptionHtml.size() + texts.descriptionText.size() + texts.rawCoordinates.size()) * unit;
    for (const QString &s : texts.photoReferences)
        need += s.size() * unit + qsizetype(sizeof(quint32));
    for (const QString *s : texts.matchedPhotoNames)
        need += s->size() * unit + qsizetype(sizeof(quint32));
    return need;
}

// An estimate for reserveBytes from a pin's three description texts, at the width they alone would
// need; lists are not counted.
qsizetype ImportPinPreview::Builder::bytesFor(QStringView html, QStringView text, QStringView coordinates)
{
    const bool wide = !fitsInOneByte(html) || !fitsInOneByte(text) || !fitsInOneByte(coordinates);
    return (html.size() + text.size() + coordinates.size()) * (wide ? qsizetype(sizeof(QChar)) : 1);
}

void ImportPinPreview::Builder::reserveBytes(qsizetype bytes)
{
    // Adds to the current size, not to the capacity. A negative estimate adds nothing.
    m_store->bytes.reserve(m_store->bytes.size() + std::size_t(std::max<qsizetype>(bytes, 0)));
}

// Takes data's own strings as the Texts. Moving data into the inner add takes the strings' storage
// along, and the texts are appended there before any field is moved out.
ImportPinPreview ImportPinPreview::Builder::add(Data data)
{
    // The matched names by address: a pin names a photo or two.
    QVarLengthArray<const QString *, 8> matched;
    for (const QString &name : std::as_const(data.matchedPhotoNames))
        matched.append(&name);
    const Texts texts{data.descriptionHtml, data.descriptionText, data.rawCoordinates,
                      std::span<const QString>(data.photoReferences.constData(), std::size_t(data.photoReferences.size())),
                      std::span<const QString *const>(matched.constData(), std::size_t(matched.size()))};
    return add(std::move(data), texts);
}

namespace {
// Whether a text holds more than white space (as trimming it tells).
bool hasNonSpace(QAnyStringView text)
{
    return text.visit([](auto view) {
        using View = decltype(view);
        // UTF-16 and Latin-1 are scanned in place without a copy; only a UTF-8 view is converted
        // and trimmed.
        if constexpr (isUtf16View<View>)
            return std::any_of(view.begin(), view.end(), [](QChar c) { return !c.isSpace(); });
        else if constexpr (isLatin1View<View>)
            return std::any_of(view.begin(), view.end(), [](char c) { return !QChar::isSpace(uchar(c)); });
        else
            return !view.toString().trimmed().isEmpty();
    });
}
} // namespace

// Without makeText, the plain text is packed from texts.descriptionText.
ImportPinPreview ImportPinPreview::Builder::add(Data data, const Texts &texts)
{
    return add(std::move(data), texts, nullptr);
}

// Appends one pin and returns its handle. Texts come from `texts`. From data it takes coordinates,
// index, name, paths and the rare fields. With makeText, the plain text is made from the stored
// HTML and kept in longTexts rather than packed, and texts.descriptionText is not stored.
ImportPinPreview ImportPinPreview::Builder::add(Data data, const Texts &texts,
                                                const std::function<QString(QAnyStringView html)> &makeText)
{
    Store &store = *m_store;
    Record record;
    if (data.latitude) {
        record.flags |= hasLatitude;
        record.latitude = *data.latitude;
    }
    if (data.longitude) {
        record.flags |= hasLongitude;
        record.longitude = *data.longitude;
    }
    // With makeText, the described flag waits for the made text instead.
    if (!makeText && hasNonSpace(texts.descriptionText))
        record.flags |= describedFlag;
    const bool wide = isWide(texts);
    if (wide)
        record.flags |= wideTextFlag;
    // For example, if narrow pins left the buffer at 101 bytes, one pad byte puts the wide HTML at
    // 102, so it can be read in place as QChar.
    if (makeText && wide && store.bytes.size() % sizeof(QChar) != 0)
        store.bytes.grow(1); // the long text is made from the HTML where it lies, read as UTF-16
    {
        // Reserving the pin's full size before any write keeps data() fixed while makeText reads.
        // Growth at least doubles: with capacity 1000 and 1200 wanted, 2000 is reserved.
        const std::size_t wanted = store.bytes.size() + std::size_t(textBytes(texts, wide));
        if (wanted > store.bytes.capacity())
            store.bytes.reserve(std::max(wanted, store.bytes.capacity() * 2));
    }
    // Taken after any pad byte, so the offset points at the HTML itself.
    record.offset = qsizetype(store.bytes.size());
    record.htmlSize = quint32(texts.descriptionHtml.size());
    record.textSize = quint32(texts.descriptionText.size());
    record.coordinateSize = quint32(texts.rawCoordinates.size());
    record.referenceCount = quint32(texts.photoReferences.size());
    record.matchedCount = quint32(texts.matchedPhotoNames.size());
    store.appendText(texts.descriptionHtml, wide);
    if (makeText) {
        // Made from the HTML where it now lies (the buffer does not move
        // while the text is made: it grows only below; wide HTML was placed
        // at an even offset above).
        const char *const html = store.bytes.data() + record.offset;
        QString text = makeText(wide ? QAnyStringView(QStringView(reinterpret_cast<const QChar *>(html), record.htmlSize))
                                     : QAnyStringView(QLatin1StringView(html, record.htmlSize)));
        if (hasNonSpace(text))
            record.flags |= describedFlag;
        // textSize now counts the made text, which the buffer does not hold. packedTextSize reads
        // 0 for such a pin, so the coordinates and lists are still found.
        record.textSize = quint32(text.size());
        record.longText = qint32(store.longTexts.size());
        // Counted by capacity, the size of the string's allocation.
        store.longTextBytes += text.capacity() * qsizetype(sizeof(QChar));
        store.longTexts.push_back(std::move(text));
    } else {
        store.appendText(texts.descriptionText, wide);
    }
    store.appendText(texts.rawCoordinates, wide);
    for (const QString &s : texts.photoReferences)
        store.appendListed(s, wide);
    for (const QString *s : texts.matchedPhotoNames)
        store.appendListed(*s, wide);
    // Only pins with a folder or source path get a place; others keep -1 and read empty paths.
    if (!data.folderPath.isEmpty() || !data.sourcePath.isEmpty())
        record.place = store.placeOf(std::move(data.folderPath), std::move(data.sourcePath));
    // A rare entry is added only when one of these four fields is set.
    if (!data.sourcePinId.isEmpty() || !data.colorHex.isEmpty() || !data.missingPhotoReferences.isEmpty()
        || !data.sourceFields.isEmpty()) {
        record.rare = qint32(store.rares.size());
        store.rares.push_back(Store::Rare{std::move(data.sourcePinId), std::move(data.colorHex),
                                          std::move(data.missingPhotoReferences), std::move(data.sourceFields)});
    }
    // The slot is the record's index, taken before push_back.
    const auto slot = quint32(store.records.size());
    store.records.push_back(record);
    // The handle shares the store, so the store lives as long as any pin from it does.
    return ImportPinPreview(QExplicitlySharedDataPointer<const Store>(m_store.data()), slot, data.index,
                            std::move(data.name));
}

// Call after the last add. It trims spare capacity from the tables and empties the place index,
// which is what lets later pins share earlier places.
void ImportPinPreview::Builder::finish()
{
    m_store->records.shrink_to_fit();
    m_store->bytes.shrinkToFit();
    m_store->places.shrink_to_fit();
    m_store->rares.shrink_to_fit();
    m_store->placeNumbers = {};
}

ImportPinPreview::ImportPinPreview() = default;

// A lone pin gets a one-pin store of its own.
ImportPinPreview::ImportPinPreview(Data data)
{
    Builder builder;
    *this = builder.add(std::move(data));
    builder.finish();
}

ImportPinPreview::ImportPinPreview(QExplicitlySharedDataPointer<const Store> store, quint32 slot, int index,
                                   QString name)
    : m_store(std::move(store)), m_slot(slot), m_index(index), m_name(std::move(name))
{
}

// Copies share the store and copy only the slot, index and name.
ImportPinPreview::ImportPinPreview(const ImportPinPreview &other) = default;
ImportPinPreview::ImportPinPreview(ImportPinPreview &&other) noexcept = default;
ImportPinPreview &ImportPinPreview::operator=(const ImportPinPreview &other) = default;
ImportPinPreview &ImportPinPreview::operator=(ImportPinPreview &&other) noexcept = default;
ImportPinPreview::~ImportPinPreview() = default;

// A default pin has no store and reads as an empty record: no coordinates, no texts, no lists and
// every index -1.
const ImportPinPreview::Record &ImportPinPreview::record() const
{
    static const Record none;
    return m_store ? m_store->records[m_slot] : none;
}

// Copies size characters starting at byte offset from: wide text by memcpy into an uninitialised
// QString, narrow text by Latin-1 decoding. The width is this pin's, so from must lie within this
// pin's bytes.
QString ImportPinPreview::packedText(qsizetype from, qsizetype size) const
{
    if (size <= 0)
        return QString();
    const char *at = m_store->bytes.data() + from;
    if (record().flags & wideTextFlag) {
        QString text(size, Qt::Uninitialized);
        std::memcpy(text.data(), at, std::size_t(size) * sizeof(QChar));
        return text;
    }
    return QString::fromLatin1(at, size);
}

// The number of plain-text characters held in the buffer: 0 when the text lives in longTexts, even
// though textSize still counts it.
qsizetype ImportPinPreview::packedTextSize() const
{
    const Record &r = record();
    return r.longText >= 0 ? 0 : qsizetype(r.textSize);
}

const QString *ImportPinPreview::longText() const
{
    const Record &r = record();
    return r.longText >= 0 ? &m_store->longTexts[std::size_t(r.longText)] : nullptr;
}

// The byte offset of list 0 (photo references) or list 1 (matched names). For example, a narrow
// pin at 100 with HTML 10, packed text 5 and coordinates 20 has references at 135. References of 3
// and 4 characters then put the matched names at 135 + (4+3) + (4+4) = 150.
qsizetype ImportPinPreview::listStart(qsizetype list) const
{
    const Record &r = record();
    const qsizetype unit = (r.flags & wideTextFlag) ? qsizetype(sizeof(QChar)) : 1;
    qsizetype at = r.offset + (qsizetype(r.htmlSize) + packedTextSize() + r.coordinateSize) * unit;
    if (list == 1) {
        for (quint32 i = 0; i < r.referenceCount; ++i) {
            quint32 size = 0;
            std::memcpy(&size, m_store->bytes.data() + at, sizeof(size));
            at += qsizetype(sizeof(size)) + qsizetype(size) * unit;
        }
    }
    return at;
}

// Reads count length-prefixed texts starting at from. Callers pass a list's start and the count
// from the record.
QStringList ImportPinPreview::packedList(qsizetype from, qsizetype count) const
{
    QStringList list;
    if (count <= 0)
        return list;
    list.reserve(count);
    const qsizetype unit = (record().flags & wideTextFlag) ? qsizetype(sizeof(QChar)) : 1;
    for (qsizetype i = 0; i < count; ++i) {
        quint32 size = 0;
        std::memcpy(&size, m_store->bytes.data() + from, sizeof(size));
        from += qsizetype(sizeof(size));
        list << packedText(from, qsizetype(size));
        from += qsizetype(size) * unit;
    }
    return list;
}

// Rare and place fields come from the side tables by reference, or as an empty shared value when
// the pin has none.
const QString &ImportPinPreview::sourcePinId() const
{
    const Record &r = record();
    return r.rare >= 0 ? m_store->rares[std::size_t(r.rare)].sourcePinId : emptyText();
}

std::optional<double> ImportPinPreview::latitude() const
{
    const Record &r = record();
    return (r.flags & hasLatitude) ? std::optional<double>(r.latitude) : std::nullopt;
}

std::optional<double> ImportPinPreview::longitude() const
{
    const Record &r = record();
    return (r.flags & hasLongitude) ? std::optional<double>(r.longitude) : std::nullopt;
}

QString ImportPinPreview::descriptionHtml() const
{
    return packedText(record().offset, record().htmlSize);
}

// A made text is returned from longTexts; otherwise the packed text that follows the HTML is
// returned.
QString ImportPinPreview::descriptionText() const
{
    if (const QString *text = longText())
        return *text;
    const Record &r = record();
    const qsizetype unit = (r.flags & wideTextFlag) ? qsizetype(sizeof(QChar)) : 1;
    return packedText(r.offset + qsizetype(r.htmlSize) * unit, r.textSize);
}

qsizetype ImportPinPreview::descriptionHtmlSize() const
{
    return record().htmlSize;
}

// Counts the made text where there is one.
qsizetype ImportPinPreview::descriptionTextSize() const
{
    return record().textSize;
}

// Bytes the whole shared store holds for texts: buffer capacity plus long texts. Every pin of one
// store reports the same number.
qsizetype ImportPinPreview::storeBytes() const
{
    return m_store ? qsizetype(m_store->bytes.capacity()) + m_store->longTextBytes : 0;
}

// Equal for all pins that share a store; null for a default pin.
const void *ImportPinPreview::storeKey() const
{
    return m_store.data();
}

// from is clamped to 0..htmlSize and size to what remains, with a negative size giving nothing.
// For example, HTML of 10, from 8 and size 5 reads 2 characters.
QString ImportPinPreview::descriptionHtmlMid(qsizetype from, qsizetype size) const
{
    const Record &r = record();
    from = std::clamp<qsizetype>(from, 0, r.htmlSize);
    size = std::clamp<qsizetype>(size, 0, qsizetype(r.htmlSize) - from);
    const qsizetype unit = (r.flags & wideTextFlag) ? qsizetype(sizeof(QChar)) : 1;
    return packedText(r.offset + from * unit, size);
}

// Clamped against textSize before deciding where the text lives.
QString ImportPinPreview::descriptionTextMid(qsizetype from, qsizetype size) const
{
    const Record &r = record();
    from = std::clamp<qsizetype>(from, 0, r.textSize);
    size = std::clamp<qsizetype>(size, 0, qsizetype(r.textSize) - from);
    if (const QString *text = longText())
        return text->mid(from, size);
    const qsizetype unit = (r.flags & wideTextFlag) ? qsizetype(sizeof(QChar)) : 1;
    return packedText(r.offset + (qsizetype(r.htmlSize) + from) * unit, size);
}

// Finds the trimmed bounds by reading units in place, then copies only those. For example, a
// narrow "  ab " gives begin 2 and end 4, and copies "ab".
QString ImportPinPreview::packedTrimmed(qsizetype from, qsizetype size) const
{
    if (size <= 0)
        return QString();
    const char *at = m_store->bytes.data() + from;
    const bool wide = record().flags & wideTextFlag;
    // As QString::trimmed sees the text: by UTF-16 unit.
    const auto spaceAt = [&](qsizetype i) {
        if (!wide)
            return QChar::isSpace(uchar(at[i]));
        char16_t c;
        std::memcpy(&c, at + i * qsizetype(sizeof(QChar)), sizeof(QChar));
        return QChar::isSpace(c);
    };
    qsizetype begin = 0, end = size;
    while (begin < end && spaceAt(begin))
        ++begin;
    while (end > begin && spaceAt(end - 1))
        --end;
    return packedText(from + begin * (wide ? qsizetype(sizeof(QChar)) : 1), end - begin);
}

QString ImportPinPreview::descriptionHtmlTrimmed() const
{
    return packedTrimmed(record().offset, record().htmlSize);
}

QString ImportPinPreview::descriptionTextTrimmed() const
{
    if (const QString *text = longText())
        return text->trimmed(); // the same text, shared, where there is nothing to trim
    const Record &r = record();
    const qsizetype unit = (r.flags & wideTextFlag) ? qsizetype(sizeof(QChar)) : 1;
    return packedTrimmed(r.offset + qsizetype(r.htmlSize) * unit, r.textSize);
}

// The coordinates follow the HTML and the packed plain text, which has zero characters for a pin
// with a made text.
QString ImportPinPreview::rawCoordinates() const
{
    const Record &r = record();
    const qsizetype unit = (r.flags & wideTextFlag) ? qsizetype(sizeof(QChar)) : 1;
    return packedText(r.offset + (qsizetype(r.htmlSize) + packedTextSize()) * unit, r.coordinateSize);
}

QStringList ImportPinPreview::photoReferences() const
{
    return packedList(listStart(0), record().referenceCount);
}

qsizetype ImportPinPreview::photoReferenceCount() const
{
    return record().referenceCount;
}

// An out-of-range i gives an empty string. Otherwise the walk goes prefix by prefix from the list
// start, so i = 1 skips the first reference's four-byte length and its characters. The loop ends
// because i is below referenceCount.
QString ImportPinPreview::photoReference(qsizetype i) const
{
    const Record &r = record();
    if (i < 0 || i >= qsizetype(r.referenceCount))
        return QString();
    const qsizetype unit = (r.flags & wideTextFlag) ? qsizetype(sizeof(QChar)) : 1;
    qsizetype at = listStart(0);
    for (qsizetype k = 0;; ++k) {
        quint32 size = 0;
        std::memcpy(&size, m_store->bytes.data() + at, sizeof(size));
        at += qsizetype(sizeof(size));
        if (k == i)
            return packedText(at, qsizetype(size));
        at += qsizetype(size) * unit;
    }
}

QStringList ImportPinPreview::matchedPhotoNames() const
{
    return packedList(listStart(1), record().matchedCount);
}

qsizetype ImportPinPreview::matchedPhotoCount() const
{
    return record().matchedCount;
}

const QStringList &ImportPinPreview::missingPhotoReferences() const
{
    static const QStringList none;
    const Record &r = record();
    return r.rare >= 0 ? m_store->rares[std::size_t(r.rare)].missingPhotoReferences : none;
}

const QString &ImportPinPreview::folderPath() const
{
    const Record &r = record();
    return r.place >= 0 ? m_store->places[std::size_t(r.place)].folderPath : emptyText();
}

const QString &ImportPinPreview::sourcePath() const
{
    const Record &r = record();
    return r.place >= 0 ? m_store->places[std::size_t(r.place)].sourcePath : emptyText();
}

const QString &ImportPinPreview::colorHex() const
{
    const Record &r = record();
    return r.rare >= 0 ? m_store->rares[std::size_t(r.rare)].colorHex : emptyText();
}

const ImportPinPreview::SourceFields &ImportPinPreview::sourceFields() const
{
    static const SourceFields none;
    const Record &r = record();
    return r.rare >= 0 ? m_store->rares[std::size_t(r.rare)].sourceFields : none;
}

// Both flags must be set; one coordinate alone counts as none.
bool ImportPinPreview::hasCoordinates() const
{
    return (record().flags & (hasLatitude | hasLongitude)) == (hasLatitude | hasLongitude);
}

bool ImportPinPreview::hasDescription() const
{
    return record().flags & describedFlag;
}

ImportPinPreview::Data ImportPinPreview::data() const
{
    // Rebuilds a full Data by decoding every packed text; a made plain text comes back as
    // descriptionText.
    Data d;
    d.index = m_index;
    d.sourcePinId = sourcePinId();
    d.name = m_name;
    d.latitude = latitude();
    d.longitude = longitude();
    d.descriptionHtml = descriptionHtml();
    d.descriptionText = descriptionText();
    d.photoReferences = photoReferences();
    d.matchedPhotoNames = matchedPhotoNames();
    d.missingPhotoReferences = missingPhotoReferences();
    d.folderPath = folderPath();
    d.rawCoordinates = rawCoordinates();
    d.sourcePath = sourcePath();
    d.colorHex = colorHex();
    d.sourceFields = sourceFields();
    return d;
}

// A linear search in field order: the first field with that name wins, and an unknown name gives a
// null QString.
QString ImportPinPreview::sourceField(const QString &name) const
{
    for (const auto &field : sourceFields()) {
        if (field.first == name)
            return field.second;
    }
    return QString();
}

// A pin wants a look when it lacks either coordinate, when hasMissingPhotos is true, or when its
// description holds only white space.
bool ImportPinPreview::needsReview() const
{
    if (!hasCoordinates())
        return true;
    return hasMissingPhotos() || !hasDescription();
}

// Six decimals each: 48.1 and 11.5 give "48.100000, 11.500000".
QString ImportPinPreview::coordinateLabel() const
{
    if (!hasCoordinates())
        return QStringLiteral("No coordinates");
    const Record &r = record();
    return QString::number(r.latitude, 'f', 6) + QStringLiteral(", ") + QString::number(r.longitude, 'f', 6);
}

namespace {
// Builds a JSON array of the list's strings, in list order.
Json toJsonArray(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &s : list)
        array.push_back(toStd(s));
    return array;
}
} // namespace

// A missing coordinate is written as JSON null rather than left out. Absent rare or place fields
// are written from their empty values, so every key is always present.
Json ImportPinPreview::toWorkspaceJson() const
{
    Json fields = Json::object();
    // A name that appears twice keeps its later value here, whereas sourceField returns the first.
    for (const auto &field : sourceFields())
        fields[toStd(field.first)] = toStd(field.second);
    const std::optional<double> lat = latitude(), lon = longitude();
    Json json = Json::object();
    json["index"] = m_index;
    json["sourcePinId"] = toStd(sourcePinId());
    json["name"] = toStd(m_name);
    json["latitude"] = lat ? Json(*lat) : Json(nullptr);
    json["longitude"] = lon ? Json(*lon) : Json(nullptr);
    json["descriptionHtml"] = toStd(descriptionHtml());
    json["descriptionText"] = toStd(descriptionText());
    json["folderPath"] = toStd(folderPath());
    json["sourcePath"] = toStd(sourcePath());
    json["sourceFields"] = std::move(fields);
    json["rawCoordinates"] = toStd(rawCoordinates());
    json["photoReferences"] = toJsonArray(photoReferences());
    json["matchedPhotoNames"] = toJsonArray(matchedPhotoNames());
    json["missingPhotoReferences"] = toJsonArray(missingPhotoReferences());
    json["needsReview"] = needsReview();
    return json;
}

} // namespace ostrel
