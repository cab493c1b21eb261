#pragma once
// The system's file-open and folder-pick dialogs, behind an interface so
// tests choose files without a screen.
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace ostrel {

// What the file picker offers: the types the analysis reads, or any file.
inline constexpr const char *kImportFileFilter =
    "Map files (*.kmz *.kml *.zip *.geojson *.json);;All files (*)";

class ImportFileDialogs
{
public:
    virtual ~ImportFileDialogs() = default;
    // One file (the supported types offered first): nothing when cancelled, else the chosen path
    // (an empty text when the dialog gave no readable path). May throw when
    // the dialog cannot open.
    virtual QCoro::Task<std::optional<QString>> pickFile(QWidget *parent) = 0;
    // A folder: an empty text when cancelled.
    virtual QCoro::Task<QString> pickFolder(QWidget *parent) = 0;
};

// QFileDialog, opened without blocking the UI thread.
class SystemImportFileDialogs : public ImportFileDialogs
{
public:
    QCoro::Task<std::optional<QString>> pickFile(QWidget *parent) override;
    QCoro::Task<QString> pickFolder(QWidget *parent) override;
};

} // namespace ostrel
