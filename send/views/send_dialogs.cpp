/*
 * Builds the send's dialogs as Qt widgets: a cancellable progress dialog bound to a SendProgress,
 * the locked-target confirmation, the target picker and the preview, which writes nothing. Static
 * helpers produce the confirmation and preview lines, and each modal dialog finds its bold
 * headings by comparing lines with fixed texts, so the heading strings in both places must stay
 * equal. Each awaited dialog runs through runModal, is held by a QPointer and is deleted later
 * only if it still exists. With no parent widget, every dialog answers false or nothing.
 */
#include "send/views/send_dialogs.h"

#include "shell/views/modal_dialog.h"

#include "shell/views/icon_font.h"

#include "shell/views/dialog_parts.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace ostrel {

namespace {

using namespace ostrel::dialogs;

// Chooses by count alone: 1 gives `one` and any other count, including 0, gives `many`, so 1 part
// reads "file/layer" and 3 parts read "file/layers".
QString plural(int n, const QString &one, const QString &many) { return n == 1 ? one : many; }

} // namespace

WidgetSendDialogs::WidgetSendDialogs(QWidget *parent) : m_parent(parent) {}

// Upper-casing comes before the filter so lower-case letters survive, and every other character is
// dropped, including inner spaces, dashes and accented letters; " ab-12 c" becomes "AB12C".
QString WidgetSendDialogs::typedTarget(const QString &text)
{
    QString out;
    for (const QChar c : text.toUpper().trimmed())
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            out += c;
    return out;
}

// The eleven fixed lines come first, in the order the confirm dialog shows them, then the optional
// sections, and the safety rule always comes last.
QStringList WidgetSendDialogs::confirmationLines(const SendConfirmation &c)
{
    QStringList lines{
        QStringLiteral("SOURCE: ") + c.sourceName,
        QStringLiteral("TARGET: ") + c.targetName + QStringLiteral(" (") + c.workspaceId + QLatin1Char(')'),
        QStringLiteral("This target is locked for this upload. Cancel now if the SOURCE or TARGET is not correct."),
        QStringLiteral("Upload reconciliation"),
        QStringLiteral("Pins found: ") + QString::number(c.pinsFound),
        QStringLiteral("Existing pins to skip: ") + QString::number(c.pinsToSkip),
        QStringLiteral("New pins to upload: ") + QString::number(c.newPins),
        QStringLiteral("Local photo files found: ") + QString::number(c.localPhotoFiles),
        QStringLiteral("Duplicate photo references removed from plan: ") + QString::number(c.duplicateKeys),
        QStringLiteral("Unique photos to prepare: ") + QString::number(c.uniquePhotos),
        QStringLiteral("Manager will split this upload into ") + QString::number(c.parts) + QStringLiteral(" file/layer")
            + plural(c.parts, QString(), QStringLiteral("s")) + QStringLiteral(" of up to 250 pins each."),
    };
    // The line appears only when some pin lacks coordinates; a count of zero leaves it out
    // entirely.
    if (c.pinsWithoutCoordinates > 0)
        lines << QStringLiteral("Pins without coordinates (not uploaded): ") + QString::number(c.pinsWithoutCoordinates);
    if (!c.sameNamePhotos.isEmpty()) {
        lines << QStringLiteral("Different photos of one pin share a file name; only the first of each is uploaded:");
        // At most eight names are listed and the rest are summed up, so 11 entries give eight "| "
        // lines and then "| plus 3 more".
        for (qsizetype i = 0; i < c.sameNamePhotos.size() && i < 8; ++i)
            lines << QStringLiteral("| ") + c.sameNamePhotos.at(i);
        if (c.sameNamePhotos.size() > 8)
            lines << QStringLiteral("| plus ") + QString::number(c.sameNamePhotos.size() - 8) + QStringLiteral(" more");
    }
    if (!c.photosNotSent.isEmpty()) {
        // The heading carries the full count while the list stops at eight, so 10 references read
        // "10", list eight and end with "| plus 2 more".
        lines << QStringLiteral("Photo references that are not JPEG, PNG or WebP files on this computer (not uploaded): ")
                     + QString::number(c.photosNotSent.size());
        for (qsizetype i = 0; i < c.photosNotSent.size() && i < 8; ++i)
            lines << QStringLiteral("| ") + c.photosNotSent.at(i);
        if (c.photosNotSent.size() > 8)
            lines << QStringLiteral("| plus ") + QString::number(c.photosNotSent.size() - 8) + QStringLiteral(" more");
    }
    // This heading must read exactly "Safety rule:", because confirmLockedTarget finds it by text
    // to make it bold.
    lines << QStringLiteral("Safety rule:")
          << QStringLiteral("Existing live pins are not overwritten. Already-uploaded Manager pins/photos are skipped "
                            "during upload.");
    return lines;
}

// Each count line picks singular or plural from its own number, while the pins line never changes;
// same-name photos are listed in full here, unlike the lists of the confirmation, which stop at
// eight.
QStringList WidgetSendDialogs::previewLines(const SendPreview &p)
{
    QStringList lines{
        QStringLiteral("Source: ") + p.sourceName,
        QStringLiteral("Target: ") + p.targetName + QStringLiteral(" (") + p.workspaceId + QLatin1Char(')'),
        QStringLiteral("Preview result"),
        QStringLiteral("| ") + QString::number(p.pins) + QStringLiteral(" pins/assets would be prepared for upload"),
        QStringLiteral("| ") + QString::number(p.photoReferences) + QStringLiteral(" photo reference")
            + plural(p.photoReferences, QString(), QStringLiteral("s"))
            + QStringLiteral(" would need photo_vault upload handling"),
        QStringLiteral("| ") + QString::number(p.openIssues) + QStringLiteral(" open issue")
            + plural(p.openIssues, QString(), QStringLiteral("s")) + QStringLiteral(" in the source workspace"),
        QStringLiteral("| ") + QString::number(p.matchingPinIds) + QStringLiteral(" matching pin ID")
            + plural(p.matchingPinIds, QString(), QStringLiteral("s"))
            + QStringLiteral(" found in the connected target copy"),
        QStringLiteral("| ") + QString::number(p.possibleDuplicates)
            + QStringLiteral(" possible duplicate title/location match")
            + plural(p.possibleDuplicates, QString(), QStringLiteral("es")),
    };
    for (const QString &same : p.sameNamePhotos)
        lines << QStringLiteral("| same photo file name twice in one pin: ") + same;
    // The status appears verbatim under "Target check"; "Preview result", "Target check" and the
    // safety heading must match the texts showSendPreview compares against to make them bold.
    lines << QStringLiteral("Target check") << p.status << QStringLiteral("Safety rule for this build:")
          << QStringLiteral("This upload creates/resumes Manager-imported pins and split file/layers. Existing live "
                            "pins are not overwritten; already-uploaded imported pins/photos are skipped.");
    return lines;
}

void WidgetSendDialogs::openProgress(std::shared_ptr<SendProgress> progress)
{
    // With no parent nothing is shown, and a progress dialog already tracked stays as it was.
    if (!m_parent)
        return;
    auto *dialog = new UndismissableDialog(m_parent, kProgressDialog, QStringLiteral("Sending to Live Workspace"));
    dialog->setFixedWidth(560);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto *row = new QHBoxLayout;
    row->addWidget(busySpinner(dialog));
    auto *text = textLabel(progress->text().isEmpty() ? QStringLiteral("Preparing upload...") : progress->text(),
                           dialog, true);
    text->setObjectName(QStringLiteral("sendProgressText"));
    row->addWidget(text, 1);
    layout->addLayout(row);
    auto *bar = new QProgressBar(dialog);
    // A range of 0 to 0 makes QProgressBar show a busy indicator rather than a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    layout->addWidget(textLabel(QStringLiteral("Please keep Ostrel Manager open until this finishes."), dialog));
    // The send stops before its next request; the dialog closes when it has.
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QString::fromLatin1(kProgressCancelButton));
    layout->addWidget(buttonBox(dialog, {{cancel, kRejectRole}}));
    // The progress is the context object, so the slot is disconnected if the progress is destroyed
    // and the raw pointer `p` is never used after that; disabling the button makes later clicks do
    // nothing more.
    QObject::connect(cancel, &QPushButton::clicked, progress.get(), [cancel, p = progress.get()] {
        p->requestCancel();
        cancel->setEnabled(false);
        cancel->setText(QStringLiteral("Cancelling..."));
    });
    // The label follows the progress text, and an empty text falls back to the same placeholder
    // the label started with.
    QObject::connect(progress.get(), &SendProgress::textChanged, text, [text](const QString &t) {
        text->setText(t.isEmpty() ? QStringLiteral("Preparing upload...") : t);
    });
    // The dialog deletes itself once finished, which turns the m_progress QPointer null so later
    // closes find nothing.
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // Any progress dialog still open is finished first, so at most one is tracked.
    closeProgress();
    m_progress = dialog;
    dialog->open();
}

void WidgetSendDialogs::closeProgress()
{
    // The unchecked cast holds because openProgress is the only place that sets m_progress, always
    // to an UndismissableDialog.
    if (auto *dialog = static_cast<UndismissableDialog *>(m_progress.data()))
        dialog->finish();
    // Cleared at once rather than waiting for the deferred deletion, so a second call has nothing
    // left to finish.
    m_progress.clear();
}

// Resolves true only for the confirm button; Cancel, closing the dialog or a missing parent give
// false.
QCoro::Task<bool> WidgetSendDialogs::confirmLockedTarget(SendConfirmation c)
{
    if (!m_parent)
        co_return false;
    QPointer<QDialog> dialog = newDialog(m_parent, kConfirmDialog, QStringLiteral("Confirm Locked Upload Target"));
    dialog->setFixedWidth(660);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->setSpacing(12);
    // A long list scrolls; the buttons below it stay whole.
    QVBoxLayout *layout = scrollingColumn(dialog, outer);
    const QStringList lines = confirmationLines(c);
    for (const QString &line : lines) {
        // Headings are matched by text, so they must stay identical to the strings
        // confirmationLines produces.
        const bool bold = line == lines.first() || line == QLatin1String("Upload reconciliation")
                          || line == QLatin1String("Safety rule:");
        // Labels go to the widget that holds the scrolling column, not to the dialog itself, so
        // they scroll while the buttons stay fixed below.
        layout->addWidget(textLabel(line, layout->parentWidget(), bold));
    }
    layout->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *confirm = new QPushButton(icons::icon(u"cloud_upload", QColor(0x4D, 0xA3, 0xFF)),
                                    QStringLiteral("Confirm upload"), dialog);
    confirm->setObjectName(QStringLiteral("confirmUploadButton"));
    confirm->setStyleSheet(primaryStyle());
    outer->addWidget(buttonBox(dialog, {{cancel, kRejectRole}, {confirm, kAcceptRole}}));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);

    // Awaiting runModal keeps the UI thread running; the dialog can be destroyed meanwhile, which
    // is why the QPointer is checked before deleteLater.
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

// Two inputs feed one shared choice: typing filters the text and clears the combo, and picking an
// entry copies its id into the field. The answer is that id, kCreateNewWorkspaceAnswer for the
// create button, or nothing after cancel, close or a missing parent.
QCoro::Task<std::optional<QString>> WidgetSendDialogs::askSendTarget(SendTargetQuestion question)
{
    if (!m_parent)
        co_return std::nullopt;
    QPointer<QDialog> dialog = newDialog(m_parent, kTargetDialog, QStringLiteral("Select Live Upload Target"));
    dialog->setFixedWidth(620);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(textLabel(QStringLiteral("Source workspace: ") + question.sourceName, dialog, true));
    layout->addWidget(textLabel(
        QStringLiteral("No target is preselected. Explicitly choose the live workspace that must receive this import."),
        dialog));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("targetWorkspaceIdField"));
    field->setPlaceholderText(QStringLiteral("Live Workspace ID"));
    field->setStyleSheet(fieldStyle());
    layout->addWidget(field);
    layout->addWidget(textLabel(QStringLiteral("Or choose a live workspace already connected to Manager:"), dialog));
    layout->addWidget(textLabel(QStringLiteral("Target live workspace"), dialog, false, 12));
    auto *combo = new QComboBox(dialog);
    combo->setObjectName(QStringLiteral("targetWorkspaceCombo"));
    combo->setPlaceholderText(QStringLiteral("Choose a live workspace"));
    // A long workspace name must not widen the combo past the dialog.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(24);
    for (const SendTargetChoice &choice : question.knownWorkspaces)
        combo->addItem(choice.label, choice.workspaceId);
    // Index -1 selects nothing, so the placeholder shows and no target is preselected.
    combo->setCurrentIndex(-1);
    layout->addWidget(combo);
    layout->addWidget(textLabel(QStringLiteral("The selected target is captured here and stays locked for the complete "
                                               "upload."),
                                dialog));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *create = new QPushButton(icons::icon(u"add", QColor(0x4D, 0xA3, 0xFF)),
                                   QStringLiteral("Create New Live Workspace"), dialog);
    create->setObjectName(QStringLiteral("createNewLiveWorkspaceButton"));
    auto *preview = new QPushButton(icons::icon(u"search", QColor(0x4D, 0xA3, 0xFF)),
                                    QStringLiteral("Preview selected target"), dialog);
    preview->setObjectName(QStringLiteral("previewSelectedTargetButton"));
    preview->setStyleSheet(primaryStyle());
    preview->setEnabled(false);
    layout->addWidget(buttonBox(dialog, {{cancel, kRejectRole}, {create, kActionRole}, {preview, kAcceptRole}}));

    // Held by shared pointers because the lambdas capture by copy; every copy reaches the same
    // choice and answer, which are read after the dialog ends.
    auto chosen = std::make_shared<QString>();
    auto answer = std::make_shared<std::optional<QString>>();
    // textEdited fires only for user edits, so the setText call in the combo handler does not come
    // back here and clear the combo.
    QObject::connect(field, &QLineEdit::textEdited, dialog, [=](const QString &text) {
        *chosen = typedTarget(text);
        combo->setCurrentIndex(-1);
        preview->setEnabled(!chosen->isEmpty());
    });
    QObject::connect(combo, &QComboBox::activated, dialog, [=](int index) {
        if (index < 0)
            return;
        *chosen = combo->itemData(index).toString();
        // A combo id is taken as stored and never passes through typedTarget; setText does not
        // emit textEdited, so the combo keeps its selection.
        field->setText(*chosen);
        preview->setEnabled(!chosen->isEmpty());
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Create accepts with the fixed marker as the answer, whatever has been typed or chosen.
    QObject::connect(create, &QPushButton::clicked, dialog, [=] {
        *answer = kCreateNewWorkspaceAnswer;
        dialog->accept();
    });
    QObject::connect(preview, &QPushButton::clicked, dialog, [=] {
        // Refuses an empty choice even if the click arrives while the button should be disabled.
        if (chosen->isEmpty())
            return;
        *answer = *chosen;
        dialog->accept();
    });
    field->setFocus();

    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (dialog)
        dialog->deleteLater();
    // In this dialog only the create and preview buttons call accept, and each sets the answer
    // first, so an accepted result always carries one.
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *answer;
}

// Resolves true only when the target exists and the manager confirmed; Close, closing the dialog
// or a missing parent give false.
QCoro::Task<bool> WidgetSendDialogs::showSendPreview(SendPreview p)
{
    if (!m_parent)
        co_return false;
    QPointer<QDialog> dialog = newDialog(m_parent, kPreviewDialog, QStringLiteral("Upload Preview - No data will be written"));
    dialog->setFixedWidth(560);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 20, 24, 20);
    QVBoxLayout *layout = scrollingColumn(dialog, outer);
    const QStringList lines = previewLines(p);
    for (const QString &line : lines) {
        const bool bold = line == lines.first() || line == QLatin1String("Preview result")
                          || line == QLatin1String("Target check") || line == QLatin1String("Safety rule for this build:");
        layout->addWidget(textLabel(line, layout->parentWidget(), bold));
    }
    layout->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    auto *confirm = new QPushButton(icons::icon(u"cloud_upload", QColor(0x4D, 0xA3, 0xFF)),
                                    QStringLiteral("Confirm Upload"), dialog);
    confirm->setObjectName(QStringLiteral("confirmPreviewUploadButton"));
    confirm->setStyleSheet(primaryStyle());
    // Nothing can be sent to a workspace that does not exist.
    confirm->setEnabled(p.targetExists);
    outer->addWidget(buttonBox(dialog, {{close, kRejectRole}, {confirm, kAcceptRole}}));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // The width is already fixed at 560, so this only sets the starting height to 520; longer
    // content scrolls inside the column.
    dialog->resize(560, 520);

    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (dialog)
        dialog->deleteLater();
    // targetExists is checked again, so even an accepted dialog for a missing target answers
    // false.
    co_return code == QDialog::Accepted && p.targetExists;
}

} // namespace ostrel
