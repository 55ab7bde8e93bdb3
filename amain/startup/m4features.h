// The product's sample-database and KPI facts; the feature states and
// global booleans they sit beside are stored in base (m4featurestates.h).
#pragma once

#include <cstdint>

#include "base/m4featurestates.h"

// The answer of the script routine "HasKPIs"; false while no loaded
// objects define it.
bool HasKPIs();
// Seam until settings blocks can be read: fills the "Deflag" field of
// "TempBlock" and the first byte of "DevSetBlock"; false when unknown.
void SetSampleDatabaseReader(bool (*reader)(int32_t* deflag, uint8_t* devByte));
// Reloads the sample-database flag and the developer byte.
void UpdateSampleDatabaseFlag();
