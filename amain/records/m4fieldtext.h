// A record's text fields by name, tolerating registers that lack the field
// (older databases): absent fields read as "" and writes to them are
// dropped.
#pragma once

#include <string>

class record;

bool HasField(const record& r, const char* name);
std::string FieldText(const record& r, const char* name);
void SetFieldText(record& r, const char* name, const std::string& text);
// Empties the field whatever its type: an empty text, a number or date of
// 0, no text-field or picture content. Matrices stay as they are; an
// absent field is left alone.
void BlankField(record& r, const char* name);
