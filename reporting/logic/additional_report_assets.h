#pragma once
// The additional assets the asset report lists under its pins, read afresh
// from the live workspace for every report and checked strictly: one pin
// without an id, one failed page, one document that does not belong or one
// malformed value stops the whole report with a message naming the problem,
// so a report never leaves assets out silently. Nothing is cached between
// runs; requests run one after another.
#include "common/json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

class FirestoreClient;
class WorkspaceAsset;
class WorkspaceRecord;

// One typed database value as a plain value (text, integer, double, bool,
// null, list, map). Throws ReportFormatError for a value of the wrong shape.
Json decodeReportAssetValue(const Json &value);

class AdditionalReportAssetsLoader
{
public:
    struct Options {
        // The project of the program's Firebase options when empty.
        QString projectId;
        std::chrono::milliseconds pageTimeout{std::chrono::seconds(30)};
    };

    // Reads through `gateway`, the program's live database gateway, as its
    // signed-in user.
    explicit AdditionalReportAssetsLoader(std::shared_ptr<FirestoreClient> gateway);
    AdditionalReportAssetsLoader(std::shared_ptr<FirestoreClient> gateway, Options options);

    // Called with "Loading additional Assets i/n..." before each pin.
    using Progress = std::function<void(const QString &)>;

    // One map per additional-asset document of the scoped pins, in pin order
    // and then in the order the service lists them; each holds the decoded
    // fields with `id` (the document id), `parentPinId` (the trimmed pin id)
    // and `workspaceId` (the upper-case live workspace id) set. Fails with
    // the first problem met (ReportStateError, ReportFormatError, or the
    // transport's error); nothing partial is returned.
    QCoro::Task<std::vector<Json>> load(WorkspaceRecord workspace, QList<WorkspaceAsset> scopedAssets,
                                        Progress progress = {});

private:
    std::shared_ptr<FirestoreClient> m_gateway;
    Options m_options;
};

} // namespace ostrel
