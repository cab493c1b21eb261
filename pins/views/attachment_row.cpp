/*
 * Builds one attachment row of the selected-pin panel: a 64 x 48 preview, the file name with the
 * full path as tooltip, a status line and a red remove button. refreshFile tests whether the file
 * exists and redraws the status and preview only when that answer has changed; the constructor
 * calls it once. A left click released inside the row emits openRequested. The remove button emits
 * removeRequested. Both carry the stored path.
 */
#include "pins/views/attachment_row.h"

#include "pins/logic/pin_attachments.h"
#include "pins/views/pin_glyphs.h"

#include "workspace/logic/photo_identity.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {
constexpr int kPreviewWidth = 64;
constexpr int kPreviewHeight = 48;
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kRed(0xE5, 0x39, 0x35);

// The image cropped to fill the preview, decoded at about that size; null
// when it cannot be decoded.
QPixmap previewImage(const QString &path)
{
    // Auto-transform applies the image's orientation tag before any sizing.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid()) {
        // Asks the reader to decode at the smallest size that still covers 64 x 48, and only when
        // that shrinks the image. For example, a 3000 x 1000 image decodes at 144 x 48.
        const QSize target = full.scaled(kPreviewWidth, kPreviewHeight, Qt::KeepAspectRatioByExpanding);
        if (target.width() < full.width())
            reader.setScaledSize(target);
    }
    const QImage image = reader.read();
    if (image.isNull())
        return QPixmap();
    // The second scale gives the exact covering size even when the reader did not scale or the
    // image was small. The centre is then cut out: for 144 x 48 the crop starts at x = (144 - 64)
    // / 2 = 40, y = 0.
    const QImage filled =
        image.scaled(kPreviewWidth, kPreviewHeight, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop((filled.width() - kPreviewWidth) / 2, (filled.height() - kPreviewHeight) / 2, kPreviewWidth,
                     kPreviewHeight);
    return QPixmap::fromImage(filled.copy(crop));
}
} // namespace

AttachmentRow::AttachmentRow(const QString &path, const PinPanelColors &colors, QWidget *parent)
    : QFrame(parent), m_path(path), m_colors(colors)
{
    setObjectName(QStringLiteral("attachmentRow"));
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(10);
    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("attachmentPreview"));
    m_preview->setFixedSize(kPreviewWidth, kPreviewHeight);
    m_preview->setAlignment(Qt::AlignCenter);
    setTextColor(m_preview, colors.muted);
    row->addWidget(m_preview);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = makeLabel(QString(), colors.text, this, true);
    m_name->setObjectName(QStringLiteral("attachmentName"));
    m_name->setMinimumWidth(40);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name->setText(pin_attachments::fileNameFromPath(path));
    m_name->setToolTip(path);
    m_status = makeLabel(QString(), colors.muted, this);
    m_status->setObjectName(QStringLiteral("attachmentStatus"));
    texts->addWidget(m_name);
    texts->addWidget(m_status);
    row->addLayout(texts, 1);
    row->addWidget(makeGlyphLabel(PinGlyph::openInNew, colors.muted, 18, this));
    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("removeAttachment"));
    m_remove->setIcon(pinIcon(PinGlyph::remove, kRed, 20));
    m_remove->setToolTip(QStringLiteral("Remove from pin"));
    m_remove->setAutoRaise(true);
    setTextColor(m_remove, kRed);
    connect(m_remove, &QToolButton::clicked, this, [this] { Q_EMIT removeRequested(m_path); });
    row->addWidget(m_remove);
    refreshFile();
}

QString AttachmentRow::displayName() const { return m_name->text(); }
QString AttachmentRow::statusText() const { return m_status->text(); }

void AttachmentRow::refreshFile()
{
    const bool exists = ostrelLocalFileExists(m_path);
    // m_exists starts at -1, which no bool equals, so the first call always draws. Later calls
    // with the same result do nothing and keep the decoded preview.
    if (int(exists) == m_exists)
        return;
    m_exists = exists;
    m_status->setText(exists ? QStringLiteral("Click to open") : QStringLiteral("Local file not found"));
    setTextColor(m_status, exists ? m_colors.muted : kOrange);
    // An image file that fails to decode shows the broken-image glyph. Non-images and missing
    // files show the file glyph. showsImage is true only when a real preview is set.
    m_showsImage = false;
    if (exists && pin_attachments::isImageAttachment(m_path)) {
        const QPixmap image = previewImage(m_path.trimmed());
        if (image.isNull()) {
            m_preview->setPixmap(pinIcon(PinGlyph::brokenImage, m_colors.muted, 28).pixmap(28, 28));
        } else {
            m_preview->setPixmap(image);
            m_showsImage = true;
        }
    } else {
        m_preview->setPixmap(pinIcon(PinGlyph::file, m_colors.muted, 28).pixmap(28, 28));
    }
}

void AttachmentRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the row, for instance after dragging away, does not open the file. The
    // base handler runs in every case.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT openRequested(m_path);
    QFrame::mouseReleaseEvent(event);
}

} // namespace ostrel
