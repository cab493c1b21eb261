#pragma once
// Live workspace codes: the format a typed code must have, the generated
// codes of new live workspaces, and the document path of a code.
#include <QString>

namespace ostrel {

// Trimmed and upper-cased, as every code from a person or a record is used.
QString normaliseWorkspaceCode(const QString &text);

// True for a non-empty code of upper-case letters A-Z, digits, "_" and "-".
bool isValidWorkspaceCode(const QString &code);
// The message shown for a typed code that is not valid; nothing is changed.
QString invalidWorkspaceCodeMessage(const QString &code);

// A stable 30-bit hash of a text (so its base-36 form has at most 6 digits
// and the attempt number always reaches the last 8 characters).
quint32 workspaceIdHash(const QString &text);

// The candidate code of one attempt: 8 characters from A-Z without O and I
// and the digits 2-9.
QString generatedWorkspaceCode(qint64 microsSinceEpoch, int attempt, const QString &workspaceId);

// "workspaces/" + code. Throws ostrel::Error when the code cannot be a single
// document id (empty, "." or "..", or holding "/"), so it never names
// another document.
QString workspaceDocumentPath(const QString &code);

} // namespace ostrel
