#pragma once
// The object palette: a tool window that adds calendars, pictures and text labels, loads and
// saves single objects as "*.qvo" files and deletes the current object, through its owner.
#include "objects/SettingsCal.h"
#include "platform/FileDialogs.h"
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QToolButton;

// ---- single-object files: a one-resource file holding one component stream ----
// $FF, type 10, the class name in upper case and a 0, flags $1030, the stream's size, the stream.
std::vector<std::uint8_t> ObjectFileBytes(const TBaseObjectSettings& Settings);
// Checks the $FF and the type, skips the name and the rest of the header and reads one stream
// (the stored size is not trusted). Raises "Invalid stream format", "Stream read error",
// "Class %s not found" and the other stream errors.
std::unique_ptr<TBaseObjectSettings> ReadObjectFile(const std::uint8_t* Data, std::size_t Size);
void SaveObjectFile(const QString& FileName, const TBaseObjectSettings& Settings);
std::unique_ptr<TBaseObjectSettings> LoadObjectFile(const QString& FileName);
// The "objects" folder of the per-user data folder, where the dialogs start.
QString ObjectFilesFolder();

class TObjectPalForm : public QWidget {
    Q_OBJECT
public:
    // Owner: the editor, which gets the focus back after most commands.
    TObjectPalForm(QWidget* Owner, IFileDialogs& Dialogs = DefaultFileDialogs());
    ~TObjectPalForm() override;

    // The handler takes ownership of the object.
    std::function<void(QObject* Sender, std::unique_ptr<TBaseObjectSettings> Settings)> OnAddObject;
    std::function<void(QObject* Sender, TBaseObjectSettings* Settings)> OnDeleteObject;

    TBaseObjectSettings* CurrentObject() const { return fCurrentObject; }
    void SetCurrentObject(TBaseObjectSettings* Obj);

    // The editor's update action goes on the last button.
    void SetUpdateWallpaperAction(QAction* Action);
    // As a window of its own: the width of its row where Width allows it, else narrower with the
    // buttons in rows, and the height of all its rows; no smaller, so that no window manager
    // shows it at a size that hides a row. A size already asked for is not asked again, so a
    // window manager that gives a larger one (kwin, a taller one) is not fought.
    void FitWindowTo(int Width);

    QAction* actnAddCalendar;
    QAction* actnAddBitmapObj;
    QAction* actnAddText;
    QAction* actnLoadObject;
    QAction* actnSaveObject;
    QAction* actnDeleteCurrent;
    QToolButton* spdbtnUpdateWallpaper;

    void actnAddCalendarExecute();
    void actnAddBitmapObjExecute();
    void actnAddTextExecute();
    void actnLoadObjectExecute();
    void actnSaveObjectExecute();
    void actnDeleteCurrentExecute();

private:
    void UpdateActions();
    void FocusOwner();
    // The window the file choosers belong to.
    QWidget* ChooserOwner();
    void Add(std::unique_ptr<TBaseObjectSettings> Settings);

    QWidget* fOwner;
    IFileDialogs& fDialogs;
    TBaseObjectSettings* fCurrentObject = nullptr;
    QSize fAskedSize;
};
