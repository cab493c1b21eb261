/*
 * Builds and runs the file / layer checklist as a coroutine. The chosen names live in one shared
 * working set that every button and box writes to; after each change, sync copies the set back
 * onto the boxes, the counter and the "Use selection" button. Before showing, the list is
 * shortened if the dialog would not fit the room the parent leaves. The coroutine awaits runModal,
 * deletes the dialog if it still exists, and returns the working set only on accept.
 */
#include "shell/views/checklist_dialog.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/modal_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace ostrel {

// Examples: 0 names give 150, 3 give 294, 9 would give 582 and are capped at 560.
int fileChecklistHeight(qsizetype names) { return int(std::min<qsizetype>(560, 150 + 48 * names)); }

QCoro::Task<std::optional<QSet<QString>>> runFileChecklistDialog(QWidget *parent, const char *objectName,
                                                                 QStringList names, QSet<QString> selected)
{
    const QString title = QStringLiteral("Select files / layers");
    // The set is shared so that every lambda captures the same set by value and it stays alive
    // until the coroutine returns it.
    auto working = std::make_shared<QSet<QString>>(std::move(selected));
    // A QPointer, because the dialog can be deleted with its parent while the coroutine is
    // suspended; it is checked after the await.
    QPointer<QDialog> dialog = dialogs::newDialog(parent, objectName, title);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogs::textLabel(title, dialog, true, 16));

    auto *content = new QWidget(dialog);
    content->setObjectName(QString::fromLatin1(kChecklistContent));
    content->setFixedSize(520, fileChecklistHeight(names.size()));
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    auto *tools = new QHBoxLayout;
    auto *selectAll = new QPushButton(QStringLiteral("Select all"), content);
    selectAll->setObjectName(QString::fromLatin1(kChecklistSelectAll));
    auto *clear = new QPushButton(QStringLiteral("Clear"), content);
    clear->setObjectName(QString::fromLatin1(kChecklistClear));
    auto *counter = new QLabel(content);
    counter->setObjectName(QString::fromLatin1(kChecklistCounter));
    tools->addWidget(selectAll);
    tools->addWidget(clear);
    tools->addStretch(1);
    tools->addWidget(counter);
    contentColumn->addLayout(tools);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    contentColumn->addWidget(divider);
    auto *scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(2);
    QList<QCheckBox *> boxes;
    for (const QString &name : names) {
        auto *box = new QCheckBox(name, list);
        listColumn->addWidget(box);
        boxes << box;
    }
    listColumn->addStretch(1);
    scroll->setWidget(list);
    contentColumn->addWidget(scroll, 1);
    layout->addWidget(content);

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QString::fromLatin1(kChecklistCancel));
    auto *use = new QPushButton(QStringLiteral("Use selection"), dialog);
    use->setObjectName(QString::fromLatin1(kChecklistUse));
    layout->addWidget(dialogs::buttonBox(dialog, {{cancel, dialogs::kRejectRole}, {use, dialogs::kAcceptRole}}));

    // The boxes show the working set; every change goes through it.
    auto sync = [=]() {
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            // Blocking signals keeps setChecked from firing toggled and re-entering sync from
            // inside sync.
            const QSignalBlocker block(boxes.at(i));
            // Boxes and names share indices; duplicate names share one set entry, so ticking one
            // duplicate ticks both after sync.
            boxes.at(i)->setChecked(working->contains(names.at(i)));
        }
        // The counter compares the set's size with the number of names, e.g. "2/5"; names in
        // `selected` that are not listed stay in the set, count here and are returned.
        counter->setText(QString::number(working->size()) + QLatin1Char('/') + QString::number(names.size()));
        // An empty set disables "Use selection".
        use->setEnabled(!working->isEmpty());
    };
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const QString name = names.at(i);
        QObject::connect(boxes.at(i), &QCheckBox::toggled, dialog, [=](bool on) {
            if (on)
                working->insert(name);
            else
                working->remove(name);
            sync();
        });
    }
    QObject::connect(selectAll, &QPushButton::clicked, dialog, [=]() {
        *working = QSet<QString>(names.begin(), names.end());
        sync();
    });
    QObject::connect(clear, &QPushButton::clicked, dialog, [=]() {
        working->clear();
        sync();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(use, &QPushButton::clicked, dialog, &QDialog::accept);
    sync();

    // In a short window the list gives up height, so the dialog fits in it.
    applyDialogStyle(dialog);
    // Polishing and activating the layout first make sizeHint reflect the style and layout before
    // it is measured.
    dialog->ensurePolished();
    layout->activate();
    const int over = dialog->sizeHint().height() - dialogs::roomForDialog(parent).height();
    if (over > 0)
        content->setFixedHeight(std::max(content->height() / 2, content->height() - over));
    QCoro::Task<int> modal = runModal(dialog);
    const int result = co_await modal;
    if (dialog)
        dialog->deleteLater();
    // Cancel, closing the window, or the dialog being destroyed all give a result other than
    // Accepted, so the coroutine returns no selection.
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return *working;
}

} // namespace ostrel
