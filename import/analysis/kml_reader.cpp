#include "import/analysis/kml_reader.h"

#include "common/error.h"
#include "common/parallel.h"
#include "import/analysis/document_memory.h"
#include "import/analysis/freed_memory.h"
#include "import/analysis/import_names.h"
#include "import/analysis/kml_parts.h"
#include "import/analysis/kml_text.h"
#include "import/analysis/phase_trace.h"
#include "import/analysis/photo_matcher.h"

#include <QHash>
#include <QHashFunctions>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <expat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrel::importing {

namespace {

constexpr int listCap = 100;
// A placemark's description of at least this many bytes is a long one: its
// text is kept apart from the rest of the document's and read on its own.
constexpr qsizetype kOwnTextBytes = qsizetype(1) << 20;

// What the text of an element is collected for.
enum class Target {
    None,
    FolderName,
    PlacemarkName,
    PlacemarkDescription,
    PlacemarkStyleUrl,
    Coordinates,
    DataValue,
    SimpleData,
    Href,
    PairKey,
    PairStyleUrl,
    IconStyleColor,
    Color,
};

enum class Kind { Other, Placemark, Folder, Style, StyleMap, Pair, IconStyle, Data };

// The elements the reader looks at, by their local names.
enum class Tag {
    Other,
    Placemark,
    Folder,
    Style,
    StyleMap,
    Pair,
    IconStyle,
    Data,
    SimpleData,
    Coordinates,
    Href,
    Name,
    Description,
    StyleUrl,
    Key,
    Value,
    Color,
};

template<std::size_t N>
bool is(const char *name, const char (&text)[N])
{
    return std::memcmp(name, text, N - 1) == 0;
}

// Every element of the document comes through here: its length picks the
// few names it may be, compared whole.
Tag tagOf(std::string_view name)
{
    const char *const n = name.data();
    switch (name.size()) {
    case 3: return is(n, "key") ? Tag::Key : Tag::Other;
    case 4:
        return is(n, "name") ? Tag::Name
            : is(n, "href")  ? Tag::Href
            : is(n, "Data")  ? Tag::Data
            : is(n, "Pair")  ? Tag::Pair
                             : Tag::Other;
    case 5:
        return is(n, "Style") ? Tag::Style
            : is(n, "color")  ? Tag::Color
            : is(n, "value")  ? Tag::Value
                              : Tag::Other;
    case 6: return is(n, "Folder") ? Tag::Folder : Tag::Other;
    case 8:
        return is(n, "styleUrl") ? Tag::StyleUrl : is(n, "StyleMap") ? Tag::StyleMap : Tag::Other;
    case 9:
        return is(n, "Placemark") ? Tag::Placemark : is(n, "IconStyle") ? Tag::IconStyle : Tag::Other;
    case 10: return is(n, "SimpleData") ? Tag::SimpleData : Tag::Other;
    case 11:
        return is(n, "description") ? Tag::Description : is(n, "coordinates") ? Tag::Coordinates : Tag::Other;
    default: return Tag::Other;
    }
}

// The namespaces of KML's versions; elements in any other namespace (an
// extension's, Atom's) are not the reader's.
bool isKmlNamespace(std::string_view uri)
{
    return uri.starts_with("http://www.opengis.net/kml/") || uri.starts_with("http://earth.google.com/kml/");
}

// A prefix an element declared (`xmlns:prefix="uri"`), and whether it names
// KML's namespace.
struct PrefixBinding
{
    std::string prefix;
    bool kml = false;
};

// Adds the binding `name="value"` declares, if it is a prefix's.
void declarePrefix(std::vector<PrefixBinding> &bindings, std::string_view name, std::string_view value)
{
    if (name.starts_with("xmlns:"))
        bindings.push_back(PrefixBinding{std::string(name.substr(6)), isKmlNamespace(value)});
}

// The binding of `prefix` innermost among `bindings`, if any.
const PrefixBinding *findPrefix(const std::vector<PrefixBinding> &bindings, std::string_view prefix)
{
    for (auto b = bindings.rbegin(); b != bindings.rend(); ++b) {
        if (b->prefix == prefix)
            return &*b;
    }
    return nullptr;
}

// The prefixes the document's root declares: what the parts of a document
// after the first take for the elements open before them, checked when the
// parts are joined.
std::vector<PrefixBinding> rootPrefixes(std::string_view document)
{
    struct Found
    {
        XML_Parser parser = nullptr;
        std::vector<PrefixBinding> bindings;
    } found;
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate("UTF-8"), &XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    found.parser = parser.get();
    XML_SetUserData(parser.get(), &found);
    XML_SetStartElementHandler(parser.get(), [](void *data, const XML_Char *, const XML_Char **attributes) {
        auto &f = *static_cast<Found *>(data);
        for (const XML_Char **a = attributes; *a; a += 2)
            declarePrefix(f.bindings, a[0], a[1]);
        XML_StopParser(f.parser, XML_FALSE);
    });
    constexpr std::size_t slice = std::size_t(1) << 30; // XML_Parse takes an int
    for (std::size_t at = 0; at < document.size(); at += slice) {
        const std::string_view now = document.substr(at, slice);
        if (XML_Parse(parser.get(), now.data(), int(now.size()), XML_FALSE) != XML_STATUS_OK)
            break;
    }
    return std::move(found.bindings);
}

struct Frame
{
    Kind kind = Kind::Other;
    int ref = -1;
    Target target1 = Target::None;
    int ref1 = -1;
    Target target2 = Target::None;
    int ref2 = -1;
    qsizetype textStart = -1;
    bool context = false; // opened before the part being read (part mode)
    std::uint32_t nameAt = 0; // of its name in the names of open elements (part mode)
    std::uint32_t bindingsAt = 0; // the prefix bindings before its own declarations
};

struct FolderRec
{
    QString name;
    bool nameSeen = false;
    int parent = -1;
};

struct StyleRec
{
    QString id;
    int iconStart = 0, iconEnd = 0;
    int colorStart = 0, colorEnd = 0;
};

struct IconStyleRec
{
    QString hex;
    bool colorSeen = false;
};

struct StyleMapRec
{
    QString id;
    int pairStart = 0, pairEnd = 0;
};

struct PairRec
{
    QString key, styleUrl;
    bool keySeen = false, styleUrlSeen = false;
};

struct DataRec
{
    QString name, value;
    bool valueSeen = false;
};

struct SimpleDataRec
{
    QString name, value;
};

// What few placemarks have, held only by those that have it.
struct RawExtras
{
    QString sourcePinId;
    ImportPinPreview::SourceFields fields;
    QStringList hrefs;
};

// Collected text: grown through realloc, which moves nothing where the
// block can grow in place (a large block is remapped rather than copied), so
// a long text is never held twice while it is read; and given away whole.
class CollectedText
{
public:
    struct Freer
    {
        void operator()(char *p) const { std::free(p); }
    };
    using Owned = std::unique_ptr<char[], Freer>;

    CollectedText() = default;
    CollectedText(const CollectedText &) = delete;
    CollectedText &operator=(const CollectedText &) = delete;
    CollectedText(CollectedText &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    CollectedText &operator=(CollectedText &&other) noexcept
    {
        std::free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        return *this;
    }
    ~CollectedText() { std::free(m_data); }

    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    void clear() { m_size = 0; }
    void append(const char *bytes, std::size_t n)
    {
        if (n == 0)
            return;
        if (m_capacity - m_size < n) {
            const std::size_t capacity = std::max({m_size + n, 2 * m_capacity, std::size_t(256)});
            void *const moved = std::realloc(m_data, capacity);
            if (!moved)
                throw std::bad_alloc();
            m_data = static_cast<char *>(moved);
            m_capacity = capacity;
        }
        std::memcpy(m_data + m_size, bytes, n);
        m_size += n;
    }
    // Gives the bytes away, leaving the text empty with no room.
    Owned release()
    {
        m_size = m_capacity = 0;
        return Owned(std::exchange(m_data, nullptr));
    }

private:
    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// A span of a block's text buffer, or (`own` >= 0) one of the texts its
// block holds apart.
struct RawText
{
    qsizetype at = 0;
    qsizetype size = 0;
    int own = -1;
};

// A placemark as read, before styles, folders and photos are resolved. Its
// description (untrimmed) and coordinates stay UTF-8 in its block's buffer
// until the placemark is decoded: the longest texts of a document are held
// once, in the fewest bytes, while the rest of it is read.
struct RawPin
{
    QString name, styleUrl;
    RawText description, coordinates;
    int inlineStyle = -1;
    int folder = -1;
    bool nameSeen = false, descriptionSeen = false, styleUrlSeen = false;
    std::unique_ptr<RawExtras> extras;
};

// Placemarks as read, in blocks of one decode slice each: the list grows
// without moving what it holds, and a block goes as soon as its slice is
// decoded, so raw and decoded placemarks are not all held at once. A list
// read in parts is the parts' blocks one after another; their last blocks
// may be short, so a joined list is read block by block.
class RawPins
{
public:
    static constexpr std::size_t blockSize = 2048;

    // While the list is read (before any join).
    RawPin &operator[](std::size_t i) { return m_blocks[i / blockSize]->pins[i % blockSize]; }
    std::size_t size() const { return m_size; }
    RawPin &emplace_back()
    {
        if (m_size % blockSize == 0) {
            m_blocks.push_back(std::make_unique<Block>());
            m_blocks.back()->first = m_size;
            m_blocks.back()->pins.reserve(blockSize);
        }
        ++m_size;
        return m_blocks.back()->pins.emplace_back();
    }
    // Keeps UTF-8 text for placemark `i`.
    RawText keepText(std::size_t i, const char *utf8, qsizetype size)
    {
        QByteArray &text = m_blocks[i / blockSize]->text;
        const RawText kept{text.size(), size};
        if (size > 0) {
            // Grown here rather than by append, whose general case costs
            // more than copying a short text.
            if (text.capacity() - kept.at < size)
                text.reserve(std::max(kept.at + size, 2 * text.capacity()));
            text.resize(kept.at + size);
            std::memcpy(text.data() + kept.at, utf8, std::size_t(size));
        }
        return kept;
    }
    // Keeps a long text for placemark `i` apart, in the buffer it was
    // collected in: taken over rather than copied, and let go on its own
    // as soon as it is read.
    RawText keepOwnText(std::size_t i, CollectedText &utf8)
    {
        Block &block = *m_blocks[i / blockSize];
        const RawText kept{0, qsizetype(utf8.size()), int(block.own.size())};
        block.own.push_back(utf8.release());
        block.ownBytes += kept.size;
        return kept;
    }
    // The placemarks of `other` after these.
    void append(RawPins &&other)
    {
        for (std::unique_ptr<Block> &block : other.m_blocks) {
            block->first += m_size;
            m_blocks.push_back(std::move(block));
        }
        m_size += other.m_size;
        other = RawPins();
    }
    template<typename F>
    void forEach(F &&f)
    {
        for (const std::unique_ptr<Block> &block : m_blocks) {
            for (RawPin &pin : block->pins)
                f(pin);
        }
    }

    std::size_t blockCount() const { return m_blocks.size(); }
    // The first placemark of block `b` and how many it holds.
    std::size_t blockFirst(std::size_t b) const { return m_blocks[b]->first; }
    std::size_t blockPins(std::size_t b) const { return m_blocks[b]->pins.size(); }
    // The bytes of text block `b` keeps for its placemarks.
    qsizetype blockTextBytes(std::size_t b) const { return m_blocks[b]->text.size() + m_blocks[b]->ownBytes; }
    RawPin &pin(std::size_t b, std::size_t i) { return m_blocks[b]->pins[i - m_blocks[b]->first]; }
    QString text(std::size_t b, RawText kept) const { return QString::fromUtf8(bytes(b, kept)); }
    // The UTF-8 of a kept text, valid until its block (or the text, when
    // kept apart) is released.
    QByteArrayView bytes(std::size_t b, RawText kept) const
    {
        if (kept.own >= 0)
            return QByteArrayView(m_blocks[b]->own[std::size_t(kept.own)].get(), kept.size);
        return QByteArrayView(m_blocks[b]->text.constData() + kept.at, kept.size);
    }
    // A text kept apart is no longer read.
    void releaseText(std::size_t b, RawText kept)
    {
        if (kept.own >= 0)
            m_blocks[b]->own[std::size_t(kept.own)].reset();
    }
    // Block `b` is no longer read.
    void releaseBlock(std::size_t b) { m_blocks[b].reset(); }
    // Whether any text is kept apart.
    bool holdsOwnTexts() const
    {
        return std::any_of(m_blocks.cbegin(), m_blocks.cend(),
                           [](const std::unique_ptr<Block> &block) { return block && !block->own.empty(); });
    }

private:
    struct Block
    {
        std::size_t first = 0;
        std::vector<RawPin> pins;
        QByteArray text;
        std::vector<CollectedText::Owned> own; // long texts, kept apart
        qsizetype ownBytes = 0;
    };
    std::vector<std::unique_ptr<Block>> m_blocks;
    std::size_t m_size = 0;
};

// Where the pieces of an open placemark start in the lists of pieces.
struct OpenPlacemark
{
    int pin = 0;
    int coordStart = 0, dataStart = 0, simpleStart = 0, hrefStart = 0;
};

namespace expat {
struct Context;
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)>;
} // namespace expat

// An element open where a part of the document ends, as the parts after
// it see it.
struct OpenElement
{
    std::string name;
    Kind kind = Kind::Other;
    int folder = -1;       // a folder's index
    bool collects = false; // its text is collected
    std::vector<PrefixBinding> declared;
};

// Streams the document once and keeps only what the result needs.
class KmlScan
{
public:
    // Throws TaskCancelled when the watch says so.
    bool run(const KmlTextSource &source, const AnalysisWatch &watch);
    bool run(const KmlUtf8Source &source, const AnalysisWatch &watch);

    // Part mode: reads one part of a document cut before placemarks, as if
    // the elements it closes (`closes`, innermost first) were open. Gives
    // false when the part cannot be read so: expat finds it damaged, it
    // holds a document type, it closes other elements than said, or it ends
    // inside markup. Folders opened before the part are stood in for by
    // the first folders of the part's list (see appendPart). Throws
    // TaskCancelled when the watch says so.
    // `outerPrefixes`: the bindings taken for prefixes the part uses but does
    // not declare (see appendPart).
    bool runPart(std::string_view part, const std::vector<std::string_view> &closes, bool first, bool last,
                 const std::vector<PrefixBinding> &outerPrefixes, const AnalysisWatch &watch);
    // Appends what `part` read, read in part mode after what this scan
    // holds; `open` holds the elements open before the part and is left
    // holding those open after it. False when the cut before the part is
    // not one a single read would agree with (it stood inside a placemark,
    // a style or a text, outside the root, or the part closes other
    // elements than were open), or the folders nest too deep.
    bool appendPart(KmlScan &part, const std::vector<std::string_view> &closes, bool first, bool last,
                    std::vector<OpenElement> &open);

    std::vector<FolderRec> folders;
    std::vector<StyleRec> styles;
    std::vector<IconStyleRec> iconStyles;
    std::vector<QString> colors;
    std::vector<StyleMapRec> styleMaps;
    std::vector<PairRec> pairs;
    RawPins pins;

private:
    // `attribute(name)` gives an attribute's value, empty when absent.
    // `bindingsAt`: the number of prefix bindings before the element's own
    // declarations, which come first.
    template<typename Attribute>
    void startElement(Tag tag, const Attribute &attribute, std::uint32_t bindingsAt);
    // The element an element's name stands for: a prefixed name is KML's
    // when its prefix is bound to KML's namespace; a plain name is read as
    // it always was.
    Tag resolve(std::string_view qualifiedName);
    bool prefixIsKml(std::string_view prefix);
    void endElement();
    void finishPlacemark(const OpenPlacemark &open);
    void collect(Frame &frame, Target target, int ref);
    void appendText(const char *utf8, int size) { m_text.append(utf8, std::size_t(size)); }
    void appendText(QStringView text)
    {
        const QByteArray utf8 = text.toUtf8();
        m_text.append(utf8.constData(), std::size_t(utf8.size()));
    }
    // Part mode: the name of the element just started, or of those opened
    // before the part.
    void pushFrameName(std::string_view name)
    {
        m_frames.back().nameAt = std::uint32_t(m_frameNames.size());
        m_frameNames.append(name);
    }
    std::string_view frameName(std::size_t i) const
    {
        const std::size_t end = i + 1 < m_frames.size() ? m_frames[i + 1].nameAt : m_frameNames.size();
        return std::string_view(m_frameNames).substr(m_frames[i].nameAt, end - m_frames[i].nameAt);
    }
    // Counts placemarks for the watch; may throw TaskCancelled.
    void placemarkStarted(std::size_t &seen, const AnalysisWatch &watch);

    enum class Outcome { Read, Damaged, NeedsFullReader };
    Outcome runExpat(const KmlTextSource &source, const AnalysisWatch &watch, QStringList &prolog);
    Outcome runExpat(const KmlUtf8Source &source, const AnalysisWatch &watch, QByteArray &prolog);
    static Outcome feedExpat(const expat::Parser &parser, const expat::Context &context, QByteArrayView bytes,
                             bool last);
    expat::Parser makeParser(expat::Context &context);
    bool runQt(const QStringList &prolog, const KmlTextSource &source, const AnalysisWatch &watch);

    std::vector<Frame> m_frames;
    std::vector<OpenPlacemark> m_openPlacemarkStarts;
    // Collected element text, UTF-8; converted once per element that wants it.
    CollectedText m_text;
    int m_collectors = 0;
    int m_openPlacemarks = 0;
    int m_openStyles = 0;
    int m_openStyleMaps = 0;
    int m_currentFolder = -1;
    int m_folderDepth = 0;
    // Pieces found inside open placemarks, in document order.
    // Coordinates texts, trimmed, as spans of m_coordText (UTF-8).
    std::vector<RawText> m_coords;
    std::string m_coordText;
    std::vector<DataRec> m_datas;
    std::vector<SimpleDataRec> m_simples;
    std::vector<QString> m_hrefs;
    // Part mode.
    bool m_partMode = false;
    int m_maxFolderDepth = 0;
    std::size_t m_standIns = 0;            // folders standing in for those opened before the part
    std::string m_frameNames; // of m_frames, one after another
    // An element or text outside every element the part was given: after
    // the document's root, if the part closed it.
    bool m_contentAtTop = false;
    // The first folder stands in for the element open where the part
    // begins, if that is a folder.
    bool m_outerStandIn = false;
    // Prefix bindings of the open elements, outermost first.
    std::vector<PrefixBinding> m_bindings;
    // Part mode, a part after the first: the bindings guessed for the
    // elements open before the part, and those the part relied on.
    bool m_outerScope = false;
    const std::vector<PrefixBinding> *m_outerGuess = nullptr;
    std::vector<PrefixBinding> m_outerPrefixes;
};

Tag KmlScan::resolve(std::string_view qualifiedName)
{
    const std::size_t colon = qualifiedName.find(':');
    if (colon == std::string_view::npos)
        return tagOf(qualifiedName);
    return prefixIsKml(qualifiedName.substr(0, colon)) ? tagOf(qualifiedName.substr(colon + 1)) : Tag::Other;
}

bool KmlScan::prefixIsKml(std::string_view prefix)
{
    if (const PrefixBinding *b = findPrefix(m_bindings, prefix))
        return b->kml;
    if (!m_outerScope)
        return false; // an undeclared prefix names no namespace
    if (const PrefixBinding *b = findPrefix(m_outerPrefixes, prefix))
        return b->kml;
    const PrefixBinding *guess = m_outerGuess ? findPrefix(*m_outerGuess, prefix) : nullptr;
    m_outerPrefixes.push_back(PrefixBinding{std::string(prefix), guess && guess->kml});
    return m_outerPrefixes.back().kml;
}

// The part of `utf8` that QString::trimmed keeps, if white space that
// ASCII holds is all it takes off: false when the bytes left begin or end
// with other characters, which may be white space too.
bool asciiTrimmed(const char *utf8, qsizetype size, qsizetype &from, qsizetype &to)
{
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    from = 0;
    to = size;
    while (from < to && blank(utf8[from]))
        ++from;
    while (to > from && blank(utf8[to - 1]))
        --to;
    return to == from || (uchar(utf8[from]) < 0x80 && uchar(utf8[to - 1]) < 0x80);
}

// QString::fromUtf8(utf8, size).trimmed(), made from the trimmed bytes
// where it can.
QString trimmedText(const char *utf8, qsizetype size)
{
    qsizetype from, to;
    if (asciiTrimmed(utf8, size, from, to) && to > from) {
        uchar any = 0;
        for (qsizetype i = from; i < to; ++i)
            any |= uchar(utf8[i]);
        // ASCII is Latin-1 too, whose conversion is the simpler.
        return any < 0x80 ? QString::fromLatin1(utf8 + from, to - from) : QString::fromUtf8(utf8 + from, to - from);
    }
    return QString::fromUtf8(utf8, size).trimmed();
}

// Appends `utf8` to `kept` trimmed as QString::trimmed trims.
RawText keepTrimmed(const char *utf8, qsizetype size, std::string &kept)
{
    qsizetype from, to;
    const auto at = qsizetype(kept.size());
    if (asciiTrimmed(utf8, size, from, to)) {
        kept.append(utf8 + from, std::size_t(to - from));
        return RawText{at, to - from};
    }
    const QByteArray trimmed = QString::fromUtf8(utf8 + from, to - from).trimmed().toUtf8();
    kept.append(trimmed.constData(), std::size_t(trimmed.size()));
    return RawText{at, trimmed.size()};
}

void KmlScan::collect(Frame &frame, Target target, int ref)
{
    if (frame.target1 == Target::None) {
        frame.target1 = target;
        frame.ref1 = ref;
    } else {
        frame.target2 = target;
        frame.ref2 = ref;
    }
    if (frame.textStart < 0) {
        frame.textStart = qsizetype(m_text.size());
        ++m_collectors;
    }
}

template<typename Attribute>
void KmlScan::startElement(Tag tag, const Attribute &attribute, std::uint32_t bindingsAt)
{
    const Frame *parent = m_frames.empty() ? nullptr : &m_frames.back();
    Kind parentKind = parent ? parent->kind : Kind::Other;
    int parentRef = parent ? parent->ref : -1;
    if (!parent && m_outerStandIn) {
        // The element open where the part begins, as far as it matters
        // here: a folder whose name may still come (see appendPart).
        parentKind = Kind::Folder;
        parentRef = 0;
    }
    Frame frame;
    frame.bindingsAt = bindingsAt;

    if (tag == Tag::Placemark) {
        frame.kind = Kind::Placemark;
        frame.ref = int(pins.size());
        m_openPlacemarkStarts.push_back(OpenPlacemark{frame.ref, int(m_coords.size()), int(m_datas.size()),
                                                      int(m_simples.size()), int(m_hrefs.size())});
        pins.emplace_back().folder = m_currentFolder;
        ++m_openPlacemarks;
    } else if (tag == Tag::Folder) {
        if (m_partMode) // the whole depth is known only when the parts are joined
            m_maxFolderDepth = std::max(m_maxFolderDepth, ++m_folderDepth);
        else if (++m_folderDepth > kMaxKmlFolderDepth)
            throw Error(QStringLiteral("The map data nests folders more than %1 levels deep.").arg(kMaxKmlFolderDepth));
        frame.kind = Kind::Folder;
        frame.ref = int(folders.size());
        folders.push_back(FolderRec{QString(), false, m_currentFolder});
        m_currentFolder = frame.ref;
    } else if (tag == Tag::Style) {
        frame.kind = Kind::Style;
        frame.ref = int(styles.size());
        styles.push_back(StyleRec{attribute("id").trimmed(), int(iconStyles.size()), 0,
                                  int(colors.size()), 0});
        ++m_openStyles;
        if (parentKind == Kind::Placemark && pins[parentRef].inlineStyle < 0)
            pins[parentRef].inlineStyle = frame.ref;
    } else if (tag == Tag::StyleMap) {
        frame.kind = Kind::StyleMap;
        frame.ref = int(styleMaps.size());
        styleMaps.push_back(StyleMapRec{attribute("id").trimmed(), int(pairs.size()), 0});
        ++m_openStyleMaps;
    } else if (tag == Tag::Pair && m_openStyleMaps > 0) {
        frame.kind = Kind::Pair;
        frame.ref = int(pairs.size());
        pairs.push_back(PairRec{});
    } else if (tag == Tag::IconStyle && m_openStyles > 0) {
        frame.kind = Kind::IconStyle;
        frame.ref = int(iconStyles.size());
        iconStyles.push_back(IconStyleRec{});
    } else if (tag == Tag::Data && m_openPlacemarks > 0) {
        frame.kind = Kind::Data;
        frame.ref = int(m_datas.size());
        m_datas.push_back(DataRec{attribute("name").trimmed(), QString(), false});
    } else if (tag == Tag::SimpleData && m_openPlacemarks > 0) {
        m_simples.push_back(SimpleDataRec{attribute("name").trimmed(), QString()});
        collect(frame, Target::SimpleData, int(m_simples.size()) - 1);
    } else if (tag == Tag::Coordinates && m_openPlacemarks > 0) {
        m_coords.push_back(RawText{});
        collect(frame, Target::Coordinates, int(m_coords.size()) - 1);
    } else if (tag == Tag::Href && m_openPlacemarks > 0) {
        m_hrefs.emplace_back();
        collect(frame, Target::Href, int(m_hrefs.size()) - 1);
    } else if (tag == Tag::Name) {
        if (parentKind == Kind::Folder && !folders[parentRef].nameSeen) {
            folders[parentRef].nameSeen = true;
            collect(frame, Target::FolderName, parentRef);
        } else if (parentKind == Kind::Placemark && !pins[parentRef].nameSeen) {
            pins[parentRef].nameSeen = true;
            collect(frame, Target::PlacemarkName, parentRef);
        }
    } else if (tag == Tag::Description) {
        if (parentKind == Kind::Placemark && !pins[parentRef].descriptionSeen) {
            pins[parentRef].descriptionSeen = true;
            collect(frame, Target::PlacemarkDescription, parentRef);
        }
    } else if (tag == Tag::StyleUrl) {
        if (parentKind == Kind::Placemark && !pins[parentRef].styleUrlSeen) {
            pins[parentRef].styleUrlSeen = true;
            collect(frame, Target::PlacemarkStyleUrl, parentRef);
        } else if (parentKind == Kind::Pair && !pairs[parentRef].styleUrlSeen) {
            pairs[parentRef].styleUrlSeen = true;
            collect(frame, Target::PairStyleUrl, parentRef);
        }
    } else if (tag == Tag::Key) {
        if (parentKind == Kind::Pair && !pairs[parentRef].keySeen) {
            pairs[parentRef].keySeen = true;
            collect(frame, Target::PairKey, parentRef);
        }
    } else if (tag == Tag::Value) {
        if (parentKind == Kind::Data && !m_datas[parentRef].valueSeen) {
            m_datas[parentRef].valueSeen = true;
            collect(frame, Target::DataValue, parentRef);
        }
    } else if (tag == Tag::Color && m_openStyles > 0) {
        if (parentKind == Kind::IconStyle && !iconStyles[parentRef].colorSeen) {
            iconStyles[parentRef].colorSeen = true;
            collect(frame, Target::IconStyleColor, parentRef);
        }
        colors.emplace_back();
        collect(frame, Target::Color, int(colors.size()) - 1);
    }
    m_frames.push_back(frame);
}

void KmlScan::endElement()
{
    Frame frame = m_frames.back();
    m_frames.pop_back();

    if (frame.textStart >= 0) {
        const char *utf8 = m_text.data() + frame.textStart;
        const qsizetype size = qsizetype(m_text.size()) - frame.textStart;
        // A description is kept as read and coordinates trimmed; every other
        // text is wanted decoded, most of them trimmed.
        auto asRead = [&] { return QString::fromUtf8(utf8, size); };
        auto asTrimmed = [&] { return trimmedText(utf8, size); };
        for (const auto &[target, ref] : {std::pair(frame.target1, frame.ref1), std::pair(frame.target2, frame.ref2)}) {
            switch (target) {
            case Target::None: break;
            case Target::FolderName: folders[ref].name = asTrimmed(); break;
            case Target::PlacemarkName: pins[ref].name = asTrimmed(); break;
            case Target::PlacemarkDescription:
                // A long text that alone fills the buffer is taken with the
                // buffer: no second copy of it, and no buffer of its size
                // left behind for the elements after it.
                if (size >= kOwnTextBytes && frame.textStart == 0 && m_collectors == 1
                    && frame.target2 == Target::None)
                    pins[ref].description = pins.keepOwnText(std::size_t(ref), m_text);
                else
                    pins[ref].description = pins.keepText(std::size_t(ref), utf8, size);
                break;
            case Target::PlacemarkStyleUrl: pins[ref].styleUrl = asTrimmed(); break;
            case Target::Coordinates: m_coords[ref] = keepTrimmed(utf8, size, m_coordText); break;
            case Target::DataValue: m_datas[ref].value = asTrimmed(); break;
            case Target::SimpleData: m_simples[ref].value = asTrimmed(); break;
            case Target::Href: m_hrefs[ref] = asRead(); break;
            case Target::PairKey: pairs[ref].key = asTrimmed().toLower(); break;
            case Target::PairStyleUrl: pairs[ref].styleUrl = asTrimmed(); break;
            case Target::IconStyleColor: iconStyles[ref].hex = kmlColorToHex(asRead()); break;
            case Target::Color: colors[ref] = kmlColorToHex(asRead()); break;
            }
        }
        if (--m_collectors == 0) {
            if (m_text.capacity() >= std::size_t(kOwnTextBytes))
                m_text = CollectedText(); // a long text's room is not kept
            else
                m_text.clear(); // keeps its capacity for the next element
        }
    }
    if (m_partMode)
        m_frameNames.resize(frame.nameAt);
    m_bindings.resize(frame.bindingsAt);

    switch (frame.kind) {
    case Kind::Placemark:
        finishPlacemark(m_openPlacemarkStarts.back());
        m_openPlacemarkStarts.pop_back();
        if (--m_openPlacemarks == 0) {
            m_coords.clear();
            m_coordText.clear();
            m_datas.clear();
            m_simples.clear();
            m_hrefs.clear();
        }
        break;
    case Kind::Folder:
        m_currentFolder = folders[frame.ref].parent;
        --m_folderDepth;
        break;
    case Kind::Style:
        styles[frame.ref].iconEnd = int(iconStyles.size());
        styles[frame.ref].colorEnd = int(colors.size());
        --m_openStyles;
        break;
    case Kind::StyleMap:
        styleMaps[frame.ref].pairEnd = int(pairs.size());
        --m_openStyleMaps;
        break;
    default: break;
    }
}

void KmlScan::finishPlacemark(const OpenPlacemark &open)
{
    const auto index = std::size_t(open.pin);
    RawPin &pin = pins[index];
    for (std::size_t i = std::size_t(open.coordStart); i < m_coords.size(); ++i) {
        if (m_coords[i].size > 0) {
            pin.coordinates = pins.keepText(index, m_coordText.data() + m_coords[i].at, m_coords[i].size);
            break;
        }
    }
    if (m_datas.size() == std::size_t(open.dataStart) && m_simples.size() == std::size_t(open.simpleStart)
        && m_hrefs.size() == std::size_t(open.hrefStart))
        return; // nothing more than most placemarks have
    RawExtras extras;
    // A placemark has a few fields: they are looked up along the list, and
    // through an index only once there are many.
    QHash<QString, int> position;
    auto setField = [&](const QString &name, const QString &value) {
        constexpr qsizetype listedLookup = 16;
        if (position.isEmpty() && extras.fields.size() >= listedLookup) {
            for (qsizetype f = 0; f < extras.fields.size(); ++f)
                position.insert(extras.fields.at(f).first, int(f));
        }
        int at = -1;
        if (!position.isEmpty()) {
            at = position.value(name, -1);
        } else {
            for (qsizetype f = 0; f < extras.fields.size() && at < 0; ++f)
                at = extras.fields.at(f).first == name ? int(f) : -1;
        }
        if (at >= 0) {
            extras.fields[at].second = value;
            return;
        }
        if (!position.isEmpty())
            position.insert(name, int(extras.fields.size()));
        extras.fields.append({name, value});
    };
    bool pinIdFound = false;
    for (std::size_t i = std::size_t(open.dataStart); i < m_datas.size(); ++i) {
        const DataRec &data = m_datas[i];
        if (data.name.isEmpty())
            continue;
        setField(data.name, data.value);
        if (!pinIdFound && data.name == QLatin1String("pin_id")) {
            extras.sourcePinId = data.value;
            pinIdFound = true;
        }
    }
    for (std::size_t i = std::size_t(open.simpleStart); i < m_simples.size(); ++i) {
        if (!m_simples[i].name.isEmpty())
            setField(m_simples[i].name, m_simples[i].value);
    }
    for (std::size_t i = std::size_t(open.hrefStart); i < m_hrefs.size(); ++i)
        extras.hrefs.append(m_hrefs[i]);
    if (!extras.sourcePinId.isEmpty() || !extras.fields.isEmpty() || !extras.hrefs.isEmpty())
        pin.extras = std::make_unique<RawExtras>(std::move(extras));
}

void KmlScan::placemarkStarted(std::size_t &seen, const AnalysisWatch &watch)
{
    if (pins.size() == seen)
        return;
    seen = pins.size();
    if (seen % kItemsPerCancelCheck == 0)
        watch.check();
    if (seen % kItemsPerProgressReport == 0 && !m_partMode) // parts are read on the pool's threads
        watch.progress(QStringLiteral("%L1 placemarks read").arg(seen), -1);
}

bool KmlScan::run(const KmlTextSource &source, const AnalysisWatch &watch)
{
    QStringList prolog;
    switch (runExpat(source, watch, prolog)) {
    case Outcome::Read: return true;
    case Outcome::Damaged: return false;
    case Outcome::NeedsFullReader: break;
    }
    return runQt(prolog, source, watch);
}

bool KmlScan::run(const KmlUtf8Source &source, const AnalysisWatch &watch)
{
    QByteArray prolog;
    switch (runExpat(source, watch, prolog)) {
    case Outcome::Read: return true;
    case Outcome::Damaged: return false;
    case Outcome::NeedsFullReader: break;
    }
    // The Qt reader takes text: the bytes decoded as they come (they are
    // valid UTF-8; a byte-order mark among them is text, as it is in the
    // text a text source gives).
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QStringList prologText{decoder.decode(prolog)};
    return runQt(prologText,
                 [&](QString &piece) {
                     QByteArray bytes;
                     const bool more = source(bytes);
                     piece = decoder.decode(bytes);
                     return more;
                 },
                 watch);
}

namespace expat {

struct Context
{
    KmlScan *scan = nullptr;
    XML_Parser parser = nullptr;
    const AnalysisWatch *watch = nullptr;
    std::size_t placemarksSeen = 0;
    bool rootStarted = false;
    bool needsFullReader = false;
    std::exception_ptr failure;
    // Part mode: the start tags of the elements a part closes come first
    // and stand for frames already there; after the part, one empty
    // element tells that the part ended outside markup.
    bool partMode = false;
    int standInTags = 0;
    bool cutMarkFed = false;
    bool cutMarkSeen = false;
};

void stop(Context &c)
{
    XML_StopParser(c.parser, XML_FALSE);
}

using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)>;

} // namespace expat

// A parser fed UTF-8 whatever the document declares, with the scan's
// handlers.
expat::Parser KmlScan::makeParser(expat::Context &context)
{
    using expat::Context;
    expat::Parser parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    context.scan = this;
    context.parser = parser.get();
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(
        parser.get(),
        [](void *data, const XML_Char *name, const XML_Char **attributes) {
            auto &c = *static_cast<Context *>(data);
            c.rootStarted = true;
            if (c.failure)
                return; // stopping: a few calls may still come
            if (c.cutMarkFed) {
                c.cutMarkSeen = true;
                return;
            }
            if (c.standInTags > 0) {
                --c.standInTags;
                return;
            }
            if (c.partMode && c.scan->m_frames.empty())
                c.scan->m_contentAtTop = true;
            try {
                const std::string_view tagName(name);
                const auto bindingsAt = std::uint32_t(c.scan->m_bindings.size());
                for (const XML_Char **a = attributes; *a; a += 2)
                    declarePrefix(c.scan->m_bindings, a[0], a[1]);
                c.scan->startElement(c.scan->resolve(tagName), [attributes](const char *wanted) {
                    for (const XML_Char **a = attributes; *a; a += 2) {
                        if (std::strcmp(a[0], wanted) == 0)
                            return QString::fromUtf8(a[1]);
                    }
                    return QString();
                }, bindingsAt);
                if (c.partMode)
                    c.scan->pushFrameName(tagName);
                c.scan->placemarkStarted(c.placemarksSeen, *c.watch);
            } catch (...) {
                c.failure = std::current_exception();
                expat::stop(c);
            }
        },
        [](void *data, const XML_Char *) {
            auto &c = *static_cast<Context *>(data);
            if (c.failure || c.cutMarkFed)
                return;
            if (c.partMode && c.scan->m_frames.empty())
                return; // the part's own root
            try {
                c.scan->endElement();
            } catch (...) {
                c.failure = std::current_exception();
                expat::stop(c);
            }
        });
    XML_SetCharacterDataHandler(parser.get(), [](void *data, const XML_Char *text, int size) {
        auto &c = *static_cast<Context *>(data);
        if (!c.failure && c.scan->m_collectors > 0)
            c.scan->appendText(text, size);
        if (c.partMode && c.scan->m_frames.empty() && !c.scan->m_contentAtTop) {
            for (int i = 0; i < size; ++i) {
                if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
                    c.scan->m_contentAtTop = true;
            }
        }
    });
    XML_SetStartDoctypeDeclHandler(parser.get(),
                                   [](void *data, const XML_Char *, const XML_Char *, const XML_Char *, int) {
                                       auto &c = *static_cast<Context *>(data);
                                       c.needsFullReader = true;
                                       expat::stop(c);
                                   });
    return parser;
}

// Gives expat `bytes` in pieces an int can count, the last of them marked
// when `last`. What a handler threw is thrown again; otherwise a refusal
// tells whether the document needs the full reader or is damaged.
KmlScan::Outcome KmlScan::feedExpat(const expat::Parser &parser, const expat::Context &context, QByteArrayView bytes,
                                    bool last)
{
    constexpr qsizetype slice = qsizetype(1) << 30; // XML_Parse takes an int
    do {
        const QByteArrayView now = bytes.first(std::min(slice, bytes.size()));
        bytes = bytes.sliced(now.size());
        if (XML_Parse(parser.get(), now.data(), int(now.size()), last && bytes.isEmpty()) != XML_STATUS_OK) {
            if (context.failure)
                std::rethrow_exception(context.failure);
            return context.needsFullReader ? Outcome::NeedsFullReader : Outcome::Damaged;
        }
    } while (!bytes.isEmpty());
    return Outcome::Read;
}

// Most documents are read by expat, fed the text as UTF-8: the same text
// the decoding gave, so the encoding the document declares plays no part,
// as before. A document type declaration (entities, an outside definition)
// goes to the Qt reader instead, whose rules for entities those documents
// have always been read by; it comes before the first element, so nothing
// has been read from the document yet but its prolog, which is kept.
KmlScan::Outcome KmlScan::runExpat(const KmlTextSource &source, const AnalysisWatch &watch, QStringList &prolog)
{
    expat::Context context;
    context.watch = &watch;
    const expat::Parser parser = makeParser(context);

    // Feeds UTF-16 text as UTF-8, a slice at a time; a surrogate pair split
    // between two pieces waits for its second half.
    QString held;
    auto feed = [&](QStringView text, bool last) -> Outcome {
        constexpr qsizetype slice = qsizetype(1) << 20;
        do {
            qsizetype n = std::min(slice, text.size());
            if (n < text.size() && text.at(n - 1).isHighSurrogate())
                ++n;
            const QByteArray bytes = text.first(n).toUtf8();
            text = text.sliced(n);
            if (const Outcome o = feedExpat(parser, context, bytes, last && text.isEmpty()); o != Outcome::Read)
                return o;
        } while (!text.isEmpty());
        return Outcome::Read;
    };
    QString piece;
    for (;;) {
        watch.check();
        piece.clear();
        const bool more = source(piece);
        if (!more && piece.isEmpty())
            break;
        if (!context.rootStarted)
            prolog << piece;
        else if (!prolog.isEmpty())
            prolog.clear();
        if (!held.isEmpty()) {
            piece.prepend(held);
            held.clear();
        }
        if (!piece.isEmpty() && piece.back().isHighSurrogate()) {
            held = piece.back();
            piece.chop(1);
        }
        if (const Outcome o = feed(piece, false); o != Outcome::Read)
            return o;
        if (!more)
            break;
    }
    return feed(held, true);
}

// As above, for a source that gives the bytes themselves.
KmlScan::Outcome KmlScan::runExpat(const KmlUtf8Source &source, const AnalysisWatch &watch, QByteArray &prolog)
{
    expat::Context context;
    context.watch = &watch;
    const expat::Parser parser = makeParser(context);
    auto feed = [&](QByteArrayView bytes, bool last) { return feedExpat(parser, context, bytes, last); };
    QByteArray piece;
    for (;;) {
        watch.check();
        piece.clear();
        const bool more = source(piece);
        if (!more && piece.isEmpty())
            break;
        if (!context.rootStarted)
            prolog += piece;
        else if (!prolog.isEmpty())
            prolog.clear();
        if (const Outcome o = feed(piece, false); o != Outcome::Read)
            return o;
        if (!more)
            break;
    }
    return feed({}, true);
}

bool KmlScan::runPart(std::string_view part, const std::vector<std::string_view> &closes, bool first, bool last,
                      const std::vector<PrefixBinding> &outerPrefixes, const AnalysisWatch &watch)
{
    m_partMode = true;
    m_outerScope = !first;
    m_outerGuess = &outerPrefixes;
    // Stand-ins: the first for the innermost folder open below the elements
    // the part closes (if any), then one for each folder among them.
    folders.push_back(FolderRec{QString(), first, -1});
    m_currentFolder = 0;
    m_outerStandIn = !first;
    // Every part but the first is read inside a root of its own, so that
    // the placemarks it holds side by side are one element's children.
    std::string standInTags = "<ostrel-part>";
    for (auto name = closes.rbegin(); name != closes.rend(); ++name) {
        Frame frame;
        frame.context = true;
        const Tag tag = resolve(*name);
        if (tag == Tag::Folder) {
            frame.kind = Kind::Folder;
            frame.ref = int(folders.size());
            folders.push_back(FolderRec{QString(), false, m_currentFolder});
            m_currentFolder = frame.ref;
            ++m_folderDepth;
        } else if (tag != Tag::Other) {
            return false;
        }
        m_frames.push_back(frame);
        pushFrameName(*name);
        standInTags.append("<").append(*name).append(">");
    }
    m_standIns = folders.size();
    m_maxFolderDepth = m_folderDepth;

    expat::Context context;
    context.watch = &watch;
    context.partMode = true;
    context.standInTags = first ? 0 : int(closes.size()) + 1;
    const expat::Parser parser = makeParser(context);
    auto parse = [&](std::string_view bytes, bool final) {
        const bool ok = XML_Parse(parser.get(), bytes.data(), int(bytes.size()), final) == XML_STATUS_OK;
        if (context.failure)
            std::rethrow_exception(context.failure);
        return ok && !context.needsFullReader;
    };
    if (!first && !parse(standInTags, false))
        return false;
    constexpr std::size_t slice = std::size_t(1) << 30; // XML_Parse takes an int
    for (std::size_t at = 0; at < part.size(); at += slice) {
        if (!parse(part.substr(at, slice), last && first && at + slice >= part.size()))
            return false;
    }
    if (last) {
        if (first)
            return parse({}, true);
        return parse("</ostrel-part>", true);
    } else {
        context.cutMarkFed = true;
        if (!parse("<ostrel-cut/>", false) || !context.cutMarkSeen)
            return false;
    }
    return std::none_of(m_frames.cbegin(), m_frames.cend(), [](const Frame &f) { return f.context; });
}

bool KmlScan::appendPart(KmlScan &part, const std::vector<std::string_view> &closes, bool first, bool last,
                         std::vector<OpenElement> &open)
{
    // A single read would stand where the cut is with only these open:
    // elements that neither are placemarks or styles nor collect text.
    if (!first && open.empty())
        return false;
    for (const OpenElement &element : open) {
        if ((element.kind != Kind::Other && element.kind != Kind::Folder) || element.collects)
            return false;
    }
    if (closes.size() > open.size() || (last && closes.size() != open.size()))
        return false;
    if (!first && closes.size() == open.size() && part.m_contentAtTop)
        return false; // content after the root
    for (std::size_t i = 0; i < closes.size(); ++i) {
        if (open[open.size() - 1 - i].name != closes[i])
            return false;
    }
    // The part took prefixes it did not declare as bound by the elements
    // open before it: they must be.
    for (const PrefixBinding &used : part.m_outerPrefixes) {
        const PrefixBinding *bound = nullptr;
        for (auto element = open.rbegin(); element != open.rend() && !bound; ++element)
            bound = findPrefix(element->declared, used.prefix);
        if ((bound && bound->kml) != used.kml)
            return false;
    }
    const std::size_t kept = open.size() - closes.size();
    std::vector<int> standIn(part.m_standIns, -1);
    int outerDepth = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        if (open[i].kind == Kind::Folder) {
            standIn[0] = open[i].folder;
            ++outerDepth;
        }
    }
    std::size_t next = 1;
    for (std::size_t i = kept; i < open.size(); ++i) {
        if (open[i].kind == Kind::Folder) {
            if (next >= standIn.size())
                return false;
            standIn[next++] = open[i].folder;
        }
    }
    if (next != standIn.size() || outerDepth + part.m_maxFolderDepth > kMaxKmlFolderDepth)
        return false;

    const int folderBase = int(folders.size()) - int(part.m_standIns);
    auto folderOf = [&](int f) { return f < 0 ? -1 : std::size_t(f) < standIn.size() ? standIn[std::size_t(f)] : folderBase + f; };
    // A folder open before the part takes the first name the part gave it,
    // unless it had one already. The first stand-in named a folder only if
    // the element open where the part begins is that folder.
    const bool outerIsFolder = kept > 0 && open[kept - 1].kind == Kind::Folder;
    for (std::size_t f = first || !outerIsFolder ? 1 : 0; f < standIn.size(); ++f) {
        FolderRec &folder = folders[std::size_t(standIn[f])];
        if (part.folders[f].nameSeen && !folder.nameSeen) {
            folder.name = std::move(part.folders[f].name);
            folder.nameSeen = true;
        }
    }
    for (std::size_t f = standIn.size(); f < part.folders.size(); ++f) {
        FolderRec folder = std::move(part.folders[f]);
        folder.parent = folderOf(folder.parent);
        folders.push_back(std::move(folder));
    }
    const int styleBase = int(styles.size());
    const int iconBase = int(iconStyles.size());
    const int colorBase = int(colors.size());
    const int pairBase = int(pairs.size());
    for (StyleRec &style : part.styles) {
        style.iconStart += iconBase;
        style.iconEnd += iconBase;
        style.colorStart += colorBase;
        style.colorEnd += colorBase;
        styles.push_back(std::move(style));
    }
    std::move(part.iconStyles.begin(), part.iconStyles.end(), std::back_inserter(iconStyles));
    std::move(part.colors.begin(), part.colors.end(), std::back_inserter(colors));
    for (StyleMapRec &map : part.styleMaps) {
        map.pairStart += pairBase;
        map.pairEnd += pairBase;
        styleMaps.push_back(std::move(map));
    }
    std::move(part.pairs.begin(), part.pairs.end(), std::back_inserter(pairs));
    part.pins.forEach([&](RawPin &pin) {
        pin.folder = folderOf(pin.folder);
        if (pin.inlineStyle >= 0)
            pin.inlineStyle += styleBase;
    });
    pins.append(std::move(part.pins));

    open.resize(kept);
    for (std::size_t i = 0; i < part.m_frames.size(); ++i) {
        const Frame &frame = part.m_frames[i];
        const std::size_t bindingsEnd =
            i + 1 < part.m_frames.size() ? part.m_frames[i + 1].bindingsAt : part.m_bindings.size();
        open.push_back(OpenElement{std::string(part.frameName(i)), frame.kind,
                                   frame.kind == Kind::Folder ? folderOf(frame.ref) : -1, frame.textStart >= 0,
                                   std::vector<PrefixBinding>(part.m_bindings.begin() + frame.bindingsAt,
                                                              part.m_bindings.begin() + std::ptrdiff_t(bindingsEnd))});
    }
    return true;
}

// The Qt reader, for documents with a document type declaration: the
// prolog already taken from the source first, then the rest of it.
bool KmlScan::runQt(const QStringList &prolog, const KmlTextSource &source, const AnalysisWatch &watch)
{
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(false);
    for (const QString &piece : prolog)
        reader.addData(piece);
    bool more = true;
    QString piece;
    std::size_t placemarksSeen = 0;
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            const QXmlStreamAttributes attributes = reader.attributes();
            const auto bindingsAt = std::uint32_t(m_bindings.size());
            for (const QXmlStreamAttribute &a : attributes)
                declarePrefix(m_bindings, a.qualifiedName().toUtf8().toStdString(), a.value().toUtf8().toStdString());
            startElement(resolve(reader.qualifiedName().toUtf8().toStdString()),
                         [&](const char *name) { return attributes.value(QLatin1StringView(name)).toString(); },
                         bindingsAt);
            placemarkStarted(placemarksSeen, watch);
            break;
        }
        case QXmlStreamReader::EndElement:
            endElement();
            break;
        case QXmlStreamReader::Characters:
            if (m_collectors > 0)
                appendText(reader.text());
            break;
        case QXmlStreamReader::EndDocument:
            return true;
        case QXmlStreamReader::Invalid:
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError || !more)
                return false;
            watch.check();
            piece.clear();
            more = source(piece);
            if (!piece.isEmpty())
                reader.addData(piece);
            break;
        default:
            break;
        }
    }
}

QString withoutFirstHash(QString url)
{
    if (const qsizetype hash = url.indexOf(QLatin1Char('#')); hash >= 0)
        url.remove(hash, 1);
    return url;
}

// Style id -> colour: styles first, then style maps through their "normal"
// (or keyless) pairs.
QHash<QString, QString> styleColorTable(const KmlScan &scan)
{
    auto firstNonEmpty = [](const auto &values, auto hexOf) {
        std::vector<int> next(values.size() + 1, int(values.size()));
        for (int i = int(values.size()) - 1; i >= 0; --i)
            next[i] = hexOf(values[i]).isEmpty() ? next[i + 1] : i;
        return next;
    };
    const auto nextIcon = firstNonEmpty(scan.iconStyles, [](const IconStyleRec &r) { return r.hex; });
    const auto nextColor = firstNonEmpty(scan.colors, [](const QString &s) { return s; });

    QHash<QString, QString> table;
    for (const StyleRec &style : scan.styles) {
        if (style.id.isEmpty())
            continue;
        QString hex;
        if (const int i = nextIcon[style.iconStart]; i < style.iconEnd)
            hex = scan.iconStyles[i].hex;
        else if (const int j = nextColor[style.colorStart]; j < style.colorEnd)
            hex = scan.colors[j];
        if (!hex.isEmpty())
            table.insert(style.id, hex);
    }
    for (const StyleMapRec &map : scan.styleMaps) {
        if (map.id.isEmpty())
            continue;
        for (int i = map.pairStart; i < map.pairEnd; ++i) {
            const PairRec &pair = scan.pairs[i];
            if (!pair.key.isEmpty() && pair.key != QLatin1String("normal"))
                continue;
            const QString hex = table.value(withoutFirstHash(pair.styleUrl));
            if (!hex.isEmpty()) {
                table.insert(map.id, hex);
                break;
            }
        }
    }
    return table;
}

QString styleHex(const KmlScan &scan, int styleIndex)
{
    const StyleRec &style = scan.styles[styleIndex];
    for (int i = style.iconStart; i < style.iconEnd; ++i) {
        if (!scan.iconStyles[i].hex.isEmpty())
            return scan.iconStyles[i].hex;
    }
    for (int i = style.colorStart; i < style.colorEnd; ++i) {
        if (!scan.colors[i].isEmpty())
            return scan.colors[i];
    }
    return QString();
}

// Takes a source's pieces a few ahead on a thread of its own, so reading,
// inflating and decoding the file overlap with parsing it. The pieces come
// out in order, and what the source throws comes out in the place of the
// piece it was reading; nothing is taken further once the reader is gone.
template<typename Text>
class ReadAheadSource
{
public:
    using Source = std::function<bool(Text &piece)>;
    explicit ReadAheadSource(const Source &source) : m_source(source), m_thread([this] { produce(); }) {}
    ~ReadAheadSource()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    ReadAheadSource(const ReadAheadSource &) = delete;
    ReadAheadSource &operator=(const ReadAheadSource &) = delete;

    bool operator()(Text &piece)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_pieces.empty() || m_finished; });
        if (m_pieces.empty()) {
            if (m_failure)
                std::rethrow_exception(std::exchange(m_failure, nullptr));
            return false;
        }
        Piece next = std::move(m_pieces.front());
        m_pieces.pop_front();
        lock.unlock();
        m_changed.notify_all();
        piece = std::move(next.text);
        return next.more;
    }

private:
    struct Piece
    {
        Text text;
        bool more = true;
    };
    static constexpr std::size_t ahead = 4;

    void produce()
    {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_pieces.size() < ahead || m_stopping; });
                if (m_stopping)
                    break;
            }
            Piece piece;
            std::exception_ptr failure;
            try {
                piece.more = m_source(piece.text);
            } catch (...) {
                failure = std::current_exception();
            }
            const bool last = failure || !piece.more;
            {
                const std::lock_guard lock(m_mutex);
                if (failure)
                    m_failure = failure;
                else if (piece.more || !piece.text.isEmpty())
                    m_pieces.push_back(std::move(piece));
                m_finished = last;
            }
            m_changed.notify_all();
            if (last)
                break;
        }
    }

    const Source &m_source;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces;
    std::exception_ptr m_failure;
    bool m_finished = false;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts once everything else is there
};

// How many names more than one pin bears, in open tables of pin numbers
// rather than a hash of names: a million pins cost a few bytes each. The
// names are hashed in slices, each slice sorting its pins by their hashes
// into parts, and each part's table is then filled on its own. Slices and
// parts each run on any one thread, all slices before any part.
class Namesakes
{
public:
    Namesakes(const ImportPinPreview *pins, std::size_t pinCount)
        : m_pins(pins), m_pinCount(pinCount),
          m_partBits(pinCount < 8192 || workerThreadCount() == 1 ? 0 : 4),
          m_members(hashSlices() << m_partBits)
    {
    }

    static constexpr std::size_t hashSlice = 4096;
    std::size_t hashSlices() const { return (m_pinCount + hashSlice - 1) / hashSlice; }
    void hashSliceOf(std::size_t slice)
    {
        const std::size_t from = slice * hashSlice;
        const std::size_t to = std::min(m_pinCount, from + hashSlice);
        std::vector<Member> *const parts = &m_members[slice << m_partBits];
        // Room for a fair share and a little more: hashes spread evenly.
        for (std::size_t part = 0; part < this->parts(); ++part)
            parts[part].reserve(m_partBits == 0 ? to - from
                                                : ((to - from) >> m_partBits) + ((to - from) >> (m_partBits + 2)) + 8);
        for (std::size_t i = from; i < to; ++i) {
            const std::size_t hash = qHash(QStringView(m_pins[i].name()), m_seed);
            parts[partOf(hash)].push_back(Member{hash, qint32(i)});
        }
    }

    std::size_t parts() const { return std::size_t(1) << m_partBits; }
    void fillPart(std::size_t part)
    {
        std::size_t members = 0;
        for (std::size_t slice = 0; slice < hashSlices(); ++slice)
            members += m_members[(slice << m_partBits) + part].size();
        std::size_t buckets = 16;
        while (buckets < members * 2)
            buckets *= 2;
        const std::size_t mask = buckets - 1;
        std::vector<Slot> table(buckets);
        int groups = 0;
        for (std::size_t slice = 0; slice < hashSlices(); ++slice) {
            for (const Member &member : std::as_const(m_members[(slice << m_partBits) + part])) {
                const auto tag = quint32(member.hash >> 24);
                const QString &name = m_pins[member.pin].name();
                std::size_t at = member.hash & mask;
                while (table[at].pin >= 0 && (table[at].tag != tag || m_pins[table[at].pin].name() != name))
                    at = (at + 1) & mask;
                Slot &slot = table[at];
                if (slot.pin < 0)
                    slot = Slot{tag, member.pin, 0};
                groups += ++slot.count == 2 ? 1 : 0;
            }
        }
        m_groups += groups;
    }

    // Once every slice is hashed and every part filled: how many names more
    // than one pin bears.
    int groups() const { return m_groups; }

private:
    struct Member
    {
        std::size_t hash;
        qint32 pin;
    };
    struct Slot
    {
        quint32 tag = 0;
        qint32 pin = -1;
        qint32 count = 0;
    };
    std::size_t partOf(std::size_t hash) const
    {
        return m_partBits == 0 ? 0 : hash >> (std::numeric_limits<std::size_t>::digits - m_partBits);
    }

    const ImportPinPreview *m_pins;
    std::size_t m_pinCount;
    std::size_t m_seed = QHashSeed::globalSeed();
    int m_partBits;
    std::vector<std::vector<Member>> m_members; // by slice, then part
    std::atomic<int> m_groups{0};
};

ImportResult damagedResult(const KmlAnalysisInput &in)
{
    ImportResult::Data r;
    r.fileName = in.fileName;
    r.sourcePath = in.sourcePath;
    r.suggestedWorkspaceName = in.suggestedWorkspaceName;
    r.sourceType = in.sourceType;
    r.fileSizeBytes = in.fileSizeBytes;
    r.archiveEntryCount = in.archiveEntryCount;
    r.kmlFileCount = in.kmlFileCount;
    r.primaryKmlName = in.primaryKmlName;
    r.kmlFileNames = in.kmlFileNames;
    r.parsed = false;
    r.imageFileCount = int(in.imageEntryNames.size());
    r.orphanImageCount = int(in.imageEntryNames.size());
    r.orphanImageNames = in.imageEntryNames.mid(0, listCap);
    r.steps = in.steps;
    r.steps << QStringLiteral("KML could not be parsed");
    r.errors << QStringLiteral("The map data could not be read. The file may be damaged.");
    return ImportResult(std::move(r));
}

} // namespace

int duplicateBaseNameGroups(const QStringList &imageEntryNames)
{
    QHash<QString, int> counts;
    for (const QString &name : imageEntryNames)
        ++counts[baseName(name).toLower()];
    return int(std::count_if(counts.cbegin(), counts.cend(), [](int c) { return c > 1; }));
}

namespace {

// Documents from this size up to the cap are read in parts at the same
// time; others are streamed through one reader. A document read in parts is
// held whole, as UTF-8 beside its text, while it is read.
constexpr std::size_t partedReadMinBytes = 512 * 1024;
constexpr std::size_t partedReadMaxBytes = std::size_t(16) << 20;
constexpr std::size_t partMinBytes = 128 * 1024;

// Reads `document` in parts cut before placemarks, on the pool's threads,
// and joins what they read in document order into `scan`. False when a cut
// is not where a single read would agree with it or any part cannot be read
// on its own (damaged text included): the document is then read in one
// piece, which also gives a damaged document's outcome.
bool readInParts(KmlScan &scan, std::string_view document, std::size_t partBytes, const AnalysisWatch &watch,
                 int *partCount)
{
    const std::vector<std::size_t> cuts = kmlparts::cutsBeforePlacemarks(document, partBytes);
    if (cuts.empty())
        return false;
    struct Part
    {
        KmlScan scan;
        kmlparts::PartOutline outline;
    };
    const std::size_t count = cuts.size() + 1;
    std::vector<Part> parts(count);
    const std::vector<PrefixBinding> outerPrefixes = rootPrefixes(document);
    std::atomic_bool unreadable{false};
    PhaseTrace partsPhase("KML parts read");
    // Progress is told on the calling thread only, as a single read tells
    // it: whenever it has read a part, for the placemarks read by then.
    std::atomic<std::size_t> placemarksRead{0};
    std::size_t told = 0;
    const std::thread::id caller = std::this_thread::get_id();
    auto tell = [&] {
        const std::size_t read = placemarksRead.load();
        while (told + kItemsPerProgressReport <= read) {
            told += kItemsPerProgressReport;
            watch.progress(QStringLiteral("%L1 placemarks read").arg(told), -1);
            watch.check();
        }
    };
    parallelFor(qsizetype(count), [&](qsizetype k) {
        if (unreadable.load(std::memory_order_relaxed))
            return;
        const std::size_t from = k == 0 ? 0 : cuts[std::size_t(k) - 1];
        const std::size_t to = std::size_t(k) + 1 < count ? cuts[std::size_t(k)] : document.size();
        const std::string_view bytes = document.substr(from, to - from);
        Part &part = parts[std::size_t(k)];
        if (k > 0) {
            part.outline = kmlparts::outlinePart(bytes);
            if (!part.outline.understood) {
                unreadable = true;
                return;
            }
        }
        if (!part.scan.runPart(bytes, part.outline.closes, k == 0, std::size_t(k) + 1 == count, outerPrefixes, watch))
            unreadable = true;
        placemarksRead += part.scan.pins.size();
        if (std::this_thread::get_id() == caller)
            tell();
    });
    watch.check();
    if (!unreadable)
        tell();
    partsPhase.end();
    if (unreadable)
        return false;
    PhaseTrace joinPhase("KML parts joined");
    KmlScan joined;
    std::vector<OpenElement> open;
    for (std::size_t k = 0; k < count; ++k) {
        if (!joined.appendPart(parts[k].scan, parts[k].outline.closes, k == 0, k + 1 == count, open))
            return false;
        parts[k].scan = KmlScan();
    }
    scan = std::move(joined);
    if (partCount)
        *partCount = int(count);
    return true;
}

// How many units from `u` on, up to `n`, are ASCII: eight at a time
// where the processor allows.
std::size_t asciiRun(const char16_t *u, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    for (; i + 8 <= n; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) != 0xFFFF)
            break;
    }
#endif
    while (i < n && u[i] < 0x80)
        ++i;
    return i;
}

// Writes `n` ASCII units as bytes, through Qt's Latin-1 encoder.
void writeAscii(const char16_t *u, std::size_t n, char *out)
{
    QStringEncoder(QStringConverter::Latin1).appendToBuffer(out, QStringView(u, qsizetype(n)));
}

// UTF-16 as QString::toUtf8 writes it: a surrogate without its other half
// becomes "?". Sized first, then written straight into the document, so no
// byte is written twice.
std::size_t utf8Size(const char16_t *u, std::size_t n)
{
    std::size_t size = 0;
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, the bulk of a document, are only counted.
        const std::size_t ascii = asciiRun(u + i, n - i);
        size += ascii;
        i += ascii;
        if (i == n)
            break;
        const char16_t c = u[i++];
        if (c < 0x800)
            size += 2;
        else if (QChar::isHighSurrogate(c) && i < n && QChar::isLowSurrogate(u[i])) {
            size += 4;
            ++i;
        } else if (QChar::isSurrogate(c))
            size += 1;
        else
            size += 3;
    }
    return size;
}

char *writeUtf8(const char16_t *u, std::size_t n, char *out)
{
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii = asciiRun(u + i, n - i);
        writeAscii(u + i, ascii, out);
        out += ascii;
        i += ascii;
        if (i == n)
            break;
        const char16_t c = u[i++];
        if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i < n && QChar::isLowSurrogate(u[i])) {
            const char32_t code = QChar::surrogateToUcs4(c, u[i++]);
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            *out++ = '?';
        } else {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The text of `pieces` as UTF-8, converted on the pool's threads, as a
// single read converts it: a surrogate pair split between two pieces is
// converted whole.
QByteArray utf8Of(const std::vector<std::pair<QString, bool>> &pieces)
{
    const std::size_t count = pieces.size();
    // The high surrogate a piece takes over from the pieces before it, if any.
    std::vector<char16_t> carriedIn(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const QString &text = pieces[i].first;
        const bool more = pieces[i].second;
        // The unit that ends what this piece converts, with what it took over.
        const char16_t last = text.isEmpty() ? carriedIn[i] : text.back().unicode();
        carriedIn[i + 1] = more && last != 0 && QChar::isHighSurrogate(last) ? last : 0;
    }
    // What piece i converts: the unit it took over (if any), then its own
    // units, less the last when the next piece takes that over.
    struct Units
    {
        char16_t head = 0;
        const char16_t *body = nullptr;
        std::size_t size = 0;
    };
    auto unitsOf = [&](std::size_t i) {
        Units u{carriedIn[i], reinterpret_cast<const char16_t *>(pieces[i].first.utf16()),
                std::size_t(pieces[i].first.size())};
        if (carriedIn[i + 1]) {
            if (u.size > 0)
                --u.size;
            else
                u.head = 0;
        }
        return u;
    };
    auto convert = [](const Units &u, char *out) -> std::size_t {
        // Sizes when `out` is null.
        std::size_t written = 0;
        const char16_t *body = u.body;
        std::size_t size = u.size;
        if (u.head) {
            if (size > 0 && QChar::isLowSurrogate(body[0])) {
                const char16_t pair[2] = {u.head, body[0]};
                written += out ? std::size_t(writeUtf8(pair, 2, out) - out) : 4;
                ++body;
                --size;
            } else {
                if (out)
                    out[0] = '?';
                written += 1;
            }
        }
        if (out)
            return written + std::size_t(writeUtf8(body, size, out + written) - (out + written));
        return written + utf8Size(body, size);
    };
    std::vector<qsizetype> at(count + 1, 0);
    parallelFor(qsizetype(count), [&](qsizetype k) { at[std::size_t(k) + 1] = qsizetype(convert(unitsOf(std::size_t(k)), nullptr)); });
    for (std::size_t i = 0; i < count; ++i)
        at[i + 1] += at[i];
    QByteArray document(at[count], Qt::Uninitialized);
    char *const out = document.data();
    parallelFor(qsizetype(count), [&](qsizetype k) { convert(unitsOf(std::size_t(k)), out + at[std::size_t(k)]); });
    return document;
}

// Reads the document from `source` into `scan`: in parts when `partBytes`
// and its size allow (0: parts sized for the pool; SIZE_MAX: never), else in
// one piece. False for a damaged document.
bool scanDocument(KmlScan &scan, const KmlTextSource &source, const AnalysisWatch &watch, std::size_t partBytes,
                  KmlReadReport *report)
{
    ReadAheadSource<QString> ahead(source);
    // What the source gave, to give it again to a read in one piece.
    std::vector<std::pair<QString, bool>> taken;
    bool ended = false;
    std::exception_ptr failure; // what the source threw after `taken`
    QByteArray document;
    if (partBytes != std::numeric_limits<std::size_t>::max()) {
        PhaseTrace gatherPhase("KML gathered");
        qsizetype units = 0;
        while (std::size_t(units) <= partedReadMaxBytes) {
            watch.check();
            QString piece;
            bool more = false;
            try {
                more = ahead(piece);
            } catch (...) {
                // Given again where the source gave it: a single read may
                // find the document damaged before it gets there.
                failure = std::current_exception();
                break;
            }
            units += piece.size();
            taken.emplace_back(std::move(piece), more);
            if (!more) {
                ended = true;
                break;
            }
        }
        if (ended && !failure)
            document = utf8Of(taken);
        gatherPhase.end();
        const std::size_t size = std::size_t(document.size());
        const bool chosen = partBytes != 0;
        if (!chosen)
            partBytes = std::max(partMinBytes, size / std::size_t(4 * std::max(1, workerThreadCount())));
        if (ended && !failure && (chosen || size >= partedReadMinBytes)) {
            int parts = 0;
            if (readInParts(scan, std::string_view(document.constData(), size), partBytes, watch, &parts)) {
                if (report)
                    *report = KmlReadReport{true, parts};
                return true;
            }
            scan = KmlScan();
        }
        document = QByteArray();
    }
    if (report)
        *report = KmlReadReport{false, 1};
    std::size_t next = 0;
    return scan.run(
        [&](QString &piece) {
            if (next < taken.size()) {
                piece = std::move(taken[next].first);
                return taken[next++].second;
            }
            if (failure)
                std::rethrow_exception(std::exchange(failure, nullptr));
            return ended ? false : ahead(piece);
        },
        watch);
}

// As scanDocument (with parts sized for the pool), for a source that gives
// the document's bytes: they are gathered as they come, in one buffer, and
// read as they stand.
bool scanDocumentUtf8(KmlScan &scan, const KmlUtf8Source &source, const AnalysisWatch &watch)
{
    ReadAheadSource<QByteArray> ahead(source);
    // What the source gave, to give it again to a read in one piece.
    QByteArray document;
    bool ended = false;
    std::exception_ptr failure; // what the source threw after `document`
    {
        PhaseTrace gatherPhase("KML gathered");
        while (std::size_t(document.size()) <= partedReadMaxBytes) {
            watch.check();
            QByteArray piece;
            bool more = false;
            try {
                more = ahead(piece);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
            if (document.isEmpty())
                document = std::move(piece);
            else
                document.append(piece);
            if (!more) {
                ended = true;
                break;
            }
        }
    }
    const auto size = std::size_t(document.size());
    if (ended && size >= partedReadMinBytes) {
        const std::size_t partBytes = std::max(partMinBytes, size / std::size_t(4 * std::max(1, workerThreadCount())));
        if (readInParts(scan, std::string_view(document.constData(), size), partBytes, watch, nullptr)) {
            keepDocumentMemory(std::move(document)); // the scan holds copies of what it needs
            return true;
        }
        scan = KmlScan();
    }
    bool given = false;
    return scan.run(KmlUtf8Source([&](QByteArray &piece) {
                        if (!given) {
                            given = true;
                            piece = std::move(document);
                            return !ended;
                        }
                        if (failure)
                            std::rethrow_exception(std::exchange(failure, nullptr));
                        return ended ? false : ahead(piece);
                    }),
                    watch);
}

// What the archive's images give, made on the pool while the document is
// read: it needs nothing of the document. The jobs hold their own copies of
// the names, so a read that ends early leaves nothing behind them.
struct ImageFacts
{
    Job<PhotoMatcher> matcher;
    Job<int> duplicateBaseNames;
};

ImageFacts startImageFacts(const KmlAnalysisInput &in)
{
    return ImageFacts{startJob([paths = in.normalizedImagePaths, names = in.imageEntryNames] {
                          return PhotoMatcher(paths, names);
                      }),
                      startJob([names = in.imageEntryNames] { return duplicateBaseNameGroups(names); })};
}

ImportResult analyseScanned(const KmlAnalysisInput &in, KmlScan &scan, ImageFacts &images,
                            const AnalysisWatch &watch);

} // namespace

ImportResult analyseKmlText(const KmlAnalysisInput &input, const QString &text, const AnalysisWatch &watch)
{
    return analyseKmlTextInParts(input, text, 0, nullptr, watch);
}

ImportResult analyseKmlTextInParts(const KmlAnalysisInput &input, const QString &text, std::size_t partBytes,
                                   KmlReadReport *report, const AnalysisWatch &watch)
{
    bool given = false;
    const KmlTextSource source = [&](QString &piece) {
        if (given)
            return false;
        piece = text;
        given = true;
        return true;
    };
    ImageFacts images = startImageFacts(input);
    KmlScan scan;
    if (!scanDocument(scan, source, watch, partBytes, report))
        return damagedResult(input);
    return analyseScanned(input, scan, images, watch);
}

ImportResult analyseKmlUtf8(const KmlAnalysisInput &in, const KmlUtf8Source &source, const AnalysisWatch &watch)
{
    ImageFacts images = startImageFacts(in);
    KmlScan scan;
    PhaseTrace scanPhase("KML scan");
    if (!scanDocumentUtf8(scan, source, watch))
        return damagedResult(in);
    scanPhase.end();
    return analyseScanned(in, scan, images, watch);
}

ImportResult analyseKml(const KmlAnalysisInput &in, const KmlTextSource &source, const AnalysisWatch &watch)
{
    ImageFacts images = startImageFacts(in);
    KmlScan scan;
    PhaseTrace scanPhase("KML scan");
    if (!scanDocument(scan, source, watch, 0, nullptr))
        return damagedResult(in);
    scanPhase.end();
    return analyseScanned(in, scan, images, watch);
}

namespace {

ImportResult analyseScanned(const KmlAnalysisInput &in, KmlScan &scan, ImageFacts &images,
                            const AnalysisWatch &watch)
{

    PhaseTrace decodePhase("KML placemarks decoded");
    // What reading a long text freed (the pieces of the document) goes back
    // before the texts made from it are added.
    if (scan.pins.holdsOwnTexts())
        returnFreedMemory();
    const QHash<QString, QString> colorTable = styleColorTable(scan);

    // Folder paths, outermost first, joined only for folders that hold pins
    // directly: a deep nest costs time and memory in proportion to its depth,
    // not to the square of it.
    QHash<int, QString> folderPaths;
    auto folderPath = [&](int folder) {
        if (folder < 0)
            return QString();
        if (const auto it = folderPaths.constFind(folder); it != folderPaths.cend())
            return *it;
        QStringList names;
        for (int f = folder; f >= 0; f = scan.folders[f].parent) {
            if (!scan.folders[f].name.isEmpty())
                names.append(scan.folders[f].name);
        }
        std::reverse(names.begin(), names.end());
        const QString path = names.join(QStringLiteral(" / "));
        folderPaths.insert(folder, path);
        return path;
    };

    ImportResult::Data r;
    r.folderCount = int(scan.folders.size());
    {
        QSet<QString> seen;
        for (const FolderRec &folder : scan.folders) {
            if (r.folderNames.size() >= listCap)
                break;
            if (!folder.name.isEmpty() && !seen.contains(folder.name)) {
                seen.insert(folder.name);
                r.folderNames << folder.name;
            }
        }
    }

    const PhotoMatcher matcher = images.matcher.takeResult();
    const QStringList &imageNames = matcher.imageEntryNames();
    // References are read from the folder of the archive's document first.
    const QString documentFolder = [&] {
        const QString path = normalizePath(in.primaryKmlName);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash <= 0 ? QString() : path.left(slash);
    }();

    // Each placemark is decoded on its own (plain text, references, position,
    // colour, matches, its missing and matched photos): slices of them are
    // decoded on the pool's threads straight into the result's list, and
    // what a placemark held only for that is let go at once, a slice's raw
    // placemarks with it. What pins share (counts, links, orphans) is then
    // gathered in document order, so the result is the same as one pass
    // would give.
    {
        // Filled here: the slices only read it. Pins of one folder come
        // one after another, so it is looked up once for each run of them.
        int last = -2;
        scan.pins.forEach([&](const RawPin &pin) {
            if (pin.folder != last)
                folderPath(last = pin.folder);
        });
    }
    const std::size_t pinCount = scan.pins.size();
    r.pins.reserve(qsizetype(pinCount)); // exactly: a resize alone would round a million up to a power of two
    r.pins.resize(qsizetype(pinCount));
    ImportPinPreview *const pins = r.pins.data();
    // A photo reference's match, without texts: the image (-1 for none).
    struct RefMatch
    {
        int image = -1;
        MatchMethodCode method = MatchMethodCode::exactPath;
        int confidence = 0;
    };
    struct Slice
    {
        std::size_t from = 0, to = 0, block = 0;
        std::vector<RefMatch> matches; // every reference of the slice's pins, in order
        int withCoordinates = 0, withDescriptions = 0;
    };
    std::vector<Slice> slices;
    for (std::size_t b = 0; b < scan.pins.blockCount(); ++b) {
        const std::size_t from = scan.pins.blockFirst(b);
        slices.push_back(Slice{from, from + scan.pins.blockPins(b), b, {}, 0, 0});
    }
    // The texts every pin of a slice shares, copied for the slice: a text
    // shared by pins on every thread would have its count of users changed
    // from all of them at once, each change waiting for the others.
    struct SliceTexts
    {
        QString sourcePath;
        int folder = -2;
        QString folderPath;
        // Buffers each pin of the slice reuses.
        DescriptionReader description;
        std::vector<const QString *> matched;
    };
    auto decode = [&](std::size_t block, std::size_t i, std::vector<RefMatch> &found,
                      ImportPinPreview::Builder &builder, SliceTexts &shared) {
        RawPin raw = std::move(scan.pins.pin(block, i));
        RawExtras extras = raw.extras ? std::move(*raw.extras) : RawExtras();
        ImportPinPreview::Data pin;
        pin.index = int(i) + 1;
        pin.name = raw.name.isEmpty() ? QStringLiteral("Unnamed pin ") + QString::number(i + 1) : std::move(raw.name);
        pin.sourcePinId = extras.sourcePinId;
        // The texts stay where they are (as read, or in the slice's
        // buffers) until the builder copies them into its store.
        DescriptionReader &description = shared.description;
        const bool longDescription = raw.description.own >= 0;
        description.read(scan.pins.bytes(block, raw.description), extras.hrefs, longDescription);
        const QByteArrayView coordinateBytes = scan.pins.bytes(block, raw.coordinates);
        QString coordinateText; // where the coordinates are not ASCII
        QAnyStringView coordinates;
        std::optional<Coordinates> c;
        if (const QLatin1StringView ascii(coordinateBytes); QtPrivate::isAscii(ascii)) {
            coordinates = ascii;
            c = parseCoordinates(ascii);
        } else {
            coordinateText = QString::fromUtf8(coordinateBytes);
            coordinates = coordinateText;
            c = parseCoordinates(coordinateText);
        }
        if (c) {
            pin.latitude = c->latitude;
            pin.longitude = c->longitude;
        }
        if (raw.inlineStyle >= 0)
            pin.colorHex = styleHex(scan, raw.inlineStyle);
        if (pin.colorHex.isEmpty() && raw.styleUrlSeen)
            pin.colorHex = colorTable.value(withoutFirstHash(raw.styleUrl));
        pin.sourceFields = std::move(extras.fields);
        if (raw.folder != shared.folder) {
            const QString path = folderPaths.value(raw.folder);
            shared.folder = raw.folder;
            shared.folderPath = QString(path.constData(), path.size());
        }
        pin.folderPath = shared.folderPath;
        pin.sourcePath = shared.sourcePath;
        // The matched names by address: the list of image names is shared
        // by every thread.
        std::vector<const QString *> &matched = shared.matched;
        matched.clear();
        for (const QString &reference : description.references()) {
            const std::optional<PhotoMatcher::Found> match = matcher.find(reference, documentFolder);
            if (!match) {
                if (!pin.missingPhotoReferences.contains(reference))
                    pin.missingPhotoReferences << reference;
                found.push_back(RefMatch{});
                continue;
            }
            const QString &display = imageNames.at(match->image);
            if (std::none_of(matched.cbegin(), matched.cend(), [&](const QString *name) { return *name == display; }))
                matched.push_back(&display);
            found.push_back(RefMatch{match->image, match->method, match->confidence});
        }
        const ImportPinPreview::Builder::Texts texts{description.html(), description.text(), coordinates,
                                                     description.references(), matched};
        if (description.textLeftApart()) {
            // A long text: its HTML is copied into the pin, the text as read
            // (and its UTF-16, if not ASCII) let go, and its plain text made
            // from that copy; they are never all held at once.
            pins[i] = builder.add(std::move(pin), texts, [&](QAnyStringView html) {
                scan.pins.releaseText(block, raw.description);
                description.releaseHtml();
                return DescriptionReader::plainTextOf(html);
            });
        } else {
            pins[i] = builder.add(std::move(pin), texts);
        }
    };
    // A cancelled analysis skips the slices not begun; the pool's threads
    // never throw, the check after them does.
    // Counted in placemarks: the blocks of a document read in parts are
    // of any size, and a return costs every thread of the process a pause.
    std::atomic<std::size_t> released{0};
    constexpr std::size_t pinsPerReturn = 32 * RawPins::blockSize;
    auto decodeSlice = [&](Slice &slice) {
        if (watch.cancelled())
            return;
        ImportPinPreview::Builder builder(qsizetype(slice.to - slice.from));
        // Room for each description twice (as written and as plain text),
        // the coordinates and a photo reference or two, where characters
        // take a byte each: the buffer seldom grows, and gives back what
        // is left once finished.
        builder.reserveBytes(2 * scan.pins.blockTextBytes(slice.block) + 64 * qsizetype(slice.to - slice.from));
        SliceTexts shared{QString(in.primaryKmlName.constData(), in.primaryKmlName.size()), -2, QString(), {}, {}};
        for (std::size_t i = slice.from; i < slice.to; ++i) {
            decode(slice.block, i, slice.matches, builder, shared);
            slice.withCoordinates += pins[i].hasCoordinates() ? 1 : 0;
            slice.withDescriptions += pins[i].hasDescription() ? 1 : 0;
        }
        builder.finish();
        scan.pins.releaseBlock(slice.block);
        const std::size_t pins = slice.to - slice.from;
        const std::size_t before = released.fetch_add(pins);
        if (before / pinsPerReturn != (before + pins) / pinsPerReturn)
            returnFreedMemory();
    };
    parallelFor(qsizetype(slices.size()), [&](qsizetype k) { decodeSlice(slices[size_t(k)]); });
    watch.check();
    scan.pins = RawPins();
    if (released >= pinsPerReturn)
        returnFreedMemory();

    decodePhase.end();
    PhaseTrace gatherPhase("KML links gathered");
    // What the links share is gathered in document order from the matches
    // alone, as small numbers; the links, each image's list of pin names and
    // the media entries are then made on the pool's threads, straight into
    // lists of their final size.
    const int imageCount = matcher.imageCount();
    qsizetype linkCount = 0;
    std::vector<qsizetype> firstLink(slices.size()); // the index of each slice's first link
    for (std::size_t s = 0; s < slices.size(); ++s) {
        firstLink[s] = linkCount;
        linkCount += qsizetype(slices[s].matches.size());
        r.pinsWithCoordinates += slices[s].withCoordinates;
        r.pinsWithDescriptions += slices[s].withDescriptions;
    }

    // The ways of matching met (a method at a confidence) and each link's
    // way; for each image its links, the ways they took and its best match
    // (the first at the highest confidence). Images are kept under the
    // first entry of their normalised path.
    std::vector<RefMatch> ways;
    std::vector<quint16> linkWay(std::size_t(linkCount), 0);
    std::vector<qint32> imageLinksEnd(std::size_t(imageCount) + 1, 0);
    std::vector<RefMatch> bestMatch(static_cast<std::size_t>(imageCount));
    static_assert(int(MatchMethodCode::fuzzyFilename) == 3, "one count for each way of matching");
    int linksByMethod[4] = {};
    int matchedLinks = 0;
    bool anyUnmatched = false;
    {
        std::size_t link = 0;
        for (const Slice &slice : slices) {
            for (const RefMatch &match : slice.matches) {
                const std::size_t l = link++;
                if (match.image < 0) {
                    anyUnmatched = true;
                    continue;
                }
                std::size_t way = 0;
                while (way < ways.size()
                       && (ways[way].method != match.method || ways[way].confidence != match.confidence))
                    ++way;
                if (way == ways.size())
                    ways.push_back(match);
                linkWay[l] = quint16(way);
                const auto image = std::size_t(match.image);
                ++imageLinksEnd[image];
                ++linksByMethod[int(match.method)];
                ++matchedLinks;
                RefMatch &best = bestMatch[image];
                if (best.image < 0 || match.confidence > best.confidence)
                    best = match;
            }
        }
    }

    // One match for each image and way, shared by its links, made by the
    // first link that wants it.
    using Match = QExplicitlySharedDataPointer<const ImportPhotoLink::Match>;
    const std::size_t wayCount = ways.size();
    const std::unique_ptr<std::atomic<ImportPhotoLink::Match *>[]> madeMatches(
        new std::atomic<ImportPhotoLink::Match *>[std::size_t(imageCount) * wayCount]());
    auto matchOf = [&](int image, std::size_t way) {
        std::atomic<ImportPhotoLink::Match *> &made = madeMatches[std::size_t(image) * wayCount + way];
        ImportPhotoLink::Match *m = made.load(std::memory_order_acquire);
        if (!m) {
            auto *fresh = new ImportPhotoLink::Match;
            fresh->matchedFileName = baseName(imageNames.at(image));
            fresh->matchedPath = imageNames.at(image);
            fresh->method = matchMethod::text(ways[way].method);
            fresh->confidence = ways[way].confidence;
            fresh->matched = true;
            fresh->ref.ref(); // the table's
            if (made.compare_exchange_strong(m, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
                m = fresh;
            } else {
                delete fresh; // another thread made it first
            }
        }
        return Match(m);
    };

    // The links, slice by slice as the pins were decoded, the pin of each
    // matched link and the place of each reference that matched nothing
    // noted on the way; and the pins' names hashed, on the same threads.
    Namesakes namesakes(pins, pinCount);
    r.photoLinks.resize(linkCount);
    ImportPhotoLink *const links = r.photoLinks.data();
    std::vector<qint32> linkPin(std::size_t(linkCount), -1);
    std::vector<std::vector<std::pair<qint32, qint32>>> unmatchedOf(anyUnmatched ? slices.size() : 0);
    auto makeLinks = [&](std::size_t s) {
        const Slice &slice = slices[s];
        qsizetype link = firstLink[s];
        std::size_t next = 0;
        Match noMatch; // the slice's own: one that every thread shared would have its count contended
        for (std::size_t i = slice.from; i < slice.to; ++i) {
            const ImportPinPreview &pin = pins[i];
            const qsizetype referenceCount = pin.photoReferenceCount();
            for (qsizetype k = 0; k < referenceCount; ++k, ++link) {
                const RefMatch &match = slice.matches[next++];
                if (match.image < 0) {
                    if (!noMatch) {
                        auto *m = new ImportPhotoLink::Match;
                        m->method = matchMethod::noMatch;
                        noMatch = Match(m);
                    }
                    unmatchedOf[s].emplace_back(qint32(i), qint32(k));
                    links[link] = ImportPhotoLink(int(link) + 1, pin, k, noMatch);
                    continue;
                }
                linkPin[std::size_t(link)] = qint32(i);
                links[link] = ImportPhotoLink(int(link) + 1, pin, k, matchOf(match.image, linkWay[std::size_t(link)]));
            }
        }
    };
    parallelFor(qsizetype(slices.size() + namesakes.hashSlices()), [&](qsizetype k) {
        if (std::size_t(k) < slices.size())
            makeLinks(std::size_t(k));
        else
            namesakes.hashSliceOf(std::size_t(k) - slices.size());
    });
    std::vector<quint16>().swap(linkWay);

    // Each image's matched links in document order, one image after
    // another: image i's run is [imageLinksEnd[i - 1], imageLinksEnd[i]),
    // the first starting at 0.
    std::vector<qint32> imageLinks(static_cast<std::size_t>(matchedLinks));
    {
        qint32 end = 0;
        for (int i = 0; i < imageCount; ++i)
            imageLinksEnd[std::size_t(i)] = end += imageLinksEnd[std::size_t(i)];
        imageLinksEnd[std::size_t(imageCount)] = end;
        // Filled from the last link back, so each run ends up in order and
        // imageLinksEnd[i] at the start of image i's run.
        std::size_t link = std::size_t(linkCount);
        for (auto slice = slices.crbegin(); slice != slices.crend(); ++slice) {
            for (auto match = slice->matches.crbegin(); match != slice->matches.crend(); ++match) {
                --link;
                if (match->image >= 0)
                    imageLinks[std::size_t(--imageLinksEnd[std::size_t(match->image)])] = qint32(link);
            }
        }
    }
    const std::vector<qint32> &imageLinksStart = imageLinksEnd;
    auto linksOfImage = [&](int image) {
        return std::pair(imageLinksStart[std::size_t(image)], imageLinksStart[std::size_t(image) + 1]);
    };
    std::vector<Slice>().swap(slices);

    // Orphans: images no reference reached, counted once per normalised path.
    int matchedImageCount = 0;
    int unlinkedCount = 0;
    for (int i = 0; i < imageCount; ++i) {
        const int first = matcher.firstWithPathOf(i);
        const auto [from, to] = linksOfImage(first);
        if (from < to) {
            matchedImageCount += first == i ? 1 : 0;
            continue;
        }
        unlinkedCount += first == i ? 1 : 0;
        if (r.orphanImageNames.size() < listCap)
            r.orphanImageNames << imageNames.at(i);
    }

    // References that matched nothing, each once, in document order.
    QStringList unmatchedReferences;
    {
        QSet<QString> unmatchedSeen;
        for (const auto &unmatched : unmatchedOf) {
            for (const auto &[pin, k] : unmatched) {
                const QString reference = pins[pin].photoReference(k);
                if (!unmatchedSeen.contains(reference)) {
                    unmatchedSeen.insert(reference);
                    unmatchedReferences << reference;
                }
            }
        }
    }
    std::vector<std::vector<std::pair<qint32, qint32>>>().swap(unmatchedOf);

    gatherPhase.end();
    PhaseTrace mediaPhase("KML media and counts");
    // The names of the pins linked to an image, each name once, in the
    // order of their first links.
    auto pinNamesOf = [&](int image) {
        QStringList names;
        const auto [from, to] = linksOfImage(image);
        if (to - from <= 16)
            names.reserve(to - from);
        QSet<QString> manyListed; // once a list is long
        for (qint32 at = from; at < to; ++at) {
            const QString &name = pins[linkPin[std::size_t(imageLinks[std::size_t(at)])]].name();
            if (!manyListed.isEmpty()) {
                if (manyListed.contains(name))
                    continue;
                manyListed.insert(name);
            } else if (names.contains(name)) {
                continue;
            } else if (names.size() == 16) {
                manyListed = QSet<QString>(names.cbegin(), names.cend());
                manyListed.insert(name);
            }
            names << name;
        }
        return names;
    };
    // Each archive entry as it was, an image with what links it.
    const qsizetype mediaCount = in.archiveMedia.size();
    r.media.resize(mediaCount);
    ImportMediaPreview *const media = r.media.data();
    std::atomic<int> documents{0};
    std::atomic<int> others{0};
    // On the same threads: the namesakes found, and the matches' table let go.
    constexpr qsizetype mediaSlice = 256;
    const qsizetype mediaSlices = (mediaCount + mediaSlice - 1) / mediaSlice;
    constexpr std::size_t matchSlice = 4096;
    const std::size_t matchCount = std::size_t(imageCount) * wayCount;
    const auto matchSlices = qsizetype((matchCount + matchSlice - 1) / matchSlice);
    auto makeMedia = [&](qsizetype from, qsizetype to) {
        int sliceDocuments = 0;
        int sliceOthers = 0;
        for (qsizetype i = from; i < to; ++i) {
            const ImportMediaPreview &source = in.archiveMedia.at(i);
            if (!source.isImage()) {
                media[i] = source;
                sliceDocuments += source.mediaType() == QLatin1String("Document") ? 1 : 0;
                sliceOthers += source.mediaType() == QLatin1String("Other") ? 1 : 0;
                continue;
            }
            const int image = matcher.indexOfEntry(source.path());
            const RefMatch *best = image >= 0 && bestMatch[std::size_t(image)].image >= 0
                ? &bestMatch[std::size_t(image)]
                : nullptr;
            ImportMediaPreview::Data m = source.data();
            m.linkedPinNames = image >= 0 ? pinNamesOf(image) : QStringList();
            m.linked = !m.linkedPinNames.isEmpty();
            m.matchMethod = best ? matchMethod::text(best->method) : QString();
            m.confidence = best ? best->confidence : 0;
            media[i] = ImportMediaPreview(std::move(m));
        }
        documents += sliceDocuments;
        others += sliceOthers;
    };
    parallelFor(mediaSlices + qsizetype(namesakes.parts()) + matchSlices, [&](qsizetype k) {
        if (k < mediaSlices) {
            makeMedia(k * mediaSlice, std::min(mediaCount, (k + 1) * mediaSlice));
        } else if (k < mediaSlices + qsizetype(namesakes.parts())) {
            namesakes.fillPart(std::size_t(k - mediaSlices));
        } else {
            const std::size_t from = std::size_t(k - mediaSlices - qsizetype(namesakes.parts())) * matchSlice;
            for (std::size_t i = from; i < std::min(matchCount, from + matchSlice); ++i) {
                ImportPhotoLink::Match *const m = madeMatches[i].load(std::memory_order_relaxed);
                if (m && !m->ref.deref())
                    delete m;
            }
        }
    });
    r.documentCount = documents;
    r.otherFileCount = others;

    r.exactPathMatches = linksByMethod[int(MatchMethodCode::exactPath)];
    r.pathFallbackMatches = linksByMethod[int(MatchMethodCode::pathFallback)];
    r.filenameMatches = linksByMethod[int(MatchMethodCode::filename)];
    r.fuzzyMatches = linksByMethod[int(MatchMethodCode::fuzzyFilename)];

    r.pinCount = int(r.pins.size());
    const int G = namesakes.groups();
    const int B = images.duplicateBaseNames.takeResult();
    const int R = int(unmatchedReferences.size());
    const int U = unlinkedCount;
    const int I = int(in.imageEntryNames.size());

    if (r.pinCount == 0)
        r.errors << QStringLiteral("No pins were found.");
    if (const int p = r.pinCount - r.pinsWithCoordinates; p > 0)
        r.warnings << QString::number(p) + QStringLiteral(" pin(s) do not have coordinates.");
    if (const int p = r.pinCount - r.pinsWithDescriptions; p > 0)
        r.warnings << QString::number(p) + QStringLiteral(" pin(s) do not have descriptions.");
    if (I > 0 && matchedImageCount == 0)
        r.warnings << QStringLiteral("Images were found, but none could be matched to pin descriptions yet.");
    if (R > 0)
        r.warnings << QString::number(R) + QStringLiteral(" image reference(s) could not be found in the file.");
    if (U > 0)
        r.warnings << QString::number(U) + QStringLiteral(" image file(s) are not linked to a pin.");
    if (G > 0)
        r.warnings << QString::number(G) + QStringLiteral(" duplicate pin name group(s) found.");
    if (B > 0)
        r.warnings << QString::number(B)
                + QStringLiteral(" duplicate photo filename group(s) found. Ostrel used path matching where possible.");
    if (r.fuzzyMatches > 0)
        r.warnings << QString::number(r.fuzzyMatches)
                + QStringLiteral(" photo reference(s) were matched using fuzzy filename logic and should be reviewed.");
    if (in.kmlFileCount > 1)
        r.warnings << QString::number(in.kmlFileCount) + QStringLiteral(" map data files found. Ostrel analysed ")
                + in.primaryKmlName + QStringLiteral(" first.");

    r.parsed = r.errors.isEmpty();
    r.confidenceScore = confidenceScore(ConfidenceInputs{G, B, I, matchedLinks, R, U, r.pinCount,
                                                         r.pinsWithCoordinates, int(r.photoLinks.size()), r.parsed});

    r.steps = in.steps;
    r.steps << QStringLiteral("Folders extracted") << QStringLiteral("Pins extracted")
            << QStringLiteral("Coordinates extracted") << QStringLiteral("Descriptions extracted")
            << QStringLiteral("Image references extracted") << QStringLiteral("Media inspected")
            << QStringLiteral("Workspace preview prepared") << QStringLiteral("Validation complete");

    r.fileName = in.fileName;
    r.sourcePath = in.sourcePath;
    r.suggestedWorkspaceName = in.suggestedWorkspaceName;
    r.sourceType = in.sourceType;
    r.fileSizeBytes = in.fileSizeBytes;
    r.archiveEntryCount = in.archiveEntryCount;
    r.kmlFileCount = in.kmlFileCount;
    r.primaryKmlName = in.primaryKmlName;
    r.kmlFileNames = in.kmlFileNames;
    r.imageFileCount = I;
    r.matchedImageCount = matchedImageCount;
    r.orphanImageCount = U;
    r.missingReferenceCount = R;
    r.missingReferences = unmatchedReferences.mid(0, listCap);
    r.duplicatePinNameGroups = G;
    r.duplicatePhotoNameGroups = B;
    return ImportResult(std::move(r));
}

} // namespace

} // namespace ostrel::importing

