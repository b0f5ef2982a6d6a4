#pragma once
// Entry point of the help window: created on demand, shown modally, freed.
void ShowHelpWindow();
