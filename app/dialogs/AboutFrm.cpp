#include "AboutFrm.h"
#include "app/dialogs/WindowNotBuilt.h"

void ShowAboutBox()
{
    ReportWindowNotBuilt("about box");
}
