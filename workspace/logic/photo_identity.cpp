/*
 * Names photo references and decides which references count as the same photo. References are
 * either vault references (scheme, workspace, pin, file, each percent-encoded), storage-candidate
 * references, or paths and addresses. canonicalPhotoKey reduces a reference to a lower-case file
 * name with numeric prefixes and audit/operational wrappers removed. uniqueRefs keeps one
 * reference per key, preferring one that exists as a local file. fromAsset picks an asset's audit
 * photos from its lists or its description and builds the integrity record from the deduplicated
 * audit and operational references.
 */
#include "workspace/logic/photo_identity.h"

#include "workspace/logic/description_parser.h"
#include "workspace/logic/text_rules.h"
#include "workspace/logic/workspace_model.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <array>

namespace ostrel {

namespace {

constexpr QLatin1StringView kVaultScheme("ostrel-vault://");
constexpr QLatin1StringView kCandidatesScheme("ostrel-storage-candidates://");

// Text with a malformed escape is kept unchanged rather than dropped.
QString decodedOrAsIs(QStringView text)
{
    std::optional<QString> decoded = percentDecodeStrict(text);
    return decoded ? *decoded : text.toString();
}

// The last piece of `text` split at "/" that is not blank, or nothing.
std::optional<QStringView> lastNonBlankSegment(QStringView text)
{
    // Walks the pieces from the end: for "a/b/ /" the empty last piece and the " " piece are
    // skipped and "b" is returned. At end 0 the piece is empty and the loop stops.
    qsizetype end = text.size();
    while (end >= 0) {
        const qsizetype slash = end > 0 ? text.lastIndexOf(QLatin1Char('/'), end - 1) : -1;
        const QStringView piece = text.sliced(slash + 1, end - slash - 1);
        if (!isBlank(piece))
            return piece;
        if (slash < 0)
            break;
        end = slash;
    }
    return std::nullopt;
}

QString slashed(QStringView text)
{
    QString s = text.toString();
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s;
}

} // namespace

std::optional<VaultReference> ostrelParseVaultReference(QStringView reference)
{
    const QStringView s = trimmedView(reference);
    if (!s.startsWith(kVaultScheme, Qt::CaseInsensitive))
        return std::nullopt;
    // The rest must hold at least two slashes; the file part takes everything after the second, so
    // it may contain slashes itself.
    const QStringView rest = s.sliced(kVaultScheme.size());
    const qsizetype first = rest.indexOf(QLatin1Char('/'));
    if (first < 0)
        return std::nullopt;
    const qsizetype second = rest.indexOf(QLatin1Char('/'), first + 1);
    if (second < 0)
        return std::nullopt;
    const std::optional<QString> ws = percentDecodeStrict(rest.first(first));
    const std::optional<QString> pin = percentDecodeStrict(rest.sliced(first + 1, second - first - 1));
    const std::optional<QString> file = percentDecodeStrict(rest.sliced(second + 1));
    // A malformed escape in any of the three parts rejects the whole reference, as does a part
    // that is blank after decoding.
    if (!ws || !pin || !file)
        return std::nullopt;
    VaultReference r{trimmedText(*ws), trimmedText(*pin), trimmedText(*file)};
    if (r.workspace.isEmpty() || r.pin.isEmpty() || r.file.isEmpty())
        return std::nullopt;
    return r;
}

QString ostrelPhotoBaseName(QStringView reference)
{
    // Backslashes become slashes first, so Windows paths are split into segments like any other.
    const QString s = trimmedText(slashed(reference));
    if (s.startsWith(kCandidatesScheme, Qt::CaseInsensitive)) {
        const QStringView rest = QStringView(s).sliced(kCandidatesScheme.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        // The name is everything after the first slash, decoded when it decodes: ".../x/a%20b.jpg"
        // gives "a b.jpg".
        if (slash >= 0)
            return decodedOrAsIs(rest.sliced(slash + 1));
    }
    // A vault reference that does not parse (a malformed escape, a blank
    // part) is named by its last segment like any other text.
    if (const std::optional<VaultReference> vault = ostrelParseVaultReference(s))
        return vault->file;
    if (const auto last = lastNonBlankSegment(s))
        return last->toString();
    // Reached only when every segment is blank, e.g. "/ /", which is returned trimmed.
    return s;
}

bool ostrelIsImagePath(QStringView text) { return endsWithImageExtension(text); }

bool ostrelLocalFileExists(const QString &path)
{
    const QStringView p = trimmedView(path);
    if (p.isEmpty())
        return false;
    auto isSlash = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    // Looking up a share can stall on the network (and hands the user's
    // credentials to the host); addresses are never files.
    if (p.size() >= 2 && isSlash(p[0]) && isSlash(p[1]))
        return false;
    if (p.contains(QLatin1StringView("://")))
        return false;
    const QFileInfo info(p.toString());
    return info.exists() && info.isFile();
}

QString AuditPhotoIntegrity::baseName(QStringView reference)
{
    // Unlike ostrelPhotoBaseName, schemes get no special handling; the query and fragment are cut
    // off first, so "C:\\dir\\a%20b.jpg?x=1#t" gives "a b.jpg".
    QString s = slashed(trimmedView(reference));
    if (s.isEmpty())
        return s;
    const qsizetype q = s.indexOf(QLatin1Char('?'));
    if (q >= 0)
        s.truncate(q);
    const qsizetype h = s.indexOf(QLatin1Char('#'));
    if (h >= 0)
        s.truncate(h);
    const auto last = lastNonBlankSegment(s);
    const QStringView name = last ? *last : QStringView(s);
    return trimmedText(decodedOrAsIs(name));
}

QString AuditPhotoIntegrity::canonicalPhotoKey(QStringView reference)
{
    // Keys are lower case, so "IMG_1.JPG" and "img_1.jpg" are the same photo.
    QString key = baseName(reference).toLower();
    if (key.isEmpty())
        return key;
    // Thread-local: the pins of a large workspace are counted on all the
    // workers at once (see labelPattern in description_parser.cpp).
    thread_local const QRegularExpression leadingNumber(
        QStringLiteral("^[0-9]+_(?=.+\\.(?:jpe?g|png|webp)$)"));
    const QRegularExpressionMatch lead = leadingNumber.match(key);
    // A numeric prefix is removed only in front of a jpg, jpeg, png or webp name:
    // "17_audit_img_001.jpg" becomes "audit_img_001.jpg", while "12_notes.pdf" keeps its prefix.
    if (lead.hasMatch())
        key.remove(0, lead.capturedLength(0));
    if (key.startsWith(QLatin1StringView("audit_")) || key.startsWith(QLatin1StringView("operational_"))) {
        thread_local const QRegularExpression cameraName(
            QStringLiteral("((?:img|image|photo|pin|pxl|dsc|screenshot)[a-z0-9_.-]*\\.(?:jpe?g|png|webp))$"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = cameraName.match(key);
        // A wrapped camera name is reduced to the camera part: "audit_img_001.jpg" gives
        // "img_001.jpg", so the wrapped and plain names share a key.
        if (m.hasMatch())
            return m.captured(1).toLower();
    }
    return key;
}

QStringList AuditPhotoIntegrity::uniqueRefs(const QStringList &references)
{
    QStringList order;          // keys in first-seen order
    QHash<QString, QString> held; // key -> reference
    for (const QString &raw : references) {
        const QString ref = trimmedText(raw);
        if (ref.isEmpty())
            continue;
        const QString key = canonicalPhotoKey(ref);
        if (key.isEmpty())
            continue;
        // References are trimmed and those with an empty key dropped; the first reference with a
        // key fixes its place in the output.
        auto it = held.find(key);
        if (it == held.end()) {
            held.insert(key, ref);
            order.append(key);
            continue;
        }
        // A later duplicate replaces the held reference only when the held one is not a local file
        // and the later one is; otherwise the first one wins.
        if (!ostrelLocalFileExists(*it) && ostrelLocalFileExists(ref))
            *it = ref;
    }
    QStringList out;
    out.reserve(order.size());
    for (const QString &key : order)
        out.append(held.value(key));
    return out;
}

namespace {
QStringList withoutBlanks(const QStringList &list)
{
    QStringList out;
    out.reserve(list.size());
    for (const QString &s : list) {
        if (!isBlank(s))
            out.append(s);
    }
    return out;
}
} // namespace

AuditPhotoIntegrity AuditPhotoIntegrity::fromAsset(const WorkspaceAsset &asset)
{
    // Blank names are dropped before any list is judged empty.
    const QStringList auditNames = withoutBlanks(asset.auditPhotoNames());
    const QStringList operationalNames = withoutBlanks(asset.operationalPhotoNames());

    QStringList chosen;
    if (!auditNames.isEmpty()) {
        chosen = auditNames;
    } else {
        // The description's labelled audit photos, read only where they
        // decide (most pins name their photos in the general list).
        // The values are looked at where they lie in the description (a
        // long one is never copied for this): the last value of the first
        // of these labels that has one, as parse() would give it.
        const auto labelledTokens = [&] {
            // Tried in this order: the first label with a non-blank value wins, so "audit photos"
            // is preferred to "audit picture".
            static const std::array<QString, 4> keys = {QStringLiteral("audit photos"), QStringLiteral("audit photo"),
                                                        QStringLiteral("audit pictures"),
                                                        QStringLiteral("audit picture")};
            std::array<QStringView, 4> values;
            std::array<bool, 4> found{};
            OstrelDescriptionParser::forEachField(asset.description(), [&](const QString &key, QStringView value) {
                for (size_t k = 0; k < keys.size(); ++k) {
                    // A label that occurs more than once keeps its last non-blank value, as
                    // parse() does.
                    if (key == keys[k] && !isBlank(value)) {
                        values[k] = value;
                        found[k] = true;
                    }
                }
            });
            for (size_t k = 0; k < keys.size(); ++k) {
                if (found[k])
                    return OstrelDescriptionParser::photoTokens(values[k]);
            }
            return QStringList();
        };
        const QStringList allNames = withoutBlanks(asset.photoNames());
        // The order of choice: the named audit photos; else, when operational photos exist, only
        // the labelled description values; else the general photo list; else the labelled values;
        // else every audit-marked image name in the description.
        if (!operationalNames.isEmpty())
            chosen = labelledTokens(); // the general list holds the operational photos
        else if (!allNames.isEmpty())
            chosen = allNames;
        else if (QStringList tokens = labelledTokens(); !tokens.isEmpty())
            chosen = std::move(tokens);
        else
            chosen = OstrelDescriptionParser::auditPhotoTokensFromDescription(asset.description());
    }
    // Both lists are deduplicated by canonical key before they are stored.
    return AuditPhotoIntegrity(uniqueRefs(chosen), uniqueRefs(operationalNames));
}

} // namespace ostrel
