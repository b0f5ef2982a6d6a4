#pragma once
// The program's common vocabulary: its exception class, message texts, name tables,
// version string and a few routines that several windows share.
#include "platform/Colors.h"
#include "platform/Exceptions.h"
#include <QString>
#include <array>

class QAbstractButton;

QUORV_DECLARE_EXCEPTION(EQuorvException, Exception)

// Message texts.
namespace Msg {
inline constexpr const char* ConfirmDeleteWallpaper = "Are you sure you want to delete the current wallpaper?";
// The lines under the delete question: the file it deletes, and where that goes.
inline constexpr const char* DeleteGoesToTrash = "%s\r\nIt will be moved to the Trash.";
inline constexpr const char* ErrorLoadingImage = "Error loading image %s\r\nMessage:%s";
inline constexpr const char* SelectAnImage = "Select an image...";
inline constexpr const char* PictureFilter =
    "All Images (*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
    "GIF Images (*.gif)|*.gif|JPEG Images (*.jpg;*.jpeg)|*.jpg;*.jpeg|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico|"
    "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf|All Files (*.*)|*.*";
inline constexpr const char* SelectDots = "Select...";
inline constexpr const char* Transparent = "(Transparent)";
inline constexpr const char* SemiTrans = "(Semi-Trans)";
inline constexpr const char* Solid = "(Solid)";
inline constexpr const char* Regular = "Regular";
inline constexpr const char* Italic = "Italic";
inline constexpr const char* Bold = "Bold";
inline constexpr const char* BoldItalic = "Bold and Italic";
inline constexpr const char* Letter = "Letter";
inline constexpr const char* Short = "Short";
inline constexpr const char* Long = "Long";
inline constexpr const char* NoPicturesInThemes =
    "You have no pictures in your enabled themes.\r\nWould you like to bring up the settings dialog?";
inline constexpr const char* NoImageAssigned = "No Image Assigned";
inline constexpr const char* NoFileVersion = "Failed to get file version information for %s";
inline constexpr const char* UnknownMessageStyle = "Programming error: unknown message style!";
inline constexpr const char* InvalidRefreshInterval = "Invalid AutoRefresh interval (it is less than 0)";
inline constexpr const char* InvalidRefreshStyle = "Invalid AutoRefresh style (seconds, minutes, or hours)";
inline constexpr const char* ReleasedOn = "Released on %s";
inline constexpr const char* ChangingWallpaper = "Changing Wallpaper";
inline constexpr const char* ExceptionOnFile = "Exception: %s on file %s";
inline constexpr const char* ExceptionType = "Exception type: %s";
inline constexpr const char* FileNotMadeWallpaper = "Could not make %s the wallpaper";
inline constexpr const char* GeneralTheme = "General Theme";
inline constexpr const char* NoImagesInThemes =
    "All themes are either disabled, or there are no images in the theme directories!";
inline constexpr const char* NoThemesToChoose = "The ThemeManager has no themes to choose images from!";
inline constexpr const char* AllThemesDisabled =
    "All themes are disabled! \r\nGo to the settings and turn on at least one theme, or turn off auto-change";
inline constexpr const char* NoneSelected = "None Selected";
inline constexpr const char* ClosingIn = "Closing in %d seconds.";
inline constexpr const char* ClickToClose = "Click to Close";
inline constexpr const char* CouldNotDeleteFile = "Could not delete the file %s";
inline constexpr const char* NoTrashDeleteForGood = "The file %s cannot be moved to the Trash: %s.\r\nDelete it for good?";
inline constexpr const char* FileCannotBeDeleted = "The file %s cannot be deleted: %s";
inline constexpr const char* AboutCaption = "About %s";
inline constexpr const char* NewTheme = "New Theme ";
inline constexpr const char* BrowseForFolder = "Browse for a Wallpaper folder";
inline constexpr const char* CreateOneTheme = "Please create at least one theme with one directory!";
inline constexpr const char* BlankObjectName = "Object name cannot be blank!";
inline constexpr const char* Calendar = "Calendar";
inline constexpr const char* Object = "Object";
inline constexpr const char* Untitled = "Untitled";
inline constexpr const char* Text = "Text";
inline constexpr const char* Image = "Image";
inline constexpr const char* ForHistorySize = "%s for the History Size";
inline constexpr const char* ExtensionNotFound =
    "Quorvantile extension dll could not be found.\n\rIt should be located at: %s";
inline constexpr const char* ExtensionLoadFailed = "Failed to load a needed applicaton extension: \"%s\"";
inline constexpr const char* ExtensionProcNotFound = "%s procedure not found in \"%s\"";
inline constexpr const char* ExtensionCallFailed = "Call to %s failed in \"%s\"";
inline constexpr const char* PictureNotOpened = "The picture %s cannot be opened: %s.";
inline constexpr const char* ExtensionRegistered = "Extension successfully registered";
inline constexpr const char* ExtensionUnregistered = "Extension successfully unregistered";
inline constexpr const char* NoNotificationAreaSummary = "Quorvantile is running";
inline constexpr const char* NoNotificationAreaBody =
    "No notification area was found on this desktop, so Quorvantile has no icon to click. "
    "Start Quorvantile again to open its settings.";
} // namespace Msg

// Name tables, indexed by the ordinal of what they name.
extern const std::array<QString, 2> NoYesNames;          // Boolean
extern const std::array<QString, 3> HorzPositionNames;   // TTextHorzPosition
extern const std::array<QString, 3> VertPositionNames;   // TTextVertPosition
extern const std::array<QString, 7> DayLetters;          // day of the week, Sunday first
extern const std::array<QString, 7> ShortDayNames;
extern const std::array<QString, 7> LongDayNames;
extern const std::array<QString, 7> PixelOperationNames; // TPixelOperation

// The executable's file version "major.minor.release.build"; empty when it cannot be read.
const QString& VersionString();
// The application title: "Quorvantile " and the version. The one place every window and
// message that names the program with its version reads it from.
QString ApplicationTitle();

// The file version of FileName: only the program's own executable carries one here
// (compiled in); any other file raises EQuorvException.
void GetFileVersion(const QString& fileName, int& major, int& minor, int& release, int& build);
QString GetFileVersionString(const QString& fileName);

// The current desktop wallpaper as the desktop reports it; empty when it cannot tell.
QString GetCurrentWallpaper();

// A Size x Size colour swatch made the icon of Button.
void DrawColorGlyph(TColor color, QAbstractButton* button, int size);
