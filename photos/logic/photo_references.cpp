#include "photos/logic/photo_references.h"

#include "common/config.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/text_rules.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace ostrel {

namespace {

constexpr QLatin1StringView kVaultScheme("ostrel-vault://");
constexpr QLatin1StringView kCandidatesScheme("ostrel-storage-candidates://");

QString withoutTrailingSlash(QString s)
{
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// Only the http and https schemes count, in any case; such an address is later used exactly as
// written.
bool isWebAddress(QStringView s)
{
    return s.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive)
        || s.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive);
}

// The folder patterns a storage-candidates file may lie under, in trying
// order; {n} patterns only apply when the file names a pin number.
QStringList candidatePaths(const QString &ws, const QString &f, const std::optional<QString> &pinNumber)
{
    // Example: ws "w" and f "a.jpg" start with "workspaces/w/auditPhotos/a.jpg". Without a pin
    // number there are 13 + 3 + 8 + 1 = 25 patterns, and 28 with one.
    QStringList paths;
    for (const char *folder : {"auditPhotos", "audit_photos", "audit-photos", "audit", "photos", "photoPaths",
                               "images", "operationalPhotos", "operational_photos", "operational-photos",
                               "operations", "files", "attachments"})
        paths << QStringLiteral("workspaces/") + ws + QLatin1Char('/') + QLatin1String(folder) + QLatin1Char('/') + f;
    // For f "PIN-12 a.jpg" the pin number is "12", which adds "workspaces/w/pins/12/photos/PIN-12
    // a.jpg" and the two other pin folders.
    if (pinNumber) {
        for (const char *folder : {"photos", "auditPhotos", "files"})
            paths << QStringLiteral("workspaces/") + ws + QStringLiteral("/pins/") + *pinNumber + QLatin1Char('/')
                         + QLatin1String(folder) + QLatin1Char('/') + f;
    }
    paths << ws + QLatin1Char('/') + f << ws + QStringLiteral("/photos/") + f
          << ws + QStringLiteral("/auditPhotos/") + f;
    for (const char *folder : {"workspacePhotos", "auditPhotos", "audit_photos", "operationalPhotos", "photos",
                               "images", "files", "attachments"})
        paths << QLatin1String(folder) + QLatin1Char('/') + ws + QLatin1Char('/') + f;
    // The bare file name comes last, as an object at the bucket's root.
    paths << f;
    return paths;
}

} // namespace

PhotoStorageConfig PhotoStorageConfig::current()
{
    PhotoStorageConfig c;
    c.bucket = config::firebaseOptions().storageBucket.trimmed();
    c.downloadBase = withoutTrailingSlash(config::storageBaseUrl());
    // The emulator variable only decides the public host here; downloadBase always comes from
    // config::storageBaseUrl.
    const QString emulator = qEnvironmentVariable("FIREBASE_STORAGE_EMULATOR_HOST").trimmed();
    const QString publicBase = config::setting("OSTREL_STORAGE_PUBLIC_BASE_URL", "");
    // Precedence: an explicit public base setting, then the emulator, which reuses the download
    // host, then the default public host.
    if (!publicBase.isEmpty())
        c.publicBase = withoutTrailingSlash(publicBase);
    else if (!emulator.isEmpty())
        c.publicBase = c.downloadBase; // the emulator answers both forms
    else
        c.publicBase = QStringLiteral("https://storage.googleapis.com");
    return c;
}

QString ostrelUriComponent(QStringView text)
{
    // QUrl already keeps letters, digits and "-._~"; the extra set keeps "!*'()". "/" is encoded
    // too, so "pins/4/a b.jpg" becomes "pins%2F4%2Fa%20b.jpg", one path component.
    return QString::fromLatin1(QUrl::toPercentEncoding(text.toString(), QByteArrayLiteral("!*'()")));
}

QString ostrelStorageDownloadUrl(const QString &bucket, const QString &objectPath, const PhotoStorageConfig &config)
{
    return config.downloadBase + QStringLiteral("/v0/b/") + bucket + QStringLiteral("/o/")
         + ostrelUriComponent(objectPath) + QStringLiteral("?alt=media");
}

QString ostrelStoragePublicUrl(const QString &bucket, const QString &objectPath, const PhotoStorageConfig &config)
{
    return config.publicBase + QLatin1Char('/') + bucket + QLatin1Char('/') + ostrelUriComponent(objectPath);
}

QStringList ostrelStorageCandidatePaths(QStringView reference)
{
    const QStringView s = trimmedView(reference);
    if (!s.startsWith(kCandidatesScheme, Qt::CaseInsensitive))
        return {};
    const QStringView rest = s.sliced(kCandidatesScheme.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // A non-empty workspace must come before the first "/", and something must follow it, so "w/"
    // and "/a.jpg" give no paths.
    if (slash <= 0 || slash + 1 >= rest.size())
        return {};
    const std::optional<QString> ws = percentDecodeStrict(rest.first(slash));
    const std::optional<QString> file = percentDecodeStrict(rest.sliced(slash + 1));
    // Either part failing to percent-decode yields no paths at all.
    if (!ws || !file)
        return {};
    // The match is not anchored and ignores case, so "photo_pin-07.jpg" gives pin number "07",
    // leading zero kept. That number selects the pin folders.
    static const QRegularExpression pinPattern(QStringLiteral("PIN[_\\s-]+([0-9]+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pinPattern.match(*file);
    const std::optional<QString> pinNumber = m.hasMatch() ? std::optional<QString>(m.captured(1)) : std::nullopt;

    QStringList out;
    QSet<QString> used;
    for (const QString &raw : candidatePaths(*ws, *file, pinNumber)) {
        // Blank entries are skipped. Paths that differ only in case keep their first spelling, so
        // the trying order of candidatePaths survives the deduplication.
        const QString path = trimmedText(raw);
        if (path.isEmpty())
            continue;
        const QString key = path.toLower();
        if (used.contains(key))
            continue;
        used.insert(key);
        out << path;
    }
    return out;
}

QList<PhotoCandidate> ostrelDisplayPhotoCandidates(QStringView reference, const PhotoStorageConfig &config)
{
    // The cases below are checked in this order; an empty text yields no candidates.
    const QStringView s = trimmedView(reference);
    if (s.isEmpty())
        return {};
    if (isWebAddress(s))
        return {PhotoCandidate{s.toString(), false}};
    if (s.startsWith(QLatin1StringView("gs://"), Qt::CaseInsensitive)) {
        const QStringView rest = s.sliced(5);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash <= 0 || slash + 1 >= rest.size())
            return {};
        // The ID token is for this program's own bucket: an address naming
        // any other bucket is fetched without it.
        const QString bucket = rest.first(slash).toString();
        const bool ownBucket = !config.bucket.trimmed().isEmpty() && bucket == config.bucket.trimmed();
        return {PhotoCandidate{ostrelStorageDownloadUrl(bucket, rest.sliced(slash + 1).toString(), config), ownBucket}};
    }
    // A vault reference names a record of the photo vault, which is read
    // from the database; storage holds no object of that name.
    if (ostrelIsVaultReference(s))
        return {};
    // Every remaining form names an object of the configured bucket, so without a bucket nothing
    // can be built.
    if (config.bucket.trimmed().isEmpty())
        return {};
    if (!s.startsWith(kCandidatesScheme, Qt::CaseInsensitive)) {
        // A relative reference must pass both the object-path and the image-path tests. It gets
        // only the download form, with the token.
        if (ostrelIsStorageObjectPath(s) && ostrelIsImagePath(s))
            return {PhotoCandidate{ostrelStorageDownloadUrl(config.bucket, s.toString(), config), true}};
        return {};
    }
    // Each path yields its download address and then its public address, both with the token. A
    // pin-less reference therefore gives at most 25 paths and 50 candidates.
    QList<PhotoCandidate> out;
    for (const QString &path : ostrelStorageCandidatePaths(s)) {
        out << PhotoCandidate{ostrelStorageDownloadUrl(config.bucket, path, config), true};
        out << PhotoCandidate{ostrelStoragePublicUrl(config.bucket, path, config), true};
    }
    return out;
}

// The token flags are dropped.
QStringList ostrelDisplayPhotoUrls(QStringView reference, const PhotoStorageConfig &config)
{
    QStringList out;
    for (const PhotoCandidate &c : ostrelDisplayPhotoCandidates(reference, config))
        out << c.url;
    return out;
}

std::optional<QByteArray> ostrelDataImageBytes(QStringView text)
{
    const QStringView s = trimmedView(text);
    // Only the "data:image/" prefix is checked, in any case. The payload is everything after the
    // first comma, and the ";base64" marker is not required. A comma as the last character gives
    // nothing.
    if (!s.startsWith(QLatin1StringView("data:image/"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = s.indexOf(QLatin1Char(','));
    if (comma < 0 || comma + 1 >= s.size())
        return std::nullopt;
    const QStringView payload = s.sliced(comma + 1);
    // Any character above 0x7F fails the whole URI before the Latin-1 conversion could alter it.
    for (QChar c : payload) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    // Strict decoding: an invalid character fails the result instead of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

bool ostrelIsStorageObjectPath(QStringView reference)
{
    const QStringView s = trimmedView(reference);
    if (!s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('\\')) || s.contains(QLatin1StringView("://")))
        return false;
    for (const QStringView segment : s.split(QLatin1Char('/'))) {
        // Segments are trimmed first, so " .. " is refused too, while "..." and "a..b" are
        // allowed.
        if (trimmedView(segment) == QLatin1StringView(".."))
            return false;
    }
    return true;
}

bool ostrelIsVaultReference(QStringView reference)
{
    return trimmedView(reference).startsWith(kVaultScheme, Qt::CaseInsensitive);
}

QString ostrelVaultDocumentId(const QString &pin, const QString &file)
{
    // Example: pin "4" and file "a b.jpg" give "4__a_b.jpg". Different inputs can share an id: "a
    // b" and "a/b" both become "a_b".
    QString id = pin + QStringLiteral("__") + file;
    for (QChar &c : id) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
                       || u == '_' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return id;
}

} // namespace ostrel
