#pragma once
// The texts of the three read-only live diagnostics, built from listed
// documents and local workspaces without touching the network or a widget:
// the live-pull report (what is live against the local copy), the pin photo
// report (one pin's photo references against the photo vault) and the
// reconciliation report (a local or imported workspace paired with the live
// pins by ground distance and photo-vault evidence).
#include "common/json.h"
#include "workspace/logic/workspace_model.h"

#include <QString>

#include <optional>
#include <vector>

namespace ostrel::diagnostics {

// A listing as the client returns it: the documents read and, when a page
// failed, that failure's text.
struct DocumentListing {
    std::vector<Json> documents;
    QString error;
};

struct LivePullInput {
    QString project;
    QString code;
    int workspaceHttpStatus = 0;
    DocumentListing pins;
    WorkspaceRecord workspace;
};
QString livePullReport(const LivePullInput &input);

struct PinPhotoInput {
    QString code;
    QString search; // trimmed, as typed
    DocumentListing pins;
    DocumentListing files;
    DocumentListing vault;
    WorkspaceRecord workspace;
};
QString pinPhotoReport(const PinPhotoInput &input);

struct ReconciliationInput {
    WorkspaceRecord live;
    QString liveId;
    WorkspaceRecord source;
    DocumentListing pins;
    DocumentListing files;
    DocumentListing vault;
};
QString reconciliationReport(const ReconciliationInput &input);

// The workspaces a reconciliation can compare with the live one: every other
// workspace with assets, most assets first; and the one to offer first.
QList<WorkspaceRecord> reconciliationSources(const QList<WorkspaceRecord> &workspaces, const WorkspaceRecord &live);
int preselectedSource(const QList<WorkspaceRecord> &sources, const WorkspaceRecord &live);

// The comparison rules, exposed for their edge cases.
QString normText(const QString &text);
bool textCompatible(const QString &a, const QString &b);
double distanceMeters(double lat1, double lng1, double lat2, double lng2);
double distanceKm(double lat1, double lng1, double lat2, double lng2);
QString reconciliationBaseName(const QString &reference);
// The pin id a photo-vault document id carries in its "PINID__file" or
// "...__PIN_PINID" form, or an empty text.
QString vaultPinIdFromDocumentId(const QString &documentId);

// "Exception: " + the message, the form failures take in the reports.
QString failureText(const std::exception &e);

} // namespace ostrel::diagnostics
