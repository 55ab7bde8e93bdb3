#include "w4window.h"

void* GetRa(int) { return nullptr; }

void WClose(int) {}
