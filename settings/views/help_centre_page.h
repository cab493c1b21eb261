#pragma once
// The Help Centre: a fixed guide to the program in collapsible sections, the
// links to the maker's web pages and the version. It reads no data.
#include "shell/views/shell_page.h"

#include <QPointer>

class QVBoxLayout;

namespace ostrel {

class CollapsibleSection;
class DesktopOpener;

class HelpCentrePage : public ShellPage
{
    Q_OBJECT
public:
    // `opener` opens the web pages; it outlives the page.
    explicit HelpCentrePage(DesktopOpener *opener, QWidget *parent = nullptr);
    void update(const PageContext &context) override;

    QList<CollapsibleSection *> sections() const;
    // Opens the page in the browser; when there is no address or that fails,
    // a dialog says so (and offers to copy the address).
    void openWebPage(const QUrl &url);

private:
    void build(const PageContext &context);

    DesktopOpener *m_opener = nullptr;
    bool m_isDark = true;
    bool m_built = false;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_content;
};

} // namespace ostrel
