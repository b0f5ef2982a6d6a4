#include "HelpFrm.h"
#include "app/dialogs/WindowNotBuilt.h"

void ShowHelpWindow()
{
    ReportWindowNotBuilt("help window");
}
