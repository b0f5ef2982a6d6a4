#pragma once
// Processor test that decides which blend set the process uses.

// True when the processor answers the identification instruction.
bool HasCPUID();
// True when the processor has the packed 64-bit integer instructions (family 5 or later with the feature flag).
bool HasMMX();
