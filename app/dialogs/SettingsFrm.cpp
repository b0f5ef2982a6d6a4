#include "SettingsFrm.h"
#include "app/dialogs/WindowNotBuilt.h"

void ShowSettingsDialog(bool /*CancelEnabled*/)
{
    ReportWindowNotBuilt("settings window");
}
