/*
 * Builds the Qt widget dialogs for adding one file to a live workspace and turns each into an
 * awaitable result. The destination, stopped and confirm dialogs run through runModal inside
 * coroutines and are deleted once it returns. The loading dialog stays open until closeLoading
 * finishes it. The review dialog belongs to a WidgetReview: its buttons and its closing push
 * actions into a ReviewActions queue, nextAction takes them out one at a time, and refresh
 * rewrites the button texts from the shared SingleFileAddState. The summary lines and row texts
 * come from static helpers, so the list rows are built from the same text each time they are asked
 * for.
 */
#include "send/views/single_file_add_dialogs.h"

#include "shell/views/icon_font.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_feedback.h"

#include "shell/views/dialog_parts.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractListModel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <deque>

namespace ostrel {

namespace {

using namespace ostrel::dialogs;

// Icons are drawn at 18 pixels in the given colour, a blue by default; the import button passes
// white instead.
QIcon buttonIcon(QStringView name, const QColor &color = QColor(0x4D, 0xA3, 0xFF))
{
    return icons::icon(name, color, 18);
}

} // namespace

// Outlives its dialog: the actions the review reports, in order.
class ReviewActions : public QObject
{
    Q_OBJECT
public:
    // Actions not yet taken by nextAction, oldest first, so a click made before anyone awaits is
    // kept rather than lost.
    std::deque<SingleFileReview::Action> queue;
    // Set once closed has been queued. After that every push is dropped, so closed is the last
    // entry and is queued at most once, even though both finished and destroyed report it.
    bool closed = false;
    void push(SingleFileReview::Action action)
    {
        if (closed)
            return;
        if (action == SingleFileReview::Action::closed)
            closed = true;
        queue.push_back(action);
        // Emitted after the entry is queued, so a waiter woken by it finds the queue non-empty.
        Q_EMIT pushed();
    }
Q_SIGNALS:
    void pushed();
};

namespace {

// The uncertain pins of a review (the first entries of the ordered
// comparisons), each as its title and subtitle lines.
class UncertainPinsModel : public QAbstractListModel
{
public:
    UncertainPinsModel(std::shared_ptr<SingleFileAddState> state, QObject *parent)
        : QAbstractListModel(parent), m_state(std::move(state)),
          m_rows(int(std::min<qsizetype>(m_state->uncertainCount(), m_state->orderedComparisons.size())))
    {
    }
    // A flat list: only the invisible root has children.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_rows; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Any role other than display or tooltip, or a row beyond the fixed count, gets an empty
        // variant; both accepted roles get the same text.
        if (!index.isValid() || index.row() >= m_rows || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        // Rows map one to one onto the first entries of orderedComparisons, and the text is built
        // on each call rather than stored.
        const ImportPinComparison &c = m_state->orderedComparisons.at(index.row());
        return WidgetSingleFileAddDialogs::reviewRowTitle(c) + QLatin1Char('\n')
               + WidgetSingleFileAddDialogs::reviewRowSubtitle(c);
    }

private:
    // Shared with the review, so the comparisons stay alive for as long as the list can ask for
    // rows.
    std::shared_ptr<SingleFileAddState> m_state;
    int m_rows;
};

// Review dialog behind the SingleFileReview interface; the constructor makes and opens it.
class WidgetReview : public SingleFileReview
{
public:
    WidgetReview(QWidget *parent, std::shared_ptr<SingleFileAddState> state)
        : m_state(std::move(state)), m_actions(new ReviewActions)
    {
        build(parent);
    }
    ~WidgetReview() override
    {
        // Closing first makes finished push closed while the queue still exists; deletion of the
        // queue is then deferred to the event loop instead of happening inside the current call
        // chain.
        close();
        m_actions->deleteLater();
    }

    QCoro::Task<Action> nextAction() override
    {
        // Guarded pointer: the queue may be deleted while this coroutine is suspended, and the
        // loop then ends.
        QPointer<ReviewActions> actions = m_actions;
        // Waits for pushed signals until an entry is queued; several clicks give several entries,
        // each returned by its own call.
        while (actions && actions->queue.empty()) {
            auto pushed = qCoro(actions.data(), &ReviewActions::pushed);
            co_await std::move(pushed);
        }
        // With the queue gone, closed is reported.
        if (!actions)
            co_return Action::closed;
        const Action action = actions->queue.front();
        actions->queue.pop_front();
        co_return action;
    }

    // Does nothing once the dialog has been deleted. Example: 3 uncertain and 7 approved give
    // "Include all 3 uncertain pins", enabled, and "Import 7 Approved Pins", enabled only if
    // canImport allows it.
    void refresh() override
    {
        if (!m_dialog)
            return;
        const int uncertain = m_state->uncertainCount();
        m_includeAll->setText(QStringLiteral("Include all ") + QString::number(uncertain)
                              + QStringLiteral(" uncertain pins"));
        m_includeAll->setEnabled(uncertain > 0);
        m_import->setText(QStringLiteral("Import ") + QString::number(m_state->approvedCount())
                          + QStringLiteral(" Approved Pins"));
        m_import->setEnabled(m_state->canImport());
    }

    void close() override
    {
        // Uses done rather than delete, so finished fires and queues closed, and the dialog
        // deletes itself through its finished connection.
        if (m_dialog)
            m_dialog->done(QDialog::Rejected);
    }

    // False after closing: a finished dialog is hidden, and the guarded pointer is cleared once
    // the dialog is deleted.
    bool isOpen() const override { return m_dialog && m_dialog->isVisible(); }

private:
    void build(QWidget *parent)
    {
        // Without a parent no dialog is shown; closed is queued at once, so the first nextAction
        // returns it.
        if (!parent) {
            m_actions->push(Action::closed);
            return;
        }
        QDialog *dialog = newDialog(parent, WidgetSingleFileAddDialogs::kReviewDialog,
                                    QStringLiteral("Review Single-File Additions"));
        m_dialog = dialog;
        auto *outer = new QVBoxLayout(dialog);
        outer->setContentsMargins(24, 20, 24, 20);
        // Never narrower than its content (a top-level window is otherwise
        // cut to two thirds of a small screen).
        outer->setSizeConstraint(QLayout::SetMinimumSize);
        auto *content = new QWidget(dialog);
        // Fixed size; the list stretches into whatever the summary lines leave.
        content->setFixedSize(750, 510);
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        const QStringList lines = WidgetSingleFileAddDialogs::reviewLines(*m_state);
        for (int i = 0; i < lines.size(); ++i) {
            // The first line (the target) and the second-to-last are bold, and a divider goes
            // before the last. With 17 lines that is bold at 0 and 15, with the divider above 16.
            const bool bold = i == 0 || i == lines.size() - 2;
            if (i == lines.size() - 1) {
                auto *divider = new QFrame(content);
                divider->setFrameShape(QFrame::HLine);
                layout->addWidget(divider);
            }
            layout->addWidget(textLabel(lines.at(i), content, bold, 13));
        }
        auto *list = new QListView(content);
        list->setObjectName(QStringLiteral("uncertainPins"));
        // Rows are for reference only, so nothing can be selected or focused.
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setFocusPolicy(Qt::NoFocus);
        // Rows of one height whose texts are made when shown: a widget per
        // row held the UI thread up for seconds with thousands of uncertain
        // pins. A line too long for the list is cut; the tooltip holds it.
        list->setUniformItemSizes(true);
        list->setWordWrap(false);
        list->setTextElideMode(Qt::ElideRight);
        list->setSpacing(3);
        // Parented to the view, which deletes it.
        list->setModel(new UncertainPinsModel(m_state, list));
        layout->addWidget(list, 1);
        outer->addWidget(content, 1);

        // Button texts are left blank here and set by the refresh call below.
        m_includeAll = new QPushButton(buttonIcon(u"fact_check"), QString(), dialog);
        m_includeAll->setObjectName(QStringLiteral("includeAllButton"));
        m_includeAll->setStyleSheet(outlinedStyle());
        m_import = new QPushButton(buttonIcon(u"file_upload", Qt::white), QString(), dialog);
        m_import->setObjectName(QStringLiteral("importApprovedButton"));
        m_import->setStyleSheet(primaryStyle());
        auto *copy = new QPushButton(buttonIcon(u"content_copy"), QStringLiteral("Copy recovery review report"), dialog);
        copy->setObjectName(QStringLiteral("copyReportButton"));
        auto *closeButton = new QPushButton(QStringLiteral("Close Preview"), dialog);
        closeButton->setObjectName(QStringLiteral("closePreviewButton"));
        // Two rows: the four actions do not fit the content's width in one.
        outer->addWidget(buttonBox(dialog, {{m_includeAll, kActionRole}, {m_import, kAcceptRole}}));
        outer->addWidget(buttonBox(dialog, {{copy, kActionRole}, {closeButton, kRejectRole}}));
        // Overlay that shows the copy confirmation.
        auto *snack = new ToastOverlay(dialog);
        refresh();

        // These clicks use the queue as their connection context, so they stop only when the queue
        // is deleted.
        ReviewActions *actions = m_actions;
        QObject::connect(m_includeAll, &QPushButton::clicked, actions, [actions] { actions->push(Action::includeAll); });
        QObject::connect(m_import, &QPushButton::clicked, actions, [actions] { actions->push(Action::import); });
        const std::shared_ptr<SingleFileAddState> state = m_state;
        // Captures the state by shared pointer and lives only as long as the dialog, so snack, a
        // child of the dialog, exists whenever this handler runs.
        QObject::connect(copy, &QPushButton::clicked, dialog, [state, snack] {
            if (QClipboard *clipboard = QGuiApplication::clipboard())
                clipboard->setText(state->reportText);
            snack->toast(QStringLiteral("Read-only recovery report copied."));
        });
        QObject::connect(closeButton, &QPushButton::clicked, dialog, &QDialog::reject);
        // Any way of finishing (a button, Escape, close) queues closed, and the dialog then
        // deletes itself. The destroyed connection covers deletion without finished, such as when
        // the parent goes first; push drops the duplicate.
        QObject::connect(dialog, &QDialog::finished, actions, [actions] { actions->push(Action::closed); });
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        QObject::connect(dialog, &QObject::destroyed, actions, [actions] { actions->push(Action::closed); });
        applyDialogStyle(dialog);
        // open shows the dialog window-modal and returns at once; the caller gets results through
        // nextAction.
        dialog->open();
    }

    std::shared_ptr<SingleFileAddState> m_state;
    ReviewActions *m_actions;
    QPointer<QDialog> m_dialog;
    QPushButton *m_includeAll = nullptr;
    QPushButton *m_import = nullptr;
};

} // namespace

// Keeps the parent as a guarded pointer; each dialog method falls back to an empty, false or
// closed result when it is null.
WidgetSingleFileAddDialogs::WidgetSingleFileAddDialogs(QWidget *parent) : m_parent(parent) {}

// The order is fixed: build bolds the first and second-to-last lines and puts a divider before the
// last, so the two closing notes must stay at the end.
QStringList WidgetSingleFileAddDialogs::reviewLines(const SingleFileAddState &s)
{
    // Counts are formatted as plain decimal numbers.
    auto n = [](qint64 v) { return QString::number(v); };
    QStringList lines{
        s.targetName + QStringLiteral(" (") + s.targetId + QLatin1Char(')'),
        QStringLiteral("Existing Firestore pins read: ") + n(qint64(s.livePinDocuments.size())),
        QStringLiteral("Incoming pins: ") + n(s.importResult.pins().size()),
        QStringLiteral("Live photo-vault records: ") + n(qint64(s.vaultDocuments.size())),
        QStringLiteral("Photo records linked to live pins: ") + n(s.linkedVaultRecords),
        QStringLiteral("Photo records needing link verification: ") + n(s.unlinkedVaultRecords),
        QStringLiteral("Incoming photo filename matches: ") + n(s.filenameMatches),
        QStringLiteral("Incoming filenames absent from matched pins: ") + n(s.filenamesAbsent),
        QStringLiteral("Photos with unresolved pin identity: ") + n(s.unresolvedIdentityPhotos),
        QStringLiteral("Unresolved source photo references: ") + n(s.unresolvedSourceReferences),
        QStringLiteral("Photo names are indicators only, not proof of duplicate image content."),
        QStringLiteral("Photo-vault inventory only. Duplicate photo content has not yet been verified."),
        QStringLiteral("New pins: ") + n(s.preview.newPins()),
        QStringLiteral("Already present: ") + n(s.preview.existingPins()),
        QStringLiteral("Require review: ") + n(s.preview.needsReview()),
    };
    if (!s.unavailablePhotos.isEmpty()) {
        lines << QStringLiteral("Photos that cannot be found or read: ") + n(s.unavailablePhotos.size());
        // At most eight names are listed; 11 unavailable photos give eight name lines and "| plus
        // 3 more".
        for (qsizetype i = 0; i < s.unavailablePhotos.size() && i < 8; ++i)
            lines << QStringLiteral("| ") + s.unavailablePhotos.at(i);
        if (s.unavailablePhotos.size() > 8)
            lines << QStringLiteral("| plus ") + n(s.unavailablePhotos.size() - 8) + QStringLiteral(" more");
    }
    // Shown only when an earlier add of the same file left pins.
    if (!s.earlierAddPins.isEmpty())
        lines << QStringLiteral("Already present from an earlier add of this file (photos verified and completed on "
                                "import): ")
                     + n(s.earlierAddPins.size());
    lines << QStringLiteral("Confirmed duplicates are skipped. New pins are selected automatically. You can approve all "
                            "uncertain pins together, but some could already exist.")
          << QStringLiteral("Uncertain pins are listed for reference only. Use the bulk action below; no individual "
                            "decisions are needed.");
    return lines;
}

QString WidgetSingleFileAddDialogs::reviewRowTitle(const ImportPinComparison &c)
{
    // Each row is marked for review after the pin's name.
    return c.sourcePin.name() + QStringLiteral("  [REVIEW]");
}

QString WidgetSingleFileAddDialogs::reviewRowSubtitle(const ImportPinComparison &c)
{
    const QStringList photos = c.sourcePin.matchedPhotoNames();
    // Three lines: the coordinates, the reason, and the matched photo names joined by commas, or
    // NONE when no photo matched.
    return c.sourcePin.coordinateLabel() + QLatin1Char('\n') + c.reason + QStringLiteral("\nSource photographs: ")
           + (photos.isEmpty() ? QStringLiteral("NONE") : photos.join(QStringLiteral(", ")));
}

// Returns the chosen workspace ID, trimmed and upper-cased, or nullopt on cancel or when there is
// no parent.
QCoro::Task<std::optional<QString>> WidgetSingleFileAddDialogs::askDestination(QList<SingleFileDestination> targets)
{
    if (!m_parent)
        co_return std::nullopt;
    // Guarded, because the dialog can be deleted while the coroutine waits.
    QPointer<QDialog> dialog = newDialog(m_parent, kDestinationDialog, QStringLiteral("Add Single File to Live Workspace"));
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 20, 24, 20);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setObjectName(QStringLiteral("destinationScroll"));
    // Transparent, so the scroll area shows the dialog's own background.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#destinationScroll, QWidget#destinationBody"
                                         " { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("destinationBody"));
    body->setFixedWidth(560);
    auto *layout = new QVBoxLayout(body);
    layout->setSpacing(10);
    layout->addWidget(textLabel(QStringLiteral("Enter the destination Workspace ID or select a live workspace. No upload "
                                               "happens until the comparison is reviewed and approved."),
                                body));
    layout->addWidget(textLabel(QStringLiteral("Live Workspace ID"), body, false, 12));
    auto *field = new QLineEdit(body);
    field->setObjectName(QStringLiteral("liveWorkspaceIdField"));
    field->setPlaceholderText(QStringLiteral("Live Workspace ID"));
    layout->addWidget(field);
    auto *list = new QListWidget(body);
    list->setObjectName(QStringLiteral("destinationList"));
    for (const SingleFileDestination &t : targets) {
        auto *item = new QListWidgetItem(t.name + QLatin1Char('\n') + t.workspaceId, list);
        item->setData(Qt::UserRole, t.workspaceId);
    }
    // Hidden when there are no live workspaces to pick, which leaves only the field.
    list->setVisible(!targets.isEmpty());
    layout->addWidget(list);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *compare = new QPushButton(QStringLiteral("Compare File"), dialog);
    compare->setObjectName(QStringLiteral("compareFileButton"));
    compare->setStyleSheet(primaryStyle());
    // Disabled until the field holds non-blank text.
    compare->setEnabled(false);
    outer->addWidget(buttonBox(dialog, {{cancel, kRejectRole}, {compare, kAcceptRole}}));

    // Capital letters as they are typed.
    QObject::connect(field, &QLineEdit::textEdited, dialog, [field](const QString &text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            // textEdited fires only for user edits, so the setText below does not re-enter this
            // handler. The cursor is put back because setText moves it to the end.
            const int cursor = field->cursorPosition();
            field->setText(upper);
            field->setCursorPosition(cursor);
        }
    });
    // textChanged also fires for setText, so both typing and a list click update the button.
    QObject::connect(field, &QLineEdit::textChanged, dialog,
                     [compare](const QString &text) { compare->setEnabled(!text.trimmed().isEmpty()); });
    QObject::connect(list, &QListWidget::itemClicked, dialog, [field](QListWidgetItem *item) {
        // The field is filled with the item's stored ID, not its two-line label.
        field->setText(item->data(Qt::UserRole).toString().trimmed().toUpper());
    });
    // Held by a shared pointer, so the by-value capture below and the coroutine see the same
    // answer after the dialog has gone.
    auto answer = std::make_shared<std::optional<QString>>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(compare, &QPushButton::clicked, dialog, [=] {
        const QString text = field->text().trimmed().toUpper();
        // Blank or whitespace-only text is refused: nothing is stored and the dialog stays open.
        if (text.isEmpty())
            return;
        *answer = text;
        dialog->accept();
    });
    // Pressing Return in the field acts as a click on the compare button.
    QObject::connect(field, &QLineEdit::returnPressed, compare, &QPushButton::click);
    field->setFocus();
    dialog->resize(620, 420);

    // Suspends until the dialog finishes; only an Accepted code returns the stored text.
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (dialog)
        dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *answer;
}

// Any loading dialog already open is finished before the new one is stored, so at most one is
// tracked.
void WidgetSingleFileAddDialogs::openLoading()
{
    if (!m_parent)
        return;
    auto *dialog = new UndismissableDialog(m_parent, kLoadingDialog, QStringLiteral("Add Single File to Live Workspace"));
    auto *row = new QHBoxLayout(dialog);
    row->setContentsMargins(24, 20, 24, 20);
    row->addWidget(busySpinner(dialog));
    row->addWidget(textLabel(QStringLiteral("Reading live pins and photographs..."), dialog));
    // Deletes itself once finished, which makes the guarded m_loading null.
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    closeLoading();
    m_loading = dialog;
    applyDialogStyle(dialog);
    dialog->open();
}

void WidgetSingleFileAddDialogs::closeLoading()
{
    // Does nothing when no loading dialog is open or it was already deleted; the pointer is
    // cleared either way.
    if (auto *dialog = static_cast<UndismissableDialog *>(m_loading.data()))
        dialog->finish();
    m_loading.clear();
}

QCoro::Task<> WidgetSingleFileAddDialogs::showComparisonStopped(QString text)
{
    if (!m_parent)
        co_return;
    QPointer<QDialog> dialog = newDialog(m_parent, kStoppedDialog, QStringLiteral("Comparison stopped"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    auto *label = textLabel(text, dialog);
    label->setObjectName(QStringLiteral("comparisonStoppedText"));
    // Selectable, so the error text can be copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    layout->addWidget(buttonBox(dialog, {{close, kAcceptRole}}));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setMinimumWidth(520);
    // Waits until the dialog finishes; the result code is not used.
    auto run = runModal(dialog);
    co_await std::move(run);
    if (dialog)
        dialog->deleteLater();
}

std::unique_ptr<SingleFileReview> WidgetSingleFileAddDialogs::openReview(std::shared_ptr<SingleFileAddState> state)
{
    // A null parent still yields a review object, which reports closed at once.
    return std::make_unique<WidgetReview>(m_parent, std::move(state));
}

// Resolves true only when the dialog ends Accepted; cancel, closing the dialog or a missing parent
// give false.
QCoro::Task<bool> WidgetSingleFileAddDialogs::confirm(QString title, QString text, QString actionLabel)
{
    if (!m_parent)
        co_return false;
    // Over the review dialog when it is open.
    QWidget *parent = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : m_parent.data();
    QPointer<QDialog> dialog = newDialog(parent, kConfirmDialog, title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    // A long text scrolls above buttons that stay in view.
    QVBoxLayout *column = scrollingColumn(dialog, layout);
    auto *label = textLabel(text, column->parentWidget());
    label->setObjectName(QStringLiteral("confirmText"));
    column->addWidget(label);
    column->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *action = new QPushButton(actionLabel, dialog);
    action->setObjectName(QStringLiteral("confirmButton"));
    action->setStyleSheet(primaryStyle());
    layout->addWidget(buttonBox(dialog, {{cancel, kRejectRole}, {action, kAcceptRole}}));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(action, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setMinimumWidth(520);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

} // namespace ostrel

#include "single_file_add_dialogs.moc"
