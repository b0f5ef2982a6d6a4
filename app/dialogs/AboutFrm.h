#pragma once
// Entry point of the about box: created on demand, shown modally, freed.
void ShowAboutBox();
