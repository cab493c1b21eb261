#pragma once
// The 34 x 34 logo square of a workspace row.
#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace ostrel {

class WorkspaceListThumbnail : public QWidget
{
    Q_OBJECT
public:
    // `logoPath` empty: the business icon. A file that cannot be read also
    // shows the business icon.
    WorkspaceListThumbnail(const QString &logoPath, const QColor &accent, const QColor &border,
                           QWidget *parent = nullptr);
    bool showsLogo() const { return !m_logo.isNull(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_logo;
    QColor m_accent;
    QColor m_border;
};

} // namespace ostrel
