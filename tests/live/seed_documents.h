#pragma once
// Many documents written to the database emulator in few requests: commits
// of up to 500 writes (the service's limit for one), sent as `owner`.
#include "common/config.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"

#include "test_support.h"

#include <utility>
#include <vector>

namespace ostrel::test {

// Writes each (path, plain fields) document; empty when every commit was
// taken, else the status and body of the first refused one.
inline QString seedDocuments(FirestoreClient &owner, const QString &project,
                             const std::vector<std::pair<QString, Json>> &documents)
{
    const QString prefix = QStringLiteral("projects/") + project + QStringLiteral("/databases/(default)/documents/");
    for (std::size_t at = 0; at < documents.size(); at += 500) {
        Json writes = Json::array();
        for (std::size_t i = at; i < std::min(documents.size(), at + 500); ++i)
            writes.push_back(Json{{"update", Json{{"name", (prefix + documents[i].first).toStdString()},
                                                  {"fields", toFirestoreFields(documents[i].second)}}}});
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(config::firestoreBaseUrl() + QStringLiteral("/projects/") + project
                           + QStringLiteral("/databases/(default)/documents:commit"));
        request.addHeader("Content-Type", "application/json");
        request.body = QByteArray::fromStdString(Json{{"writes", writes}}.dump());
        const HttpResponse answer = await(owner.sendAuthorised(request));
        if (answer.status != 200)
            return QStringLiteral("HTTP ") + QString::number(answer.status) + QStringLiteral(": ") + answer.text();
    }
    return QString();
}

} // namespace ostrel::test
