/*
 * Holds the manager shell's in-memory state (workspace list, selection, page, notices, live task,
 * preview, map pin size) and keeps it in step with the preferences store. Every change to that
 * state goes through setState, which emits changed so the view can read it again. Loading reads
 * the workspace list either from the database rows through a WorkspaceTable or from an older text
 * form, may show a preview first, applies the store corrections, and then saves once. Saving goes
 * to writeTables when a table exists and to writeText otherwise; both first back up a store that
 * was read only in part. Commands such as rename, delete, user edits and search change the state,
 * save, and then toast; each coroutine keeps a QPointer to itself and stops after an await if the
 * object is gone.
 */
#include "workspace/logic/shell_state.h"

#include "common/data_folder.h"

#include "workspace/logic/map_display_preferences.h"
#include "common/atomic_file.h"
#include "common/error.h"
#include "common/local_database.h"
#include "common/preferences.h"
#include "common/task_runner.h"
#include "common/worker_pool.h"
#include "workspace/logic/pin_lookup.h"
#include "workspace/logic/pin_storage.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/text_rules.h"
#include "workspace/logic/workspace_store_codec.h"
#include "workspace/logic/workspace_table.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// In these coroutines, calls that are awaited get no temporaries with
// destructors as arguments (GCC 12 may destroy such temporaries twice):
// the task is made first, then awaited.

namespace ostrel {

namespace {

// Shared messages: the first is used by both commands that look a workspace up by id, the second
// by both delete commands.
const QString kWorkspaceNotFound = QStringLiteral("Workspace could not be found.");
const QString kKeepOne = QStringLiteral("You must keep at least one workspace.");

// Linear search by id. The pointer points into the list, so it is valid only until that list
// changes, for example through setState or across an await.
const WorkspaceRecord *findById(const QList<WorkspaceRecord> &list, const QString &id)
{
    for (const WorkspaceRecord &r : list) {
        if (r.id() == id)
            return &r;
    }
    return nullptr;
}

// The name must always be equal; each optional field of the correction narrows the match only when
// it is set. A row that has only a name set therefore matches every record with that name.
bool matches(const WorkspaceRecord &r, const StoreCorrection &c)
{
    return r.name() == c.name && (!c.remoteWorkspaceId || r.remoteWorkspaceId().value_or(QString()) == *c.remoteWorkspaceId)
        && (!c.sourceType || r.sourceType() == *c.sourceType)
        && (!c.syncStatus || r.syncStatus() == *c.syncStatus)
        && (!c.assetCount || r.assets().size() == *c.assetCount);
}

// The notice that names a workspace's pins whose stored rows could not be read.
QString unreadablePinsNotice(const WorkspaceTable::Loaded::UnreadablePins &unread)
{
    // Lists at most ten one-based row numbers and then an ellipsis. Stored rows 0 to 14 give "1,
    // 2, …, 10, …".
    QStringList places;
    for (const qsizetype row : unread.rows) {
        if (places.size() == 10) {
            places.append(QStringLiteral("…"));
            break;
        }
        places.append(QString::number(row + 1));
    }
    // The singular wording, and "It is" / "it was" / "it" below, are chosen only when exactly one
    // row could not be read.
    const QString which = unread.rows.size() == 1 ? QStringLiteral("Saved pin %1").arg(places.first())
                                                  : QStringLiteral("Saved pins %1").arg(places.join(QStringLiteral(", ")));
    return QStringLiteral("%1 of workspace \u201C%2\u201D could not be read. %3 kept in the local store as %4 "
                          "and left out of the workspace; deleting the workspace deletes %5 too.")
        .arg(which, unread.workspaceName, unread.rows.size() == 1 ? QStringLiteral("It is") : QStringLiteral("They are"),
             unread.rows.size() == 1 ? QStringLiteral("it was") : QStringLiteral("they were"),
             unread.rows.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}

} // namespace

// Keeps the order of the records. For each record the first matching correction row wins: a
// removing row drops the record, and any other row replaces its remote workspace id and sync
// status with the corrected values. updatedAt is passed explicitly so the record keeps its own
// time. Records that no row matches are copied unchanged. An empty table returns the input as it
// is.
QList<WorkspaceRecord> applyStoreCorrections(const QList<WorkspaceRecord> &records,
                                             const QList<StoreCorrection> &table)
{
    if (table.isEmpty())
        return records;
    QList<WorkspaceRecord> out;
    out.reserve(records.size());
    for (const WorkspaceRecord &r : records) {
        const StoreCorrection *row = nullptr;
        for (const StoreCorrection &c : table) {
            if (matches(r, c)) {
                row = &c;
                break;
            }
        }
        if (!row) {
            out.append(r);
        } else if (!row->remove) {
            out.append(r.copyWith({.remoteWorkspaceId = row->correctedRemoteWorkspaceId,
                                   .syncStatus = row->correctedSyncStatus,
                                   .updatedAt = r.updatedAt()}));
        }
    }
    return out;
}

// Only references are held, so the store, the toaster and the dialogs must outlive this object.
OstrelManagerShellState::OstrelManagerShellState(Preferences &store, Toaster &toaster, ShellDialogs &dialogs,
                                                 QObject *parent)
    : QObject(parent), m_store(store), m_toaster(toaster), m_dialogs(dialogs)
{
}

OstrelManagerShellState::~OstrelManagerShellState() = default;

Preferences &OstrelManagerShellState::store() const
{
    return m_store;
}

// Both loads start at once and are not awaited. They run on through their awaits, and their
// QPointer checks cover the case where this object is destroyed in the meantime.
void OstrelManagerShellState::initState()
{
    loadWorkspaces();
    loadManagerPinSize();
}

WorkspaceRecord OstrelManagerShellState::workspace() const
{
    // While the list is empty or the selection is not found, callers get the default workspace
    // rather than nothing.
    const WorkspaceRecord *shown = shownWorkspaceIn(m_state.workspaces, m_state.selectedWorkspaceId);
    return shown ? *shown : WorkspaceRecord::defaultWorkspace();
}

// changed is emitted once per call, even when mutate changed nothing, so several fields set in one
// mutate reach the view as one update.
void OstrelManagerShellState::setState(const std::function<void(State &)> &mutate)
{
    mutate(m_state);
    Q_EMIT changed();
}

void OstrelManagerShellState::setPage(ManagerPage page)
{
    setState([&](State &s) { s.page = page; });
}

void OstrelManagerShellState::replaceWorkspace(const WorkspaceRecord &record)
{
    // Only the first record with that id is replaced. The selection is not touched, and an unknown
    // id leaves the list as it was but still emits changed.
    setState([&](State &s) {
        for (WorkspaceRecord &r : s.workspaces) {
            if (r.id() == record.id()) {
                r = record;
                break;
            }
        }
    });
}

bool OstrelManagerShellState::updateAndSelectWorkspace(
    const QString &workspaceId, const std::function<WorkspaceRecord(const WorkspaceRecord &)> &change)
{
    // An unknown id returns false without emitting changed. Otherwise the change runs
    // synchronously on this thread.
    if (!findById(m_state.workspaces, workspaceId))
        return false;
    setState([&](State &s) {
        for (WorkspaceRecord &r : s.workspaces) {
            if (r.id() == workspaceId)
                r = change(r);
        }
        s.selectedWorkspaceId = workspaceId;
    });
    return true;
}

// The parameters are taken by value because the coroutine outlives its caller's arguments.
// `change` may run on a worker and may run more than once, so it must depend only on the record it
// is given.
QCoro::Task<bool> OstrelManagerShellState::changeAndSelectWorkspace(
    QString workspaceId, std::function<WorkspaceRecord(const WorkspaceRecord &)> change)
{
    QPointer<OstrelManagerShellState> self(this);
    for (;;) {
        const WorkspaceRecord *current = findById(m_state.workspaces, workspaceId);
        if (!current)
            co_return false;
        // Small records, or records whose pin ids are already indexed, are changed here without a
        // worker.
        if (current->assets().size() < kPinsChangedOnAWorker || pinIdsIndexed(current->assets()))
            co_return updateAndSelectWorkspace(workspaceId, change);
        WorkspaceRecord base = *current;
        // The worker gets its own copies of the record and of the function, so the UI state can
        // change while it runs.
        QFuture<WorkspaceRecord> making = QtConcurrent::run(workerPool(), [base, change]() { return change(base); });
        WorkspaceRecord next = co_await making;
        // After the await the object may be gone, and the record may have been removed or changed.
        if (!self)
            co_return false;
        current = findById(m_state.workspaces, workspaceId);
        if (!current)
            co_return false;
        // The worker's result is discarded, and the loop makes a new copy of the record as it is
        // now.
        if (!current->sameData(base))
            continue; // changed meanwhile: made again from it as it is now
        setState([&](State &s) {
            for (WorkspaceRecord &r : s.workspaces) {
                if (r.id() == workspaceId) {
                    r = next;
                    break;
                }
            }
            s.selectedWorkspaceId = workspaceId;
        });
        // The record replaced may hold the last reference to its pins:
        // they are let go on a worker.
        workerPool()->start([replaced = std::move(base)]() {});
        co_return true;
    }
}

// The record replaces the first entry for which `replaces` is true, or is appended when none
// matches. It is then selected and the page is set, all in one changed signal.
void OstrelManagerShellState::putWorkspaceAndShow(const WorkspaceRecord &record,
                                                  const std::function<bool(const WorkspaceRecord &)> &replaces,
                                                  ManagerPage page)
{
    setState([&](State &s) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < s.workspaces.size() && at < 0; ++i) {
            if (replaces(s.workspaces.at(i)))
                at = i;
        }
        if (at >= 0)
            s.workspaces[at] = record;
        else
            s.workspaces.append(record);
        s.selectedWorkspaceId = record.id();
        s.page = page;
    });
}

void OstrelManagerShellState::showWorkspace(const QString &workspaceId, ManagerPage page)
{
    setState([&](State &s) {
        s.selectedWorkspaceId = workspaceId;
        s.page = page;
    });
}

void OstrelManagerShellState::setSelectedWorkspaceId(const QString &workspaceId)
{
    setState([&](State &s) { s.selectedWorkspaceId = workspaceId; });
}

void OstrelManagerShellState::setLiveTask(bool running, bool automatic, const QString &progress)
{
    // The three fields are set together so the view never sees a running flag paired with the
    // progress text of another task.
    setState([&](State &s) {
        s.liveTaskRunning = running;
        s.liveTaskAutomatic = automatic;
        s.liveTaskProgress = progress;
    });
}

void OstrelManagerShellState::toast(const QString &message) { m_toaster.toast(message); }

void OstrelManagerShellState::closeTopDialogIfPossible() { m_dialogs.closeTopDialogIfPossible(); }

QString OstrelManagerShellState::managerDataDirectory()
{
    // Native separators because this path is shown in messages. It is also the base of the backup
    // folder.
    return QDir::toNativeSeparators(ostrelDataFolder());
}

// --- Store ---------------------------------------------------------------------

QCoro::Task<> OstrelManagerShellState::loadWorkspaces()
{
    QPointer<OstrelManagerShellState> self(this);
    // A reference to the same store that `store()` returns, used for the whole load.
    Preferences &prefs = store();
    // The store's own messages (a file moved aside, a store that cannot be
    // written) stay on screen until the user has seen them.
    if (!prefs.recoveryNote().isEmpty())
        addNotice(prefs.recoveryNote());
    // The data folder holds client data and live workspace codes: its owner
    // only (0700 on Linux), made so before anything is written below it.
    const QString dataFolder = managerDataDirectory();
    // Failure is only logged, and loading goes on.
    if (!makePrivateFolder(dataFolder))
        qWarning("The data folder %s could not be created.", qPrintable(dataFolder));
    restrictToOwner(dataFolder);
    // A list stored as text (the preferences file of earlier versions,
    // migrated, or an in-memory store) is read from its text; otherwise the
    // database's rows are read.
    const std::optional<QString> stored = prefs.getString(QLatin1StringView(kWorkspacesKey));
    const QString text = stored.value_or(QString());
    const QString savedSelection = prefs.getString(QLatin1StringView(kSelectedWorkspaceKey)).value_or(QString());
    // The table is made only once per object. claimStarted is asked first, and a new table is made
    // only when it gives none.
    if (const std::shared_ptr<LocalDatabase> db = prefs.database(); db && !m_table) {
        m_table = WorkspaceTable::claimStarted(db);
        if (!m_table)
            m_table = std::make_shared<WorkspaceTable>(db);
    }

    DecodedWorkspaceStore decoded;
    if (m_table) {
        // Off the UI thread; the shell shows its loading indicator meanwhile.
        QFuture<WorkspaceTable::Loaded> reading = m_table->load(m_previewsDrawn);
        QFuture<std::optional<WorkspaceTable::Preview>> previewing = m_table->preview();
        // A list read ahead may be there already: it is still shown after
        // the caller (the shell being built) has returned and painted once.
        QCoro::Task<> turning = yieldToEventLoop();
        co_await std::move(turning);
        // The stored marks come first: while the pins are still being read,
        // the Dashboard shows them.
        if (!stored && previewing.isValid()) {
            // A void future waits for the preview without taking its result. resultCount below
            // turns a preview that produced nothing into nullopt.
            QFuture<void> marked(previewing);
            co_await marked;
            if (!self)
                co_return;
            // (A list with corrections to make is shown once they are made.)
            const std::optional<WorkspaceTable::Preview> given =
                previewing.resultCount() > 0 ? previewing.result() : std::nullopt;
            // Only the workspace shown needs its marks: another one
            // without them costs nothing here.
            const WorkspaceRecord *shownRecord = given ? shownWorkspaceIn(given->records, savedSelection) : nullptr;
            // Every one of these must hold: previews can be drawn, the full list has not arrived
            // yet, no corrections are pending, and the workspace page is showing. If any of them
            // fails, the preview's pins are opened at once instead.
            const bool shown = given && shownRecord && given->pinsOf(*shownRecord) && m_previewsDrawn
                && !reading.isFinished() && m_corrections.isEmpty() && m_state.page == ManagerPage::workspace;
            // Not drawn: the pins are decoded at once. Drawn: the map lets
            // them be decoded once its marks are on screen.
            if (given && !shown)
                given->shown->open();
            if (shown) {
                // The selection follows the preview's shown workspace, so the map and the list
                // that replaces the preview agree.
                auto preview = std::make_shared<const StoredListPreview>(*given);
                setState([&](State &s) {
                    if (const WorkspaceRecord *r = shownWorkspaceIn(preview->records, savedSelection))
                        s.selectedWorkspaceId = r->id();
                    s.preview = std::move(preview);
                });
            }
        }
        WorkspaceTable::Loaded loaded = co_await reading;
        if (!self || loaded.stopped) // the program quits
            co_return;
        // With a text form stored, the table's rows are left unused and the text is decoded below.
        if (!stored) {
            decoded.records = std::move(loaded.records);
            decoded.complete = loaded.complete;
            // The raw text of a list that was read only in part is kept, so that
            // backUpPartialStore can save it before anything overwrites it.
            if (!loaded.complete)
                m_unreadStoreText = loaded.unreadText;
            if (!loaded.failure.isEmpty())
                qWarning("Workspace store read in part: %s", qPrintable(loaded.failure));
            // One notice per workspace; addNotice ignores repeats.
            for (const WorkspaceTable::Loaded::UnreadablePins &unread : loaded.unreadablePins)
                addNotice(unreadablePinsNotice(unread));
        }
    }
    if (stored && !isBlank(text)) {
        // A large store takes a while to read; keep the screen responsive.
        // Named, not a temporary inside the co_await: GCC 12 may destroy
        // such temporaries twice.
        // The pins' blocks go with the list, not with the worker thread.
        QFuture<DecodedWorkspaceStore> reading = QtConcurrent::run(workerPool(), [text]() {
            PinStorage storage;
            PinStorage::Scope use(storage);
            return WorkspaceStoreCodec::decode(text);
        });
        decoded = co_await reading;
        if (!self)
            co_return;
        // The same rule applies to the text form: whatever could not be decoded is kept for the
        // backup.
        if (!decoded.complete)
            m_unreadStoreText = text;
    }
    // Corrections apply to both sources, the rows and the text.
    QList<WorkspaceRecord> list = applyStoreCorrections(decoded.records, m_corrections);

    // The list, selection, loading flag and preview change in one signal, so no frame shows
    // neither the preview nor the list. The saved selection is kept only if it is still found, and
    // is cleared otherwise.
    setState([&](State &s) {
        s.workspaces = std::move(list);
        if (const WorkspaceRecord *shown = shownWorkspaceIn(s.workspaces, savedSelection))
            s.selectedWorkspaceId = shown->id();
        else
            s.selectedWorkspaceId.reset();
        s.loading = false;
        s.preview.reset();
    });
    // Pins whose rows have no mark (a store of an older layout, a row
    // another program changed) get one in the background, so that the next
    // start shows the Dashboard from marks again.
    if (m_table)
        m_table->markUnmarkedRows();
    // A list read in part is said at once, with a copy of what was stored
    // kept first; the save that follows keeps every workspace that was read.
    // (The text form of earlier versions is read only up to its first
    // damaged workspace: it is left as it is until the user changes the list.)
    if (!decoded.complete && (!backUpPartialStore() || stored))
        co_return;
    // A store that cannot be written (held by another program, read-only)
    // already says so in a notice: the user has changed nothing yet, so
    // there is no failed save to tell of.
    const std::shared_ptr<LocalDatabase> db = prefs.database();
    // A file-backed store with no writable database stops here. A store with no file path, such as
    // an in-memory store, always goes on to save.
    if (!prefs.filePath().isEmpty() && (!db || db->readOnly()))
        co_return;
    co_await saveWorkspaces();
}

// A message already in the list is not added a second time, but changed is still emitted.
void OstrelManagerShellState::addNotice(const QString &message)
{
    setState([&](State &s) {
        if (!s.notices.contains(message))
            s.notices.append(message);
    });
}

// Removes the oldest notice. When there are none, nothing is emitted.
void OstrelManagerShellState::dismissNotice()
{
    if (m_state.notices.isEmpty())
        return;
    setState([](State &s) { s.notices.removeFirst(); });
}

QCoro::Task<bool> OstrelManagerShellState::saveWorkspaces()
{
    // The selection is taken when the write begins, not now (see writeStore).
    return writeStore(std::nullopt);
}

QCoro::Task<bool> OstrelManagerShellState::saveWorkspacesWithSelected(const QString &workspaceId)
{
    return writeStore(workspaceId);
}

// Returns true when there is nothing to back up. The file name is `<key>-<stamp>.json`, and later
// backups made in the same second get `-2`, `-3` and so on. On failure the text is kept, so every
// later save tries the backup again and refuses to write until it succeeds. On success the text is
// cleared, so the backup happens only once.
bool OstrelManagerShellState::backUpPartialStore()
{
    if (!m_unreadStoreText)
        return true;
    const QString folder = managerDataDirectory() + QStringLiteral("/store-backups");
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path;
    for (int n = 1;; ++n) {
        path = folder + QStringLiteral("/%1-%2%3.json")
                            .arg(QLatin1StringView(kWorkspacesKey), stamp,
                                 n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        if (!QFileInfo::exists(path))
            break;
    }
    // The returned optional holds an error text only when the write failed.
    if (const auto failed = writePrivateFileAtomically(path, m_unreadStoreText->toUtf8())) {
        toast(QStringLiteral("Workspace changes could not be saved: ")
              + QStringLiteral("the saved workspace list that could not be read in full could not be "
                               "backed up first (%1).").arg(*failed));
        return false;
    }
    m_unreadStoreText.reset();
    addNotice(QStringLiteral("The saved workspace list could not be read in full. A copy of it was kept at %1.")
                  .arg(QDir::toNativeSeparators(path)));
    return true;
}

QCoro::Task<bool> OstrelManagerShellState::writeStore(std::optional<QString> selectedId)
{
    // The table is set only when the store has a database, so database stores always write rows
    // and all other stores write text.
    if (m_table)
        return writeTables(std::move(selectedId));
    return writeText(std::move(selectedId));
}

QCoro::Task<bool> OstrelManagerShellState::writeTables(std::optional<QString> selectedId)
{
    // The rows that changed and the selection, in one transaction, queued
    // behind every earlier write: the newest list is the one that stays.
    QPointer<OstrelManagerShellState> self(this);
    // Nothing is written while a list read only in part has not been backed up.
    if (!backUpPartialStore())
        co_return false;
    // The selection is the explicit id if given, else the current selection, else the first
    // workspace's id, else an empty string.
    if (!selectedId) {
        selectedId = m_state.selectedWorkspaceId
            ? *m_state.selectedWorkspaceId
            : (m_state.workspaces.isEmpty() ? QString() : m_state.workspaces.first().id());
    }
    Preferences &prefs = store();
    Preferences::Changes changes;
    changes.append({QString::fromLatin1(kSelectedWorkspaceKey), QVariant(*selectedId)});
    Preferences::DatabaseWrite rows = m_table->writeOf(m_state.workspaces);
    // When the text form still exists in the store, deleting it is added to the same transaction
    // as the rows.
    if (prefs.contains(QLatin1StringView(kWorkspacesKey))) {
        // Migrated: the text form goes in the same transaction as the rows
        // that replace it (the preferences file itself stays as it is).
        rows = [rows = std::move(rows)](LocalDatabase &db) {
            rows(db);
            LocalDatabase::Statement drop(db, "DELETE FROM preferences WHERE key=?1");
            drop.bind(1, QString::fromLatin1(kWorkspacesKey)).run();
        };
    }
    try {
        QCoro::Task<> write = prefs.update(std::move(changes), std::move(rows));
        co_await std::move(write);
    } catch (const std::exception &e) {
        if (self)
            toast(QStringLiteral("Workspace changes could not be saved: ") + errorText(e));
        co_return false;
    }
    // The write itself succeeded, so true is returned even though the object is gone.
    if (!self)
        co_return true;
    // Called after every successful write, whether or not a text form was migrated.
    store().forget(QLatin1StringView(kWorkspacesKey));
    // The rest of the list is saved; a workspace the store refused is said.
    if (const QStringList refused = m_table->takeRefusals(); !refused.isEmpty()) {
        toast(QStringLiteral("Workspace changes could not be saved: ") + refused.join(QLatin1Char(' ')));
        co_return false;
    }
    co_return true;
}

// Saves may overlap because encoding runs on a worker. seq orders them: if saves 1 and 2 start and
// save 2's encoding finishes first, the applied counter becomes 2 and save 1 is dropped when it
// finishes. The snapshot is taken now, so later edits belong to a later save.
QCoro::Task<bool> OstrelManagerShellState::writeText(std::optional<QString> selectedId)
{
    QPointer<OstrelManagerShellState> self(this);
    const quint64 seq = ++m_listSaveSeq;
    const quint64 selectionSeqAtStart = m_selectionSeq;
    const QList<WorkspaceRecord> snapshot = m_state.workspaces;
    QFuture<QString> encoding =
        QtConcurrent::run(workerPool(), [snapshot]() { return WorkspaceStoreCodec::encode(snapshot); });
    const QString text = co_await encoding;
    if (!self)
        co_return false;
    if (seq < m_listAppliedSeq)
        co_return true; // a newer list is already in the store
    // Set before writing, so an older encoding that finishes during this write is dropped too.
    m_listAppliedSeq = seq;
    if (!backUpPartialStore())
        co_return false;

    if (!selectedId) {
        selectedId = m_state.selectedWorkspaceId
            ? *m_state.selectedWorkspaceId
            : (m_state.workspaces.isEmpty() ? QString() : m_state.workspaces.first().id());
    }
    // A selection written since this save began is newer than ours.
    const bool writeSelection = m_selectionSeq == selectionSeqAtStart;
    Preferences &prefs = store();
    try {
        QCoro::Task<> listWrite = prefs.setString(QLatin1StringView(kWorkspacesKey), text);
        // Both writes are started before either is awaited, so they are queued in this order.
        if (writeSelection) {
            QCoro::Task<> idWrite = prefs.setString(QLatin1StringView(kSelectedWorkspaceKey), *selectedId);
            co_await std::move(listWrite);
            co_await std::move(idWrite);
        } else {
            co_await std::move(listWrite);
        }
    } catch (const std::exception &e) {
        if (self)
            toast(QStringLiteral("Workspace changes could not be saved: ") + errorText(e));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> OstrelManagerShellState::saveSelectedWorkspaceId(const QString &workspaceId)
{
    QPointer<OstrelManagerShellState> self(this);
    // Incremented before writing, so any text save already running skips its older selection.
    ++m_selectionSeq;
    try {
        QCoro::Task<> write = store().setString(QLatin1StringView(kSelectedWorkspaceKey), workspaceId);
        co_await std::move(write);
    } catch (const std::exception &e) {
        if (self)
            toast(QStringLiteral("Workspace changes could not be saved: ") + errorText(e));
        co_return false;
    }
    co_return true;
}

// --- Workspace commands ------------------------------------------------------------

QCoro::Task<> OstrelManagerShellState::selectWorkspace(const QString &workspaceId)
{
    // The state changes first. Only the selection is stored, not the list.
    setState([&](State &s) {
        s.selectedWorkspaceId = workspaceId;
        s.page = ManagerPage::workspace;
    });
    co_await saveSelectedWorkspaceId(workspaceId);
}

void OstrelManagerShellState::selectWorkspacePreservePage(const QString &workspaceId)
{
    // Choosing the workspace already selected changes and stores nothing.
    if (m_state.selectedWorkspaceId == workspaceId)
        return;
    setState([&](State &s) { s.selectedWorkspaceId = workspaceId; });
    // Not awaited: the write runs on, and its own failure toast is its only report.
    saveSelectedWorkspaceId(workspaceId);
}

QCoro::Task<> OstrelManagerShellState::goToWorkspace(const QString &workspaceId)
{
    const WorkspaceRecord *record = findById(m_state.workspaces, workspaceId);
    if (!record) {
        toast(kWorkspaceNotFound);
        co_return;
    }
    const QString name = record->name();
    if (record->assets().isEmpty()) {
        toast(name + QStringLiteral(" has no mapped pins to go to yet."));
        co_return;
    }
    setState([&](State &s) {
        s.selectedWorkspaceId = workspaceId;
        s.page = ManagerPage::workspace;
        // A counter, so the view can move the map again even when the same workspace is chosen
        // twice.
        s.mapFocusRequest += 1;
    });
    QPointer<OstrelManagerShellState> self(this);
    // The whole list is saved with this selection, and the toast comes only after a successful
    // save.
    const bool saved = co_await saveWorkspacesWithSelected(workspaceId);
    if (self && saved)
        toast(QStringLiteral("Map moved to ") + name + QLatin1Char('.'));
}

QCoro::Task<std::optional<QString>> OstrelManagerShellState::textDialog(const QString &initialText)
{
    QCoro::Task<std::optional<QString>> dialog =
        m_dialogs.textDialog(QStringLiteral("Rename workspace"), QStringLiteral("Workspace name"), initialText);
    const std::optional<QString> result = co_await std::move(dialog);
    // Cancel, or a name that is blank after trimming, gives no name, so the caller changes
    // nothing.
    if (!result)
        co_return std::nullopt;
    const QString trimmed = trimmedText(*result);
    if (trimmed.isEmpty())
        co_return std::nullopt;
    co_return trimmed;
}

QCoro::Task<> OstrelManagerShellState::renameWorkspace()
{
    QPointer<OstrelManagerShellState> self(this);
    // A copy is taken before the dialog. After it the rename is applied by id, so a workspace
    // removed in the meantime is left alone, though the save still runs.
    const WorkspaceRecord current = workspace();
    const std::optional<QString> name = co_await textDialog(current.name());
    if (!self || !name)
        co_return;
    setState([&](State &s) {
        for (WorkspaceRecord &r : s.workspaces) {
            if (r.id() == current.id())
                r = r.copyWith({.name = *name});
        }
    });
    const bool saved = co_await saveWorkspaces();
    if (self && saved)
        toast(QStringLiteral("Workspace renamed."));
}

QCoro::Task<> OstrelManagerShellState::deleteWorkspace()
{
    // Deleting is refused with fewer than two workspaces, so a list that was not empty never
    // becomes empty here.
    if (m_state.workspaces.size() < 2) {
        toast(kKeepOne);
        co_return;
    }
    QPointer<OstrelManagerShellState> self(this);
    const WorkspaceRecord current = workspace();
    QCoro::Task<bool> dialog = m_dialogs.confirm(
        QStringLiteral("Delete workspace permanently?"),
        QStringLiteral("Are you sure you want to permanently delete this local workspace?\n\n") + current.name()
            + QStringLiteral("\n\nThis will remove the local desktop workspace record, saved logo, imported "
                             "pins/assets and workspace settings from this computer. This cannot be undone."),
        QStringLiteral("Delete workspace"));
    const bool confirmed = co_await std::move(dialog);
    if (!self || !confirmed)
        co_return;
    // The shown workspace is deleted. The selection then moves to the first workspace left.
    const QString id = current.id();
    setState([&](State &s) {
        s.workspaces.removeIf([&](const WorkspaceRecord &r) { return r.id() == id; });
        if (s.workspaces.isEmpty())
            s.selectedWorkspaceId.reset();
        else
            s.selectedWorkspaceId = s.workspaces.first().id();
    });
    const bool saved = co_await saveWorkspaces();
    if (self && saved)
        toast(QStringLiteral("Workspace deleted."));
}

QCoro::Task<> OstrelManagerShellState::deleteWorkspaceById(const QString &workspaceId)
{
    const WorkspaceRecord *record = findById(m_state.workspaces, workspaceId);
    if (!record) {
        toast(kWorkspaceNotFound);
        co_return;
    }
    // Same check as deleteWorkspace, done after the id is found so an unknown id gets its own
    // message.
    if (m_state.workspaces.size() < 2) {
        toast(kKeepOne);
        co_return;
    }
    QPointer<OstrelManagerShellState> self(this);
    const QString name = record->name();
    QCoro::Task<bool> dialog = m_dialogs.confirm(
        QStringLiteral("Delete workspace from this desktop?"),
        QStringLiteral("Delete the local Manager copy of this workspace?\n\n") + name
            + QStringLiteral("\n\nThis removes only the workspace stored on this computer. It does not delete the "
                             "live Firestore workspace, mobile pins, or photo_vault images. This cannot be undone "
                             "locally."),
        QStringLiteral("Delete local copy"));
    const bool confirmed = co_await std::move(dialog);
    if (!self || !confirmed)
        co_return;
    setState([&](State &s) {
        s.workspaces.removeIf([&](const WorkspaceRecord &r) { return r.id() == workspaceId; });
        // The selection moves only when the deleted workspace was the selected one.
        if (s.selectedWorkspaceId == workspaceId) {
            if (s.workspaces.isEmpty())
                s.selectedWorkspaceId.reset();
            else
                s.selectedWorkspaceId = s.workspaces.first().id();
        }
    });
    const bool saved = co_await saveWorkspaces();
    if (self && saved)
        toast(QStringLiteral("Local workspace copy deleted. Firestore and mobile data were not changed."));
}

// Each user marked primary is made an active Manager, and several primaries are kept. When none is
// marked, primaryFor(current) is put first, so the saved list always has at least one primary.
QCoro::Task<> OstrelManagerShellState::saveWorkspaceUsers(const QList<WorkspaceUser> &users)
{
    const WorkspaceRecord current = workspace();
    QList<WorkspaceUser> next;
    next.reserve(users.size() + 1);
    bool anyPrimary = false;
    for (const WorkspaceUser &u : users) {
        WorkspaceUser::Fields f = u.fields();
        if (f.isPrimary) {
            f.role = QStringLiteral("Manager");
            f.isActive = true;
            anyPrimary = true;
        }
        next.append(WorkspaceUser(std::move(f)));
    }
    if (!anyPrimary)
        next.prepend(WorkspaceUser::primaryFor(current));
    setState([&](State &s) {
        for (WorkspaceRecord &r : s.workspaces) {
            if (r.id() == current.id())
                r = r.copyWith({.users = next});
        }
    });
    QPointer<OstrelManagerShellState> self(this);
    const bool saved = co_await saveWorkspaces();
    if (self && saved)
        toast(QStringLiteral("Workspace users saved."));
}

void OstrelManagerShellState::globalSearch(const QString &text)
{
    // Case-insensitive substring search. A blank query does nothing, with no toast.
    const QString query = trimmedText(text).toLower();
    if (query.isEmpty())
        return;
    // Workspace names come first, in list order, and the first match wins.
    for (const WorkspaceRecord &r : m_state.workspaces) {
        if (r.name().toLower().contains(query)) {
            // The id and name are copied so nothing read after selectWorkspace depends on the
            // reference `r`.
            const QString id = r.id();
            const QString name = r.name();
            selectWorkspace(id);
            toast(QStringLiteral("Opened ") + name + QLatin1Char('.'));
            return;
        }
    }
    // Next come the shown workspace's pins, matched by name or type. A match only switches to the
    // workspace page.
    for (const WorkspaceAsset &a : workspace().assets()) {
        if (a.name().toLower().contains(query) || a.type().toLower().contains(query)) {
            setPage(ManagerPage::workspace);
            toast(QStringLiteral("Found ") + a.name() + QStringLiteral(". Use the map search for place names."));
            return;
        }
    }
    // The message quotes the text as typed, not trimmed.
    toast(QStringLiteral("No workspace or asset found for \"") + text + QStringLiteral("\"."));
}

// --- Map pin size ------------------------------------------------------------------

QCoro::Task<> OstrelManagerShellState::loadManagerPinSize()
{
    QPointer<OstrelManagerShellState> self(this);
    // The preferences helper lives in the coroutine frame, so it stays alive across the await.
    ManagerMapDisplayPreferences prefs(store());
    const double size = co_await prefs.loadPinSize();
    // The loaded size is shown only if the object still exists.
    if (self)
        setState([&](State &s) { s.managerPinSize = size; });
}

QCoro::Task<> OstrelManagerShellState::setManagerPinSize(double size)
{
    // The clamped value is shown at once, before it is stored. A failed save is only logged, and
    // the shown size stays.
    const double clamped = ManagerMapDisplayPreferences::clampPinSize(size);
    setState([&](State &s) { s.managerPinSize = clamped; });
    ManagerMapDisplayPreferences prefs(store());
    try {
        co_await prefs.savePinSize(clamped);
    } catch (const std::exception &e) {
        qWarning("Map pin size not stored: %s", qPrintable(errorText(e)));
    }
}

} // namespace ostrel
