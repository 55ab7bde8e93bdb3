#include "amac/osmenus.h"

void SetupMenus(unsigned char) {}
