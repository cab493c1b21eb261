#pragma once
// Finding a photo on this machine: the reference itself when it names a
// local image file, else a matching image among the recently imported
// files and folders (folders searched recursively, KMZ and ZIP archives
// looked into, a matching archive entry extracted into the photo cache).
#include <QString>
#include <QStringList>
#include <QStringView>

#include <qcoro/qcorotask.h>

#include <optional>

namespace ostrel {

class Preferences;

// Comparison key of a photo path: "\" turned into "/", lower-cased, trimmed.
QString ostrelPhotoKey(QStringView text);

// Whether `candidate` names the photo with reference key `referenceKey` and
// base key `baseKey` (both photo keys).
bool ostrelPhotoKeysMatch(QStringView candidate, QStringView referenceKey, QStringView baseKey);

// The per-user folder the archive photos are extracted into (created on
// first use, readable by this user only).
QString ostrelPhotoCacheFolder();

// The cache file name for one archive and base key:
// "<stable decimal hash of the archive path>_<base key made safe>".
QString ostrelPhotoCacheFileName(const QString &archivePath, const QString &baseKey);

// True when the reference may be looked up directly: an absolute local
// drive path with an image extension, or a path under one of `folders`.
// Network shares, device paths and addresses never are.
bool ostrelMayCheckDirectly(const QString &reference, const QStringList &folders);

class LocalPhotoFinder
{
public:
    // `preferences` must outlive the finder. `cacheFolder` empty: the default.
    explicit LocalPhotoFinder(Preferences &preferences, QString cacheFolder = QString());

    // The local file for `reference`, or nothing. The search runs on a
    // worker thread. Never fails.
    QCoro::Task<std::optional<QString>> findOstrelPhotoFile(QString reference) const;

    // The same search on the calling thread, with the recent imports given.
    std::optional<QString> findBlocking(const QString &reference, const QStringList &recentImports) const;

    QStringList recentImports() const;
    const QString &cacheFolder() const { return m_cacheFolder; }

private:
    Preferences &m_preferences;
    QString m_cacheFolder;
};

} // namespace ostrel
