// The resolved photo gallery: resolution, tiles, strip and grid, the
// candidate fallback, the large view and the pin's "Audit Photos" dialog.
#include "photos/views/pin_photo_gallery.h"
#include "photos/views/resolved_photo_gallery.h"

#include "common/error.h"
#include "common/task_runner.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

using namespace ostrel;
using ostrel::test::drainEvents;
using ostrel::test::visibleDialog;
using ostrel::test::waitUntil;

namespace {

// The strip's scroll animation is still under way.
bool scrolling(const QWidget &gallery)
{
    // Looks at every property animation under the gallery, not just the first, so any animation
    // still running counts as the strip still moving.
    for (const QPropertyAnimation *a : gallery.findChildren<QPropertyAnimation *>())
        if (a->state() == QAbstractAnimation::Running)
            return true;
    return false;
}

// A downloader that answers from a table and records what it was asked.
class FakeDownloader : public PhotoDownloader
{
public:
    // Keyed by candidate URL; a URL that is neither here nor in failing comes back as
    // std::nullopt, the same as a plain miss.
    QHash<QString, QByteArray> answers;
    QList<PhotoCandidate> asked;
    // Checked before answers, so a URL listed in both raises rather than answering.
    QSet<QString> failing; // raise instead of answering
    // Read only by downloadExplained; a URL missing from this table gets an empty QString as its
    // refusal.
    QHash<QString, QString> refusals; // refused with these words
    // While this flag is true, every download waits at the hold after recording its candidate,
    // which lets tests delete a widget while its download is still pending.
    ostrel::test::WatchedFlag hold;
    // Attaches the table's refusal to whatever download gives back, bytes or nothing, so a refused
    // candidate can still report bytes if answers also lists it; an Error thrown by download
    // passes straight out through the co_await.
    QCoro::Task<PhotoDownload> downloadExplained(PhotoCandidate candidate) override
    {
        // The refusal has to be read first, because the candidate is moved into download on the
        // next line.
        const QString refusal = refusals.value(candidate.url);
        auto downloading = download(std::move(candidate));
        PhotoDownload result;
        result.bytes = co_await std::move(downloading);
        result.refusal = refusal;
        co_return result;
    }
    QCoro::Task<std::optional<QByteArray>> download(PhotoCandidate candidate) override
    {
        // Recorded before the hold, so a download that is still held already shows up in asked;
        // the deletion test depends on this to know the first request has started.
        asked.append(candidate);
        co_await hold.until(false);
        if (failing.contains(candidate.url))
            throw Error(QStringLiteral("Storage refused ") + candidate.url);
        if (answers.contains(candidate.url))
            co_return answers.value(candidate.url);
        co_return std::nullopt;
    }
};

// Writes a solid-colour image as PNG into memory, giving the fakes real image bytes; the default
// is a 40 by 30 red picture.
QByteArray pngBytes(QColor color = Qt::red, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes straight into bytes, so the encoded PNG is in bytes once save returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Gives the gallery vault and local resolvers that answer from tables, and records every reference
// each resolver is asked for.
struct Fixture
{
    // Both lists are filled before the resolvers wait on hold, so they show requests that have not
    // been answered yet.
    QStringList vaultAsked;
    QStringList localAsked;
    QHash<QString, QString> vault;  // reference -> data URI
    QHash<QString, QString> local;  // reference -> file
    std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
    // A single flag holds both resolvers; the coroutines reach their answers only after it turns
    // false.
    ostrel::test::WatchedFlag hold; // the resolvers answer once it is released

    // The resolver lambdas capture this, so the Fixture must live longer than any gallery built
    // from these services.
    PhotoGalleryServices services()
    {
        PhotoGalleryServices s;
        s.tasks = &ostrel::test::testTaskRunner();
        s.resolvers.readVault = [this](QString ref) -> QCoro::Task<std::optional<QString>> {
            vaultAsked << ref;
            co_await hold.until(false);
            if (vault.contains(ref))
                co_return vault.value(ref);
            co_return std::nullopt;
        };
        s.resolvers.findLocal = [this](QString ref) -> QCoro::Task<std::optional<QString>> {
            localAsked << ref;
            co_await hold.until(false);
            if (local.contains(ref))
                co_return local.value(ref);
            co_return std::nullopt;
        };
        s.downloader = downloader;
        s.storage = PhotoStorageConfig{QStringLiteral("bucket"), QStringLiteral("https://dl.test"),
                                       QStringLiteral("https://pub.test")};
        // Checks the real file system at the moment of the call, which is why removing the
        // temporary file later changes what a rebuilt tile shows.
        s.fileExists = [](const QString &path) { return QFileInfo(path).isFile(); };
        return s;
    }

    // Returns the gallery shown and with its resolution finished; if resolution never ends, the
    // EXPECT records a failure but the gallery is returned anyway.
    std::unique_ptr<ResolvedAuditPhotoGallery> gallery(const QStringList &refs, bool wrap = false)
    {
        // 118 and 104 are the tile dimensions that the badge test halves when it checks the badge
        // position.
        auto g = std::make_unique<ResolvedAuditPhotoGallery>(refs, 118, 104, wrap, PhotoGalleryColors(), services());
        g->resize(700, 200);
        g->show();
        EXPECT_TRUE(waitUntil([&] { return !g->isResolving(); }));
        return g;
    }
};

// The task runner's warnings while it lives.
class TaskLog
{
public:
    // Only one TaskLog may exist at a time, because the handler is a plain function pointer and
    // finds its list through the single static s_lines.
    TaskLog() : m_previous(qInstallMessageHandler(&TaskLog::handle)) { s_lines = &lines; }
    ~TaskLog()
    {
        // Puts back the handler that was active before, so messages sent after the test go where
        // they went before.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Keeps only warnings in the ostrel.tasks category; every other message is dropped while
        // the log exists, because the previous handler is never called.
        if (s_lines && type == QtWarningMsg && context.category && QByteArray(context.category) == "ostrel.tasks")
            s_lines->append(message);
    }
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler m_previous;
};

} // namespace

// Of the six references, the two spellings of IMG_1 collapse into one photo, the blank one is
// dropped, and the vault, missing-vault and web references stay, which gives four photos.
TEST(PhotoResolution, OneTilePerPhotoKeyInOrder)
{
    Fixture f;
    f.vault[QStringLiteral("ostrel-vault://WS/p/a.jpg")] = QStringLiteral("data:image/jpeg;base64,AAAA");
    const QStringList refs{QStringLiteral(" photos\\IMG_1.JPG "), QStringLiteral("photos/img_1.jpg"),
                           QStringLiteral("   "), QStringLiteral("ostrel-vault://WS/p/a.jpg"),
                           QStringLiteral("ostrel-vault://WS/p/missing.jpg"), QStringLiteral("https://x/y.png")};
    auto g = f.gallery(refs);
    ASSERT_EQ(g->photos().size(), 4);
    // The first spelling wins, trimmed but otherwise as written, backslash and capitals included.
    EXPECT_EQ(g->photos()[0].reference, QStringLiteral("photos\\IMG_1.JPG"));
    EXPECT_EQ(g->photos()[1], (ResolvedAuditPhoto{QStringLiteral("data:image/jpeg;base64,AAAA"), std::nullopt}));
    EXPECT_EQ(g->photos()[2].reference, QStringLiteral("ostrel-vault://WS/p/missing.jpg"));
    // Only vault references are read from the vault; the local lookup runs
    // for the rest and for the vault reference that gave nothing.
    EXPECT_EQ(f.vaultAsked, (QStringList{"ostrel-vault://WS/p/a.jpg", "ostrel-vault://WS/p/missing.jpg"}));
    // The lowercase duplicate is not looked up a second time, so only the first spelling of IMG_1
    // shows up here.
    EXPECT_EQ(f.localAsked, (QStringList{"photos\\IMG_1.JPG", "ostrel-vault://WS/p/missing.jpg", "https://x/y.png"}));
    ASSERT_EQ(g->tiles().size(), 4);
    // Tile labels count from 1 in reference order, so the fourth tile shows 4.
    EXPECT_EQ(g->tiles()[3]->label(), QStringLiteral("4"));
    // The number shows on a badge at the tile's lower right.
    QWidget *badge = g->tiles()[3]->findChild<QWidget *>(QStringLiteral("tileBadge"));
    ASSERT_NE(badge, nullptr);
    // The badge starts past the middle of the 118 by 104 tile on both axes, which puts it in the
    // lower-right quarter.
    EXPECT_GT(badge->x(), 118 / 2);
    EXPECT_GT(badge->y(), 104 / 2);
}

TEST(PhotoResolution, StatusTexts)
{
    Fixture f;
    f.hold = true;
    // Built directly instead of through Fixture::gallery, because that helper waits for the
    // resolution this test wants to see while it is still held.
    ResolvedAuditPhotoGallery pending({QStringLiteral("a.jpg")}, 118, 104, false, PhotoGalleryColors(), f.services());
    EXPECT_EQ(pending.statusText(), QStringLiteral("Finding photos..."));
    // Running queued events changes nothing while the resolvers are held, so the pending text
    // comes from the held work and not from a single event turn.
    drainEvents();
    EXPECT_EQ(pending.statusText(), QStringLiteral("Finding photos..."));
    f.hold = false;
    EXPECT_TRUE(waitUntil([&] { return !pending.isResolving(); }));
    EXPECT_EQ(pending.statusText(), QString());

    // An empty list and a list of only blank or null references both end with no photos and the
    // same message.
    for (const QStringList &refs : {QStringList{}, QStringList{QStringLiteral("  "), QString()}}) {
        auto g = f.gallery(refs);
        EXPECT_EQ(g->statusText(), QStringLiteral("No audit photos could be resolved for this pin."));
        EXPECT_TRUE(g->tiles().isEmpty());
    }
}

TEST(PhotoResolution, OnlyAChangedListResolvesAgain)
{
    Fixture f;
    auto g = f.gallery({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    EXPECT_EQ(g->resolutionCount(), 1);
    // Changing colours, changing layout values and setting an equal list must not start another
    // resolution; only the reordered list below does.
    g->setColors(PhotoGalleryColors{Qt::white, Qt::gray, Qt::black, Qt::darkGray, Qt::blue});
    g->setLayoutValues(190, 150, true);
    g->setRefs({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    EXPECT_EQ(g->resolutionCount(), 1);
    EXPECT_EQ(g->tiles().size(), 2);
    g->setRefs({QStringLiteral("b.jpg"), QStringLiteral("a.jpg")});
    EXPECT_EQ(g->resolutionCount(), 2);
    ASSERT_TRUE(waitUntil([&] { return !g->isResolving(); }));
    // After the reorder the tiles are renumbered, so b.jpg is now labelled 1.
    EXPECT_EQ(g->tiles()[0]->baseName(), QStringLiteral("b.jpg"));
    EXPECT_EQ(g->tiles()[0]->label(), QStringLiteral("1"));
}

TEST(PhotoGalleryStrip, ArrowsFromFourTilesAndClampedScrolling)
{
    Fixture f;
    // Three tiles fit without arrows; the arrows and the permanent scroll bar appear only with
    // more tiles, as the nine-tile gallery shows.
    auto three = f.gallery({QStringLiteral("1.jpg"), QStringLiteral("2.jpg"), QStringLiteral("3.jpg")});
    EXPECT_EQ(three->leftArrow(), nullptr);
    EXPECT_EQ(three->rightArrow(), nullptr);
    EXPECT_NE(three->scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    QStringList refs;
    for (int i = 1; i <= 9; ++i)
        refs << QStringLiteral("p%1.jpg").arg(i);
    auto nine = f.gallery(refs);
    ASSERT_NE(nine->leftArrow(), nullptr);
    ASSERT_NE(nine->rightArrow(), nullptr);
    EXPECT_EQ(nine->leftArrow()->size(), QSize(34, 72));
    EXPECT_EQ(nine->scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QScrollBar *bar = nine->scrollArea()->horizontalScrollBar();
    // The scroll range is set by layout after the gallery is shown, so the arrow would have
    // nowhere to go before this wait.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    QTest::mouseClick(nine->rightArrow(), Qt::LeftButton);
    // The first click moves the bar 260 pixels, or less if the maximum is smaller.
    EXPECT_TRUE(waitUntil([&] { return bar->value() == std::min(260, bar->maximum()); }));
    // Each step is awaited by where it ends, however long the animation takes.
    for (int i = 0; i < 6; ++i) {
        // The target comes from the bar's current value and is clamped to the maximum, so the
        // steps near the end stop at the maximum and do not overshoot.
        const int target = std::min(bar->value() + int(ResolvedAuditPhotoGallery::kArrowStep), bar->maximum());
        nine->scrollBy(ResolvedAuditPhotoGallery::kArrowStep);
        ASSERT_TRUE(waitUntil([&] { return bar->value() == target && !scrolling(*nine); })) << i;
    }
    // Seven steps in total, the click plus six in the loop, are enough to reach the end of nine
    // tiles in a 700-pixel-wide gallery.
    EXPECT_EQ(bar->value(), bar->maximum());
    // At the end the arrow moves nothing: its animation ends where it began.
    QTest::mouseClick(nine->rightArrow(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !scrolling(*nine); }));
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::mouseClick(nine->leftArrow(), Qt::LeftButton);
    // Going back by one click from the end lands 260 pixels before the maximum.
    EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum() - 260; }));

    // The wheel over the strip scrolls it too.
    const int before = bar->value();
    // A downward wheel notch, an angle delta of -120, is expected to move the bar 120 pixels to
    // the right, clamped to the maximum.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(nine->scrollArea()->viewport(), &wheel);
    EXPECT_TRUE(waitUntil([&] { return bar->value() == std::min(bar->maximum(), before + 120); }));
}

TEST(PhotoGalleryTiles, WhatEachTileShows)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/IMG_1.png");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(pngBytes());
    out.close();

    Fixture f;
    // The local table is keyed by the reference exactly as written in the list.
    f.local[QStringLiteral("IMG_1.png")] = file;
    f.vault[QStringLiteral("ostrel-vault://WS/p/v.png")] =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes(Qt::blue).toBase64());
    f.downloader->answers[QStringLiteral("https://web.test/w.png")] = pngBytes(Qt::green);
    auto g = f.gallery({QStringLiteral("IMG_1.png"), QStringLiteral("ostrel-vault://WS/p/v.png"),
                        QStringLiteral("https://web.test/w.png"), QStringLiteral("gs://bucket/x/y.jpg"),
                        QStringLiteral("loose name.jpg")});
    ASSERT_EQ(g->tiles().size(), 5);
    using Kind = PhotoTileContent::Kind;
    // The expected tile kinds are: a found local file, decoded vault data, a web download, a
    // storage download, and a name that none of the resolvers found.
    const Kind expected[] = {Kind::file, Kind::bytes, Kind::network, Kind::network, Kind::placeholder};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(g->tiles()[i]->content().kind, expected[i]) << i;
    // Waits until every tile has settled, so the downloader requests and the placeholder checked
    // below are final.
    EXPECT_TRUE(waitUntil([&] {
        for (auto *t : g->tiles())
            if (!t->settled())
                return false;
        return true;
    }));
    EXPECT_EQ(g->tiles()[0]->toolTip(), QStringLiteral("Open photo"));
    EXPECT_TRUE(g->tiles()[2]->networkPhoto()->hasImage());
    // The web address goes without the token; the storage object with it.
    ASSERT_EQ(f.downloader->asked.size(), 2);
    EXPECT_FALSE(f.downloader->asked[0].sendsToken);
    EXPECT_TRUE(f.downloader->asked[1].sendsToken);
    EXPECT_EQ(f.downloader->asked[1].url, QStringLiteral("https://dl.test/v0/b/bucket/o/x%2Fy.jpg?alt=media"));
    // The fake has no answer for the storage URL, so that tile ends on its placeholder.
    EXPECT_TRUE(g->tiles()[3]->networkPhoto()->showsPlaceholder());

    // The placeholder tile: no tooltip, and a click opens nothing.
    ResolvedAuditPhotoTile *placeholder = g->tiles()[4];
    EXPECT_TRUE(placeholder->toolTip().isEmpty());
    EXPECT_FALSE(placeholder->opensLargePhoto());
    QTest::mouseClick(placeholder, Qt::LeftButton);
    // Gives any queued dialog-opening work a chance to run first, so a missing dialog really means
    // the click opened nothing.
    drainEvents(); // a dialog would have been opened by now
    EXPECT_EQ(visibleDialog(), nullptr);
    auto labels = placeholder->findChildren<QLabel *>();
    QStringList texts;
    for (QLabel *l : labels)
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Photo reference")));
    EXPECT_TRUE(texts.contains(QStringLiteral("loose name.jpg")));

    // A file removed after the resolution: the tile falls through to the
    // later rules when it is built again.
    QFile::remove(file);
    // A colour change rebuilds the tiles, and the rebuild checks fileExists again; the removed
    // file can no longer be used, so that tile becomes a placeholder.
    g->setColors(PhotoGalleryColors{Qt::white, Qt::gray, Qt::black, Qt::darkGray, Qt::blue});
    EXPECT_EQ(g->tiles()[0]->content().kind, Kind::placeholder);
}

TEST(PhotoGalleryTiles, CandidatesTriedInTurnThenPlaceholder)
{
    std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
    QList<PhotoCandidate> candidates{{QStringLiteral("https://a.test/1.jpg"), false},
                                     {QStringLiteral("https://a.test/2.jpg"), false},
                                     {QStringLiteral("https://a.test/3.jpg"), false}};
    // Counts how many times the factory is called; every candidate failing must produce exactly
    // one placeholder.
    int placeholders = 0;
    NetworkPhotoWithFallback photo(
        candidates, PhotoFit::cover,
        [&](QWidget *parent) -> QWidget * {
            ++placeholders;
            return new PhotoReferencePlaceholder(QStringLiteral("3.jpg"), PhotoGalleryColors(), parent);
        },
        downloader, nullptr, &ostrel::test::testTaskRunner());
    photo.resize(118, 104);
    photo.show();
    ASSERT_TRUE(waitUntil([&] { return photo.showsPlaceholder(); }));
    EXPECT_EQ(photo.spinnerFrames(), 2);
    EXPECT_EQ(placeholders, 1);
    // The fake has no answers at this point, so each of the three candidates is asked for exactly
    // once before the placeholder is shown.
    EXPECT_EQ(downloader->asked.size(), 3);

    // A new list starts from the first candidate; the same list does not.
    downloader->answers[QStringLiteral("https://b.test/ok.png")] = pngBytes();
    photo.setCandidates(candidates);
    // Setting an equal list starts no new download, so the count stays at 3.
    EXPECT_EQ(downloader->asked.size(), 3);
    photo.setCandidates({{QStringLiteral("https://b.test/ok.png"), false}});
    EXPECT_EQ(photo.index(), 0);
    ASSERT_TRUE(waitUntil([&] { return photo.hasImage(); }));
    EXPECT_FALSE(photo.showsPlaceholder());

    // Bytes that are no image count as a failure.
    downloader->answers[QStringLiteral("https://b.test/bad.jpg")] = "not an image";
    photo.setCandidates({{QStringLiteral("https://b.test/bad.jpg"), false}});
    ASSERT_TRUE(waitUntil([&] { return photo.showsPlaceholder(); }));
}

TEST(PhotoGalleryTiles, LargeViewOfAFileAndOfVaultData)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/site photo.png");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(pngBytes(Qt::red, QSize(800, 600)));
    out.close();
    Fixture f;
    // The reference is a Windows-style path; the dialog title is the part after its last
    // backslash.
    f.local[QStringLiteral("C:\\x\\site photo.png")] = file;
    f.vault[QStringLiteral("ostrel-vault://WS/p/v.png")] =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes(Qt::blue).toBase64());
    auto g = f.gallery({QStringLiteral("C:\\x\\site photo.png"), QStringLiteral("ostrel-vault://WS/p/v.png")});
    ASSERT_EQ(g->tiles().size(), 2);

    QTest::mouseClick(g->tiles()[0], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return visibleDialog() != nullptr; }));
    auto *large = qobject_cast<LargePhotoDialog *>(visibleDialog());
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->titleText(), QStringLiteral("site photo.png"));
    // The large dialog stays within 1100 by 820 pixels even for this 800 by 600 photo.
    EXPECT_LE(large->width(), 1100);
    EXPECT_LE(large->height(), 820);
    ASSERT_NE(large->viewer(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return large->viewer()->hasImage(); }));
    large->reject();
    ASSERT_TRUE(waitUntil([] { return visibleDialog() == nullptr; }));

    QTest::mouseClick(g->tiles()[1], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return visibleDialog() != nullptr; }));
    large = qobject_cast<LargePhotoDialog *>(visibleDialog());
    ASSERT_NE(large, nullptr);
    // Vault data has no file name, so the title is a fixed text instead.
    EXPECT_EQ(large->titleText(), QStringLiteral("Vault photo"));
    EXPECT_TRUE(waitUntil([&] { return large->viewer()->hasImage(); }));
    large->reject();
    ASSERT_TRUE(waitUntil([] { return visibleDialog() == nullptr; }));
}

TEST(PinAuditPhotos, DialogTexts)
{
    Fixture f;
    struct Case { QStringList refs; int photoCount; const char *startsWith; };
    // photoCount 0 adds a note about separate buckets, -1 gives only the short sentence, and 3
    // reports stored references as missing; startsWith lets each message go on past the part that
    // is checked.
    const Case cases[] = {
        {{}, 0, "No audit photos are available for this pin. Operational Photos and Audit Photos are separate buckets."},
        {{}, -1, "No audit photos are available for this pin."},
        {{}, 3, "This pin has 3 audit photo(s), but the photo file references were not stored in this workspace yet."},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QDialog> dialog(makePinAuditPhotosDialog(c.refs, c.photoCount, PhotoGalleryColors(), nullptr,
                                                                 f.services()));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Audit Photos"));
        EXPECT_EQ(dialog->width(), 700);
        auto *text = dialog->findChild<QLabel *>(QStringLiteral("auditPhotosText"));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->text().startsWith(QString::fromUtf8(c.startsWith))) << text->text().toStdString();
        // Without references no gallery is built, whatever the count says.
        EXPECT_EQ(dialog->findChild<ResolvedAuditPhotoGallery *>(), nullptr);
    }
    std::unique_ptr<QDialog> withPhotos(makePinAuditPhotosDialog({QStringLiteral("a.jpg"), QStringLiteral("A.JPG")}, 2,
                                                                 PhotoGalleryColors(), nullptr, f.services()));
    auto *gallery = withPhotos->findChild<ResolvedAuditPhotoGallery *>();
    ASSERT_NE(gallery, nullptr);
    EXPECT_LE(gallery->maximumHeight(), 520);
    ASSERT_TRUE(waitUntil([&] { return !gallery->isResolving(); }));
    ASSERT_EQ(gallery->tiles().size(), 1);
    EXPECT_EQ(gallery->tiles()[0]->size(), QSize(190, 150));
}


// A photo refused for its size says so under its name; one merely missing
// shows the name alone.
TEST(PhotoGalleryTiles, APhotoRefusedForItsSizeSaysWhy)
{
    auto downloader = std::make_shared<FakeDownloader>();
    const QString words = QStringLiteral("Larger than 64 MB, the most a photo may be: not downloaded.");
    // Only the first candidate has refusal words; the second is a plain miss with none.
    downloader->refusals[QStringLiteral("https://a.test/huge.jpg")] = words;
    PhotoReferencePlaceholder *shown = nullptr;
    NetworkPhotoWithFallback photo({{QStringLiteral("https://a.test/huge.jpg"), false},
                                    {QStringLiteral("https://a.test/other.jpg"), false}},
                                   PhotoFit::cover,
                                   [&shown](QWidget *parent) -> QWidget * {
                                       shown = new PhotoReferencePlaceholder(QStringLiteral("huge.jpg"),
                                                                             PhotoGalleryColors(), parent);
                                       return shown;
                                   },
                                   downloader, nullptr, &ostrel::test::testTaskRunner());
    photo.resize(118, 104);
    photo.show();
    ASSERT_TRUE(waitUntil([&] { return photo.showsPlaceholder(); }));
    ASSERT_NE(shown, nullptr);
    // The reason shown comes from the refused candidate, even though the miss tried after it had
    // no words.
    EXPECT_EQ(shown->reason(), words);
    // Read whole in the tile of a pin's photo strip: every line of it
    // inside the tile, beside the photo's name.
    for (const QSize tile : {QSize(118, 104), QSize(118, 100), QSize(190, 150)}) {
        // Labels each size with a number such as 118104 for 118 by 104, so a failure names the
        // tile size it happened at.
        SCOPED_TRACE(tile.width() * 1000 + tile.height());
        photo.resize(tile);
        // Lets the layout apply the resize before the geometry checks.
        QApplication::processEvents();
        auto *reason = shown->findChild<QLabel *>(QStringLiteral("placeholderReason"));
        ASSERT_NE(reason, nullptr);
        EXPECT_TRUE(reason->isVisible());
        EXPECT_TRUE(shown->rect().contains(reason->geometry()));
        // The label is at least as tall as its text needs at this width, so no line of the reason
        // is cut off.
        EXPECT_GE(reason->height(), reason->heightForWidth(reason->width()));
        EXPECT_TRUE(shown->nameLabel()->isVisible());
        EXPECT_FALSE(shown->nameLabel()->geometry().intersects(reason->geometry()));
    }

    photo.setCandidates({{QStringLiteral("https://a.test/missing.jpg"), false}});
    ASSERT_TRUE(waitUntil([&] { return photo.showsPlaceholder(); }));
    // A list that only misses leaves the reason empty, so the placeholder shows only the name.
    EXPECT_EQ(shown->reason(), QString());
}

// A download that fails outright is logged and the next candidate is tried.
TEST(PhotoGalleryTiles, AFailedDownloadReachesTheLog)
{
    // Created before the photo, so the warning from the failed download is caught.
    TaskLog log;
    auto downloader = std::make_shared<FakeDownloader>();
    downloader->failing << QStringLiteral("https://a.test/1.jpg");
    downloader->answers[QStringLiteral("https://a.test/2.png")] = pngBytes();
    NetworkPhotoWithFallback photo({{QStringLiteral("https://a.test/1.jpg"), false},
                                    {QStringLiteral("https://a.test/2.png"), false}},
                                   PhotoFit::cover,
                                   [](QWidget *parent) -> QWidget * {
                                       return new PhotoReferencePlaceholder(QStringLiteral("x"), PhotoGalleryColors(),
                                                                            parent);
                                   },
                                   downloader, nullptr, &ostrel::test::testTaskRunner());
    photo.resize(118, 104);
    photo.show();
    ASSERT_TRUE(waitUntil([&] { return photo.hasImage(); }));
    // The thrown error does not end the search: the second candidate is tried and shown.
    EXPECT_EQ(photo.index(), 1);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].contains(QStringLiteral("Storage refused https://a.test/1.jpg"))) << log.lines[0].toStdString();
}

// Galleries going away while they resolve or download: nothing more is
// asked and nothing reaches the gone widgets.
TEST(PhotoGalleryTiles, AGalleryDeletedDuringItsWorkIsLeftAlone)
{
    // A TaskRunner of its own, so runningCount counts only the tasks started in this test.
    TaskRunner runner;
    Fixture f;
    f.hold = true;
    f.vault[QStringLiteral("ostrel-vault://WS/p/v.png")] =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes(Qt::blue).toBase64());
    PhotoGalleryServices services = f.services();
    services.tasks = &runner;
    int resolved = 0;
    auto g = std::make_unique<ResolvedAuditPhotoGallery>(QStringList{QStringLiteral("ostrel-vault://WS/p/v.png")}, 118,
                                                         104, false, PhotoGalleryColors(), services);
    QObject::connect(g.get(), &ResolvedAuditPhotoGallery::resolved, [&] { ++resolved; });
    // Waits until the resolution is inside the held vault read, so the gallery is deleted while
    // its work is pending.
    ASSERT_TRUE(waitUntil([&] { return !f.vaultAsked.isEmpty(); }));
    g.reset();
    f.hold = false;
    ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
    // Releasing the hold after deletion neither emits resolved nor starts any tile download.
    EXPECT_EQ(resolved, 0);
    EXPECT_TRUE(f.downloader->asked.isEmpty());

    // A network photo deleted during its download tries no other candidate.
    f.downloader->hold = true;
    auto photo = std::make_unique<NetworkPhotoWithFallback>(
        QList<PhotoCandidate>{{QStringLiteral("https://a.test/1.jpg"), false},
                              {QStringLiteral("https://a.test/2.jpg"), false}},
        PhotoFit::cover, [](QWidget *parent) -> QWidget * { return new QWidget(parent); }, f.downloader, nullptr,
        &runner);
    // Waits until the first download is held in the fake, so deletion happens partway through it.
    ASSERT_TRUE(waitUntil([&] { return f.downloader->asked.size() == 1; }));
    photo.reset();
    f.downloader->hold = false;
    ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
    // Runs any remaining queued events, so a late attempt at the second candidate would show up in
    // the check below.
    ostrel::test::drainEvents();
    EXPECT_EQ(f.downloader->asked.size(), 1);
}
