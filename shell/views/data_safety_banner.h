#pragma once
// The banner under the top bar that keeps a data-safety message (a store
// read in part and where its copy lies, a settings file moved aside, a
// store that cannot be written) on screen until the user dismisses it.
// Unlike a toast, no later message replaces it.
#include "shell/views/shell_colors.h"

#include <QFrame>
#include <QStringList>

class QLabel;
class QPushButton;

namespace ostrel {

class DataSafetyBanner : public QFrame
{
    Q_OBJECT
public:
    explicit DataSafetyBanner(QWidget *parent = nullptr);
    // Shows the oldest of `notices` (hidden when there is none).
    void update(const QStringList &notices, const ShellColors &colors);
    QString text() const;
    QPushButton *dismissButton() const { return m_dismiss; }

Q_SIGNALS:
    void dismissed();

private:
    QLabel *m_text;
    QLabel *m_more;
    QPushButton *m_dismiss;
};

} // namespace ostrel
