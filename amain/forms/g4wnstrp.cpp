#include "forms/g4wnstrp.h"

void SetWnStrp(int, const char*, const char*) {}

