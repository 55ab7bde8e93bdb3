// The calling thread's export and import character maps: the code-page
// maps (base/m4codepage.h) that exports write their text through and
// imports read it through. Null: none (text stays UTF-8). Each thread
// starts with none.
#pragma once

#include <cstdint>

const uint8_t* ThreadExportMap();
const uint8_t* ThreadImportMap();
void SetThreadExportMap(const uint8_t* map);
void SetThreadImportMap(const uint8_t* map);
