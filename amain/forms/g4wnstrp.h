// Window variables of documents and forms, set by name. Until forms carry
// variables, a set has no effect.
#pragma once

// Sets the window's named variable to a text.
void SetWnStrp(int window, const char* name, const char* value);
