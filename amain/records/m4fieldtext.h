// A record's text fields by name, tolerating registers that lack the field
// (older databases): absent fields read as "" and writes to them are
// dropped.
#pragma once

#include <string>

class record;

bool HasField(const record& r, const char* name);
std::string FieldText(const record& r, const char* name);
void SetFieldText(record& r, const char* name, const std::string& text);
