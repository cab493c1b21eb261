#include "exporting/logic/workspace_export.h"

#include "common/worker_pool.h"

#include "exporting/logic/csv_writer.h"
#include "exporting/logic/dxf_writer.h"
#include "exporting/logic/kml_writer.h"
#include "workspace/logic/text_rules.h"
#include "workspace/logic/workspace_model.h"

#include "common/atomic_file.h"
#include "common/error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QFile>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <exception>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace ostrel {

namespace {

QStringList trimmedEntries(const QStringList &values)
{
    QStringList out;
    out.reserve(values.size());
    for (const QString &value : values) {
        QString t = trimmedText(value);
        if (!t.isEmpty())
            out.append(std::move(t));
    }
    return out;
}

bool anySameIgnoringCase(const QStringList &values, const QString &wanted)
{
    const QString lower = wanted.toLower();
    return std::any_of(values.cbegin(), values.cend(), [&](const QString &v) { return v.toLower() == lower; });
}

QString cannotWrite(const QString &fileName, const QString &reason)
{
    // The file name alone: the folder was the user's own choice, and a long
    // path would bury the reason.
    return QStringLiteral("Cannot write %1: %2").arg(fileName, reason);
}

// Length of a file name as the file system counts it: bytes of its encoded
// form on Unix, UTF-16 units on Windows.
qsizetype fileNameLength(const QString &name)
{
#ifdef Q_OS_WIN
    return name.size();
#else
    return QFile::encodeName(name).size();
#endif
}

} // namespace

QList<WorkspaceExportFileOption> workspaceExportFiles(const WorkspaceRecord &workspace)
{
    QList<WorkspaceExportFileOption> options;
    QHash<QString, qsizetype> indexByKey;
    bool unfiledExists = false;

    for (const WorkspaceAsset &asset : workspace.assets()) {
        const QStringList ids = trimmedEntries(asset.fileIds());
        const QStringList names = trimmedEntries(asset.fileNames());
        if (ids.isEmpty() && names.isEmpty()) {
            unfiledExists = true;
            continue;
        }
        const qsizetype pairs = std::max(ids.size(), names.size());
        for (qsizetype i = 0; i < pairs; ++i) {
            const QString id = i < ids.size() ? ids.at(i) : QString();
            const QString name = i < names.size() ? names.at(i) : QString();
            WorkspaceExportFileOption option;
            option.key = id.isEmpty() ? QStringLiteral("name:") + name.toLower() : QStringLiteral("id:") + id.toLower();
            option.fileId = id;
            option.label = name.isEmpty() ? id : name;

            const auto found = indexByKey.constFind(option.key);
            if (found == indexByKey.cend()) {
                indexByKey.insert(option.key, options.size());
                options.append(std::move(option));
            } else if (WorkspaceExportFileOption &stored = options[*found];
                       stored.label == stored.fileId && !name.isEmpty()) {
                // A later pair names a layer first seen only by its id.
                stored = std::move(option);
            }
        }
    }

    std::stable_sort(options.begin(), options.end(), [](const auto &a, const auto &b) {
        return a.label.toLower() < b.label.toLower();
    });
    if (unfiledExists) {
        options.append(WorkspaceExportFileOption{WorkspaceExportFileOption::kUnfiledKey, QString(),
                                                 WorkspaceExportFileOption::kUnfiledLabel, true});
    }
    return options;
}

bool assetBelongsToExportFile(const WorkspaceAsset &asset, const WorkspaceExportFileOption &option)
{
    const QStringList ids = trimmedEntries(asset.fileIds());
    const QStringList names = trimmedEntries(asset.fileNames());
    if (option.unfiled)
        return ids.isEmpty() && names.isEmpty();
    if (!option.fileId.isEmpty() && anySameIgnoringCase(ids, option.fileId))
        return true;
    return !option.label.isEmpty() && anySameIgnoringCase(names, option.label);
}

bool exportableAsset(const WorkspaceAsset &asset)
{
    const double lat = asset.lat();
    const double lng = asset.lng();
    return std::isfinite(lat) && std::isfinite(lng) && lat >= -90.0 && lat <= 90.0 && lng >= -180.0 && lng <= 180.0;
}

namespace {

// The next code point of `text` from `i` on, lower-cased, as a key that
// orders like the UTF-16 units of the lower-cased text would.
char32_t nextLoweredKey(QStringView text, qsizetype &i)
{
    char32_t cp = text.at(i).unicode();
    if (cp < 0x80) {
        ++i;
        return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
    }
    if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        ++i;
    }
    ++i;
    cp = QChar::toLower(cp);
    if (cp < 0xD800)
        return cp;
    if (cp >= 0x10000)
        return 0xD800 + (cp - 0x10000); // lead surrogates sort below U+E000
    return cp + 0x200000;
}

// Compares as the lower-cased texts would, without making them: a sort of
// a million pins then needs no second copy of their names.
int compareLowered(QStringView a, QStringView b)
{
    // Equal units are equal lower-cased: skip the common start first.
    const auto [ita, itb] = std::mismatch(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
    qsizetype i = ita - a.utf16();
    if (i > 0 && i < a.size() && QChar::isLowSurrogate(a.at(i).unicode()))
        --i; // start at the whole character
    qsizetype j = i;
    while (i < a.size() && j < b.size()) {
        const char32_t x = nextLoweredKey(a, i);
        const char32_t y = nextLoweredKey(b, j);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

} // namespace

QList<WorkspaceAsset> assetsForExportFile(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option)
{
    // Views of the texts the order looks at, beside each pin: no lower-cased
    // copies of a million names, and few pointers to follow while sorting.
    struct Keyed {
        QStringView name;
        QStringView type;
        const WorkspaceAsset *asset;
    };
    std::vector<Keyed> keyed;
    for (const WorkspaceAsset &asset : workspace.assets()) {
        if (assetBelongsToExportFile(asset, option) && exportableAsset(asset))
            keyed.push_back({asset.name(), asset.type(), &asset});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (const int c = compareLowered(a.name, b.name); c != 0)
            return c < 0;
        if (const int c = compareLowered(a.type, b.type); c != 0)
            return c < 0;
        return a.asset->id() < b.asset->id();
    });
    QList<WorkspaceAsset> out;
    out.reserve(qsizetype(keyed.size()));
    for (const Keyed &k : keyed)
        out.append(*k.asset);
    return out;
}

int workspaceExportAssetCount(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option)
{
    int count = 0;
    for (const WorkspaceAsset &asset : workspace.assets()) {
        if (assetBelongsToExportFile(asset, option) && exportableAsset(asset))
            ++count;
    }
    return count;
}

QString safeExportName(const QString &text)
{
    QString out = trimmedText(text);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const ushort u = out.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i; // a whole character beyond the first plane
            continue;
        }
        // A lone surrogate has no encoding in a file name.
        if (u < 0x20 || u == '<' || u == '>' || u == ':' || u == '"' || u == '/' || u == '\\' || u == '|' || u == '?'
            || u == '*' || QChar::isSurrogate(u))
            out[i] = QLatin1Char('_');
    }
    out = collapseWhitespace(out);
    qsizetype end = out.size();
    while (end > 0 && (out.at(end - 1) == QLatin1Char('.') || isOstrelSpace(out.at(end - 1).unicode())))
        --end;
    out.truncate(end);
    return out.isEmpty() ? QStringLiteral("Ostrel_Export") : out;
}

int exportFileNameLimit(const QString &folder)
{
    long limit = 255;
#ifdef Q_OS_UNIX
    const long reported = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (reported > 0)
        limit = std::min(reported, 1024L);
#else
    Q_UNUSED(folder);
#endif
    // The temporary file beside the target has the longer name.
    return int(std::max(limit - long(kAtomicTemporaryExtraChars), 32L));
}

namespace {

// `text` cut at the end of the last whole character (a letter with its
// marks, a pair of surrogates) that keeps it within `room` file-name bytes,
// without trailing blanks or dots.
QString cutToWholeCharacters(const QString &text, qsizetype room)
{
    if (fileNameLength(text) <= room)
        return text;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
        if (fileNameLength(text.left(next)) > room)
            break;
        cut = next;
    }
    QString out = text.left(cut);
    while (!out.isEmpty() && (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('.'))))
        out.chop(1);
    return out;
}

// Eight hex digits that stand for the whole name a shortened one was cut
// from: two long names that share their beginning stay two files.
QString shortNameHash(const QString &wholeName)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(wholeName.toUtf8(), QCryptographicHash::Sha1).left(4).toHex());
}

} // namespace

QString exportLayerName(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option)
{
    const QString own = safeExportName(option.label);
    const QList<WorkspaceExportFileOption> options = workspaceExportFiles(workspace);
    // Every layer's name in list order, each made unique before the next is
    // looked at; compared ignoring case, as Windows and macOS compare file
    // names.
    QSet<QString> taken;
    for (const WorkspaceExportFileOption &other : options) {
        QString name = safeExportName(other.label);
        if (taken.contains(name.toLower())) {
            // The suffix depends on the layer alone, so its files keep their
            // names from one export to the next.
            const QString stem = name + QLatin1Char('_') + shortNameHash(other.key + QLatin1Char('\n') + other.label).left(6);
            name = stem;
            for (int n = 2; taken.contains(name.toLower()); ++n)
                name = stem + QLatin1Char('_') + QString::number(n);
        }
        taken.insert(name.toLower());
        if (other.key == option.key && other.label == option.label)
            return name;
    }
    return own;
}

QString workspaceExportFileName(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                                WorkspaceExportFormat format, const QList<WorkspaceAsset> &assets, int maxLength)
{
    const QString workspacePart = safeExportName(workspace.name());
    const QString layerPart = exportLayerName(workspace, option);
    const QString base = workspacePart + QLatin1Char('_') + layerPart;
    QString suffix;
    switch (format) {
    case WorkspaceExportFormat::csv: suffix = QStringLiteral("_Ostrel.csv"); break;
    case WorkspaceExportFormat::kml: suffix = QStringLiteral("_Ostrel.kml"); break;
    case WorkspaceExportFormat::kmz: suffix = QStringLiteral("_Ostrel.kmz"); break;
    case WorkspaceExportFormat::dxf:
        suffix = QStringLiteral("_CAD_UTM") + utmGridForAssets(assets).label() + QStringLiteral(".dxf");
        break;
    }
    if (fileNameLength(base + suffix) <= maxLength)
        return base + suffix;

    // Too long: the workspace and the layer part are shortened each on its
    // own, at whole characters, so a long workspace name never pushes the
    // layer out; a hash of the whole name keeps two layers (or workspaces)
    // that begin alike from sharing one file. The suffix that says format
    // and zone stays.
    const QString hash = QLatin1Char('_') + shortNameHash(base);
    const qsizetype room = maxLength - fileNameLength(suffix) - fileNameLength(hash) - 1;
    const qsizetype workspaceBytes = fileNameLength(workspacePart);
    const qsizetype layerBytes = fileNameLength(layerPart);
    // The layer keeps at least a third of the room; what the workspace does
    // not need is the layer's too.
    const qsizetype layerRoom = std::min(layerBytes, std::max(room / 3, room - workspaceBytes));
    const QString workspaceCut = cutToWholeCharacters(workspacePart, room - layerRoom);
    const QString layerCut = cutToWholeCharacters(layerPart, room - fileNameLength(workspaceCut));
    QStringList parts;
    for (const QString &part : {workspaceCut, layerCut}) {
        if (!part.isEmpty())
            parts << part;
    }
    if (parts.isEmpty())
        return hash.mid(1) + suffix;
    return parts.join(QLatin1Char('_')) + hash + suffix;
}

WorkspaceExportResult writeWorkspaceExportNow(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                                              WorkspaceExportFormat format, const QString &folder)
{
    const QList<WorkspaceAsset> assets = assetsForExportFile(workspace, option);
    if (assets.isEmpty())
        throw Error(kNoExportableAssetsMessage);

    const QString fileName = workspaceExportFileName(workspace, option, format, assets, exportFileNameLimit(folder));
    const QString target = QDir(folder).filePath(fileName);
    const QString count = QString::number(assets.size());

    // What a killed export of this same file left behind goes first.
    removeStaleAtomicTemporaries(target);
    // The file is written in chunks as it is made, into a temporary file
    // beside the target that replaces it only when complete. The folder is
    // not created: the export must not do that.
    AtomicFileWriter file(target);
    if (const auto error = file.open())
        throw Error(cannotWrite(fileName, *error));

    QString message;
    try {
        switch (format) {
        case WorkspaceExportFormat::csv:
            writeWorkspaceCsv(file.device(), workspace, option, assets);
            message = count + QStringLiteral(" assets exported as CSV.");
            break;
        case WorkspaceExportFormat::kml:
            writeWorkspaceKml(file.device(), workspace, option, assets);
            message = count + QStringLiteral(" assets exported as KML.");
            break;
        case WorkspaceExportFormat::kmz:
            writeWorkspaceKmz(file.device(), workspace, option, assets);
            message = count + QStringLiteral(" assets exported as KMZ.");
            break;
        case WorkspaceExportFormat::dxf:
            writeWorkspaceDxf(file.device(), workspace, option, assets);
            message = count + QStringLiteral(" assets exported as CAD DXF in WGS84 / UTM Zone ")
                      + utmGridForAssets(assets).label() + QStringLiteral(" metres.");
            if (const QString warning = dxfZoneSpreadWarning(assets); !warning.isEmpty())
                message += QLatin1Char(' ') + warning;
            break;
        }
    } catch (const Error &e) {
        file.cancel();
        throw Error(cannotWrite(fileName, e.message()));
    }
    if (const auto error = file.commit())
        throw Error(cannotWrite(fileName, *error));
    return WorkspaceExportResult{QDir::toNativeSeparators(target), message};
}

namespace {

// QtConcurrent would wrap a plain exception, so the error travels back from
// the worker as a value and is thrown again on the awaiting side.
struct ExportOutcome
{
    WorkspaceExportResult result;
    std::exception_ptr error;
};

QCoro::Task<WorkspaceExportResult> awaitExport(QFuture<ExportOutcome> running)
{
    ExportOutcome outcome = co_await running;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.result;
}

} // namespace

QCoro::Task<WorkspaceExportResult> writeWorkspaceExport(const WorkspaceRecord &workspace,
                                                        const WorkspaceExportFileOption &option,
                                                        WorkspaceExportFormat format, const QString &folder)
{
    // Building and compressing 100,000 pins takes a while; keep it off the
    // UI thread. The worker holds its own copies of everything it reads.
    // The job starts here, outside any coroutine: GCC 12 destroys a capturing
    // lambda written inside a co_await expression twice.
    return awaitExport(QtConcurrent::run(workerPool(), [workspace, option, format, folder]() -> ExportOutcome {
        ExportOutcome o;
        try {
            o.result = writeWorkspaceExportNow(workspace, option, format, folder);
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    }));
}

QString exportFailedMessage(const QString &errorText)
{
    return QStringLiteral("Export failed: ") + withoutErrorLeadIn(errorText);
}

} // namespace ostrel
