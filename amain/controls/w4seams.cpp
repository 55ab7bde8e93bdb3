#include "controls/w4seams.h"

#include "controls/w4fieldaccess.h"
#include "defs/d8fieldaccess.h"

void InitControlsSeams() { SetAccessGroupWindowFieldFn(AccessGroupWindowField); }
