#pragma once
// Reads a photo from the live database's photo vault: the chunk documents of
// the record that an "ostrel-vault://{workspace}/{pin}/{file}" reference
// names, joined into a "data:image/...;base64," URI.
//
// Each part of the reference is one path segment: a part that decodes to a
// text holding "/" or to "." or ".." is refused, and every segment is
// percent-encoded, so a reference can never point a request that carries
// the ID token at another document or host. The requests go through the
// live database gateway, as the current (or a new anonymous) user.
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace ostrel {

class FirestoreClient;

class PhotoVaultReader
{
public:
    // Reads through `gateway`, the program's live database gateway, as its
    // user (null: the vault is not read). `projectId` unset: the built-in
    // project id (a blank one disables the reader).
    explicit PhotoVaultReader(std::shared_ptr<FirestoreClient> gateway,
                              std::optional<QString> projectId = std::nullopt);

    // The photo as a data URI, or nothing for any other reference and for
    // every failure. Never fails.
    QCoro::Task<std::optional<QString>> readVaultPhotoDataUri(QString reference);

private:
    QCoro::Task<std::optional<QString>> readOrThrow(QString reference);

    std::shared_ptr<FirestoreClient> m_gateway;
    std::optional<QString> m_projectId;
};

} // namespace ostrel
