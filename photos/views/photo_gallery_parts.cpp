/*
 * Shows audit photos as gallery tiles and in a large pan-and-zoom dialog, decoding them off the UI
 * thread and falling back to placeholders. ResolvedAuditPhotoTile::build asks photoTileContent
 * what the tile holds: a local file or in-memory bytes are decoded through the task runner into a
 * pixmap, network candidates are handed to NetworkPhotoWithFallback, and anything else gets a
 * PhotoReferencePlaceholder. NetworkPhotoWithFallback downloads its candidates in order, decodes
 * the first one that yields bytes, and after the last failure shows the placeholder along with any
 * refusal text it collected. A generation counter drops the results of downloads and decodes that
 * a newer start has replaced. Clicking a tile opens LargePhotoDialog, which decodes at full size,
 * capped at 4096 pixels, into a PhotoPanZoomView or uses the network widget in contain mode.
 */
#include "photos/views/photo_gallery_parts.h"

#include "common/task_runner.h"
#include "common/worker_pool.h"
#include "net/http_client.h"
#include "photos/logic/local_photo_lookup.h"
#include "photos/logic/photo_vault_reader.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_colors.h"
#include "workspace/logic/photo_identity.h"

#include "shell/views/icon_font.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/qtconcurrenttask.h>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace ostrel {

namespace {

// Corner radius in pixels of the rounded clip and border that both the network widget and the tile
// paint.
constexpr int kTileRadius = 10;
// The longest side a photo is decoded at for the large view.
constexpr int kLargestSide = 4096;

// Reads from `file` when it is non-empty, otherwise from `bytes`, and returns a null image when
// decoding fails. With a target, the scale is chosen so the photo covers the target (the larger
// ratio) or fits inside it (the smaller ratio), and it is never enlarged. A cover result is then
// center-cropped to the target. Example: a 4000x3000 photo with a 200x100 cover target gives sx
// 0.05 and sy 0.033, so the scale is 0.05, the image is decoded at 200x150, and 25 rows are cut
// from the top and from the bottom.
QImage decodeNow(const QString &file, const QByteArray &bytes, QSize target, PhotoFit fit)
{
    // The buffer is declared before the reader, so it is destroyed after the reader that points at
    // it.
    QBuffer buffer;
    QImageReader reader;
    if (!file.isEmpty()) {
        reader.setFileName(file);
    } else {
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    }
    // Auto-transform applies the stored orientation, so a photo taken sideways comes out upright.
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // size() reports the stored orientation. With a 90-degree turn, width and height are swapped
    // so the scale is worked out in the orientation the photo is shown in.
    const bool swapped = reader.transformation() & QImageIOHandler::TransformationRotate90;
    if (size.isValid() && swapped)
        size.transpose();
    if (size.isValid() && !target.isEmpty()) {
        const double sx = double(target.width()) / size.width();
        const double sy = double(target.height()) / size.height();
        // Taking the minimum with 1.0 keeps small photos at their own size instead of enlarging
        // them.
        const double scale = std::min(1.0, fit == PhotoFit::cover ? std::max(sx, sy) : std::min(sx, sy));
        // Rounding up, with a floor of 1, keeps a cover result from ending a pixel short of the
        // target and keeps any side from reaching zero.
        QSize scaled(std::max(1, int(std::ceil(size.width() * scale))), std::max(1, int(std::ceil(size.height() * scale))));
        // The scaled size is turned back into the stored orientation before it is given to the
        // reader.
        if (swapped)
            scaled.transpose();
        reader.setScaledSize(scaled);
    } else if (size.isValid() && std::max(size.width(), size.height()) > kLargestSide) {
        QSize scaled = size.scaled(kLargestSide, kLargestSide, Qt::KeepAspectRatio);
        if (swapped)
            scaled.transpose();
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    // Only a cover decode with a target is cropped. Contain results and untargeted results come
    // back as they were read.
    if (image.isNull() || target.isEmpty() || fit != PhotoFit::cover)
        return image;
    if (image.width() > target.width() || image.height() > target.height()) {
        const QSize crop(std::min(image.width(), target.width()), std::min(image.height(), target.height()));
        // Cuts the middle of the image, with equal margins on both sides of any axis that is
        // larger than the target.
        image = image.copy((image.width() - crop.width()) / 2, (image.height() - crop.height()) / 2, crop.width(),
                           crop.height());
    }
    return image;
}

// Draws `image` to fill `rect` (cover) or fit inside it (contain).
void drawPhoto(QPainter &p, const QRectF &rect, const QImage &image, PhotoFit fit)
{
    // Dividing by the device pixel ratio gives the size in logical pixels, so a high-density image
    // is not drawn too large.
    const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
    const QSizeF scaled = size.scaled(rect.size(), fit == PhotoFit::cover ? Qt::KeepAspectRatioByExpanding
                                                                          : Qt::KeepAspectRatio);
    const QRectF target(rect.center().x() - scaled.width() / 2, rect.center().y() - scaled.height() / 2,
                        scaled.width(), scaled.height());
    // save and restore keep the clip and render hint from leaking into the caller's painter.
    p.save();
    p.setClipRect(rect);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
    p.restore();
}

// A small spinning arc (18 by 18, stroke 2).
class Spinner : public QWidget
{
public:
    Spinner(QColor color, QWidget *parent) : QWidget(parent), m_color(color)
    {
        setFixedSize(18, 18);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The timer is a child of the spinner, so it stops when the spinner is deleted. At 30
        // degrees every 60 ms, the arc turns once every 720 ms.
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
        timer->start(60);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_color, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt arc angles are in sixteenths of a degree, and the negative start makes the arc
        // advance clockwise. The 270-degree span leaves a 90-degree gap.
        p.drawArc(QRectF(1, 1, 16, 16), -m_angle * 16, 270 * 16);
    }

private:
    QColor m_color;
    int m_angle = 0;
};

// The tile's number in a dark circle at its lower right, above the photo.
class TileBadge : public QWidget
{
public:
    TileBadge(const QString &label, QWidget *parent) : QWidget(parent), m_label(label)
    {
        setObjectName(QStringLiteral("tileBadge"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Whatever background a surrounding style sheet gives widgets, the
        // badge draws only its circle.
        setStyleSheet(QStringLiteral("background:transparent;"));
        QFont f = font();
        f.setPixelSize(11);
        f.setBold(true);
        setFont(f);
        // Short labels keep a 22-pixel circle. Longer labels widen by their text width plus 10
        // pixels of padding, which gives a pill shape.
        const int side = std::max(22, QFontMetrics(f).horizontalAdvance(label) + 10);
        setFixedSize(side, 22);
    }
    QString label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 90), 1));
        p.setBrush(QColor(0, 0, 0, 190));
        // A radius of 10.5 is half the inset height of 21, so the ends are full semicircles.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10.5, 10.5);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, m_label);
    }

private:
    QString m_label;
};

} // namespace

// Ends the program through qFatal when no runner is given. Every gallery part that starts tasks
// obtains its runner through this function, so a missing runner fails when the part is built
// rather than on its first load.
TaskRunner *galleryTasks(TaskRunner *given)
{
    if (!given)
        qFatal("A photo gallery was built without the program's task runner");
    return given;
}

// Captures the vault reader and the local finder by shared_ptr inside the resolver lambdas, so
// they live as long as any copy of the services does.
PhotoGalleryServices PhotoGalleryServices::standard(HttpClient &http, AuthClient *auth, Preferences &store,
                                                    std::shared_ptr<FirestoreClient> gateway)
{
    PhotoGalleryServices s;
    auto vault = std::make_shared<PhotoVaultReader>(std::move(gateway));
    auto finder = std::make_shared<LocalPhotoFinder>(store);
    s.resolvers.readVault = [vault](QString ref) { return vault->readVaultPhotoDataUri(std::move(ref)); };
    s.resolvers.findLocal = [finder](QString ref) { return finder->findOstrelPhotoFile(std::move(ref)); };
    s.downloader = std::make_shared<HttpPhotoDownloader>(http, auth);
    s.storage = PhotoStorageConfig::current();
    s.fileExists = [](const QString &path) { return ostrelLocalFileExists(path); };
    return s;
}

// Fills in only what is missing and leaves resolvers, downloader and tasks as given. Storage
// counts as missing when its download base is empty.
PhotoGalleryServices PhotoGalleryServices::completed(PhotoGalleryServices s)
{
    if (!s.fileExists)
        s.fileExists = [](const QString &path) { return ostrelLocalFileExists(path); };
    if (s.storage.downloadBase.isEmpty())
        s.storage = PhotoStorageConfig::current();
    return s;
}

// The file name and bytes are copied into the task, so the caller's copies can go away before the
// decode runs.
QFuture<QImage> decodePhotoAsync(QString file, QByteArray bytes, QSize target, PhotoFit fit)
{
    // Behind the program's other work in the pool's queue: a gallery of many
    // large photos fills in as threads come free.
    return QtConcurrent::task([file, bytes, target, fit] { return decodeNow(file, bytes, target, fit); })
        .onThreadPool(*workerPool())
        .withPriority(-1)
        .spawn();
}

// ---------------------------------------------------------------------------

PhotoReferencePlaceholder::PhotoReferencePlaceholder(const QString &photoName, const PhotoGalleryColors &colors,
                                                     QWidget *parent)
    : QWidget(parent), m_photoName(photoName)
{
    setObjectName(QStringLiteral("photoReferencePlaceholder"));
    // The child labels are transparent, so they sit on whatever background the placeholder gets.
    setStyleSheet(QStringLiteral("QLabel{background:transparent;}"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(3);
    layout->addStretch();
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("placeholderIcon"));
    // The pixmap is allocated in device pixels, and the device pixel ratio is set so the drawing
    // below uses 22x22 logical coordinates and stays sharp.
    QPixmap mark(22 * devicePixelRatioF(), 22 * devicePixelRatioF());
    mark.setDevicePixelRatio(devicePixelRatioF());
    mark.fill(Qt::transparent);
    {
        QPainter p(&mark);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colors.accent, 2));
        // Draws a framed picture with a ridge line, then a circle with a handle over its lower
        // right corner.
        p.drawRoundedRect(QRectF(2, 3, 13, 11), 2, 2);
        p.drawLine(QPointF(4, 12), QPointF(8, 8));
        p.drawLine(QPointF(8, 8), QPointF(11, 11));
        p.drawEllipse(QRectF(11, 11, 7, 7));
        p.drawLine(QPointF(17, 17), QPointF(20, 20));
    }
    icon->setPixmap(mark);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("background:transparent;"));
    layout->addWidget(icon);
    // The icon and the words are kept as members because makeRoomForReason hides them on small
    // tiles.
    m_icon = icon;
    auto *words = new QLabel(QStringLiteral("Photo reference"), this);
    m_words = words;
    words->setAlignment(Qt::AlignCenter);
    words->setStyleSheet(QStringLiteral("color:%1;font-weight:600;font-size:11px;").arg(cssColor(colors.text)));
    layout->addWidget(words);
    m_name = new QLabel(this);
    m_name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_name->setWordWrap(true);
    m_name->setStyleSheet(QStringLiteral("color:%1;font-size:10px;").arg(cssColor(colors.muted)));
    layout->addWidget(m_name);
    m_reason = new QLabel(this);
    m_reason->setObjectName(QStringLiteral("placeholderReason"));
    m_reason->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_reason->setWordWrap(true);
    m_reason->setStyleSheet(QStringLiteral("color:%1;font-size:10px;").arg(cssColor(colors.muted)));
    // The reason stays hidden until setReason gives it non-empty text.
    m_reason->hide();
    layout->addWidget(m_reason);
    layout->addStretch();
    // This first text is the full name; resizeEvent replaces it with at most two fitted lines.
    m_name->setText(photoName);
}

void PhotoReferencePlaceholder::setReason(const QString &reason)
{
    // An empty reason hides the label, and makeRoomForReason then shows the icon and the words
    // again.
    m_reason->setText(reason);
    m_reason->setVisible(!reason.isEmpty());
    makeRoomForReason();
}

void PhotoReferencePlaceholder::makeRoomForReason()
{
    // The reason is read whole: on a small tile the mark and then the words
    // "Photo reference" give it their room.
    m_icon->show();
    m_words->show();
    if (m_reason->isHidden())
        return;
    const QMargins margins = layout()->contentsMargins();
    const int inner = std::max(20, width() - margins.left() - margins.right());
    // Sums the heights of the visible labels, using height-for-width for the wrapping ones, plus
    // the spacing between them. Example: margins 6 and 6, four labels of 22, 14, 13 and 26, and
    // spacing 3 give 12 + 75 + 9 = 96.
    auto needed = [&] {
        int total = margins.top() + margins.bottom();
        int shown = 0;
        for (QLabel *label : {m_icon, m_words, m_name, m_reason}) {
            if (label->isHidden())
                continue;
            total += label->hasHeightForWidth() ? label->heightForWidth(inner) : label->sizeHint().height();
            ++shown;
        }
        return total + std::max(0, shown - 1) * layout()->spacing();
    };
    // The mark goes first. The words go only if the tile is still too short. The name and the
    // reason are never hidden here.
    if (needed() > height())
        m_icon->hide();
    if (needed() > height())
        m_words->hide();
}

QString PhotoReferencePlaceholder::reason() const { return m_reason->text(); }

void PhotoReferencePlaceholder::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // At most two lines, cut with an ellipsis.
    const QFontMetrics fm(m_name->font());
    // Before the layout has given the name label a width, the placeholder's width less its 8-pixel
    // side margins is used instead.
    const int width = std::max(20, m_name->width() > 0 ? m_name->width() : this->width() - 16);
    QString first;
    QString rest = m_photoName;
    int cut = 0;
    // The first line takes the longest prefix that fits the width, found one character at a time.
    while (cut < rest.size() && fm.horizontalAdvance(rest.left(cut + 1)) <= width)
        ++cut;
    if (cut >= rest.size()) {
        m_name->setText(rest);
        makeRoomForReason();
        return;
    }
    // At least one character goes on the first line, so the second line always starts later in the
    // name even when nothing fits.
    first = rest.left(std::max(1, cut));
    rest = rest.mid(first.size());
    // Example: "kitchen_wall_north.jpg" with room for 12 characters gives "kitchen_wall" and then
    // "_north.jpg", which is elided only if it is still too wide.
    m_name->setText(first + QLatin1Char('\n') + fm.elidedText(rest, Qt::ElideRight, width));
    // Called after the name changes height, since the room left for the reason depends on it.
    makeRoomForReason();
}

// ---------------------------------------------------------------------------

PhotoPanZoomView::PhotoPanZoomView(QWidget *parent) : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    setBackgroundBrush(Qt::black);
    setFrameShape(QFrame::NoFrame);
    // Dragging pans the image, and with the scroll bars hidden it is the only way to pan.
    setDragMode(QGraphicsView::ScrollHandDrag);
    // Zooming keeps the point under the mouse fixed.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("background:black;border-radius:10px;"));
}

void PhotoPanZoomView::setImage(const QImage &image)
{
    // clear() deletes the previous pixmap item, so m_item is replaced with the new one.
    scene()->clear();
    m_item = scene()->addPixmap(QPixmap::fromImage(image));
    m_item->setTransformationMode(Qt::SmoothTransformation);
    // Bounding the scene to the image stops panning at the photo's edges.
    scene()->setSceneRect(m_item->boundingRect());
    // While m_fitted is set, resizes refit the photo. The first wheel zoom clears it.
    m_fitted = true;
    fitInView(m_item, Qt::KeepAspectRatio);
}

// Reads the horizontal scale, which is the zoom because only uniform scaling is applied here.
double PhotoPanZoomView::zoom() const { return transform().m11(); }

void PhotoPanZoomView::wheelEvent(QWheelEvent *event)
{
    if (!m_item)
        return;
    // One wheel notch of 120 gives 1.0015^120, about 1.2 in and 0.84 out.
    const double factor = std::pow(1.0015, event->angleDelta().y());
    const double next = zoom() * factor;
    // A step that would leave the range from 0.05 to 40 times is ignored as a whole.
    if (next < 0.05 || next > 40)
        return;
    m_fitted = false;
    scale(factor, factor);
    event->accept();
}

void PhotoPanZoomView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (m_item && m_fitted)
        fitInView(m_item, Qt::KeepAspectRatio);
}

// ---------------------------------------------------------------------------

NetworkPhotoWithFallback::NetworkPhotoWithFallback(QList<PhotoCandidate> candidates, PhotoFit fit,
                                                   PlaceholderFactory placeholder,
                                                   std::shared_ptr<PhotoDownloader> downloader, QWidget *parent,
                                                   TaskRunner *tasks)
    : QWidget(parent), m_candidates(std::move(candidates)), m_fit(fit), m_placeholderFactory(std::move(placeholder)),
      m_downloader(std::move(downloader)), m_tasks(galleryTasks(tasks))
{
    // Cover tiles let clicks through to the tile that opens the large photo. The contain viewer
    // needs the mouse for panning and zooming.
    setAttribute(Qt::WA_TransparentForMouseEvents, fit == PhotoFit::cover);
    start();
}

void NetworkPhotoWithFallback::setCandidates(QList<PhotoCandidate> candidates)
{
    // An unchanged list does nothing, so setting it again does not restart the load or blank the
    // photo.
    if (candidates == m_candidates)
        return;
    m_candidates = std::move(candidates);
    // A new list starts from its first candidate, and the previous list's refusal text is dropped.
    m_index = 0;
    m_refusal.clear();
    start();
}

void NetworkPhotoWithFallback::clearShown()
{
    m_image = QImage();
    m_spinner = false;
    // The placeholder is deleted, but the viewer is only hidden so showImage can reuse it.
    delete m_placeholder;
    m_placeholder = nullptr;
    if (m_viewer)
        m_viewer->hide();
    update();
}

void NetworkPhotoWithFallback::start()
{
    // Each start bumps the generation. Callbacks holding an older number return early, so a
    // superseded download or decode never shows over a newer one.
    const quint64 generation = ++m_generation;
    clearShown();
    // With no candidate left, or no downloader, the placeholder is shown straight away.
    if (m_index >= m_candidates.size() || !m_downloader) {
        showPlaceholder();
        return;
    }
    const PhotoCandidate candidate = m_candidates.at(m_index);
    using Bytes = PhotoDownload;
    TaskCallbacks<Bytes> callbacks;
    callbacks.done = [this, generation](Bytes download) {
        if (generation != m_generation)
            return;
        // A refusal is kept across candidates, so the placeholder shows the last non-empty one
        // even if later candidates gave none.
        if (!download.refusal.isEmpty())
            m_refusal = download.refusal;
        if (download.bytes)
            decode(generation, *download.bytes);
        else
            failed(generation);
    };
    // The runner logs the failure; the next candidate is tried.
    callbacks.failed = [this, generation](const QString &) {
        if (generation == m_generation)
            failed(generation);
    };
    m_tasks->start<Bytes>(
        this, QStringLiteral("Photo download"),
        [downloader = m_downloader, candidate](TaskControl) -> QCoro::Task<Bytes> {
            auto downloading = downloader->downloadExplained(candidate);
            co_return co_await downloading;
        },
        std::move(callbacks));
}

void NetworkPhotoWithFallback::decode(quint64 generation, const QByteArray &bytes)
{
    // Sized now: the widget has its place by the time its photo arrives.
    const QSize target = m_fit == PhotoFit::cover ? size() * devicePixelRatioF() : QSize();
    TaskCallbacks<QImage> callbacks;
    callbacks.done = [this, generation](QImage image) {
        if (generation != m_generation)
            return;
        // A photo that downloads but cannot be decoded counts as a failure, and the next candidate
        // is tried.
        if (image.isNull())
            failed(generation);
        else
            showImage(image);
    };
    callbacks.failed = [this, generation](const QString &) {
        if (generation == m_generation)
            failed(generation);
    };
    m_tasks->start<QImage>(
        this, QStringLiteral("Photo decode"),
        [bytes, target, fit = m_fit](TaskControl) -> QCoro::Task<QImage> {
            auto decoding = decodePhotoAsync(QString(), bytes, target, fit);
            co_return co_await decoding;
        },
        std::move(callbacks));
}

void NetworkPhotoWithFallback::failed(quint64 generation)
{
    // After the last candidate fails, the index is moved past the end so a later start also goes
    // straight to the placeholder.
    if (m_index + 1 >= m_candidates.size()) {
        m_index = m_candidates.size();
        showPlaceholder();
        return;
    }
    // A spinner for this frame; the next candidate after it.
    m_spinner = true;
    ++m_spinnerFrames;
    // The spinner is centered in the widget and is deleted when the 16 ms timer fires, whether or
    // not the next candidate is still wanted.
    auto *spinner = new Spinner(palette().color(QPalette::Highlight), this);
    spinner->move((width() - 18) / 2, (height() - 18) / 2);
    spinner->show();
    QPointer<NetworkPhotoWithFallback> self(this);
    QTimer::singleShot(16, this, [self, spinner, generation] {
        delete spinner;
        // If start ran in the meantime, for example through setCandidates, this step is dropped
        // and the index is left alone.
        if (!self || self->m_generation != generation)
            return;
        ++self->m_index;
        self->start();
    });
}

void NetworkPhotoWithFallback::showImage(const QImage &image)
{
    m_spinner = false;
    // Contain photos are shown in a lazily created pan-and-zoom viewer. Cover photos are painted
    // by paintEvent from m_image.
    if (m_fit == PhotoFit::contain) {
        if (!m_viewer) {
            m_viewer = new PhotoPanZoomView(this);
            m_viewer->setGeometry(rect());
        }
        m_viewer->show();
        m_viewer->setImage(image);
    }
    m_image = image;
    // Cover images were decoded at device size, so the device pixel ratio makes them paint at
    // logical size. m_image is painted only in cover mode.
    m_image.setDevicePixelRatio(m_fit == PhotoFit::cover ? devicePixelRatioF() : 1.0);
    update();
    Q_EMIT imageShown();
}

void NetworkPhotoWithFallback::showPlaceholder()
{
    m_spinner = false;
    // The placeholder is created only once, and the factory may return null, in which case nothing
    // is shown.
    if (!m_placeholder && m_placeholderFactory) {
        m_placeholder = m_placeholderFactory(this);
        // Only a PhotoReferencePlaceholder can carry the refusal text.
        if (auto *reference = qobject_cast<PhotoReferencePlaceholder *>(m_placeholder); reference && !m_refusal.isEmpty())
            reference->setReason(m_refusal);
        if (m_placeholder) {
            m_placeholder->setGeometry(rect());
            m_placeholder->show();
        }
    }
    // The signal is emitted on every call, even when no placeholder widget exists.
    Q_EMIT placeholderShown();
}

void NetworkPhotoWithFallback::paintEvent(QPaintEvent *)
{
    // Contain photos are drawn by the viewer child, so this widget paints nothing for them.
    if (m_image.isNull() || m_fit == PhotoFit::contain)
        return; // nothing over the background while loading
    QPainter p(this);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
    p.setClipPath(clip);
    drawPhoto(p, QRectF(rect()), m_image, m_fit);
}

void NetworkPhotoWithFallback::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The placeholder and the viewer are kept filling the whole widget.
    if (m_placeholder)
        m_placeholder->setGeometry(rect());
    if (m_viewer)
        m_viewer->setGeometry(rect());
}

// ---------------------------------------------------------------------------

GalleryArrowButton::GalleryArrowButton(Direction direction, std::function<void()> onTap,
                                       const PhotoGalleryColors &colors, QWidget *parent)
    : QToolButton(parent), m_direction(direction), m_colors(colors)
{
    setFixedSize(34, 72);
    setCursor(Qt::PointingHandCursor);
    setToolTip(direction == Direction::left ? QStringLiteral("Scroll left") : QStringLiteral("Scroll right"));
    // The callback is moved into the slot. An empty one makes clicks do nothing.
    connect(this, &QToolButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

void GalleryArrowButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_colors.border, 1));
    // Hovering lightens the panel by 25 percent.
    p.setBrush(underMouse() ? m_colors.panel.lighter(125) : m_colors.panel);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.setPen(QPen(m_colors.accent, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = QRectF(rect()).center();
    // The sign of dx flips the chevron: for left, the ends sit to the right of the middle point
    // and form "<".
    const double dx = m_direction == Direction::left ? 4 : -4;
    p.drawPolyline(QPolygonF{QPointF(c.x() + dx, c.y() - 8), QPointF(c.x() - dx, c.y()), QPointF(c.x() + dx, c.y() + 8)});
}

// ---------------------------------------------------------------------------

ResolvedAuditPhotoTile::ResolvedAuditPhotoTile(QString label, ResolvedAuditPhoto photo, int width, int height,
                                               PhotoGalleryColors colors, PhotoGalleryServices services,
                                               QWidget *parent)
    : QWidget(parent), m_label(std::move(label)), m_photo(std::move(photo)), m_colors(colors),
      m_services(std::move(services)), m_tasks(galleryTasks(m_services.tasks))
{
    // The size is fixed before build because the decode target and the children's geometry are
    // taken from it.
    setFixedSize(width, height);
    build();
}

QString ResolvedAuditPhotoTile::baseName() const { return ostrelPhotoBaseName(m_photo.reference); }

bool ResolvedAuditPhotoTile::settled() const
{
    // A tile is settled once its content can no longer change by itself: a file or bytes decode
    // has finished, the network widget shows an image or its placeholder, or the tile is a plain
    // placeholder.
    switch (m_content.kind) {
    case PhotoTileContent::Kind::file:
    case PhotoTileContent::Kind::bytes:
        return !m_decoding;
    case PhotoTileContent::Kind::network:
        return m_network && (m_network->hasImage() || m_network->showsPlaceholder());
    case PhotoTileContent::Kind::placeholder:
        return true;
    }
    // Reached only for a kind outside the listed values.
    return true;
}

void ResolvedAuditPhotoTile::build()
{
    // What the tile holds is decided by photoTileContent from the photo, the storage configuration
    // and the file check.
    m_content = photoTileContent(m_photo, m_services.storage, m_services.fileExists);
    const PhotoGalleryColors colors = m_colors;
    const QString name = m_content.baseName;
    // The factory captures copies of the name and colors rather than the tile.
    auto placeholder = [name, colors](QWidget *parent) -> QWidget * {
        return new PhotoReferencePlaceholder(name, colors, parent);
    };
    using Kind = PhotoTileContent::Kind;
    if (m_content.kind == Kind::file || m_content.kind == Kind::bytes) {
        // settled() reports false from here until settle runs.
        m_decoding = true;
        const QSize target = size() * devicePixelRatioF();
        // A null image leaves m_pixmap empty, so paintEvent draws only the darker panel and the
        // border. The tile still emits settledChanged.
        auto settle = [this](QImage image) {
            m_decoding = false;
            if (!image.isNull()) {
                image.setDevicePixelRatio(devicePixelRatioF());
                m_pixmap = QPixmap::fromImage(image);
            }
            update();
            Q_EMIT settledChanged();
        };
        TaskCallbacks<QImage> callbacks;
        callbacks.done = settle;
        // The runner logs the failure; the tile settles on its frame.
        callbacks.failed = [settle](const QString &) { settle(QImage()); };
        m_tasks->start<QImage>(
            this, QStringLiteral("Photo tile decode"),
            [file = m_content.kind == Kind::file ? m_content.file : QString(), bytes = m_content.bytes,
             target](TaskControl) -> QCoro::Task<QImage> {
                auto decoding = decodePhotoAsync(file, bytes, target, PhotoFit::cover);
                co_return co_await decoding;
            },
            std::move(callbacks));
    } else if (m_content.kind == Kind::network) {
        // The network child uses the same runner, and both of its outcomes are forwarded as
        // settledChanged.
        m_network = new NetworkPhotoWithFallback(m_content.candidates, PhotoFit::cover, placeholder,
                                                 m_services.downloader, this, m_services.tasks);
        m_network->setGeometry(rect());
        connect(m_network, &NetworkPhotoWithFallback::imageShown, this, &ResolvedAuditPhotoTile::settledChanged);
        connect(m_network, &NetworkPhotoWithFallback::placeholderShown, this,
                &ResolvedAuditPhotoTile::settledChanged);
    } else {
        m_placeholder = placeholder(this);
        m_placeholder->setGeometry(rect());
        // Mouse-transparent, so clicks on the placeholder reach the tile.
        m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The badge is created after the content and raised, so it stays above every child, 6 pixels
    // in from the lower right corner.
    auto *badge = new TileBadge(m_label, this);
    badge->move(width() - badge->width() - 6, height() - badge->height() - 6);
    badge->raise();
    if (opensLargePhoto()) {
        // The tooltip and hand cursor appear only when opensLargePhoto allows opening.
        setToolTip(QStringLiteral("Open photo"));
        setCursor(Qt::PointingHandCursor);
    }
}

void ResolvedAuditPhotoTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(box, kTileRadius, kTileRadius);
    // The darker panel shows through until a pixmap arrives and stays visible if none does.
    p.fillPath(clip, m_colors.panel.darker(115));
    if (!m_pixmap.isNull()) {
        p.save();
        p.setClipPath(clip);
        const QSizeF size = QSizeF(m_pixmap.size()) / m_pixmap.devicePixelRatio();
        // Example: a 300x200 pixmap in a 150x150 box scales to 225x150 and is shifted 37.5 pixels
        // left, so its sides are clipped.
        const QSizeF scaled = size.scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p.drawPixmap(QRectF(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height()),
                     m_pixmap, QRectF(QPointF(0, 0), QSizeF(m_pixmap.size())));
        p.restore();
    }
    p.setPen(QPen(m_colors.border, 1));
    p.setBrush(Qt::NoBrush);
    // The border is stroked last, so it sits over the photo's edge.
    p.drawPath(clip);
}

void ResolvedAuditPhotoTile::mouseReleaseEvent(QMouseEvent *event)
{
    // The release must land inside the tile, so pressing and then dragging off it does not open
    // the photo.
    if (event->button() == Qt::LeftButton && opensLargePhoto() && rect().contains(event->position().toPoint()))
        openLargePhoto();
    QWidget::mouseReleaseEvent(event);
}

void ResolvedAuditPhotoTile::openLargePhoto()
{
    // The content is worked out again at click time, so the file check is asked afresh.
    const PhotoTileContent content = photoTileContent(m_photo, m_services.storage, m_services.fileExists);
    if (!LargePhotoDialog::canOpen(content.file, content.bytes, content.candidates, m_services.fileExists))
        return;
    // The dialog deletes itself on close. The QPointer becomes null then, and the task checks it
    // before running the dialog modally.
    QPointer<LargePhotoDialog> dialog = new LargePhotoDialog(photoDisplayName(m_photo), content.file, content.bytes,
                                                             content.candidates, m_colors, m_services, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_tasks->start(this, QStringLiteral("Large photo"), [dialog](TaskControl) -> QCoro::Task<> {
        if (!dialog)
            co_return;
        auto shown = runModal(dialog.data());
        co_await shown;
    });
}

// ---------------------------------------------------------------------------

bool LargePhotoDialog::canOpen(const QString &file, const QByteArray &bytes, const QList<PhotoCandidate> &candidates,
                               const std::function<bool(const QString &)> &fileExists)
{
    // Example: a file name whose file is missing, with no bytes and no candidates, cannot be
    // opened.
    return (!file.isEmpty() && fileExists && fileExists(file)) || !bytes.isEmpty() || !candidates.isEmpty();
}

LargePhotoDialog::LargePhotoDialog(const QString &title, const QString &file, const QByteArray &bytes,
                                   const QList<PhotoCandidate> &candidates, const PhotoGalleryColors &colors,
                                   const PhotoGalleryServices &services, QWidget *parent)
    : QDialog(parent), m_titleText(title)
{
    setObjectName(QStringLiteral("largePhotoDialog"));
    setWindowTitle(title);
    setStyleSheet(QStringLiteral("QDialog#largePhotoDialog{background:%1;}").arg(cssColor(colors.panel)));
    // The default 1100x820 shrinks to the parent window less 48 pixels each way, but only when
    // that window is larger than 200x200.
    QSize room(1100, 820);
    if (parent && parent->window()) {
        const QSize window = parent->window()->size() - QSize(48, 48);
        if (window.width() > 200 && window.height() > 200)
            room = room.boundedTo(window);
    }
    resize(room);
    setMaximumSize(1100, 820);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 14);
    layout->setSpacing(10);
    auto *titleRow = new QHBoxLayout;
    auto *titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("largePhotoTitle"));
    titleLabel->setStyleSheet(QStringLiteral("color:%1;font-weight:700;font-size:15px;").arg(cssColor(colors.text)));
    // 90 pixels are reserved for the close button and margins. The full title stays in the
    // tooltip.
    titleLabel->setText(QFontMetrics(titleLabel->font()).elidedText(title, Qt::ElideRight, room.width() - 90));
    titleLabel->setToolTip(title);
    titleRow->addWidget(titleLabel, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("largePhotoClose"));
    close->setIcon(icons::icon(u"close", palette().color(QPalette::WindowText)));
    close->setToolTip(QStringLiteral("Close"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(close);
    layout->addLayout(titleRow);

    // An existing file is preferred. The bytes are used only when no file can be read.
    const bool fileNow = !file.isEmpty() && services.fileExists && services.fileExists(file);
    if (fileNow || !bytes.isEmpty()) {
        m_viewer = new PhotoPanZoomView(this);
        layout->addWidget(m_viewer, 1);
        TaskCallbacks<QImage> callbacks;
        // A null image leaves the viewer black.
        callbacks.done = [viewer = m_viewer](QImage image) {
            if (!image.isNull())
                viewer->setImage(image);
        };
        galleryTasks(services.tasks)
            ->start<QImage>(
                m_viewer, QStringLiteral("Large photo decode"),
                [file = fileNow ? file : QString(), bytes = fileNow ? QByteArray() : bytes](TaskControl)
                    -> QCoro::Task<QImage> {
                    // An empty target makes decodeNow cap only the longest side at 4096 instead of
                    // cropping.
                    auto decoding = decodePhotoAsync(file, bytes, QSize(), PhotoFit::contain);
                    co_return co_await decoding;
                },
                std::move(callbacks));
    } else {
        const QString name = title;
        const PhotoGalleryColors c = colors;
        // Without a readable file or bytes, the candidates are loaded in contain mode, and the
        // placeholder is named by the dialog's title.
        m_network = new NetworkPhotoWithFallback(
            candidates, PhotoFit::contain,
            [name, c](QWidget *parent) -> QWidget * { return new PhotoReferencePlaceholder(name, c, parent); },
            services.downloader, this, services.tasks);
        m_network->setStyleSheet(QStringLiteral("background:black;border-radius:10px;"));
        m_network->setAttribute(Qt::WA_StyledBackground);
        layout->addWidget(m_network, 1);
    }
}

} // namespace ostrel
