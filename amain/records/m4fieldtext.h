// A record's text and integer fields by name, tolerating registers that
// lack the field (older databases, an application's own registers): absent
// fields read as "" or 0 and writes to them are dropped.
#pragma once

#include <cstdint>
#include <string>

class record;

bool HasField(const record& r, const char* name);
std::string FieldText(const record& r, const char* name);
void SetFieldText(record& r, const char* name, const std::string& text);
// A field of another type than an integer counts as absent.
int16_t FieldInteger(const record& r, const char* name);
void SetFieldInteger(record& r, const char* name, int16_t value);
// Empties the field whatever its type: an empty text, a number or date of
// 0, no text-field or picture content. Matrices stay as they are; an
// absent field is left alone.
void BlankField(record& r, const char* name);
