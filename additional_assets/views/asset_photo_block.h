#pragma once
// The photographs of an additional asset, read from the live photo vault:
// the load of one photograph (shared through the panel's cache), its
// thumbnail, the block of thumbnails and the photograph dialog.
#include "common/json.h"
#include "pins/views/pin_panel_parts.h"

#include <QDialog>
#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

class QLabel;
class QStackedLayout;
class QTimer;

namespace ostrel {

class PhotoPanZoomView;

// Reads the bytes of one photograph by its path; fails with a message.
using VaultPhotoLoader = std::function<QCoro::Task<QByteArray>(QString path)>;

// The pending or finished load of one photograph as an image.
class VaultPhotoLoad : public QObject
{
    Q_OBJECT
public:
    enum class State { loading, ready, failed };

    // Starts loading `path` at once.
    static std::shared_ptr<VaultPhotoLoad> start(const VaultPhotoLoader &loader, const QString &path);

    State state() const { return m_state; }
    // Null when the bytes could not be shown as an image.
    const QImage &image() const { return m_image; }
    const QString &error() const { return m_error; }

Q_SIGNALS:
    void finished();

private:
    VaultPhotoLoad() = default;
    State m_state = State::loading;
    QImage m_image;
    QString m_error;
};

using VaultPhotoCache = std::map<QString, std::shared_ptr<VaultPhotoLoad>>;

// The trimmed, non-blank texts of a `photoPaths` value (none unless a list).
QStringList assetPhotoPaths(const Json &photoPaths);

// A thumbnail of 118 by 100: a spinner while loading, the photograph cropped
// to fill it, or an orange broken-image mark when the load failed.
class VaultPhotoThumbnail : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 118;
    static constexpr int kHeight = 100;
    VaultPhotoThumbnail(QString path, std::shared_ptr<VaultPhotoLoad> load, QWidget *parent = nullptr);
    const QString &path() const { return m_path; }
    VaultPhotoLoad *load() const { return m_load.get(); }

Q_SIGNALS:
    void clicked(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_path;
    std::shared_ptr<VaultPhotoLoad> m_load;
    QTimer *m_spin;
    int m_angle = 0;
};

// "No photographs added", or "Photographs (n)" and the thumbnails.
class AssetPhotoBlock : public QWidget
{
    Q_OBJECT
public:
    // `loadFor` gives the (cached) load of a path; `open` shows a path.
    AssetPhotoBlock(const Json &photoPaths, std::function<std::shared_ptr<VaultPhotoLoad>(const QString &)> loadFor,
                    std::function<void(const QString &)> open, const PinPanelColors &colors,
                    QWidget *parent = nullptr);
    QString headingText() const;
    QList<VaultPhotoThumbnail *> thumbnails() const { return m_thumbs; }

private:
    QLabel *m_heading;
    QList<VaultPhotoThumbnail *> m_thumbs;
};

// The photograph dialog: the file name as title, a 720 by 520 area that
// loads the photograph afresh and shows it in a pan-and-zoom viewer, or
// "Unable to restore photograph:\n" and the failure; one "Close" action.
class VaultPhotoDialog : public QDialog
{
    Q_OBJECT
public:
    VaultPhotoDialog(const QString &path, const VaultPhotoLoader &loader, const PinPanelColors &colors,
                     QWidget *parent = nullptr);
    QString titleText() const { return m_title; }
    VaultPhotoLoad *load() const { return m_load.get(); }
    QString messageText() const;
    PhotoPanZoomView *viewer() const { return m_viewer; }

private:
    void showResult();

    QString m_title;
    std::shared_ptr<VaultPhotoLoad> m_load;
    QStackedLayout *m_stack;
    QLabel *m_message;
    PhotoPanZoomView *m_viewer;
};

} // namespace ostrel
