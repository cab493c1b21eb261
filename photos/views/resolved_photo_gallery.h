#pragma once
// The gallery of a list of photo references: resolved once per list into
// numbered tiles, laid out as a horizontal strip (with arrows from four
// tiles on) or as a wrapped grid. A tile opens the large view of its photo.
#include "photos/views/photo_gallery_parts.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QStackedLayout;

namespace ostrel {

class ResolvedAuditPhotoGallery : public QWidget
{
    Q_OBJECT
public:
    ResolvedAuditPhotoGallery(QStringList refs, int tileWidth, int tileHeight, bool wrap, PhotoGalleryColors colors,
                              PhotoGalleryServices services = PhotoGalleryServices(), QWidget *parent = nullptr);
    ~ResolvedAuditPhotoGallery() override;

    // A list that differs (joined with "|") starts a new resolution; the
    // same list keeps the finished one.
    void setRefs(QStringList refs);
    // Other changes rebuild the tiles from the finished resolution.
    void setLayoutValues(int tileWidth, int tileHeight, bool wrap);
    void setColors(PhotoGalleryColors colors);

    const QStringList &refs() const { return m_refs; }
    bool isResolving() const { return m_resolving; }
    int resolutionCount() const { return m_resolutions; }
    const QList<ResolvedAuditPhoto> &photos() const { return m_photos; }
    QList<ResolvedAuditPhotoTile *> tiles() const { return m_tiles; }
    // The text shown instead of tiles ("Finding photos..." or the empty
    // text), or nothing while tiles show.
    QString statusText() const;

    // Scrolls the strip by `delta` pixels (animated, clamped to its range).
    void scrollBy(double delta);
    QScrollArea *scrollArea() const { return m_scroll; }
    GalleryArrowButton *leftArrow() const { return m_left; }
    GalleryArrowButton *rightArrow() const { return m_right; }

    static constexpr double kArrowStep = 260;

Q_SIGNALS:
    void resolved();
    // Every tile shows its photo or has settled on its placeholder.
    void allTilesSettled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load();
    void showStatus(const QString &text, bool centred);
    void rebuildTiles();
    void checkSettled();

    QStringList m_refs;
    int m_tileWidth;
    int m_tileHeight;
    bool m_wrap;
    PhotoGalleryColors m_colors;
    PhotoGalleryServices m_services;
    QList<ResolvedAuditPhoto> m_photos;
    bool m_resolving = false;
    int m_resolutions = 0;
    quint64 m_generation = 0;
    QList<ResolvedAuditPhotoTile *> m_tiles;
    QStackedLayout *m_stack;
    QLabel *m_status;
    QWidget *m_content = nullptr;
    QScrollArea *m_scroll = nullptr;
    GalleryArrowButton *m_left = nullptr;
    GalleryArrowButton *m_right = nullptr;
    QPointer<QPropertyAnimation> m_animation;
};

// The gallery for a selected-pin panel or any other caller: the widget
// itself, built from plain values and the page's photo services (its
// clients and its runner).
QWidget *makeResolvedPhotoGallery(const QStringList &refs, int tileWidth, int tileHeight, bool wrap,
                                  const PhotoGalleryColors &colors, QWidget *parent,
                                  const PhotoGalleryServices &services);

} // namespace ostrel
