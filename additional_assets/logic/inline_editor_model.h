#pragma once
// The state of the inline editor of one additional asset, without widgets:
// the edited texts, the functionality, the delayed save after 800 ms of
// quiet, the queue that runs saves one after the other, the change records
// and history entry of each save, and the status line.
//
// The model outlives its widget while a save is queued: an editor that is
// closed with edits waiting still sends them.
#include "common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>

namespace ostrel {

class InlineAssetEditorModel : public QObject, public std::enable_shared_from_this<InlineAssetEditorModel>
{
    Q_OBJECT
public:
    // What a save gives: the new revision and, when the save was made on
    // another client's newer revision, the saved fields as the asset now
    // holds them (null otherwise).
    struct Saved
    {
        QString revision;
        Json mergedValues;
    };
    // The save operation: the payload and the revision it is based on in,
    // the save out; fails with a message.
    using SaveOperation = std::function<QCoro::Task<Saved>(Json payload, QString revision)>;
    // Gives the current time as ISO-8601 UTC text (tests fix it).
    using Clock = std::function<QString()>;

    struct Field
    {
        const char *key;
        QString label;
    };
    // The seven text fields in display order.
    static const std::vector<Field> &textFields();
    static constexpr int kSaveDelayMs = 800;
    static const QString kSource; // "ostrel_manager_desktop"

    static std::shared_ptr<InlineAssetEditorModel> create(Json asset, SaveOperation onSave, Clock clock = {});

    QString text(const QString &key) const;
    // A field's text changed (also a selection change): the comparison of
    // the save decides whether anything really changed.
    void setText(const QString &key, const QString &text);
    QString functionality() const { return m_functionality; }
    // "Working", "Not Working" or "Not assessed" (the empty text).
    void chooseFunctionality(const QString &chip);

    void changed();
    void queueSave();
    Json snapshot() const;
    // The editor ends: the delayed save is dropped and waiting edits are
    // queued at once (unless blocked).
    void end();

    QString status() const { return m_status; }
    bool blocked() const { return m_blocked; }
    bool dirty() const { return m_dirty; }
    bool saving() const { return m_running; }
    QString revision() const { return m_revision; }
    qint64 version() const { return m_version; }
    const Json &history() const { return m_history; }
    const Json &lastSaved() const { return m_lastSaved; }
    void setSaveDelay(int ms) { m_delayMs = ms; }

Q_SIGNALS:
    void statusChanged();
    // Texts or the functionality were replaced by another client's values
    // that a merged save brought.
    void valuesReplaced();

private:
    InlineAssetEditorModel(Json asset, SaveOperation onSave, Clock clock);
    void setStatus(const QString &status);
    QCoro::Task<> runQueue(std::shared_ptr<InlineAssetEditorModel> self);
    QCoro::Task<> saveStep(Json snapshot);
    // Takes another client's values of the fields this save left alone.
    void adoptMergedValues(const Json &snap, Json &saved, const Json &merged);
    // Blocks further saves with the reason in the status line.
    void stop(QString reason);

    Json m_asset;
    SaveOperation m_onSave;
    Clock m_clock;
    std::map<QString, QString> m_texts;
    QString m_functionality;
    QString m_revision;
    qint64 m_version = 1;
    Json m_history = Json::array();
    Json m_lastSaved;
    quint64 m_changeTicket = 0;
    bool m_dirty = false;
    bool m_blocked = false;
    bool m_ended = false;
    bool m_running = false;
    int m_delayMs = kSaveDelayMs;
    QString m_status = QStringLiteral("Cloud revision confirmed");
    std::deque<Json> m_queue;
};

} // namespace ostrel
