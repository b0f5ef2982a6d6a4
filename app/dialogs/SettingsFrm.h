#pragma once
// Entry point of the settings window: created on demand, shown modally, freed.
void ShowSettingsDialog(bool CancelEnabled);
