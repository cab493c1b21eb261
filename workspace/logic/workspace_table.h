#pragma once
// The workspace list in the local database: one row per workspace record
// (its JSON object with an empty "assets" list) in list order, and one row
// per asset (its JSON object) under a stable row id, ordered within its
// workspace by a gapped order column, so inserting or removing one pin
// writes that pin's row only. The logical value is the same JSON list
// as the text store of earlier versions (WorkspaceStoreCodec); only what
// changed since the last write is written: records and assets are immutable
// shared values, so an unchanged one is known by identity alone.
#include "common/preferences.h"
#include "workspace/logic/pin_marks.h"
#include "workspace/logic/workspace_model.h"

#include <QFuture>
#include <QList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class LocalDatabase;

class WorkspaceTable
{
public:
    explicit WorkspaceTable(std::shared_ptr<LocalDatabase> db);
    ~WorkspaceTable();

    struct Loaded {
        QList<WorkspaceRecord> records;
        // False when a workspace could not be read: `records` then holds
        // the others, and `unreadText` the stored list as far as its rows
        // could be read (for the backup). The next write drops the rows of
        // the workspaces left out.
        bool complete = true;
        QString unreadText;
        QString failure; // a store error, for the log
        // Pins' rows that do not read as one pin each (changed by another
        // program): left out of their workspace's pins and kept in the store
        // as they are; a save never writes them (only deleting the whole
        // workspace removes them).
        struct UnreadablePins {
            QString workspaceId;
            QString workspaceName;
            QList<qsizetype> rows; // their places among the stored rows, from 0
        };
        QList<UnreadablePins> unreadablePins;
        // Connections the workers opened to read the pins' rows in
        // parallel; 0 when they were read on the store's connection.
        int rowReaders = 0;
        // The program quit first (LocalDatabase::beginClosing): nothing was
        // read, and writeOf() refuses to write the list from then on.
        bool stopped = false;
    };
    // Reads the list on the store's thread and decodes it on the program's
    // worker pool. The pins' rows of a store this program can write are
    // read by the workers over connections of their own (in parallel, all
    // seeing the same rows: no one can write meanwhile); otherwise, or when
    // that read fails, on the store's connection, decoding in parallel.
    // With `withMarks`, the pins' stored marks are read first and given as
    // preview() (see there).
    QFuture<Loaded> load(bool withMarks = false);

    // Starts reading the list of `db` ahead of whoever shows it (the
    // program does so at start, while its window is still being made).
    // The first claimStarted(db) takes that table, whose load() then gives
    // the read already under way; nullptr when none was started.
    static void startReading(std::shared_ptr<LocalDatabase> db);

    using Preview = StoredListPreview;
    // The preview of the list the last load(true) reads, given before its
    // pins are decoded: a workspace with a pin the store has no mark for (a
    // store another version wrote) has no marks in it; nothing when a
    // workspace cannot be read, the pins are read in another way, or fewer
    // than 10,000 are marked. Its pins are decoded once the preview's
    // `shown` is opened (after 250 ms at most). Finished before that load's
    // list.
    QFuture<std::optional<Preview>> preview() const { return m_preview; }
    // How long a load(true) waits for its preview to be opened (for tests).
    static void setMarksShownWait(std::chrono::milliseconds wait);
    static std::shared_ptr<WorkspaceTable> claimStarted(const std::shared_ptr<LocalDatabase> &db);

    // The write of `records` (run inside a store transaction): rows of
    // records and assets that are not the ones last written are rewritten,
    // removed ones deleted.
    Preferences::DatabaseWrite writeOf(QList<WorkspaceRecord> records);

    // Writes the marks that pins' rows lack (a store of an older layout, a
    // row changed by another program), on the store's thread in small
    // transactions, each queued behind the writes started before it. Gives
    // how many rows were marked; stops early when the table goes.
    QFuture<int> markUnmarkedRows();

    // What committed writes since the last call left unsaved because the
    // store refused a value (a pin's text too long for it), one message per
    // workspace; the rest of their lists was saved. A refused value is not
    // written again: only a later change of that workspace is tried.
    QStringList takeRefusals();

    // Rows written (records plus assets) by the last committed write.
    int lastRowsWritten() const;

    struct State;

private:
    std::shared_ptr<LocalDatabase> m_db;
    std::shared_ptr<State> m_state;
    std::optional<QFuture<Loaded>> m_started;
    QFuture<std::optional<Preview>> m_preview;
};

} // namespace ostrel
