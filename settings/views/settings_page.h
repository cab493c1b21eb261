#pragma once
// The Settings page: appearance and Dashboard map preferences, the advanced
// diagnostics with the update check, and the workspace branding images, in
// three sections that start collapsed. It keeps no state of its own: every
// control calls a shell command or a map preference, and the page follows
// the shell's state.
#include "shell/views/shell_page.h"

#include "common/task_runner.h"

#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace ostrel {

class CollapsibleSection;
class ManagerMapDisplayPreferences;

// Runs `command` on `tasks` without waiting for it, as a task of the
// program: it goes on when the page is left, and its failure reaches the
// runner's reporter (said over the shell) also then. Nothing runs without a
// runner.
TaskHandle runShellCommand(TaskRunner *tasks, const QString &name, std::function<QCoro::Task<>()> command);

class SettingsPage : public ShellPage
{
    Q_OBJECT
public:
    // `checkForUpdates` starts a manual update check from this page.
    SettingsPage(ManagerMapDisplayPreferences &mapPreferences, std::function<void(QWidget *)> checkForUpdates,
                 QWidget *parent = nullptr);
    void update(const PageContext &context) override;

    QList<CollapsibleSection *> sections() const;

    // The slider's positions: 9 to 48 in steps of 3.
    static int sliderPositionForSize(double size);
    static double sizeForSliderPosition(int position);

private:
    void build(const PageContext &context);
    void refreshValues(const PageContext &context);
    QWidget *brandingTiles(const PageContext &context);

    ManagerMapDisplayPreferences &m_map;
    std::function<void(QWidget *)> m_checkForUpdates;
    PageContext m_context;
    bool m_built = false;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    QCheckBox *m_dark = nullptr;
    QLabel *m_darkIcon = nullptr;
    QComboBox *m_mapType = nullptr;
    QCheckBox *m_heatmap = nullptr;
    QCheckBox *m_labels = nullptr;
    QComboBox *m_labelMode = nullptr;
    QSlider *m_pinSize = nullptr;
    QLabel *m_pinSizeValue = nullptr;
    QVBoxLayout *m_brandingColumn = nullptr;
    QPointer<QWidget> m_branding;
};

} // namespace ostrel
