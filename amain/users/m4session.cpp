#include "users/m4session.h"

void InitSlotTable() {}

void SetUserSign(char* sign) { sign[0] = 0; }
