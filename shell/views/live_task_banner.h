#pragma once
// The banner under the top bar while a live task runs that is not automatic.
#include "shell/views/shell_colors.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace ostrel {

class ElidedLabel;

class LiveTaskBanner : public QFrame
{
    Q_OBJECT
public:
    explicit LiveTaskBanner(QWidget *parent = nullptr);
    // `cancellable`: the Cancel button shows.
    void update(bool running, bool automatic, const QString &progress, const ShellColors &colors,
                bool cancellable = false);
    QString text() const;

Q_SIGNALS:
    void cancelRequested();

private:
    ElidedLabel *m_text;
    QPushButton *m_cancel;
};

} // namespace ostrel
