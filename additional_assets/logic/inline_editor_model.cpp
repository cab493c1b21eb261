/*
 * Holds one asset's editable texts and functionality, and turns edits into cloud saves that run
 * one after another. Each edit marks the model dirty and arms a timer. Only the newest timer,
 * identified by the change ticket, queues a snapshot. runQueue feeds queued snapshots one at a
 * time to saveStep. saveStep compares each field with the last saved payload, builds change
 * records, a history entry and a raised version, and calls the save operation with the current
 * revision. A successful save adopts the new revision, history and any merged values. A failure or
 * a conflicting merge calls stop, which blocks all later saves.
 */
#include "additional_assets/logic/inline_editor_model.h"

#include "additional_assets/logic/asset_values.h"

#include "common/error.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace ostrel {

using additional_assets::asText;
using additional_assets::sameForChanges;

// Written as the "source" of each history entry this model adds.
const QString InlineAssetEditorModel::kSource = QStringLiteral("ostrel_manager_desktop");

namespace {

const char *const kFunctionality = "functionalityStatus";

// These two fields are stored as lists but edited as comma-separated text.
bool isListField(const QString &key)
{
    return key == QLatin1String("modelTypes") || key == QLatin1String("nozzles");
}

// Example: "a, ,b " gives ["a","b"]; empty or all-blank text gives an empty list.
Json splitList(const QString &text)
{
    Json list = Json::array();
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            list.push_back(toStd(trimmed));
    }
    return list;
}

// A stored value as the editor shows and writes it: a list field as the
// list of its pieces, any other field as its text. A snapshot value that
// equals this form was not edited, whatever kind the stored value has.
Json editorForm(const QString &key, const Json &stored)
{
    return isListField(key) ? splitList(asText(stored)) : Json(toStd(asText(stored)));
}

QString nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A float version is truncated, so 3.7 starts at 3; NaN and infinities fall back to 1.
qint64 startVersion(const Json &asset)
{
    const Json v = asset.value("version", Json());
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_float() && std::isfinite(v.get<double>()))
        return qint64(v.get<double>());
    // Missing, or not a number (which the editors never write): start at 1.
    return 1;
}

} // namespace

const std::vector<InlineAssetEditorModel::Field> &InlineAssetEditorModel::textFields()
{
    static const std::vector<Field> fields{
        {"name", QStringLiteral("Asset name")},
        {"assetType", QStringLiteral("Asset Type")},
        {"surface", QStringLiteral("Surface")},
        {"modelTypes", QStringLiteral("Model / Type")},
        {"nozzles", QStringLiteral("Specification")},
        {"respondsToAutomation", QStringLiteral("Remote response")},
        {"note", QStringLiteral("Assessment note")},
    };
    return fields;
}

std::shared_ptr<InlineAssetEditorModel> InlineAssetEditorModel::create(Json asset, SaveOperation onSave, Clock clock)
{
    return std::shared_ptr<InlineAssetEditorModel>(
        new InlineAssetEditorModel(std::move(asset), std::move(onSave), std::move(clock)));
}

// A non-object asset becomes an empty object so the lookups below cannot meet a non-object;
// without a clock the current UTC time is used.
InlineAssetEditorModel::InlineAssetEditorModel(Json asset, SaveOperation onSave, Clock clock)
    : m_asset(asset.is_object() ? std::move(asset) : Json::object()), m_onSave(std::move(onSave)),
      m_clock(clock ? std::move(clock) : Clock(nowIso))
{
    // The revision each save is based on; it is replaced only by a successful save.
    m_revision = asText(m_asset.value("_serverUpdateTime", Json()));
    m_version = startVersion(m_asset);
    const Json history = m_asset.value("history", Json());
    m_history = history.is_array() ? history : Json::array();
    // The first save compares against the values as loaded, that is, the cloud's values.
    m_lastSaved = m_asset;
    m_functionality = asText(m_asset.value(kFunctionality, Json()));
    // Every text field gets an entry even when the asset lacks it, which is what lets setText
    // accept it.
    for (const Field &field : textFields())
        m_texts[QString::fromLatin1(field.key)] = asText(m_asset.value(field.key, Json()));
}

QString InlineAssetEditorModel::text(const QString &key) const
{
    auto it = m_texts.find(key);
    return it == m_texts.end() ? QString() : it->second;
}

void InlineAssetEditorModel::setText(const QString &key, const QString &text)
{
    // Keys outside the seven text fields are ignored and do not mark the model dirty.
    if (m_texts.find(key) == m_texts.end())
        return;
    m_texts[key] = text;
    changed();
}

void InlineAssetEditorModel::chooseFunctionality(const QString &chip)
{
    // "Not assessed" is kept as the empty text, matching how a missing status is read.
    m_functionality = chip == QLatin1String("Not assessed") ? QString() : chip;
    changed();
}

void InlineAssetEditorModel::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void InlineAssetEditorModel::changed()
{
    m_dirty = true;
    setStatus(QStringLiteral("Unsaved changes"));
    if (m_ended)
        return;
    // Each change bumps the ticket, so only the last timer armed within the delay queues a save.
    // Example: edits at 0 ms and 500 ms with an 800 ms delay; the first timer fires at 800 ms
    // holding a stale ticket and does nothing, the second queues at 1300 ms.
    const quint64 ticket = ++m_changeTicket;
    std::weak_ptr<InlineAssetEditorModel> weak = weak_from_this();
    // The weak pointer lets a pending timer neither keep the model alive nor touch a released one.
    QTimer::singleShot(m_delayMs, this, [weak, ticket] {
        auto self = weak.lock();
        if (self && !self->m_ended && self->m_changeTicket == ticket)
            self->queueSave();
    });
}

// Starts from the asset as loaded, so fields the editor does not handle travel in every payload
// unchanged.
Json InlineAssetEditorModel::snapshot() const
{
    Json snap = m_asset;
    for (const Field &field : textFields()) {
        const QString key = QString::fromLatin1(field.key);
        const QString text = this->text(key);
        if (isListField(key)) {
            snap[field.key] = splitList(text);
        } else {
            snap[field.key] = toStd(text);
        }
    }
    snap[kFunctionality] = toStd(m_functionality);
    return snap;
}

void InlineAssetEditorModel::queueSave()
{
    if (!m_dirty || m_blocked)
        return;
    // Cleared before the save runs, so edits made while it awaits set it again and saveStep
    // reports "New changes pending".
    m_dirty = false;
    m_queue.push_back(snapshot());
    if (!m_running) {
        // The queue keeps the model alive until its last save is done.
        auto running = runQueue(shared_from_this());
        Q_UNUSED(running);
    }
}

void InlineAssetEditorModel::end()
{
    if (m_ended)
        return;
    m_ended = true;
    // Invalidates any armed timer, so its save cannot run after the save queued here.
    ++m_changeTicket;
    queueSave();
}

// `self` keeps the model alive while the queue runs; it is not read.
QCoro::Task<> InlineAssetEditorModel::runQueue([[maybe_unused]] std::shared_ptr<InlineAssetEditorModel> self)
{
    // While this loop awaits, a new snapshot only joins the deque, because m_running stops
    // queueSave from starting a second runner.
    m_running = true;
    while (!m_queue.empty()) {
        Json next = std::move(m_queue.front());
        m_queue.pop_front();
        auto step = saveStep(std::move(next));
        co_await step;
    }
    m_running = false;
}

QCoro::Task<> InlineAssetEditorModel::saveStep(Json snap)
{
    // A snapshot queued before a stop is dropped here rather than sent.
    if (m_blocked)
        co_return;
    struct Change
    {
        const char *key;
        QString label;
    };
    std::vector<Change> fields;
    for (const Field &field : textFields())
        fields.push_back({field.key, field.label});
    fields.push_back({kFunctionality, QStringLiteral("Functionality")});

    Json changes = Json::array();
    Json payload = snap;
    for (const Change &field : fields) {
        const Json before = m_lastSaved.value(field.key, Json());
        const Json after = snap.value(field.key, Json());
        // The stored value is first put into the editor's form. Example: a name stored as the
        // number 5 and shown as "5" is unchanged, and the payload keeps the number 5.
        if (sameForChanges(editorForm(QString::fromLatin1(field.key), before), after)) {
            // Unchanged: what the cloud holds is sent back as it is.
            payload[field.key] = before;
            continue;
        }
        changes.push_back(Json{{"field", toStd(field.label)},
                               {"before", toStd(asText(before))},
                               {"after", toStd(asText(after))}});
    }
    // Nothing differs, so there is no request, no version bump and no history entry.
    if (changes.empty()) {
        setStatus(m_dirty ? QStringLiteral("New changes pending") : QStringLiteral("No changes to save"));
        co_return;
    }
    const int count = int(changes.size());
    // A copy: m_history takes it only after success, so a failed save leaves no entry behind.
    Json history = m_history;
    // Example summaries: one change gives "1 field change", three give "3 field changes".
    history.push_back(Json{{"atIso", toStd(m_clock())},
                           {"type", "edited"},
                           {"summary", toStd(QString::number(count) + QStringLiteral(" field change")
                                             + (count == 1 ? QString() : QStringLiteral("s")))},
                           {"changes", changes},
                           {"source", toStd(kSource)}});
    payload["history"] = history;
    // One above the last confirmed version; m_version itself rises only on success.
    payload["version"] = m_version + 1;

    setStatus(QStringLiteral("Saving to cloud..."));
    QString failure;
    try {
        // Both an exception thrown by the call and one thrown from the awaited task land in the
        // catch below.
        auto saving = m_onSave(payload, m_revision);
        const Saved saved = co_await saving;
        m_revision = saved.revision;
        m_version += 1;
        m_history = history;
        // May rewrite fields of payload before it becomes the new comparison base.
        if (saved.mergedValues.is_object())
            adoptMergedValues(snap, payload, saved.mergedValues);
        m_lastSaved = payload;
        // adoptMergedValues may already have stopped the model, and its message must stay.
        if (!m_blocked)
            setStatus(m_dirty ? QStringLiteral("New changes pending") : QStringLiteral("Sync confirmed"));
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!failure.isEmpty())
        stop(failure);
}

void InlineAssetEditorModel::stop(QString reason)
{
    m_blocked = true;
    m_dirty = true;
    // Trailing dots are removed so the reason joins the fixed sentence with a single period.
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    setStatus(QStringLiteral("Save stopped: ") + reason
              + QStringLiteral(". Your entered text is still displayed. Do not close this Asset until reconciled."));
}

void InlineAssetEditorModel::adoptMergedValues(const Json &snap, Json &saved, const Json &merged)
{
    // The save went onto another client's revision: the fields it left
    // alone now hold that client's values. The editor shows and compares
    // against those, so its next save is checked against what the cloud
    // holds, never against the view it had before.
    const Json current = snapshot();
    std::vector<const char *> keys;
    for (const Field &field : textFields())
        keys.push_back(field.key);
    keys.push_back(kFunctionality);
    QStringList conflicts;
    bool replaced = false;
    for (const char *key : keys) {
        const QString name = QString::fromLatin1(key);
        const Json before = saved.value(key, Json());
        const Json now = merged.value(key, Json());
        // Both sides are compared in editor form, so a difference in kind alone (number against
        // text) is not a change.
        if (sameForChanges(editorForm(name, before), editorForm(name, now)))
            continue;
        // The comparison base takes the cloud's value whether or not the display follows, so the
        // next save is checked against the cloud.
        saved[key] = now;
        // snap is what this save sent and current is what the editor shows now; if they differ,
        // the manager typed during the save, so the text is kept and reported as a conflict.
        if (!sameForChanges(snap.value(key, Json()), current.value(key, Json()))) {
            // Typed over since this save began: the manager's new text was
            // written against a value that is no longer there.
            conflicts << name;
            continue;
        }
        // Otherwise the shown value is replaced, and valuesReplaced tells the widget to reload.
        if (name == QLatin1String(kFunctionality))
            m_functionality = asText(now);
        else
            m_texts[name] = asText(now);
        replaced = true;
    }
    if (replaced)
        Q_EMIT valuesReplaced();
    // Any conflict blocks all later saves until the asset is reconciled.
    if (!conflicts.isEmpty())
        stop(QStringLiteral("someone else changed this asset in the cloud while you edited it"));
}

} // namespace ostrel
