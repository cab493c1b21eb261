/*
 * Default implementations of the panel's file and dialog services, plus the gallery that lists
 * photo names. The picker and the remove confirmation are coroutines that return QCoro tasks for
 * the caller to await. withSystemDefaults fills only the null interface pointers, using
 * function-static instances. makeNamesGallery returns a PhotoNamesStrip on its own for a single
 * sideways-scrolling row, or wraps it in a vertical scroll area when tiles wrap.
 */
#include "pins/views/pin_panel_services.h"

#include "pins/views/pin_glyphs.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/modal_dialog.h"
#include "workspace/logic/photo_identity.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace ostrel {

QCoro::Task<std::optional<QStringList>> SystemAttachmentFileDialog::pickFiles(QWidget *parent, bool imagesOnly)
{
    // Picks limited to images get an image-extension filter and the photos folder kind; other
    // picks get no filter and the attachments folder kind.
    auto pick = runFileOpenDialog(parent, true,
                                  imagesOnly ? QStringLiteral("Images (*.jpg *.jpeg *.png *.webp *.bmp *.gif)") : QString(),
                                  QString(),
                                  QString::fromLatin1(imagesOnly ? kPhotosFolderKind : kAttachmentsFolderKind));
    // A cancelled pick passes through as an empty optional.
    std::optional<QStringList> files = co_await std::move(pick);
    co_return files;
}

QCoro::Task<bool> WidgetPinPanelDialogs::confirmRemoveAttachment(QWidget *parent, const QString &displayName)
{
    // WA_DeleteOnClose deletes the dialog when it closes; the QPointer becomes null instead of
    // dangling.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("removeAttachmentDialog"));
    dialog->setWindowTitle(QStringLiteral("Remove attachment?"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogs::titleLabel(dialog->windowTitle(), dialog));
    // A long name or path wraps instead of widening the dialog past the screen.
    layout->addWidget(dialogs::textLabel(displayName, dialog, true));
    layout->addWidget(dialogs::textLabel(QStringLiteral("This removes the attachment from this Ostrel Manager pin "
                                                        "only. The original file on your computer will not be "
                                                        "deleted."),
                                         dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setDefault(true); // removing takes a click, never Enter
    QPushButton *remove = buttons->addButton(QStringLiteral("Remove"), QDialogButtonBox::AcceptRole);
    remove->setIcon(pinIcon(PinGlyph::remove, QColor(0xE5, 0x39, 0x35)));
    remove->setObjectName(QStringLiteral("removeButton"));
    // Without this, Remove would become the default button once it has focus, and Enter would
    // remove the attachment.
    remove->setAutoDefault(false);
    setTextColor(remove, QColor(0xE5, 0x39, 0x35));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    // Any result other than Accepted, including Cancel or closing the window, gives false.
    co_return code == QDialog::Accepted;
}

PinPanelServices withSystemDefaults(PinPanelServices services)
{
    // The statics live until the program ends, so the pointers handed out remain valid; every
    // services struct shares them.
    static SystemAttachmentFileDialog files;
    static WidgetPinPanelDialogs dialogs;
    // Only null pointers are replaced; interfaces the caller supplied and all other fields stay as
    // given.
    if (!services.files)
        services.files = &files;
    if (!services.dialogs)
        services.dialogs = &dialogs;
    return services;
}

namespace {

// Tiles with the photo file names, painted in one widget.
class PhotoNamesStrip : public QWidget
{
public:
    PhotoNamesStrip(const PinPhotoGalleryRequest &request, QWidget *parent)
        : QWidget(parent), m_request(request)
    {
        setObjectName(QStringLiteral("photoNamesGallery"));
        // Tiles show base names, while the tooltip lists the full references, one per line.
        for (const QString &ref : request.refs)
            m_names << ostrelPhotoBaseName(ref);
        setToolTip(request.refs.join(QLatin1Char('\n')));
        // Without wrapping, the strip is one fixed-height row; with wrapping, its height comes
        // from heightForWidth.
        if (!request.wrap) {
            setFixedHeight(request.tileHeight);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        } else {
            setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        }
    }
    bool hasHeightForWidth() const override { return m_request.wrap; }
    int heightForWidth(int width) const override
    {
        // With a width of 380, tiles 118 wide and gap 8: (388)/126 = 3 per row. Seven names make 3
        // rows, which is 3 * 112 = 336 pixels, counting a gap after each row.
        const int perRow = std::max(1, (width + kGap) / (m_request.tileWidth + kGap));
        const int rows = int((m_names.size() + perRow - 1) / perRow);
        return rows * (m_request.tileHeight + kGap);
    }
    QSize sizeHint() const override
    {
        if (!m_request.wrap)
            return QSize(stripWidth(), m_request.tileHeight);
        // When wrapping, the preferred size is three tiles wide.
        const int width = 3 * (m_request.tileWidth + kGap);
        return QSize(width, heightForWidth(width));
    }

protected:
    // A strip wider than its place scrolls sideways with the wheel.
    void wheelEvent(QWheelEvent *event) override
    {
        // An ignored event goes on to the parent, so wheel scrolling still reaches an enclosing
        // scroll area when the strip cannot scroll itself.
        if (m_request.wrap || stripWidth() <= width()) {
            event->ignore();
            return;
        }
        const QPoint delta = event->angleDelta();
        // The horizontal delta is used if present, else the vertical; half of a 120 notch moves 60
        // pixels. The offset is clamped between 0 and the hidden width.
        const int step = (delta.x() ? delta.x() : delta.y()) / 2;
        m_offset = std::clamp(m_offset - step, 0, stripWidth() - width());
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.translate(-m_offset, 0);
        // In a single row, every name fits on one row. With no names, perRow is 0, but the loop
        // body never runs, so nothing is taken modulo zero.
        const int perRow =
            m_request.wrap ? std::max(1, (width() + kGap) / (m_request.tileWidth + kGap)) : int(m_names.size());
        for (int i = 0; i < m_names.size(); ++i) {
            const QRect tile((i % perRow) * (m_request.tileWidth + kGap), (i / perRow) * (m_request.tileHeight + kGap),
                             m_request.tileWidth, m_request.tileHeight);
            p.setPen(m_request.colors.border);
            p.setBrush(Qt::NoBrush);
            p.drawRect(tile.adjusted(0, 0, -1, -1));
            p.setPen(m_request.colors.muted);
            const QRect text = tile.adjusted(6, 6, -6, -6);
            p.drawText(text, Qt::AlignCenter,
                       p.fontMetrics().elidedText(m_names.at(i), Qt::ElideMiddle, text.width()));
        }
    }

private:
    // n tiles with gaps only between them: 3 tiles of 118 give 3 * 126 - 8 = 370.
    int stripWidth() const { return int(m_names.size()) * (m_request.tileWidth + kGap) - kGap; }
    static constexpr int kGap = 8;
    int m_offset = 0;
    PinPhotoGalleryRequest m_request;
    QStringList m_names;
};

} // namespace

QWidget *makeNamesGallery(const PinPhotoGalleryRequest &request, QWidget *parent)
{
    if (!request.wrap)
        return new PhotoNamesStrip(request, parent);
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget gets the viewport's width, so its heightForWidth sets the scrolled
    // height; wrapping makes a horizontal bar needless.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new PhotoNamesStrip(request, scroll));
    return scroll;
}

} // namespace ostrel
