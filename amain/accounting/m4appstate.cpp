#include "accounting/m4appstate.h"

void AddBlinkCount(const char*) {}

void ApplicationFocusChange(int) {}
