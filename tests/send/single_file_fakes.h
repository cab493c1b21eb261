/*
 * Test doubles for the add-to-existing flow. The dialogs answer the destination question from a
 * preset value, count the loading indicator, record stopped messages and confirmation texts, and
 * answer confirmations from a queue. Each review they open reads its actions from the dialogs' own
 * script, so the dialogs must outlive every review they open. The KML helpers write a small
 * document whose placemarks carry optional ids, coordinates and photo links, then run it through
 * the real import analysis.
 */
#pragma once
// Fakes for the add-to-existing tests: scripted dialogs with a scripted
// review, and a small KML file with loose photos beside it.
#include "send/logic/single_file_add.h"

#include "import/analysis/import_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <deque>
#include <functional>

namespace ostrel::test {

// What happened to a review. The flow owns and deletes its review when it
// ends, so the tests read this record, which the dialogs keep.
struct ReviewRecord {
    // Set by close(); from then on nextAction returns closed whatever the script still holds.
    bool closed = false;
    // Counts refresh() calls only.
    int refreshes = 0;
    int asked = 0; // nextAction calls
};

class FakeReview : public SingleFileReview
{
public:
    // Points at the dialogs' deque, so actions queued after the review opens still reach it.
    std::deque<Action> *script = nullptr;
    std::shared_ptr<SingleFileAddState> state;
    std::shared_ptr<ReviewRecord> record = std::make_shared<ReviewRecord>();
    // Points at the dialogs' hook, so a test can set or swap it while the flow runs.
    std::function<void()> *beforeAction = nullptr;

    // Every call is counted, including those after closing. A closed review, a missing script or
    // an empty script all give closed, so a script that runs out ends the flow as if the user had
    // closed the review. Otherwise the hook runs after the action is taken from the queue and
    // before it is returned.
    QCoro::Task<Action> nextAction() override
    {
        ++record->asked;
        if (record->closed || !script || script->empty())
            co_return Action::closed;
        const Action a = script->front();
        script->pop_front();
        if (beforeAction && *beforeAction)
            (*beforeAction)();
        co_return a;
    }
    void refresh() override { ++record->refreshes; }
    void close() override { record->closed = true; }
    bool isOpen() const override { return !record->closed; }
};

class FakeSingleFileAddDialogs : public SingleFileAddDialogs
{
public:
    // Returned as the answer to every destination question.
    std::optional<QString> destination;
    // The destinations offered in the last askDestination call.
    QList<SingleFileDestination> offered;
    int loadingOpened = 0;
    int loadingClosed = 0;
    QStringList stopped;
    // Keeps the state the last review was opened with, even after the flow deletes that review.
    std::shared_ptr<SingleFileAddState> reviewed;
    std::deque<SingleFileReview::Action> script;
    std::function<void()> beforeAction;
    // Answers of the confirmations in order (missing: yes).
    std::deque<bool> answers;
    QStringList confirmations; // "title|text|action"
    // The record of the review opened last; it outlives the review.
    std::shared_ptr<ReviewRecord> lastReview;

    QCoro::Task<std::optional<QString>> askDestination(QList<SingleFileDestination> targets) override
    {
        offered = targets;
        co_return std::optional<QString>(destination);
    }
    void openLoading() override { ++loadingOpened; }
    void closeLoading() override { ++loadingClosed; }
    QCoro::Task<> showComparisonStopped(QString text) override
    {
        stopped << text;
        co_return;
    }
    // Each review shares this object's script and hook rather than copying them, and its record is
    // kept in lastReview.
    std::unique_ptr<SingleFileReview> openReview(std::shared_ptr<SingleFileAddState> state) override
    {
        reviewed = state;
        auto review = std::make_unique<FakeReview>();
        review->script = &script;
        review->state = state;
        review->beforeAction = &beforeAction;
        lastReview = review->record;
        return review;
    }
    // Each call is recorded as "title|text|action" before it is answered. Once the queue is empty,
    // every further confirmation is answered yes.
    QCoro::Task<bool> confirm(QString title, QString text, QString action) override
    {
        confirmations << title + QLatin1Char('|') + text + QLatin1Char('|') + action;
        bool yes = true;
        if (!answers.empty()) {
            yes = answers.front();
            answers.pop_front();
        }
        co_return yes;
    }
};

struct KmlPin {
    QString name;
    QString coordinates; // "lng,lat,0", empty: none
    QString pinId;       // empty: none
    QString photo;       // a relative photo reference, or empty
};

// Every placemark gets a description: a photo link when a photo is set, otherwise a plain audit
// note. The pin_id data and the Point are written only when set, so a pin with empty coordinates
// has no Point at all. Values are inserted as given, without escaping.
inline QByteArray kmlWith(const QList<KmlPin> &pins)
{
    QString body;
    for (const KmlPin &p : pins) {
        body += QStringLiteral("<Placemark><name>") + p.name + QStringLiteral("</name>");
        if (!p.photo.isEmpty())
            body += QStringLiteral("<description><![CDATA[Photo: <a href=\"") + p.photo + QStringLiteral("\">")
                    + p.photo + QStringLiteral("</a>]]></description>");
        else
            body += QStringLiteral("<description>Audit note: checked</description>");
        if (!p.pinId.isEmpty())
            body += QStringLiteral("<ExtendedData><Data name=\"pin_id\"><value>") + p.pinId
                    + QStringLiteral("</value></Data></ExtendedData>");
        if (!p.coordinates.isEmpty())
            body += QStringLiteral("<Point><coordinates>") + p.coordinates + QStringLiteral("</coordinates></Point>");
        body += QStringLiteral("</Placemark>");
    }
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
                           "<Document>")
            + body + QStringLiteral("</Document></kml>"))
        .toUtf8();
}

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    // Makes the parent folders first, so the path may lie in folders that don't exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

inline ImportResult analyseKml(const QString &path)
{
    // Runs the analysis synchronously, with a new service on each call.
    return ImportService().analyseFileSync(path);
}

} // namespace ostrel::test
