/*
 * Builds the two read-only dialogs of the selected-pin panel from a WorkspaceAsset.
 * PinHistoryDialog derives a PinHistory from the asset and shows an optional message, then one
 * collapsible section for pin history and one for Main Asset history, inside a scroll area. Each
 * section lists its entries newest first and moves any past pin_history::kRowsBeforeOlder into a
 * nested older-changes section. AuditPhotosDialog shows a gallery when the pin details carry audit
 * photo references, and a text otherwise. Both dialogs use the palette, title and Close helpers
 * below, and Close always ends them as rejected.
 */
#include "pins/views/pin_dialogs.h"

#include "pins/logic/pin_details.h"
#include "pins/logic/pin_history.h"
#include "pins/logic/pin_panel_texts.h"
#include "pins/views/pin_panel_parts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kHistoryWidth = 620;
constexpr int kPhotosWidth = 700;
constexpr int kPhotosMaxHeight = 520;

// Applies the panel colours to the dialog's palette; autoFillBackground is needed so the Window
// colour is actually painted behind the children.
void paintDialog(QDialog *dialog, const PinPanelColors &colors)
{
    QPalette p = dialog->palette();
    p.setColor(QPalette::Window, colors.panel);
    p.setColor(QPalette::WindowText, colors.text);
    dialog->setPalette(p);
    dialog->setAutoFillBackground(true);
}

// Both dialogs take their heading style from here, so a change to it affects both.
QLabel *dialogTitle(const QString &text, const PinPanelColors &colors, QWidget *parent)
{
    return makeLabel(text, colors.text, parent, true, 1.3);
}

// The only button has the reject role and is wired to reject(), so these dialogs always close with
// QDialog::Rejected.
QPushButton *addCloseButton(QDialog *dialog, QVBoxLayout *layout)
{
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return close;
}

} // namespace

PinHistoryDialog::PinHistoryDialog(const WorkspaceAsset &asset, const PinPanelColors &colors, QWidget *parent)
    : QDialog(parent), m_colors(colors)
{
    setObjectName(QStringLiteral("pinHistoryDialog"));
    setWindowTitle(QStringLiteral("Pin and Main Asset History"));
    setFixedWidth(kHistoryWidth);
    paintDialog(this, colors);
    // The history is read once here; the dialog does not follow later changes to the asset.
    const PinHistory history = PinHistory::fromAsset(asset);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(dialogTitle(QStringLiteral("Pin and Main Asset History"), colors, this));
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // With horizontal scrolling off and a resizable content widget, the content is held to the
    // fixed dialog width and the word-wrapped labels wrap instead of scrolling sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The message label exists only when there is text; otherwise m_message stays null and
    // message() returns an empty string.
    if (!history.message.isEmpty()) {
        m_message = makeLabel(history.message, colors.text, content);
        m_message->setObjectName(QStringLiteral("historyMessage"));
        m_message->setWordWrap(true);
        column->addWidget(m_message);
    }
    m_pinSection = historySection(QStringLiteral("Pin History"), history.pinHistory,
                                  QStringLiteral("No separate pin history is available in the current record."));
    column->addWidget(m_pinSection);
    m_mainAssetSection = historySection(QStringLiteral("Main Asset History"), history.mainAssetHistory,
                                        QStringLiteral("No separately recorded Main Asset history is available yet. "
                                                       "Existing pin history has not been duplicated."));
    column->addWidget(m_mainAssetSection);
    auto *note = makeLabel(QStringLiteral("Additional Assets have their own independent history under each Asset."),
                           colors.muted, content, false, 0.85);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    m_close = addCloseButton(this, layout);
    // The width is already fixed by setFixedWidth, so this call in effect sets only the starting
    // height of 560.
    resize(kHistoryWidth, 560);
}

QString PinHistoryDialog::message() const
{
    return m_message ? m_message->text() : QString();
}

// Shows each entry as a row, newest first, up to pin_history::kRowsBeforeOlder; the rest go into a
// collapsed nested section. If the limit were 5 and there were 12 entries, 5 rows would show and
// the older header would get a count of 7. An empty list gets the emptyText label and no rows.
ExpandableSection *PinHistoryDialog::historySection(const QString &title, const Json &entries,
                                                    const QString &emptyText)
{
    const Json newest = pin_history::newestFirst(entries);
    auto *section = new ExpandableSection(pin_history::sectionHeader(title, qsizetype(newest.size())), QString(),
                                          false, m_colors, this);
    // The title is part of the object name, so the pin and Main Asset sections carry different
    // names.
    section->setObjectName(QStringLiteral("manager_history_") + title);
    if (newest.empty()) {
        auto *empty = makeLabel(emptyText, m_colors.muted, section);
        empty->setObjectName(QStringLiteral("historyEmpty"));
        empty->setWordWrap(true);
        section->body()->addWidget(empty);
        return section;
    }
    // The min covers lists shorter than the limit, where every entry is shown and no older section
    // is made.
    const std::size_t shown = std::min<std::size_t>(newest.size(), pin_history::kRowsBeforeOlder);
    for (std::size_t i = 0; i < shown; ++i)
        section->body()->addWidget(historyEntry(newest[i], section));
    if (newest.size() > shown) {
        auto *older = new ExpandableSection(pin_history::olderChangesHeader(qsizetype(newest.size() - shown)),
                                            QString(), false, m_colors, section);
        older->setObjectName(QStringLiteral("olderChanges"));
        for (std::size_t i = shown; i < newest.size(); ++i)
            older->body()->addWidget(historyEntry(newest[i], older));
        section->body()->addWidget(older);
    }
    return section;
}

QWidget *PinHistoryDialog::historyEntry(const Json &entry, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("historyRow"));
    auto *l = new QVBoxLayout(row);
    l->setContentsMargins(8, 2, 8, 2);
    l->setSpacing(0);
    auto *title = makeLabel(pin_history::rowTitle(entry), m_colors.text, row, true);
    title->setObjectName(QStringLiteral("historyTitle"));
    l->addWidget(title);
    // A title is produced for any entry, but the date line is added only for JSON objects.
    if (entry.is_object()) {
        auto *date = makeLabel(pin_history::eventDate(entry), m_colors.muted, row);
        date->setObjectName(QStringLiteral("historyDate"));
        l->addWidget(date);
    }
    return row;
}

AuditPhotosDialog::AuditPhotosDialog(const WorkspaceAsset &asset, const PinPanelColors &colors,
                                     const PinPhotoGalleryFactory &gallery, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("auditPhotosDialog"));
    setWindowTitle(QStringLiteral("Audit Photos"));
    setFixedWidth(kPhotosWidth);
    paintDialog(this, colors);
    const OstrelPinDetails details = OstrelPinDetails::fromAsset(asset);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(dialogTitle(QStringLiteral("Audit Photos"), colors, this));
    // The gallery is used only when the details hold audit photo references; a custom factory
    // builds it when one is given, otherwise makeNamesGallery does.
    if (!details.auditPhotoRefs.isEmpty()) {
        PinPhotoGalleryRequest request{details.auditPhotoRefs, 190, 150, true, colors};
        m_gallery = gallery ? gallery(request, this) : makeNamesGallery(request, this);
        // Caps the gallery height so a long photo list does not grow the dialog past
        // kPhotosMaxHeight.
        m_gallery->setMaximumHeight(kPhotosMaxHeight);
        layout->addWidget(m_gallery, 1);
    } else {
        // Without references the text is built from the details and the asset's photo count, so a
        // pin can have a counted photo but no gallery.
        m_text = makeLabel(pin_panel_texts::auditPhotosDialogText(details, asset.photoCount()), colors.text, this);
        m_text->setObjectName(QStringLiteral("auditPhotosText"));
        m_text->setWordWrap(true);
        layout->addWidget(m_text);
    }
    m_close = addCloseButton(this, layout);
}

// Empty when the dialog shows a gallery, because m_text is then never created.
QString AuditPhotosDialog::text() const
{
    return m_text ? m_text->text() : QString();
}

} // namespace ostrel
