#pragma once
// The banner under the top bar while a live task runs that is not automatic.
#include "shell/views/shell_colors.h"

#include <QFrame>

class QLabel;

namespace ostrel {

class ElidedLabel;

class LiveTaskBanner : public QFrame
{
    Q_OBJECT
public:
    explicit LiveTaskBanner(QWidget *parent = nullptr);
    void update(bool running, bool automatic, const QString &progress, const ShellColors &colors);
    QString text() const;

private:
    ElidedLabel *m_text;
};

} // namespace ostrel
