#pragma once
// A plain, read-only list of every pin of the selected workspace, in stored
// order: name, type and position, photo count. The page host builds it for
// ManagerPage::assetList; it offers no action.
#include "shell/views/shell_page.h"

class QLabel;
class QVBoxLayout;

namespace ostrel {

class RoundedBox;

class AssetListPage : public ShellPage
{
    Q_OBJECT
public:
    explicit AssetListPage(QWidget *parent = nullptr);
    void update(const PageContext &context) override;

    // The rows shown, for tests: each row's name, detail and photo texts.
    struct ShownRow {
        QString name;
        QString detail;
        QString photos;
        QColor markerColor;
    };
    QList<ShownRow> shownRows() const;
    QString heading() const;

private:
    void rebuild(const PageContext &context);

    QLabel *m_heading;
    RoundedBox *m_box = nullptr;
    QVBoxLayout *m_column;
    WorkspaceRecord m_shownWorkspace;
    ShellColors m_shownColors;
    bool m_built = false;
    QList<ShownRow> m_rows;
};

ShellPage *makeAssetListPage(const PageContext &context, QWidget *parent);

} // namespace ostrel
