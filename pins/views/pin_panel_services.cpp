#include "pins/views/pin_panel_services.h"

#include "pins/views/pin_glyphs.h"

#include "shell/views/modal_dialog.h"
#include "workspace/logic/photo_identity.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace ostrel {

QCoro::Task<std::optional<QStringList>> SystemAttachmentFileDialog::pickFiles(QWidget *parent, bool imagesOnly)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (imagesOnly)
        dialog->setNameFilter(QStringLiteral("Images (*.jpg *.jpeg *.png *.webp *.bmp *.gif)"));
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (!dialog)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return std::optional<QStringList>(files);
}

std::optional<QString> SystemAttachmentOpener::openLocalFile(const QString &path)
{
    // A file URL made from the path: the desktop opens that one file, and no
    // character of the name can become an argument or a command.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return QStringLiteral("No application could open ") + path;
    return std::nullopt;
}

QCoro::Task<bool> WidgetPinPanelDialogs::confirmRemoveAttachment(QWidget *parent, const QString &displayName)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("removeAttachmentDialog"));
    dialog->setWindowTitle(QStringLiteral("Remove attachment?"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(QStringLiteral("Remove attachment?"), dialog);
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    title->setFont(tf);
    layout->addWidget(title);
    auto *name = new QLabel(dialog);
    name->setTextFormat(Qt::PlainText);
    name->setText(displayName);
    QFont nf = name->font();
    nf.setBold(true);
    name->setFont(nf);
    layout->addWidget(name);
    auto *text = new QLabel(QStringLiteral("This removes the attachment from this Ostrel Manager pin only. The original "
                                           "file on your computer will not be deleted."),
                            dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *remove = buttons->addButton(pinGlyph(PinGlyph::remove) + QStringLiteral(" Remove"),
                                             QDialogButtonBox::AcceptRole);
    remove->setObjectName(QStringLiteral("removeButton"));
    setTextColor(remove, QColor(0xE5, 0x39, 0x35));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    co_return code == QDialog::Accepted;
}

PinPanelServices withSystemDefaults(PinPanelServices services)
{
    static SystemAttachmentFileDialog files;
    static SystemAttachmentOpener opener;
    static WidgetPinPanelDialogs dialogs;
    if (!services.files)
        services.files = &files;
    if (!services.opener)
        services.opener = &opener;
    if (!services.dialogs)
        services.dialogs = &dialogs;
    return services;
}

QWidget *makeNamesGallery(const PinPhotoGalleryRequest &request, QWidget *parent)
{
    auto *tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("photoNamesGallery"));
    auto *grid = new QGridLayout(tiles);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    const int perRow = request.wrap ? 3 : int(request.refs.size());
    for (int i = 0; i < request.refs.size(); ++i) {
        auto *tile = new RoundedBox(request.colors.border, Qt::transparent, 10, tiles);
        tile->setFixedSize(request.tileWidth, request.tileHeight);
        auto *l = new QVBoxLayout(tile);
        l->setContentsMargins(6, 6, 6, 6);
        auto *name = makeLabel(ostrelPhotoBaseName(request.refs.at(i)), request.colors.muted, tile);
        name->setWordWrap(true);
        name->setAlignment(Qt::AlignCenter);
        name->setToolTip(request.refs.at(i));
        l->addWidget(name);
        grid->addWidget(tile, perRow ? i / perRow : 0, perRow ? i % perRow : i);
    }
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(tiles);
    scroll->setWidgetResizable(request.wrap);
    scroll->viewport()->setAutoFillBackground(false);
    tiles->setAutoFillBackground(false);
    if (request.wrap) {
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFixedHeight(122);
    }
    return scroll;
}

} // namespace ostrel
