#pragma once
// Pin creation on the workspace map: the Add Pin button asks whether to
// click the position on the map or to type its coordinates; either way the
// "Create Pin" dialog collects the new pin, which becomes the map's selected
// pin and goes to the map's onCreateAsset (the shell's create command).
#include "pins/logic/new_pin_draft.h"

#include "map/logic/map_geo.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ostrel {
class TaskRunner;
}

namespace ostrel {

class ToastOverlay;
class WorkspaceMap;


// "Add Pin": "Cancel" (nothing), "Drop on map" ("map"), "Enter coordinates"
// ("coordinates").
class AddPinChoiceDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AddPinChoiceDialog(QWidget *parent = nullptr);
    QString answer() const { return m_answer; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *dropButton() const { return m_drop; }
    QPushButton *coordinatesButton() const { return m_coordinates; }

private:
    QString m_answer;
    QPushButton *m_cancel, *m_drop, *m_coordinates;
};

// "Enter Pin Coordinates": a paste field and Latitude / Longitude.
class PinCoordinatesDialog : public QDialog
{
    Q_OBJECT
public:
    PinCoordinatesDialog(MapLatLng centre, QWidget *parent = nullptr);
    std::optional<MapLatLng> position() const { return m_position; }
    QLineEdit *pasteField() const { return m_paste; }
    QLineEdit *latitudeField() const { return m_lat; }
    QLineEdit *longitudeField() const { return m_lng; }
    QPushButton *previewButton() const { return m_preview; }
    QString messageText() const;

private:
    std::optional<MapLatLng> m_position;
    QLineEdit *m_paste, *m_lat, *m_lng;
    QPushButton *m_preview;
    ToastOverlay *m_message;
};

// "Create Pin": title, position, file / layer, asset fields, colour, notes.
class CreatePinDialog : public QDialog
{
    Q_OBJECT
public:
    CreatePinDialog(const WorkspaceRecord &workspace, MapLatLng position, QWidget *parent = nullptr);

    // The pin made by "Create Pin", once made.
    const std::optional<WorkspaceAsset> &createdAsset() const { return m_created; }
    // The field with this label ("Pin title", "Latitude", ...).
    QWidget *field(const QString &label) const;
    QComboBox *fileChoice() const { return m_file; } // null without files
    QComboBox *colourChoice() const { return m_colour; }
    QPushButton *previewButton() const { return m_preview; }
    QPushButton *createButton() const { return m_create; }
    QString messageText() const;

Q_SIGNALS:
    // "Preview location" with valid coordinates.
    void previewRequested(double lat, double lng);

private:
    NewPinValues values() const;
    QString text(const QString &label) const;

    QList<QPair<QString, QString>> m_choices;
    std::optional<WorkspaceAsset> m_created;
    QMap<QString, QWidget *> m_fields;
    QComboBox *m_file = nullptr;
    QComboBox *m_colour = nullptr;
    QPushButton *m_preview = nullptr;
    QPushButton *m_create = nullptr;
    ToastOverlay *m_message = nullptr;
};

class PinCreation : public QObject
{
    Q_OBJECT
public:
    // Becomes a child of `map` and takes over its Add Pin button. Its
    // dialogs run on `tasks` (the program's runner, which outlives it).
    PinCreation(WorkspaceMap *map, TaskRunner &tasks);

    void startAddPin();
    void askCoordinatesForNewPin();
    void openCreatePinDialog(MapLatLng position);
    // A click on the map in add-pin mode.
    void placeAt(MapLatLng position);

private:
    // Runs `dialog` modally; `closed` gets its result code while this
    // object and the dialog live, and the dialog goes afterwards.
    void runDialog(const QString &name, QDialog *dialog, std::function<void(int code)> closed);

    QPointer<WorkspaceMap> m_map;
    TaskRunner *m_tasks;
};

} // namespace ostrel
