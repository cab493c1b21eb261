#pragma once
// Builds the page of the current ManagerPage value and keeps it while the
// same page stays selected; every shell change updates it.
#include "shell/views/shell_page.h"

#include <QWidget>

class QVBoxLayout;

namespace ostrel {

class PageHost : public QWidget
{
    Q_OBJECT
public:
    explicit PageHost(const ShellExtensions &extensions, QWidget *parent = nullptr);

    void update(const PageContext &context);
    ShellPage *currentPage() const { return m_page; }
    ManagerPage currentPageValue() const { return m_pageValue; }

private:
    ShellPage *makePage(const PageContext &context);

    const ShellExtensions &m_extensions;
    QVBoxLayout *m_layout;
    ShellPage *m_page = nullptr;
    ManagerPage m_pageValue = ManagerPage::workspace;
};

// A page with one card: icon, title and text.
class SimplePage : public ShellPage
{
    Q_OBJECT
public:
    SimplePage(const QString &title, const QString &text, QWidget *parent = nullptr);
    void update(const PageContext &context) override;

private:
    QWidget *m_card;
};

// The title of each page, as the navigation and placeholders show it.
QString pageTitle(ManagerPage page);

} // namespace ostrel
