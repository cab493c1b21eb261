/*
 * Matches photo references from a document against the image entries of an archive, giving the
 * entry and how sure the match is. A PhotoMatcher keeps the normalised entry paths and their
 * display names, and builds an open-addressing table of the paths when made; entries sharing a
 * path are reported as the first one. find normalises a reference (a one-pass ASCII route, else
 * normalizePath) and tries exact paths first. Only then does it build, once, the suffix-hash and
 * name indexes its weaker steps need. The free helpers supply the normalised forms, duplicate
 * counts and an overall confidence score.
 */
#include "import/analysis/photo_matcher.h"

#include "import/analysis/import_names.h"

#include <QDir>
#include <QHashFunctions>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

namespace ostrel::importing {

namespace {
// Nearly every entry name and reference is plain ASCII text without
// escapes or backslashes: its normalised form is then the text without one
// leading "./", trimmed and lower-cased, made in one pass.
struct PlainAscii
{
    bool plain = false;
    bool upper = false;   // an upper-case letter is among `kept`
    QStringView kept;     // the text without "./" and trimmed, not yet lower-cased
};

PlainAscii plainAscii(QStringView text)
{
    // Without branches in the loop: each character only adds to what was
    // seen, and the text is judged once at its end; eight at a time where
    // the processor can.
    const char16_t *const begin = text.utf16();
    const char16_t *const end = begin + text.size();
    const char16_t *c = begin;
    // OR of every character: it is 0x80 or more exactly when some character is outside ASCII.
    char16_t bits = 0;
    bool escape = false;
    bool upper = false;
    bool colon = false;
#if defined(__SSE2__)
    {
        __m128i anyBits = _mm_setzero_si128();
        __m128i anyEscape = _mm_setzero_si128();
        __m128i anyUpper = _mm_setzero_si128();
        __m128i anyColon = _mm_setzero_si128();
        const __m128i percent = _mm_set1_epi16('%');
        const __m128i backslash = _mm_set1_epi16('\\');
        const __m128i colonChar = _mm_set1_epi16(':');
        const __m128i beforeA = _mm_set1_epi16('A' - 1);
        const __m128i afterZ = _mm_set1_epi16('Z' + 1);
        for (; end - c >= 8; c += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
            anyBits = _mm_or_si128(anyBits, v);
            anyEscape = _mm_or_si128(anyEscape, _mm_or_si128(_mm_cmpeq_epi16(v, percent), _mm_cmpeq_epi16(v, backslash)));
            // Signed comparisons: characters from 0x8000 up count as below
            // "A", and the text is not plain ASCII then anyway.
            anyUpper = _mm_or_si128(anyUpper, _mm_and_si128(_mm_cmpgt_epi16(v, beforeA), _mm_cmplt_epi16(v, afterZ)));
            anyColon = _mm_or_si128(anyColon, _mm_cmpeq_epi16(v, colonChar));
        }
        // True when some lane of the OR has a bit from 0x80 up; 0x80 then stands for all those
        // bits, and the tail loop only ORs into it.
        bits = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(anyBits, _mm_set1_epi16(short(0xFF80))),
                                                 _mm_setzero_si128()))
                != 0xFFFF
            ? 0x80
            : 0;
        escape = _mm_movemask_epi8(anyEscape) != 0;
        upper = _mm_movemask_epi8(anyUpper) != 0;
        colon = _mm_movemask_epi8(anyColon) != 0;
    }
#endif
    for (; c != end; ++c) {
        const char16_t u = *c;
        bits |= u;
        escape |= (u == u'%') | (u == u'\\');
        // Unsigned wrap-around makes one comparison a range test: 'Z' gives 25, while '@' gives
        // 0xFFFF.
        upper |= char16_t(u - u'A') < 26;
        colon |= u == u':';
    }
    // The substring search runs only when a colon was seen, which keeps it off the usual path.
    if (bits >= 0x80 || escape || (colon && text.contains(QLatin1String("file://"))))
        return {};
    const char16_t *from = begin;
    if (end - from >= 2 && from[0] == u'.' && from[1] == u'/')
        from += 2;
    // The blanks QChar::isSpace tells apart among ASCII characters.
    auto blank = [](char16_t u) { return u == u' ' || char16_t(u - u'\t') < 5; };
    const char16_t *to = end;
    while (from != to && blank(*from))
        ++from;
    while (from != to && blank(to[-1]))
        --to;
    // Only blanks and "./" were cut, no letters: `upper` tells of what is
    // kept too.
    return {true, upper, QStringView(from, to)};
}

// Writes text.size() characters to `out`, adding 32 to each of A..Z and copying the rest; `out`
// must have that much room.
void lowerAsciiInto(QStringView text, char16_t *out)
{
    const char16_t *c = text.utf16();
    const char16_t *const end = c + text.size();
#if defined(__SSE2__)
    const __m128i beforeA = _mm_set1_epi16('A' - 1);
    const __m128i afterZ = _mm_set1_epi16('Z' + 1);
    const __m128i toLower = _mm_set1_epi16('a' - 'A');
    for (; end - c >= 8; c += 8, out += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi16(v, beforeA), _mm_cmplt_epi16(v, afterZ));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_add_epi16(v, _mm_and_si128(letter, toLower)));
    }
#endif
    for (; c != end; ++c)
        *out++ = char16_t(*c + (char16_t(*c - u'A') < 26 ? u'a' - u'A' : 0));
}

// A text in its normalised form, held without a copy where the text already
// is in that form, and in a buffer on the stack where only its letters
// change and it is short.
class NormalizedText
{
public:
    // Four cases: non-ASCII or escaped text goes through normalizePath; plain text without
    // capitals is viewed in place; plain text of up to 120 characters is lowered into m_lower;
    // longer plain text is lowered into m_other.
    explicit NormalizedText(QStringView text)
    {
        const PlainAscii p = plainAscii(text);
        if (!p.plain) {
            m_other = normalizePath(text.toString());
            m_view = m_other;
        } else if (!p.upper) {
            // The view points into the caller's text, so the object is only good while that text
            // lives.
            m_view = p.kept;
        } else if (p.kept.size() <= qsizetype(std::size(m_lower))) {
            lowerAsciiInto(p.kept, m_lower);
            m_view = QStringView(m_lower, p.kept.size());
        } else {
            m_other = QString(p.kept.size(), Qt::Uninitialized);
            lowerAsciiInto(p.kept, reinterpret_cast<char16_t *>(m_other.data()));
            m_view = m_other;
        }
    }
    // m_view may point into this object's own m_lower, so a copy would point at the old buffer.
    NormalizedText(const NormalizedText &) = delete;
    NormalizedText &operator=(const NormalizedText &) = delete;

    QStringView view() const { return m_view; }
    // A null m_other means the view is on the input or on m_lower, so a string has to be made.
    QString toString() const { return m_other.isNull() ? m_view.toString() : m_other; }

private:
    QStringView m_view;
    QString m_other;
    char16_t m_lower[120];
};
} // namespace

QString normalizePath(const QString &text)
{
    const PlainAscii p = plainAscii(text);
    if (p.plain) {
        // Returned as it stands when no letter changes and nothing was cut (no "./", no blanks),
        // sharing the caller's data.
        if (!p.upper && p.kept.size() == text.size())
            return text;
        QString out(p.kept.size(), Qt::Uninitialized);
        lowerAsciiInto(p.kept, reinterpret_cast<char16_t *>(out.data()));
        return out;
    }
    QString s = percentDecodeOrKeep(text);
    s.remove(QStringLiteral("file://"));
    // Doubled backslashes are replaced first, so "a\\\\b" becomes "a/b" rather than "a//b".
    s.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (s.startsWith(QLatin1String("./")))
        s.remove(0, 2);
    return s.trimmed().toLower();
}

QString fileStem(const QString &name)
{
    // dot > 0 keeps a name with only a leading dot whole: ".jpg" stays ".jpg", and "a.b.jpg" gives
    // "a.b".
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    return dot > 0 ? name.left(dot) : name;
}

// Keeps only ASCII letters and digits, lower-cased: "IMG_0012 (1).JPG" gives "img00121jpg".
QString relaxedName(const QString &name)
{
    const QString lower = name.toLower();
    QString out;
    out.reserve(lower.size());
    for (QChar c : lower) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            out.append(c);
    }
    return out;
}

// Last non-empty segment, skipping trailing slashes: "a/b/" gives "b" (end 4, slash 3, no text;
// end 3, slash 1, "b"). "/" and "" give an empty string.
QString pathBaseName(const QString &normalized)
{
    int end = int(normalized.size());
    while (end > 0) {
        const int slash = int(normalized.lastIndexOf(QLatin1Char('/'), end - 1));
        if (slash + 1 < end)
            return normalized.mid(slash + 1, end - slash - 1);
        end = slash;
    }
    return QString();
}

// Linear scan that normalises each name in turn; the first equal one wins, else the normalised
// text itself is shown.
QString displayNameForNormalized(const QString &normalized, const QStringList &imageEntryNames)
{
    for (const QString &name : imageEntryNames) {
        if (normalizePath(name) == normalized)
            return name;
    }
    return normalized;
}

// Counts names that occur more than once, not extra copies: ["A", "a", "b", "B ", "c"] gives 2.
// Blank names are left out.
int duplicateNames(const QStringList &names)
{
    QHash<QString, int> counts;
    for (const QString &name : names) {
        const QString key = name.trimmed().toLower();
        if (!key.isEmpty())
            ++counts[key];
    }
    return int(std::count_if(counts.cbegin(), counts.cend(), [](int c) { return c > 1; }));
}

namespace {
// Nearest whole number, halves rounded up (17.5 -> 18).
int nearest(double value) { return int(std::floor(value + 0.5)); }
} // namespace

// Example: 10 pins, 7 with coordinates, take 35*3/10 = 10.5, rounded to 11. 4 links, 3 matched,
// take 30*1/4 = 7.5, rounded to 8. 1 orphan among 7 images takes 2. 20 duplicate pin groups are
// capped at 12. The score is then 100 - 11 - 8 - 2 - 12 = 67.
int confidenceScore(const ConfidenceInputs &in)
{
    if (!in.parsed || in.pinCount <= 0)
        return 0;
    int score = 100;
    if (in.pinsWithCoordinates < in.pinCount)
        score -= nearest(35.0 * (in.pinCount - in.pinsWithCoordinates) / in.pinCount);
    if (in.linkCount > 0)
        score -= nearest(30.0 * (in.linkCount - in.matchedLinks) / in.linkCount);
    if (in.orphanImages > 0 && in.imageCount > 0)
        score -= nearest(14.0 * in.orphanImages / in.imageCount);
    score -= std::min(in.duplicatePinNameGroups, 12);
    score -= std::min(in.duplicatePhotoNameGroups, 10);
    return std::clamp(score, 0, 100);
}

// Suffixes of the image paths by a polynomial hash modulo 2^61-1 with a base
// drawn per run: a sorted vector of (hash, entry index) keeps the index small,
// and every hit is verified on the text, falling back to a scan on the rare
// collision.
class PhotoMatcher::SuffixIndex
{
public:
    static constexpr quint64 modulus = (quint64(1) << 61) - 1;

    explicit SuffixIndex(quint64 base) : m_base(base) {}

    // Computes hash*base + (c+1) mod 2^61-1. Because 2^61 is 1 modulo that number, the high and
    // low parts are added. Two folds and a final subtraction bring the result below the modulus.
    // The +1 keeps a character of code 0 from leaving the hash unchanged.
    quint64 step(quint64 hash, QChar c) const
    {
        const unsigned __int128 product = (unsigned __int128)hash * m_base + (c.unicode() + 1u);
        quint64 folded = quint64(product & modulus) + quint64(product >> 61);
        folded = (folded & modulus) + (folded >> 61);
        return folded >= modulus ? folded - modulus : folded;
    }
    // Hashes from the last character back to the first, so it equals the running hash the build
    // loops reach after stepping through the same suffix.
    quint64 hashOf(QStringView text) const
    {
        quint64 h = 0;
        for (qsizetype i = text.size() - 1; i >= 0; --i)
            h = step(h, text[i]);
        return h;
    }
    void add(quint64 hash, int index) { m_entries.push_back({hash, index}); }
    // Must run before first(): pairs are sorted by hash and then by entry index.
    void finish() { std::sort(m_entries.begin(), m_entries.end()); }
    // The smallest entry index filed under `hash`, or -1.
    int first(quint64 hash) const
    {
        // (hash, -1) sorts before every real entry with that hash, so lower_bound lands on its
        // smallest index.
        const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), std::pair<quint64, int>(hash, -1));
        return (it != m_entries.end() && it->first == hash) ? it->second : -1;
    }

private:
    quint64 m_base;
    std::vector<std::pair<quint64, int>> m_entries;
};

namespace {
quint64 drawBase()
{
    // Keeps the base below the modulus, as step's folding requires. The base is drawn afresh for
    // each index, so which texts collide changes from run to run.
    return 256 + QRandomGenerator::global()->bounded(quint64(1) << 60);
}

// True when s is the whole path or a tail starting right after a "/": for "a/bc.jpg", "bc.jpg"
// matches but "c.jpg" does not.
bool isAlignedSuffix(const QString &path, const QString &s)
{
    if (path == s)
        return true;
    return path.size() > s.size() && path.endsWith(s) && path.at(path.size() - s.size() - 1) == QLatin1Char('/');
}
} // namespace

PhotoMatcher::PhotoMatcher(QStringList normalizedPaths, QStringList imageEntryNames)
    : m_paths(std::move(normalizedPaths)), m_names(std::move(imageEntryNames))
{
    const std::size_t count = std::size_t(m_paths.size());
    // Power of two, at least 16 and at least twice the entry count: the mask works, and the table
    // stays at most half full, so every probe meets an empty slot.
    std::size_t slotCount = 16;
    while (slotCount < 2 * count)
        slotCount *= 2;
    m_pathSlots.resize(slotCount);
    m_pathSeed = QHashSeed::globalSeed();
    m_firstWithPath.resize(count);
    const std::size_t mask = slotCount - 1;
    for (std::size_t i = 0; i < count; ++i) {
        const QString &path = m_paths.at(qsizetype(i));
        const std::size_t hash = qHash(QStringView(path), m_pathSeed);
        // The upper hash bits go in the slot as a tag, so most mismatches are rejected without
        // comparing strings.
        const auto tag = quint32(hash >> 32);
        std::size_t at = hash & mask;
        for (;; at = (at + 1) & mask) {
            PathSlot &slot = m_pathSlots[at];
            if (slot.entry < 0) {
                slot = PathSlot{tag, qint32(i)};
                m_firstWithPath[i] = qint32(i);
                break;
            }
            // A repeated path is not inserted again; its entry is mapped to the first entry
            // holding it.
            if (slot.tag == tag && m_paths.at(slot.entry) == path) {
                m_firstWithPath[i] = slot.entry;
                break;
            }
        }
    }
}

// Probes linearly from the hash slot until an empty slot (negative entry). It must use the same
// seed as the constructor. It returns the first entry index with that path.
int PhotoMatcher::indexOfPath(QStringView normalized) const
{
    const std::size_t mask = m_pathSlots.size() - 1;
    const std::size_t hash = qHash(normalized, m_pathSeed);
    const auto tag = quint32(hash >> 32);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const PathSlot &slot = m_pathSlots[at];
        if (slot.entry < 0)
            return -1;
        if (slot.tag == tag && m_paths.at(slot.entry) == normalized)
            return slot.entry;
    }
}

int PhotoMatcher::indexOfEntry(QStringView name) const
{
    return indexOfPath(NormalizedText(name).view());
}

void PhotoMatcher::buildFallbackIndexes() const
{
    // call_once builds the indexes a single time, even from concurrent const calls; the once_flag
    // is reached through a pointer.
    std::call_once(*m_fallbackOnce, [this] {
        m_alignedSuffixes = std::make_unique<SuffixIndex>(drawBase());
        auto countInto = [](QHash<QString, Unique> &index, const QString &key, int i) {
            Unique &u = index[key];
            // Counts every entry with the key but remembers only the first, so uniqueIndex can
            // tell a single owner from several.
            if (u.count++ == 0)
                u.first = i;
        };
        for (int i = 0; i < m_paths.size(); ++i) {
            const QString &p = m_paths.at(i);
            const QString base = pathBaseName(p);
            countInto(m_byBase, base, i);
            countInto(m_byStem, fileStem(base), i);
            countInto(m_byRelaxed, relaxedName(base), i);
            quint64 h = 0;
            for (qsizetype j = p.size() - 1; j >= 0; --j) {
                // Before stepping over a slash, h is the hash of the text after it: for "a/b.jpg"
                // it is "b.jpg". The whole path is added after the loop.
                if (p.at(j) == QLatin1Char('/'))
                    m_alignedSuffixes->add(h, i);
                h = m_alignedSuffixes->step(h, p.at(j));
            }
            m_alignedSuffixes->add(h, i);
        }
        m_alignedSuffixes->finish();
    });
}

PhotoMatcher::~PhotoMatcher() = default;
PhotoMatcher::PhotoMatcher(PhotoMatcher &&) noexcept = default;
PhotoMatcher &PhotoMatcher::operator=(PhotoMatcher &&) noexcept = default;

// Reports the first entry sharing the found path, as the exact lookups already do.
PhotoMatcher::Found PhotoMatcher::found(int index, MatchMethodCode method, int confidence) const
{
    return Found{m_firstWithPath[std::size_t(index)], method, confidence};
}

PhotoCandidate PhotoMatcher::candidateFor(const Found &found) const
{
    return PhotoCandidate{m_paths.at(found.image), m_names.at(found.image), matchMethod::text(found.method),
                          found.confidence};
}

int PhotoMatcher::uniqueIndex(const QHash<QString, Unique> &index, const QString &key) const
{
    const auto it = index.constFind(key);
    return (it != index.cend() && it->count == 1) ? it->first : -1;
}

int PhotoMatcher::pathFallbackIndex(const QString &s) const
{
    if (s.isEmpty())
        return -1;
    // The hit is the smallest index with the hash. A true match has the same hash, so a verified
    // hit is also the smallest true match. The scan covers only a collision.
    const int hit = m_alignedSuffixes->first(m_alignedSuffixes->hashOf(s));
    if (hit < 0)
        return -1;
    if (isAlignedSuffix(m_paths.at(hit), s))
        return hit;
    for (int i = 0; i < m_paths.size(); ++i) {
        if (isAlignedSuffix(m_paths.at(i), s))
            return i;
    }
    return -1;
}

// Returns the smallest index whose path ends with n or that n ends with, not just at slashes:
// "abc.jpg" finds "xabc.jpg", and "a/b/c.jpg" finds "b/c.jpg". Its two indexes hold every suffix
// of each path and each whole path, built on the first call.
int PhotoMatcher::looseEndingIndex(const QString &n) const
{
    std::call_once(*m_looseIndexOnce, [this] {
        m_allSuffixes = std::make_unique<SuffixIndex>(drawBase());
        m_wholePaths = std::make_unique<SuffixIndex>(drawBase());
        for (int i = 0; i < m_paths.size(); ++i) {
            const QString &p = m_paths.at(i);
            quint64 h = 0;
            for (qsizetype j = p.size() - 1; j >= 0; --j) {
                h = m_allSuffixes->step(h, p.at(j));
                m_allSuffixes->add(h, i);
            }
            m_wholePaths->add(m_wholePaths->hashOf(p), i);
        }
        m_allSuffixes->finish();
        m_wholePaths->finish();
    });

    // An image path that ends with the reference.
    int best = -1;
    const int pathHit = m_allSuffixes->first(m_allSuffixes->hashOf(n));
    if (pathHit >= 0) {
        if (m_paths.at(pathHit).endsWith(n)) {
            best = pathHit;
        } else {
            for (int i = 0; i < m_paths.size(); ++i) {
                if (m_paths.at(i).endsWith(n)) {
                    best = i;
                    break;
                }
            }
        }
    }
    // A reference that ends with an image path.
    quint64 h = 0;
    // Walks n's suffixes from shortest to longest, looking each up among whole paths.
    for (qsizetype j = n.size() - 1; j >= 0; --j) {
        h = m_wholePaths->step(h, n.at(j));
        const int hit = m_wholePaths->first(h);
        // A hit at or above best cannot improve it, since any true match for this suffix has an
        // index of at least the hit.
        if (hit < 0 || (best >= 0 && hit >= best))
            continue;
        if (QStringView(n).mid(j) == m_paths.at(hit)) {
            best = hit;
            continue;
        }
        // A hash collision: only indexes below the current best are scanned.
        for (int i = 0; i < (best < 0 ? m_paths.size() : best); ++i) {
            if (n.endsWith(m_paths.at(i))) {
                best = i;
                break;
            }
        }
    }
    return best;
}

std::optional<PhotoCandidate> PhotoMatcher::match(QStringView reference, const QString &documentFolder) const
{
    const std::optional<Found> f = find(reference, documentFolder);
    if (!f)
        return std::nullopt;
    return candidateFor(*f);
}

std::optional<PhotoMatcher::Found> PhotoMatcher::find(QStringView reference, const QString &documentFolder) const
{
    const NormalizedText normalized(reference);
    const QStringView v = normalized.view();
    if (v.isEmpty())
        return std::nullopt;
    // Only a relative reference (no leading "/", no ":") is tried against the document's folder.
    // cleanPath folds ".." away: folder "docs" and "../img/a.jpg" give "img/a.jpg".
    if (!documentFolder.isEmpty() && !v.startsWith(QLatin1Char('/')) && !v.contains(QLatin1Char(':'))) {
        // The entry at this path from the document's own folder.
        QString joined;
        joined.reserve(documentFolder.size() + 1 + v.size());
        joined.append(documentFolder).append(QLatin1Char('/')).append(v);
        const QString fromDocument = QDir::cleanPath(joined);
        if (const int i = indexOfPath(fromDocument); i >= 0)
            return Found{i, MatchMethodCode::exactPath, 100};
    }
    if (const int i = indexOfPath(v); i >= 0)
        return Found{i, MatchMethodCode::exactPath, 100};

    const QString n = normalized.toString();
    buildFallbackIndexes();
    QString s = n;
    while (s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    // The normalised text is lower-case, so lower-case prefixes suffice. Only the first matching
    // folder is stripped: "files/images/x.jpg" becomes "images/x.jpg".
    for (const char *folder : {"files/", "images/", "pictures/", "photos/", "attachments/"}) {
        if (s.startsWith(QLatin1String(folder))) {
            s.remove(0, qsizetype(qstrlen(folder)));
            break;
        }
    }
    if (const int i = pathFallbackIndex(s); i >= 0)
        return found(i, MatchMethodCode::pathFallback, 94);

    // From here each step needs a name held by exactly one entry; shared names fall through to the
    // next, weaker step.
    const QString b = pathBaseName(n);
    if (const int i = uniqueIndex(m_byBase, b); i >= 0)
        return found(i, MatchMethodCode::filename, 88);
    if (const int i = uniqueIndex(m_byStem, fileStem(b)); i >= 0)
        return found(i, MatchMethodCode::filename, 84);
    const QString r = relaxedName(b);
    // Relaxed names shorter than four characters are not matched this way.
    if (r.size() >= 4) {
        if (const int i = uniqueIndex(m_byRelaxed, r); i >= 0)
            return found(i, MatchMethodCode::fuzzyFilename, 74);
    }
    if (const int i = looseEndingIndex(n); i >= 0)
        return found(i, MatchMethodCode::pathFallback, 78);
    return std::nullopt;
}

// A new matcher is built on each call, so the path table and any fallback indexes are rebuilt for
// every reference.
std::optional<PhotoCandidate> matchPhotoCandidate(const QString &reference, const QStringList &normalizedPaths,
                                                  const QStringList &imageEntryNames)
{
    return PhotoMatcher(normalizedPaths, imageEntryNames).match(reference);
}

} // namespace ostrel::importing
