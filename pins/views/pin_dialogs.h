#pragma once
// The read-only dialogs of the selected-pin panel: the pin and Main Asset
// history, and the Audit Photos dialog.
#include "pins/views/pin_panel_services.h"

#include "common/json.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace ostrel {

class ExpandableSection;

class PinHistoryDialog : public QDialog
{
    Q_OBJECT
public:
    PinHistoryDialog(const WorkspaceAsset &asset, const PinPanelColors &colors, QWidget *parent = nullptr);

    // The message above the sections, empty when there is none.
    QString message() const;
    ExpandableSection *pinSection() const { return m_pinSection; }
    ExpandableSection *mainAssetSection() const { return m_mainAssetSection; }
    QPushButton *closeButton() const { return m_close; }

private:
    ExpandableSection *historySection(const QString &title, const Json &entries, const QString &emptyText);
    QWidget *historyEntry(const Json &entry, QWidget *parent);

    PinPanelColors m_colors;
    QLabel *m_message = nullptr;
    ExpandableSection *m_pinSection = nullptr;
    ExpandableSection *m_mainAssetSection = nullptr;
    QPushButton *m_close = nullptr;
};

class AuditPhotosDialog : public QDialog
{
    Q_OBJECT
public:
    AuditPhotosDialog(const WorkspaceAsset &asset, const PinPanelColors &colors,
                      const PinPhotoGalleryFactory &gallery, QWidget *parent = nullptr);
    // The text shown instead of the gallery, empty when it shows photos.
    QString text() const;
    QWidget *gallery() const { return m_gallery; }
    QPushButton *closeButton() const { return m_close; }

private:
    QLabel *m_text = nullptr;
    QWidget *m_gallery = nullptr;
    QPushButton *m_close = nullptr;
};

} // namespace ostrel
