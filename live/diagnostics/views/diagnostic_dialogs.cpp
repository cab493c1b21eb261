/*
 * Builds the diagnostics' five dialogs as modal Qt widgets, each a child of the stored parent, and
 * returns their answers as coroutines. reportDialog lays out a title, a fixed-size read-only
 * report and a right-aligned button row that each caller fills. run awaits the modal and then
 * schedules the dialog's deletion. Every method first checks the guarded parent and, when it is
 * gone, answers with false or nothing without showing anything. The answer comes from accept or
 * reject, so the way each button is wired decides it.
 */
#include "live/diagnostics/views/diagnostic_dialogs.h"

#include "shell/views/modal_dialog.h"

#include "shell/views/icon_font.h"

#include "shell/views/dialog_parts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

using namespace ostrel::dialogs;

// Plain text keeps names read from a workspace from being taken as markup. For example, px 20 with
// bold gives "QLabel { font-size: 20px; font-weight: 700; }", while bold false fills %2 with an
// empty string.
QLabel *label(const QString &text, QWidget *parent, int px = 14, bool bold = false)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("QLabel { font-size: %1px; %2 }")
                         .arg(px)
                         .arg(bold ? QStringLiteral("font-weight: 700;") : QString()));
    return l;
}

// The object name is fixed per role, such as "closeButton" or "searchButton", so the button can be
// found by name inside its dialog.
QPushButton *button(const QString &text, const char *objectName, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(objectName));
    return b;
}

// The report as selectable text in a scrolling area of the given size.
QPlainTextEdit *reportView(const QString &report, QSize size, QWidget *parent)
{
    // With no wrapping, each report line stays on one row, and lines wider than the fixed size
    // scroll sideways.
    auto *view = new QPlainTextEdit(parent);
    view->setObjectName(QStringLiteral("reportText"));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setPlainText(report);
    view->setFixedSize(size);
    return view;
}

// The button row is handed back through `buttons` and already starts with a stretch, so anything
// the caller adds sits at the right edge. The dialog's layout owns the row once it is added.
QDialog *reportDialog(QWidget *parent, const char *objectName, const QString &title, const QString &report, QSize size,
                      QHBoxLayout **buttons)
{
    QDialog *dialog = newDialog(parent, objectName, title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(label(title, dialog, 20, true));
    layout->addWidget(reportView(report, size, dialog));
    *buttons = new QHBoxLayout;
    (*buttons)->addStretch(1);
    layout->addLayout(*buttons);
    return dialog;
}

// Takes a QPointer because the dialog can be destroyed while the modal is awaited, for instance
// along with its parent. deleteLater runs only if it still exists, and the modal's result is
// passed through unchanged.
QCoro::Task<int> run(QPointer<QDialog> dialog)
{
    auto modal = runModal(dialog);
    const int result = co_await std::move(modal);
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

} // namespace

WidgetLiveDiagnosticDialogs::WidgetLiveDiagnosticDialogs(QWidget *parent) : m_parent(parent) {}

QCoro::Task<bool> WidgetLiveDiagnosticDialogs::showLivePullReport(QString report)
{
    // A parent that has gone away reads as "closed without rebuild", so no rebuild starts.
    if (!m_parent)
        co_return false;
    QHBoxLayout *buttons = nullptr;
    QPointer<QDialog> dialog = reportDialog(m_parent, kLivePullDialog, QStringLiteral("Live Pull Diagnostic"), report,
                                            QSize(900, 560), &buttons);
    auto *close = button(QStringLiteral("Close"), "closeButton", dialog);
    auto *rebuild = button(QStringLiteral("Force rebuild from Firestore"), "rebuildButton", dialog);
    rebuild->setIcon(icons::icon(u"refresh", QColor(0x4D, 0xA3, 0xFF)));
    buttons->addWidget(close);
    buttons->addWidget(rebuild);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // Only "Force rebuild from Firestore" accepts; Close and any other reject make the answer
    // false.
    QObject::connect(rebuild, &QPushButton::clicked, dialog, &QDialog::accept);
    auto shown = run(dialog);
    const int result = co_await std::move(shown);
    co_return result == QDialog::Accepted;
}

QCoro::Task<std::optional<QString>> WidgetLiveDiagnosticDialogs::askPinSearch()
{
    if (!m_parent)
        co_return std::nullopt;
    QPointer<QDialog> dialog = newDialog(m_parent, kPinSearchDialog, QStringLiteral("Pin & Photo Diagnostic"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(label(QStringLiteral("Pin & Photo Diagnostic"), dialog, 20, true));
    layout->addWidget(label(QStringLiteral("Pin title, Pin ID or Firestore document ID"), dialog, 12));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("searchField"));
    field->setFixedWidth(560);
    field->setPlaceholderText(QStringLiteral("Example: Pump Station 3 or 1718023456789012"));
    layout->addWidget(field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = button(QStringLiteral("Cancel"), "cancelButton", dialog);
    auto *search = button(QStringLiteral("Search"), "searchButton", dialog);
    search->setIcon(icons::icon(u"search", QColor(0x4D, 0xA3, 0xFF)));
    // As the default button, Search is pressed by Enter in the field, which accepts the dialog.
    search->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(search);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(search, &QPushButton::clicked, dialog, &QDialog::accept);
    // Focus goes to the field before the modal runs, so typing can start at once.
    field->setFocus();
    // The answer is whatever runTextFieldDialog makes of `field` and the dialog's result, returned
    // unchanged.
    auto ask = runTextFieldDialog(dialog, field);
    std::optional<QString> text = co_await std::move(ask);
    co_return text;
}

QCoro::Task<> WidgetLiveDiagnosticDialogs::showPinPhotoReport(QString report)
{
    if (!m_parent)
        co_return;
    QHBoxLayout *buttons = nullptr;
    QPointer<QDialog> dialog = reportDialog(m_parent, kPinReportDialog, QStringLiteral("Pin & Photo Diagnostic"), report,
                                            QSize(920, 600), &buttons);
    auto *close = button(QStringLiteral("Close"), "closeButton", dialog);
    buttons->addWidget(close);
    // Close accepts, but the result is ignored: this dialog only reports.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto shown = run(dialog);
    co_await std::move(shown);
}

QCoro::Task<std::optional<QString>> WidgetLiveDiagnosticDialogs::chooseReconciliationSource(ReconciliationChoice choice)
{
    // An empty source list answers with nothing without showing a dialog, so the combo box never
    // starts empty.
    if (!m_parent || choice.sources.isEmpty())
        co_return std::nullopt;
    const QString title = QStringLiteral("Read-only Workspace Reconciliation V2");
    QPointer<QDialog> dialog = newDialog(m_parent, kSourceDialog, title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(label(title, dialog, 20, true));
    auto *content = new QWidget(dialog);
    content->setFixedWidth(720);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(label(QStringLiteral("Forensic comparison using live pin coordinates, titles and photo-vault "
                                           "references. This is completely read only \u2014 no pins, files, photos or "
                                           "cloud records are changed."),
                            content));
    column->addWidget(label(QStringLiteral("Live target: ") + choice.liveName + QStringLiteral(" (") + choice.liveId
                                + QLatin1Char(')'),
                            content, 14, true));
    column->addWidget(label(QStringLiteral("Local / imported comparison source"), content, 12));
    auto *sources = new QComboBox(content);
    sources->setObjectName(QStringLiteral("sourceField"));
    // Each item shows name, bullet and asset count, such as "North yard • 42 assets", and carries
    // the source id as item data; that id is the answer.
    for (const WorkspaceRecord &s : choice.sources)
        sources->addItem(s.name() + QStringLiteral(" \u2022 ") + QString::number(s.assets().size())
                             + QStringLiteral(" assets"),
                         s.id());
    // A negative preselection is clamped to the first source, so -1 picks index 0.
    sources->setCurrentIndex(std::max(0, choice.preselected));
    column->addWidget(sources);
    auto *guide = label(QStringLiteral("Matching guide: \u2264 0.75 m = strong coordinate match; \u2264 3 m = probable "
                                       "match; several live pins inside 3 m = ambiguous. Photo-vault filename matches "
                                       "are reported separately and never used to alter data."),
                        content, 12);
    // This style sheet replaces the 12px one that label set, so the guide is drawn at 12.5pt.
    guide->setStyleSheet(QStringLiteral("QLabel { font-size: 12.5pt; }"));
    column->addWidget(guide);
    layout->addWidget(content);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = button(QStringLiteral("Cancel"), "cancelButton", dialog);
    auto *runButton = button(QStringLiteral("Run forensic comparison"), "runButton", dialog);
    runButton->setIcon(icons::icon(u"manage_search", QColor(0x4D, 0xA3, 0xFF)));
    // The run button is enabled only while an entry is selected, and the connection below keeps it
    // so as the index changes.
    runButton->setEnabled(sources->currentIndex() >= 0);
    QObject::connect(sources, &QComboBox::currentIndexChanged, runButton,
                     [runButton](int index) { runButton->setEnabled(index >= 0); });
    buttons->addWidget(cancel);
    buttons->addWidget(runButton);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(runButton, &QPushButton::clicked, dialog, &QDialog::accept);
    auto modal = runModal(dialog);
    const int result = co_await std::move(modal);
    // The combo box is a grandchild of the dialog, so once the dialog is gone the combo box is
    // gone too and cannot be read; the answer is then nothing.
    if (!dialog)
        co_return std::nullopt;
    const QString id = sources->currentData().toString();
    dialog->deleteLater();
    // Cancel, or an entry whose id is empty, answers with nothing even though the dialog has
    // closed.
    if (result != QDialog::Accepted || id.isEmpty())
        co_return std::nullopt;
    co_return id;
}

QCoro::Task<> WidgetLiveDiagnosticDialogs::showReconciliationReport(QString report)
{
    if (!m_parent)
        co_return;
    QHBoxLayout *buttons = nullptr;
    QPointer<QDialog> dialog = reportDialog(m_parent, kReconciliationDialog,
                                            QStringLiteral("Workspace Reconciliation V2 \u2014 Read only"), report,
                                            QSize(1050, 700), &buttons);
    // The confirmation is inserted at index 0, before the row's stretch, so it sits at the left
    // while the buttons stay at the right. It starts hidden.
    auto *snack = label(QStringLiteral("Reconciliation V2 report copied."), dialog);
    snack->setObjectName(QStringLiteral("copiedSnackBar"));
    snack->hide();
    buttons->insertWidget(0, snack);
    auto *copy = button(QStringLiteral("Copy report"), "copyButton", dialog);
    copy->setIcon(icons::icon(u"content_copy", QColor(0x4D, 0xA3, 0xFF)));
    auto *close = button(QStringLiteral("Close"), "closeButton", dialog);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    // The lambda keeps its own copy of the report and is tied to the dialog, so the connection
    // ends with the dialog. Each click schedules its own hide after 4000 ms. For example, clicks
    // at 0 s and 3 s hide the label at 4 s, one second after the second click.
    QObject::connect(copy, &QPushButton::clicked, dialog, [report, snack] {
        QApplication::clipboard()->setText(report);
        snack->show();
        QTimer::singleShot(4000, snack, &QWidget::hide);
    });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto shown = run(dialog);
    co_await std::move(shown);
}

} // namespace ostrel
