#pragma once
// Photographs for the PDF reports, which are laid out on a worker thread:
// a reference that is neither a data address nor a local file is resolved
// the way the gallery resolves it (the photo vault, a file found on this
// computer, then the storage and web addresses in turn), on the UI thread
// where the network clients live, while the worker waits for the bytes.
#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AuthClient;
class FirestoreClient;
class HttpClient;
class Preferences;

// What the photos are fetched through; each must outlive every fetch.
struct ReportPhotoClients
{
    HttpClient &http;
    AuthClient *auth = nullptr; // null: the vault is read without a sign-in
    Preferences &store;         // the recent imports the local lookup searches
    std::shared_ptr<FirestoreClient> gateway = nullptr; // the vault's reads; null: the vault is not read
};

// The bytes of one photo reference; nothing when no source has them. Runs on
// the UI thread; never fails.
QCoro::Task<std::optional<QByteArray>> fetchReportPhoto(QString reference, ReportPhotoClients clients);

// For the report's worker thread: asks the UI thread to fetch the photo and
// waits for it, at most `timeout`. Called on the UI thread itself it gives
// nothing (it would wait for itself).
std::function<std::optional<QByteArray>(const QString &)> workerThreadReportPhotoSource(
    ReportPhotoClients clients, std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace ostrel
