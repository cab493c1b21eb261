#pragma once
// One attachment of the selected-pin panel: a preview, the file name, and
// whether the file is still there; a tap opens it, the red button removes
// it from the pin.
#include "pins/views/pin_panel_parts.h"

#include <QFrame>

class QLabel;
class QToolButton;

namespace ostrel {

class AttachmentRow : public QFrame
{
    Q_OBJECT
public:
    AttachmentRow(const QString &path, const PinPanelColors &colors, QWidget *parent);

    QString path() const { return m_path; }
    QString displayName() const;
    QString statusText() const;
    bool showsImage() const { return m_showsImage; }
    QToolButton *removeButton() const { return m_remove; }
    // Tests the file again (on every build of the panel).
    void refreshFile();

Q_SIGNALS:
    void openRequested(const QString &path);
    void removeRequested(const QString &path);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_path;
    PinPanelColors m_colors;
    QLabel *m_preview;
    QLabel *m_name;
    QLabel *m_status;
    QToolButton *m_remove;
    bool m_showsImage = false;
    int m_exists = -1;
};

} // namespace ostrel
