#include "import/analysis/photo_matcher.h"

#include "import/analysis/import_names.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace ostrel::importing {

namespace {
// normalizePath of plain ASCII text without escapes or backslashes, as
// nearly every entry name and reference is: one pass, and a new string only
// where the text changes. Empty when the text is not of that kind.
std::optional<QString> normalizedPlainAscii(const QString &text)
{
    bool upper = false;
    bool colon = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || u == u'%' || u == u'\\')
            return std::nullopt;
        upper = upper || (u >= u'A' && u <= u'Z');
        colon = colon || u == u':';
    }
    if (colon && text.contains(QLatin1String("file://")))
        return std::nullopt;
    QStringView v(text);
    if (v.startsWith(QLatin1String("./")))
        v = v.mid(2);
    v = v.trimmed();
    if (!upper && v.size() == text.size())
        return text;
    QString out(v.size(), Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    for (const QChar c : v) {
        const char16_t u = c.unicode();
        *o++ = (u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u;
    }
    return out;
}
} // namespace

QString normalizePath(const QString &text)
{
    if (std::optional<QString> plain = normalizedPlainAscii(text))
        return std::move(*plain);
    QString s = percentDecodeOrKeep(text);
    s.remove(QStringLiteral("file://"));
    s.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (s.startsWith(QLatin1String("./")))
        s.remove(0, 2);
    return s.trimmed().toLower();
}

QString fileStem(const QString &name)
{
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    return dot > 0 ? name.left(dot) : name;
}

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

QString displayNameForNormalized(const QString &normalized, const QStringList &imageEntryNames)
{
    for (const QString &name : imageEntryNames) {
        if (normalizePath(name) == normalized)
            return name;
    }
    return normalized;
}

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

    quint64 step(quint64 hash, QChar c) const
    {
        const unsigned __int128 product = (unsigned __int128)hash * m_base + (c.unicode() + 1u);
        quint64 folded = quint64(product & modulus) + quint64(product >> 61);
        folded = (folded & modulus) + (folded >> 61);
        return folded >= modulus ? folded - modulus : folded;
    }
    quint64 hashOf(QStringView text) const
    {
        quint64 h = 0;
        for (qsizetype i = text.size() - 1; i >= 0; --i)
            h = step(h, text[i]);
        return h;
    }
    void add(quint64 hash, int index) { m_entries.push_back({hash, index}); }
    void finish() { std::sort(m_entries.begin(), m_entries.end()); }
    // The smallest entry index filed under `hash`, or -1.
    int first(quint64 hash) const
    {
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
    return 256 + QRandomGenerator::global()->bounded(quint64(1) << 60);
}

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
    m_firstByPath.reserve(m_paths.size());
    for (int i = 0; i < m_paths.size(); ++i) {
        if (!m_firstByPath.contains(m_paths.at(i)))
            m_firstByPath.insert(m_paths.at(i), i);
    }
}

void PhotoMatcher::buildFallbackIndexes() const
{
    std::call_once(*m_fallbackOnce, [this] {
        m_alignedSuffixes = std::make_unique<SuffixIndex>(drawBase());
        auto countInto = [](QHash<QString, Unique> &index, const QString &key, int i) {
            Unique &u = index[key];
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

PhotoMatcher::Found PhotoMatcher::found(int index, MatchMethodCode method, int confidence) const
{
    return Found{firstWithPathOf(index), method, confidence};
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
    for (qsizetype j = n.size() - 1; j >= 0; --j) {
        h = m_wholePaths->step(h, n.at(j));
        const int hit = m_wholePaths->first(h);
        if (hit < 0 || (best >= 0 && hit >= best))
            continue;
        if (QStringView(n).mid(j) == m_paths.at(hit)) {
            best = hit;
            continue;
        }
        for (int i = 0; i < (best < 0 ? m_paths.size() : best); ++i) {
            if (n.endsWith(m_paths.at(i))) {
                best = i;
                break;
            }
        }
    }
    return best;
}

std::optional<PhotoCandidate> PhotoMatcher::match(const QString &reference, const QString &documentFolder) const
{
    const std::optional<Found> f = find(reference, documentFolder);
    if (!f)
        return std::nullopt;
    return candidateFor(*f);
}

std::optional<PhotoMatcher::Found> PhotoMatcher::find(const QString &reference, const QString &documentFolder) const
{
    const QString n = normalizePath(reference);
    if (n.isEmpty())
        return std::nullopt;
    if (!documentFolder.isEmpty() && !n.startsWith(QLatin1Char('/')) && !n.contains(QLatin1Char(':'))) {
        // The entry at this path from the document's own folder.
        const QString fromDocument = QDir::cleanPath(documentFolder + QLatin1Char('/') + n);
        if (const auto it = m_firstByPath.constFind(fromDocument); it != m_firstByPath.cend())
            return Found{*it, MatchMethodCode::exactPath, 100};
    }
    if (const auto it = m_firstByPath.constFind(n); it != m_firstByPath.cend())
        return Found{*it, MatchMethodCode::exactPath, 100};

    buildFallbackIndexes();
    QString s = n;
    while (s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    for (const char *folder : {"files/", "images/", "pictures/", "photos/", "attachments/"}) {
        if (s.startsWith(QLatin1String(folder))) {
            s.remove(0, qsizetype(qstrlen(folder)));
            break;
        }
    }
    if (const int i = pathFallbackIndex(s); i >= 0)
        return found(i, MatchMethodCode::pathFallback, 94);

    const QString b = pathBaseName(n);
    if (const int i = uniqueIndex(m_byBase, b); i >= 0)
        return found(i, MatchMethodCode::filename, 88);
    if (const int i = uniqueIndex(m_byStem, fileStem(b)); i >= 0)
        return found(i, MatchMethodCode::filename, 84);
    const QString r = relaxedName(b);
    if (r.size() >= 4) {
        if (const int i = uniqueIndex(m_byRelaxed, r); i >= 0)
            return found(i, MatchMethodCode::fuzzyFilename, 74);
    }
    if (const int i = looseEndingIndex(n); i >= 0)
        return found(i, MatchMethodCode::pathFallback, 78);
    return std::nullopt;
}

std::optional<PhotoCandidate> matchPhotoCandidate(const QString &reference, const QStringList &normalizedPaths,
                                                  const QStringList &imageEntryNames)
{
    return PhotoMatcher(normalizedPaths, imageEntryNames).match(reference);
}

} // namespace ostrel::importing
