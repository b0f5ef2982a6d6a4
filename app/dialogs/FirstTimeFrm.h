#pragma once
// Entry point of the first-run window: created on demand, shown modally, freed.
void ShowFirstTimeWindow();
