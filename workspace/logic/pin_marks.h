#pragma once
// What the Dashboard and its map show of a pin, kept in the local store
// beside the pin's row: where it lies, its colour and open issue, and what
// the photo and file cards count of it. The store reads these small marks
// first at start, so a large workspace's Dashboard shows while its pins are
// still being decoded; the pins then take their place.
#include "workspace/logic/workspace_model.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

// Opened once what is drawn from a list's marks is on screen, or is not
// going to be: until then the store holds back decoding that list's pins,
// which would otherwise take every processor from drawing the marks.
class MarksShown
{
public:
    void open();
    // True once open; false when `timeout` passed first.
    bool waitOpen(std::chrono::milliseconds timeout);

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
};

// One workspace's pins as marked, in list order, and the Dashboard's counts
// over them (what WorkspaceRecord and dashboardPinCounts give for the pins
// the marks were written from).
struct PinMarks {
    struct Point {
        double lat = 0.0;
        double lng = 0.0;
        int colour = 0; // into `colours`
        bool issueOpen = false;
    };
    std::vector<Point> points;
    QStringList colours; // the pins' colorHex texts, each once
    int issues = 0;
    int photos = 0;
    int files = 0; // distinct file names, blanks trimmed
    std::shared_ptr<MarksShown> shown; // opened by whoever draws these, or not at all

    qsizetype size() const { return qsizetype(points.size()); }
    // These are on screen, or will not be.
    void markShown() const
    {
        if (shown)
            shown->open();
    }

};

// What the Dashboard shows of the stored list before its pins are read:
// the workspace records (holding no pins) and the marks of each one's pins.
struct StoredListPreview {
    QList<WorkspaceRecord> records;
    QList<std::shared_ptr<const PinMarks>> pins; // records[i]'s
    std::shared_ptr<MarksShown> shown;            // the one all of `pins` share

    // That record's marks.
    std::shared_ptr<const PinMarks> pinsOf(const WorkspaceRecord &record) const;
};

// The stored form of `asset`'s mark (a small binary value).
QByteArray encodePinMark(const WorkspaceAsset &asset);

// Reads one workspace's stored marks, one at a time in list order.
class PinMarkReader
{
public:
    explicit PinMarkReader(qsizetype expected = 0);
    // False when `data` is not a mark this program wrote (nothing is added).
    bool add(const char *data, qsizetype size);
    // The marks read, with their counts.
    std::shared_ptr<PinMarks> finish();

private:
    std::shared_ptr<PinMarks> m_marks;
    qint64 m_photos = 0;
    // The colour texts and file lists seen, as stored: pins of one import
    // mostly repeat a few of each.
    QHash<QByteArray, int> m_colours; // into PinMarks::colours
    QSet<QByteArray> m_fileLists;
    QSet<QString> m_fileNames;
};

} // namespace ostrel
