#pragma once
// The pieces of the photo gallery: the services it reads photos through,
// the placeholder, the photo that tries its candidate addresses in turn,
// the arrow buttons of the strip, one numbered tile and the large view.
#include "photos/logic/photo_download.h"
#include "photos/logic/photo_references.h"
#include "photos/logic/photo_resolution.h"

#include <QColor>
#include <QDialog>
#include <QFuture>
#include <QGraphicsView>
#include <QImage>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsPixmapItem;
class QLabel;

namespace ostrel {

class AuthClient;
class FirestoreClient;
class HttpClient;
class Preferences;
class TaskRunner;

struct PhotoGalleryColors
{
    QColor panel{0x0D, 0x1B, 0x2D};
    QColor border{0x1F, 0x38, 0x57};
    QColor text{0xEA, 0xF3, 0xFF};
    QColor muted{0xAA, 0xB8, 0xCA};
    QColor accent{0x4D, 0xA3, 0xFF};
    friend bool operator==(const PhotoGalleryColors &, const PhotoGalleryColors &) = default;
};

// Where the gallery reads photos from. A missing resolver or downloader is
// a source the gallery goes without.
struct PhotoGalleryServices
{
    PhotoResolvers resolvers;
    std::shared_ptr<PhotoDownloader> downloader;
    PhotoStorageConfig storage;
    std::function<bool(const QString &)> fileExists;
    // Runs the resolutions, downloads and decodes: the program's runner,
    // required by every gallery widget.
    TaskRunner *tasks = nullptr;

    // The vault reader (through the live database gateway), local lookup
    // and downloader over these clients (each must outlive the galleries),
    // and the configured storage.
    static PhotoGalleryServices standard(HttpClient &http, AuthClient *auth, Preferences &store,
                                         std::shared_ptr<FirestoreClient> gateway);
    // `services` with the file check and the storage filled in when missing.
    static PhotoGalleryServices completed(PhotoGalleryServices services);
};

enum class PhotoFit { cover, contain };

// `given`, which a gallery widget requires (it stops the program without).
TaskRunner *galleryTasks(TaskRunner *given);

// Decodes an image from a file or from bytes on a worker thread. With a
// target size the image is decoded at (about) the size that covers it and
// cropped to it (cover), or fitted inside it (contain); without one it is
// decoded whole.
QFuture<QImage> decodePhotoAsync(QString file, QByteArray bytes, QSize target, PhotoFit fit);

// The look of a photo that cannot be shown: an image-search mark, the words
// "Photo reference" and the photo's name (at most two lines).
class PhotoReferencePlaceholder : public QWidget
{
    Q_OBJECT
public:
    PhotoReferencePlaceholder(const QString &photoName, const PhotoGalleryColors &colors, QWidget *parent = nullptr);
    QString photoName() const { return m_photoName; }
    QLabel *nameLabel() const { return m_name; }
    // Why the photo is not shown, under its name (a photo refused for its
    // size, for example); hidden while empty.
    void setReason(const QString &reason);
    QString reason() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void makeRoomForReason();

    QString m_photoName;
    QLabel *m_icon = nullptr;
    QLabel *m_words = nullptr;
    QLabel *m_name;
    QLabel *m_reason = nullptr;
};

// A pan-and-zoom viewer of one image on black.
class PhotoPanZoomView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit PhotoPanZoomView(QWidget *parent = nullptr);
    void setImage(const QImage &image);
    bool hasImage() const { return m_item != nullptr; }
    double zoom() const;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QGraphicsPixmapItem *m_item = nullptr;
    bool m_fitted = true;
};

// Tries the candidate addresses one after the other and shows the first
// image that loads; after the last failure it shows the placeholder.
class NetworkPhotoWithFallback : public QWidget
{
    Q_OBJECT
public:
    using PlaceholderFactory = std::function<QWidget *(QWidget *parent)>;

    // `tasks`: the program's runner (required).
    NetworkPhotoWithFallback(QList<PhotoCandidate> candidates, PhotoFit fit, PlaceholderFactory placeholder,
                             std::shared_ptr<PhotoDownloader> downloader, QWidget *parent = nullptr,
                             TaskRunner *tasks = nullptr);

    // New candidates: a different list starts again from the first.
    void setCandidates(QList<PhotoCandidate> candidates);

    int index() const { return m_index; }
    bool hasImage() const { return !m_image.isNull(); }
    bool showsPlaceholder() const { return m_placeholder != nullptr; }
    bool showsSpinner() const { return m_spinner; }
    int spinnerFrames() const { return m_spinnerFrames; }
    const QImage &image() const { return m_image; }

Q_SIGNALS:
    void imageShown();
    void placeholderShown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void start();
    void decode(quint64 generation, const QByteArray &bytes);
    void failed(quint64 generation);
    void showImage(const QImage &image);
    void showPlaceholder();
    void clearShown();

    QList<PhotoCandidate> m_candidates;
    PhotoFit m_fit;
    PlaceholderFactory m_placeholderFactory;
    std::shared_ptr<PhotoDownloader> m_downloader;
    TaskRunner *m_tasks;
    int m_index = 0;
    quint64 m_generation = 0;
    QImage m_image;
    QWidget *m_placeholder = nullptr;
    PhotoPanZoomView *m_viewer = nullptr;
    bool m_spinner = false;
    int m_spinnerFrames = 0;
    QString m_refusal; // why a candidate's photo was refused, for the placeholder
};

// The chevron buttons beside a strip.
class GalleryArrowButton : public QToolButton
{
    Q_OBJECT
public:
    enum class Direction { left, right };
    GalleryArrowButton(Direction direction, std::function<void()> onTap, const PhotoGalleryColors &colors,
                       QWidget *parent = nullptr);
    Direction direction() const { return m_direction; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Direction m_direction;
    PhotoGalleryColors m_colors;
};

// One numbered photo tile.
class ResolvedAuditPhotoTile : public QWidget
{
    Q_OBJECT
public:
    ResolvedAuditPhotoTile(QString label, ResolvedAuditPhoto photo, int width, int height,
                           PhotoGalleryColors colors, PhotoGalleryServices services, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    const ResolvedAuditPhoto &photo() const { return m_photo; }
    QString baseName() const;
    const PhotoTileContent &content() const { return m_content; }
    bool opensLargePhoto() const { return m_content.kind != PhotoTileContent::Kind::placeholder; }
    // True once the tile shows its photo (or has settled on a placeholder).
    bool settled() const;
    NetworkPhotoWithFallback *networkPhoto() const { return m_network; }

    // Opens the large view of this tile's photo (when there is one to show).
    void openLargePhoto();

Q_SIGNALS:
    void settledChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void build();

    QString m_label;
    ResolvedAuditPhoto m_photo;
    PhotoGalleryColors m_colors;
    PhotoGalleryServices m_services;
    TaskRunner *m_tasks;
    PhotoTileContent m_content;
    QPixmap m_pixmap;
    bool m_decoding = false;
    NetworkPhotoWithFallback *m_network = nullptr;
    QWidget *m_placeholder = nullptr;
};

// The large view: the photo's name, a close button and the image in a
// pan-and-zoom viewer; at most 1100 by 820 and 24 pixels inside the window.
class LargePhotoDialog : public QDialog
{
    Q_OBJECT
public:
    // Nothing to show (no file, no bytes, no candidates): `canOpen` is false.
    static bool canOpen(const QString &file, const QByteArray &bytes, const QList<PhotoCandidate> &candidates,
                        const std::function<bool(const QString &)> &fileExists);

    LargePhotoDialog(const QString &title, const QString &file, const QByteArray &bytes,
                     const QList<PhotoCandidate> &candidates, const PhotoGalleryColors &colors,
                     const PhotoGalleryServices &services, QWidget *parent = nullptr);

    QString titleText() const { return m_titleText; }
    PhotoPanZoomView *viewer() const { return m_viewer; }
    NetworkPhotoWithFallback *networkPhoto() const { return m_network; }

private:
    QString m_titleText;
    PhotoPanZoomView *m_viewer = nullptr;
    NetworkPhotoWithFallback *m_network = nullptr;
};

} // namespace ostrel
