/*
 * Builds and refreshes the Settings page, with collapsible sections for appearance and map,
 * diagnostic commands and branding images. update() builds the widgets once and rebuilds them only
 * when the dark flag changes. It then copies current values into the controls with their signals
 * blocked, so loading values never saves them back. User edits go the other way: each control's
 * signal starts a background task through runShellCommand. That task calls either the map
 * preferences object or a ShellCommands member taken from the latest stored context. Change
 * signals from the map preferences move the controls when values change elsewhere. Every handler
 * holds a QPointer to the page and checks it before use.
 */
#include "settings/views/settings_page.h"

#include "common/build_settings.h"
#include "common/task_runner.h"
#include "settings/logic/workspace_branding.h"
#include "settings/views/settings_elements.h"
#include "workspace/logic/map_display_preferences.h"
#include "workspace/logic/shell_state.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/icon_font.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace ostrel {

namespace {

// Each pair is a shown label and the stored value; the value goes into the item data, and select()
// looks entries up by it.
const QList<QPair<QString, QString>> kMapTypes{{QStringLiteral("Smart Satellite"), QStringLiteral("smart")},
                                               {QStringLiteral("Map"), QStringLiteral("street")},
                                               {QStringLiteral("Satellite"), QStringLiteral("satellite")},
                                               {QStringLiteral("Hybrid"), QStringLiteral("hybrid")}};
const QList<QPair<QString, QString>> kLabelModes{{QStringLiteral("Name"), QStringLiteral("name")},
                                                 {QStringLiteral("Number"), QStringLiteral("number")},
                                                 {QStringLiteral("Name + number"), QStringLiteral("name_number")}};

QComboBox *choices(const QList<QPair<QString, QString>> &entries, const char *name, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    for (const auto &[label, value] : entries)
        box->addItem(label, value);
    return box;
}

// A value with no matching item leaves the selection as it is. The signal blocker keeps the index
// change from firing the save handler, which would otherwise write a loaded value straight back.
void select(QComboBox *box, const QString &value)
{
    const int index = box->findData(value);
    if (index >= 0 && index != box->currentIndex()) {
        const QSignalBlocker block(box);
        box->setCurrentIndex(index);
    }
}

// This is the same silent update for a check box; it does nothing when the box already shows the
// value.
void check(QCheckBox *box, bool on)
{
    if (box->isChecked() != on) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
}

QCheckBox *toggle(const char *name, QWidget *parent)
{
    auto *box = new QCheckBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QPushButton *outlined(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setStyleSheet(dialogs::outlinedStyle());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}


} // namespace

// A missing runner or an empty command returns a default handle and runs nothing. The command is
// moved into the task, and the TaskControl argument is ignored.
TaskHandle runShellCommand(TaskRunner *tasks, const QString &name, std::function<QCoro::Task<>()> command)
{
    if (!tasks || !command)
        return {};
    return tasks->start(nullptr, name, [command = std::move(command)](TaskControl) { return command(); });
}

// The layout has no margins so the scroll area fills the page; nothing else is built until the
// first update().
SettingsPage::SettingsPage(ManagerMapDisplayPreferences &mapPreferences, std::function<void(QWidget *)> checkForUpdates,
                           QWidget *parent)
    : ShellPage(parent), m_map(mapPreferences), m_checkForUpdates(std::move(checkForUpdates)),
      m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("settingsPage"));
    m_layout->setContentsMargins(0, 0, 0, 0);
}

// The slider steps in units of 3 above kMinPinSize. For example, a size of kMinPinSize + 7 gives
// round(7 / 3) = 2, and position 2 maps back to kMinPinSize + 6, so a round trip snaps the size to
// the step.
int SettingsPage::sliderPositionForSize(double size)
{
    const double clamped = ManagerMapDisplayPreferences::clampPinSize(size);
    return int(std::lround((clamped - ManagerMapDisplayPreferences::kMinPinSize) / 3.0));
}

double SettingsPage::sizeForSliderPosition(int position)
{
    return ManagerMapDisplayPreferences::kMinPinSize + 3.0 * position;
}

// The search is recursive over the current content, and it returns an empty list before the first
// build.
QList<CollapsibleSection *> SettingsPage::sections() const
{
    return m_content ? m_content->findChildren<CollapsibleSection *>() : QList<CollapsibleSection *>();
}

// The context is stored before building because every handler reads self->m_context when it fires,
// so clicks use the latest commands and task runner. A theme change counts only after the first
// build.
void SettingsPage::update(const PageContext &context)
{
    const bool themeChanged = m_built && context.isDark != m_context.isDark;
    m_context = context;
    if (!m_built || themeChanged)
        build(context);
    refreshValues(context);
}

// Open sections are remembered by title, so sections sharing a title are reopened together. The
// old content is taken out of the layout and deleted later, from the event loop.
void SettingsPage::build(const PageContext &context)
{
    // A new theme rebuilds the page in its colours; open sections stay open.
    QStringList open;
    for (CollapsibleSection *s : sections())
        if (s->isExpanded())
            open << s->title();
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_built = true;
    const ShellColors &c = context.colors;
    QVBoxLayout *column = nullptr;
    // The scroll area becomes m_content; the body, recovered as the column's parent, owns every
    // widget added below.
    QScrollArea *scroll = makeScrollingBody(c, "settingsBody", this, &column);
    m_content = scroll;
    QWidget *body = column->parentWidget();
    column->addWidget(settingsLabel(QStringLiteral("Settings"), c.text, 26, true, body));
    column->addWidget(settingsLabel(QStringLiteral("Application preferences, advanced diagnostics and workspace "
                                                   "branding. Open only the section you need."),
                                    c.muted, 13, false, body));

    // Appearance & Map.
    auto *appearance = new QWidget(body);
    auto *appearanceColumn = new QVBoxLayout(appearance);
    appearanceColumn->setContentsMargins(0, 8, 0, 0);
    // The dark tile starts with an empty icon; refreshValues fills m_darkIcon with a sun or moon
    // pixmap that matches the theme.
    m_dark = toggle("darkModeSwitch", appearance);
    auto *darkTile = new SettingTile(c, QIcon(), QStringLiteral("Dark mode"),
                                     QStringLiteral("Application display preference."), m_dark, appearance);
    m_darkIcon = darkTile->iconLabel();
    appearanceColumn->addWidget(darkTile);
    m_mapType = choices(kMapTypes, "mapTypeField", appearance);
    appearanceColumn->addWidget(new SettingTile(c, icons::icon(u"map", c.accent), QStringLiteral("Map type"),
                                                QStringLiteral("Choose the Dashboard base map."), m_mapType, appearance));
    m_heatmap = toggle("heatmapSwitch", appearance);
    appearanceColumn->addWidget(new SettingTile(
        c, icons::icon(u"layers", c.accent), QStringLiteral("Heatmap"),
        QStringLiteral("Show asset density as a visual overlay without changing workspace data."), m_heatmap,
        appearance));
    m_labels = toggle("pinTitlesSwitch", appearance);
    appearanceColumn->addWidget(new SettingTile(c, icons::icon(u"label", c.accent),
                                                QStringLiteral("Pin titles"),
                                                QStringLiteral("Show or hide labels beside Dashboard map pins."),
                                                m_labels, appearance));
    m_labelMode = choices(kLabelModes, "labelModeField", appearance);
    appearanceColumn->addWidget(new SettingTile(
        c, icons::icon(u"text_fields", c.accent), QStringLiteral("Pin label content"),
        QStringLiteral("Choose whether labels show the pin name, number or both."), m_labelMode, appearance));
    auto *sizeControl = new QWidget(appearance);
    auto *sizeRow = new QHBoxLayout(sizeControl);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    m_pinSizeValue = settingsLabel(QString(), c.text, 14, true, sizeControl);
    m_pinSizeValue->setObjectName(QStringLiteral("pinSizeValue"));
    // Wrapping is turned off so the number stays on one line beside the slider.
    m_pinSizeValue->setWordWrap(false);
    m_pinSize = new QSlider(Qt::Horizontal, sizeControl);
    m_pinSize->setObjectName(QStringLiteral("pinSizeSlider"));
    // The 0 to 13 range gives 14 sizes, and a page step of 1 makes a click on the track move a
    // single step.
    m_pinSize->setRange(0, 13);
    m_pinSize->setPageStep(1);
    m_pinSize->setMinimumWidth(220);
    sizeRow->addWidget(m_pinSizeValue);
    sizeRow->addWidget(m_pinSize);
    appearanceColumn->addWidget(new SettingTile(
        c, icons::icon(u"format_size", c.accent), QStringLiteral("Map pin size"),
        QStringLiteral("Adjust how large imported pins appear on the Dashboard map."), sizeControl, appearance));
    column->addWidget(new CollapsibleSection(c, icons::icon(u"tune", c.accent),
                                             QStringLiteral("Appearance & Map"),
                                             QStringLiteral("Display preference and Dashboard map pin size."),
                                             appearance, body));

    // Advanced Diagnostics.
    auto *diagnostics = new QWidget(body);
    auto *diagnosticsColumn = new QVBoxLayout(diagnostics);
    diagnosticsColumn->setContentsMargins(0, 8, 0, 0);
    struct Action {
        QString title;
        QString subtitle;
        QString button;
        const char *name;
        const char16_t *icon;
        std::function<void()> run;
    };
    // `command` takes a pointer to a std::function member of ShellCommands and returns a click
    // handler. That handler reads the member at click time from the current context and does
    // nothing when the page is gone, when there are no commands, or when that member is empty.
    QPointer<SettingsPage> self(this);
    const auto command = [self](std::function<QCoro::Task<>()> ShellCommands::*member, QString name) {
        return [self, member, name] {
            if (!self || !self->m_context.commands || !(self->m_context.commands->*member))
                return;
            runShellCommand(self->m_context.tasks, name, self->m_context.commands->*member);
        };
    };
    const QList<Action> actions{
        {QStringLiteral("Ostrel Manager updates"),
         QStringLiteral("Installed: v") + QString::fromLatin1(build::kVersionText)
             + QStringLiteral(". Check the official Ostrel website for a newer Windows release."),
         QStringLiteral("Check for updates"), "checkUpdatesButton", u"system_update",
         [self] {
             // The page itself is passed as the widget argument.
             if (self && self->m_checkForUpdates)
                 self->m_checkForUpdates(self);
         }},
        {QStringLiteral("Workspace Sync Diagnostic"),
         QStringLiteral("Diagnostic only: compare local and live workspace data, recent updates and geographic "
                        "outliers."),
         QStringLiteral("Run diagnostic"), "livePullDiagnosticButton", u"sync", command(&ShellCommands::livePullDiagnostic, QStringLiteral("Workspace Sync Diagnostic"))},
        {QStringLiteral("Pin & Photo Diagnostic"),
         QStringLiteral("Diagnostic only: inspect a pin by title or ID for duplicate or unresolved photo references."),
         QStringLiteral("Inspect pin"), "pinPhotoDiagnosticButton", u"image_search", command(&ShellCommands::pinPhotoDiagnostic, QStringLiteral("Pin & Photo Diagnostic"))},
        {QStringLiteral("Workspace Reconciliation V2"),
         QStringLiteral("READ ONLY forensic comparison of imported and live pins using coordinates, titles and "
                        "photo-vault evidence."),
         QStringLiteral("Compare"), "reconciliationButton", u"compare_arrows", command(&ShellCommands::workspaceReconciliation, QStringLiteral("Workspace Reconciliation V2"))},
    };
    for (const Action &a : actions) {
        QPushButton *button = outlined(a.button, a.name, diagnostics);
        // With the page as the connection's context object, the connection ends when the page is
        // destroyed.
        connect(button, &QPushButton::clicked, this, a.run);
        diagnosticsColumn->addWidget(new SettingTile(c, icons::icon(a.icon, c.accent), a.title,
                                                     a.subtitle, button, diagnostics));
    }
    column->addWidget(new CollapsibleSection(
        c, icons::icon(u"build", c.accent), QStringLiteral("Advanced Diagnostics"),
        QStringLiteral("Troubleshooting tools. Not required for normal day-to-day use."), diagnostics, body));

    // Workspace Branding.
    auto *branding = new QWidget(body);
    m_brandingColumn = new QVBoxLayout(branding);
    m_brandingColumn->setContentsMargins(0, 8, 0, 0);
    // The branding section starts empty; refreshValues fills m_brandingColumn at every update.
    column->addWidget(new CollapsibleSection(
        c, icons::icon(u"dashboard_customize", c.accent), QStringLiteral("Workspace Branding"),
        QStringLiteral("Logos used in the Manager sidebar, reports and presentation areas."), branding, body));
    // The stretch keeps the sections at the top when they are shorter than the view.
    column->addStretch(1);
    m_layout->addWidget(scroll);

    // The setter and the new value are copied into the task when the box is toggled, so a later
    // context change does not alter the queued save.
    connect(m_dark, &QCheckBox::toggled, this, [self](bool on) {
        if (self && self->m_context.commands && self->m_context.commands->setDarkMode)
            runShellCommand(self->m_context.tasks, QStringLiteral("Save the theme choice"),
                            [set = self->m_context.commands->setDarkMode, on] { return set(on); });
    });
    // The chosen value is read when the signal fires. m_map is a reference member, so its address
    // stays valid as long as the preferences object does.
    connect(m_mapType, &QComboBox::currentIndexChanged, this, [self](int) {
        if (self)
            runShellCommand(self->m_context.tasks, QStringLiteral("Save the map type"),
                            [map = &self->m_map, style = self->m_mapType->currentData().toString()] {
                                return map->setMapStyle(style);
                            });
    });
    connect(m_heatmap, &QCheckBox::toggled, this, [self](bool on) {
        if (self)
            runShellCommand(self->m_context.tasks, QStringLiteral("Save the heat view choice"),
                            [map = &self->m_map, on] { return map->setHeatmap(on); });
    });
    connect(m_labels, &QCheckBox::toggled, this, [self](bool on) {
        if (self)
            runShellCommand(self->m_context.tasks, QStringLiteral("Save the label choice"),
                            [map = &self->m_map, on] { return map->setShowLabels(on); });
    });
    connect(m_labelMode, &QComboBox::currentIndexChanged, this, [self](int) {
        if (self)
            runShellCommand(self->m_context.tasks, QStringLiteral("Save the label mode"),
                            [map = &self->m_map, mode = self->m_labelMode->currentData().toString()] {
                                return map->setLabelMode(mode);
                            });
    });
    connect(m_pinSize, &QSlider::valueChanged, this, [self](int position) {
        if (!self)
            return;
        // The label follows the slider at once; the save goes through the context's setPinSize
        // command rather than m_map. For example, position 4 saves and shows kMinPinSize + 12.
        self->m_pinSizeValue->setText(QString::number(std::lround(sizeForSliderPosition(position))));
        if (self->m_context.commands && self->m_context.commands->setPinSize)
            runShellCommand(self->m_context.tasks, QStringLiteral("Save the pin size"),
                            [set = self->m_context.commands->setPinSize, size = sizeForSliderPosition(position)] {
                                return set(size);
                            });
    });
    // The map controls follow the values when they change elsewhere.
    connect(&m_map, &ManagerMapDisplayPreferences::mapStyleChanged, this, [self](const QString &style) {
        if (self)
            select(self->m_mapType, style);
    });
    connect(&m_map, &ManagerMapDisplayPreferences::heatmapChanged, this, [self](bool on) {
        if (self)
            check(self->m_heatmap, on);
    });
    connect(&m_map, &ManagerMapDisplayPreferences::showLabelsChanged, this, [self](bool on) {
        if (self)
            check(self->m_labels, on);
    });
    connect(&m_map, &ManagerMapDisplayPreferences::labelModeChanged, this, [self](const QString &mode) {
        if (self)
            select(self->m_labelMode, mode);
    });
    // Reopening uses setExpanded, which also shows each child.
    for (CollapsibleSection *s : sections())
        if (open.contains(s->title()))
            s->setExpanded(true);
}

// The container is created without a parent; adding it to m_brandingColumn gives it one. Icons are
// matched to kinds by position, so brandingKinds() must yield at most three kinds.
QWidget *SettingsPage::brandingTiles(const PageContext &context)
{
    auto *tiles = new QWidget;
    auto *column = new QVBoxLayout(tiles);
    column->setContentsMargins(0, 0, 0, 0);
    QPointer<SettingsPage> self(this);
    const std::array<const char16_t *, 3> kindIcons{u"view_agenda", u"picture_as_pdf", u"image"};
    int i = 0;
    for (const BrandingKind &kind : brandingKinds()) {
        // Each lambda copies its own kind string, so each tile imports or removes the image for
        // its own kind.
        const QString k = kind.kind;
        auto *tile = new BrandingPreviewTile(
            context.colors, kind.title, kind.subtitle, brandingImagePath(context.workspace, k),
            icons::icon(kindIcons[size_t(i++)], context.colors.muted),
            [self, k] {
                if (self && self->m_context.commands && self->m_context.commands->importBrandingLogo)
                    runShellCommand(self->m_context.tasks, QStringLiteral("Import branding image"),
                                    [run = self->m_context.commands->importBrandingLogo, k] { return run(k); });
            },
            [self, k] {
                if (self && self->m_context.commands && self->m_context.commands->removeBrandingLogo)
                    runShellCommand(self->m_context.tasks, QStringLiteral("Remove branding image"),
                                    [run = self->m_context.commands->removeBrandingLogo, k] { return run(k); });
            },
            tiles);
        // The property tags each tile with its kind so it can be found by kind.
        tile->setProperty("brandingKind", k);
        column->addWidget(tile);
    }
    return tiles;
}

void SettingsPage::refreshValues(const PageContext &context)
{
    check(m_dark, context.isDark);
    m_darkIcon->setPixmap(icons::iconPixmap(context.isDark ? u"dark_mode" : u"light_mode", context.colors.accent, 22));
    m_darkIcon->setToolTip(context.isDark ? QStringLiteral("Dark mode on") : QStringLiteral("Light mode on"));
    select(m_mapType, m_map.mapStyle());
    check(m_heatmap, m_map.heatmap());
    check(m_labels, m_map.showLabels());
    select(m_labelMode, m_map.labelMode());
    {
        // The blocker covers only setValue, so valueChanged does not save the loaded size; the
        // label is therefore set directly below.
        const QSignalBlocker block(m_pinSize);
        m_pinSize->setValue(sliderPositionForSize(context.pinSize));
    }
    // The label shows the context's own rounded size, which can differ from the slider's snapped
    // step (kMinPinSize + 7 shows that value while the slider sits at position 2).
    m_pinSizeValue->setText(QString::number(std::lround(context.pinSize)));
    // The tiles test their image files at every update.
    if (m_branding) {
        m_brandingColumn->removeWidget(m_branding);
        m_branding->hide();
        m_branding->deleteLater();
    }
    m_branding = brandingTiles(context);
    m_brandingColumn->addWidget(m_branding);
}

} // namespace ostrel
