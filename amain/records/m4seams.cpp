#include "records/m4seams.h"

#include "engine/d4hooks.h"
#include "records/m4progtype.h"

void InitRecordsSeams() { gEngineHooks.isToolProduct = IsToolProduct; }
