#include "users/m4session.h"

void InitSlotTable() {}

void SetUserSign(char* sign) { sign[0] = 0; }

bool CompanyUserLoggedIn(int) { return false; }
