/*
 * Loads an asset's photographs from the vault and shows them. VaultPhotoLoad::start runs a
 * coroutine that awaits the loader and settles a shared load object to ready or failed, emitting
 * finished; thumbnails and the dialog read that object's state and listen to its signal.
 * AssetPhotoBlock asks its loadFor callback for the load of each path, so the caller decides
 * whether loads are reused, while VaultPhotoDialog always starts a fresh load. A ready load can
 * still hold a null image when the bytes do not decode, and both views show "Image display
 * failed." for it.
 */
#include "additional_assets/views/asset_photo_block.h"

#include "additional_assets/logic/additional_asset_service.h"
#include "additional_assets/logic/asset_values.h"
#include "common/error.h"
#include "photos/views/photo_gallery_parts.h"
#include "shell/views/flow_layout.h"
#include "shell/views/icon_font.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

const QColor kOrange(0xFF, 0x98, 0x00);

// The shared_ptr parameter lives in the coroutine frame, so the load stays alive until the read
// settles. An exception from the loader or the await becomes a failed state carrying errorText, or
// a generic message for a non-standard exception.
QCoro::Task<> runLoad(std::shared_ptr<VaultPhotoLoad> load, VaultPhotoLoader loader, QString path,
                      std::function<void(VaultPhotoLoad &, QImage, QString, bool)> settle)
{
    try {
        auto reading = loader(path);
        const QByteArray bytes = co_await reading;
        settle(*load, QImage::fromData(bytes), QString(), true);
    } catch (const std::exception &e) {
        settle(*load, QImage(), errorText(e), false);
    } catch (...) {
        settle(*load, QImage(), QStringLiteral("Unknown error."), false);
    }
}

} // namespace

std::shared_ptr<VaultPhotoLoad> VaultPhotoLoad::start(const VaultPhotoLoader &loader, const QString &path)
{
    std::shared_ptr<VaultPhotoLoad> load(new VaultPhotoLoad);
    // State and error are set before finished is emitted, so a slot reading state() sees the final
    // values.
    auto running = runLoad(load, loader, path, [](VaultPhotoLoad &l, QImage image, QString error, bool ok) {
        l.m_state = ok ? State::ready : State::failed;
        l.m_image = std::move(image);
        l.m_error = std::move(error);
        Q_EMIT l.finished();
    });
    Q_UNUSED(running);
    return load;
}

// A value that is not an array gives an empty list; each element goes through asText and is
// trimmed, and blank results are dropped, so [" a.jpg ", ""] gives ["a.jpg"].
QStringList assetPhotoPaths(const Json &photoPaths)
{
    QStringList paths;
    if (!photoPaths.is_array())
        return paths;
    for (const Json &element : photoPaths) {
        const QString text = additional_assets::asText(element).trimmed();
        if (!text.isEmpty())
            paths << text;
    }
    return paths;
}

VaultPhotoThumbnail::VaultPhotoThumbnail(QString path, std::shared_ptr<VaultPhotoLoad> load, QWidget *parent)
    : QWidget(parent), m_path(std::move(path)), m_load(std::move(load)), m_spin(new QTimer(this))
{
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setToolTip(AdditionalAssetService::photoFileName(m_path));
    // The arc turns 30 degrees every 60 ms, a full turn every 12 ticks (720 ms).
    m_spin->setInterval(60);
    connect(m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
    // The spinner and the finished connection are only needed for a load still running; a cached
    // load that has already settled is painted in its final state at once and will not emit
    // finished again.
    if (m_load->state() == VaultPhotoLoad::State::loading) {
        m_spin->start();
        connect(m_load.get(), &VaultPhotoLoad::finished, this, [this] {
            m_spin->stop();
            update();
        });
    }
}

void VaultPhotoThumbnail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    p.fillRect(rect(), QColor(0, 0, 0, 60));
    switch (m_load->state()) {
    case VaultPhotoLoad::State::loading: {
        const QRectF arc(width() / 2.0 - 9, height() / 2.0 - 9, 18, 18);
        p.setPen(QPen(palette().color(QPalette::WindowText), 2));
        // Qt arc angles are in sixteenths of a degree; the negative start makes the 270-degree arc
        // turn clockwise as m_angle grows.
        p.drawArc(arc, -m_angle * 16, 270 * 16);
        break;
    }
    case VaultPhotoLoad::State::ready: {
        const QImage &image = m_load->image();
        if (image.isNull()) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Image display failed."));
            break;
        }
        // Expanding keeps the aspect ratio while covering the whole box, and the overflow is
        // centred and cut by the rounded clip: a 400x200 image becomes 200x100 and is drawn from x
        // = (118 - 200) / 2 = -41.
        const QSize scaled = image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                           scaled.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image);
        break;
    }
    case VaultPhotoLoad::State::failed:
        icons::icon(u"broken_image", kOrange, 28).paint(&p, QRect(width() / 2 - 14, height() / 2 - 14, 28, 28));
        break;
    }
}

void VaultPhotoThumbnail::mouseReleaseEvent(QMouseEvent *event)
{
    // A click counts only when the release lands inside the widget, so dragging off a thumbnail
    // cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked(m_path);
    QWidget::mouseReleaseEvent(event);
}

AssetPhotoBlock::AssetPhotoBlock(const Json &photoPaths,
                                 std::function<std::shared_ptr<VaultPhotoLoad>(const QString &)> loadFor,
                                 std::function<void(const QString &)> open, const PinPanelColors &colors,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("assetPhotoBlock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(6);
    const QStringList paths = assetPhotoPaths(photoPaths);
    // With no usable paths, no thumbnails or loads are created and m_thumbs stays empty.
    if (paths.isEmpty()) {
        m_heading = makeLabel(QStringLiteral("No photographs added"), colors.muted, this);
        layout->addWidget(m_heading);
        return;
    }
    m_heading = makeLabel(QStringLiteral("Photographs (") + QString::number(paths.size()) + QLatin1Char(')'),
                          colors.text, this, true);
    layout->addWidget(m_heading);
    auto *grid = new QWidget(this);
    auto *flow = new FlowLayout(grid, 10);
    for (const QString &path : paths) {
        // Each thumbnail shares whatever load loadFor returns for its path, so two thumbnails
        // given the same load object update together.
        auto *thumb = new VaultPhotoThumbnail(path, loadFor(path), grid);
        setTextColor(thumb, colors.muted);
        connect(thumb, &VaultPhotoThumbnail::clicked, this, [open](const QString &p) { open(p); });
        flow->addWidget(thumb);
        m_thumbs << thumb;
    }
    layout->addWidget(grid);
}

QString AssetPhotoBlock::headingText() const
{
    return m_heading->text();
}

VaultPhotoDialog::VaultPhotoDialog(const QString &path, const VaultPhotoLoader &loader, const PinPanelColors &colors,
                                   QWidget *parent)
    : QDialog(parent), m_title(AdditionalAssetService::photoFileName(path))
{
    setObjectName(QStringLiteral("vaultPhotoDialog"));
    // The dialog deletes itself when closed; the coroutine still holds the load until its read
    // settles, and the finished connection goes with the dialog as its receiver.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(m_title);
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("vaultPhotoTitle"));
    // The title is elided to 700 pixels, and the full file name stays available in the tooltip.
    title->setText(QFontMetrics(title->font()).elidedText(m_title, Qt::ElideRight, 700));
    title->setToolTip(m_title);
    setTextColor(title, colors.text);
    layout->addWidget(title);

    auto *area = new QWidget(this);
    area->setFixedSize(720, 520);
    // Pages in adding order: the "Loading..." label (shown first), the viewer, then the message
    // label.
    m_stack = new QStackedLayout(area);
    auto *spinner = makeLabel(QStringLiteral("Loading..."), colors.muted, area);
    spinner->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(spinner);
    m_viewer = new PhotoPanZoomView(area);
    m_stack->addWidget(m_viewer);
    m_message = makeLabel(QString(), colors.text, area);
    m_message->setObjectName(QStringLiteral("vaultPhotoMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_stack->addWidget(m_message);
    layout->addWidget(area);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("vaultPhotoClose"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // If the load settled while start ran, finished has already been emitted, so the result is
    // shown directly instead of waiting for the signal.
    m_load = VaultPhotoLoad::start(loader, path);
    if (m_load->state() == VaultPhotoLoad::State::loading)
        connect(m_load.get(), &VaultPhotoLoad::finished, this, &VaultPhotoDialog::showResult);
    else
        showResult();
}

void VaultPhotoDialog::showResult()
{
    if (m_load->state() == VaultPhotoLoad::State::failed) {
        m_message->setText(QStringLiteral("Unable to restore photograph:\n") + m_load->error());
        m_stack->setCurrentWidget(m_message);
    } else if (m_load->image().isNull()) {
        m_message->setText(QStringLiteral("Image display failed."));
        m_stack->setCurrentWidget(m_message);
    } else {
        m_viewer->setImage(m_load->image());
        m_stack->setCurrentWidget(m_viewer);
    }
}

QString VaultPhotoDialog::messageText() const
{
    // Empty unless the message page is the one currently shown.
    return m_stack->currentWidget() == m_message ? m_message->text() : QString();
}

} // namespace ostrel
