#include "FirstTimeFrm.h"
#include <cstdio>

void ShowFirstTimeWindow()
{
    // Not in this version; a first start goes on with the default themes and no window.
    std::fprintf(stderr, "quorvantile: the first-run window is not part of this version; "
                         "the themes \"General Theme\" and \"Astrophotography\" were created.\n");
}
