// The product's sample-database and KPI facts; the feature states and
// global booleans they sit beside are stored in base (m4featurestates.h).
#pragma once

#include <cstdint>

#include "base/m4featurestates.h"

// The answer of the script routine "HasKPIs"; false while no loaded
// objects define it.
bool HasKPIs();
// Reloads the sample-database flag ("Deflag" of the company's "TempBlock")
// and the developer byte (the first byte of "DevSetBlock"); in developer
// mode a full reload of the user interface is asked for.
void UpdateSampleDatabaseFlag();
