// The code page that imports read, per execution context: the table from
// the named 8-bit character set to Unicode (null: none), and whether
// imports read UTF-8. A context that ends forgets its table.
#pragma once

#include <cstdint>

struct glExecType;

void SetImportCodePage(const glExecType* exec, const uint8_t* map);
const uint8_t* ImportCodePage(const glExecType* exec);
// Set with the import code page: true exactly when its name is "UTF-8".
void SetImportUtf8(bool utf8);
bool ImportReadsUtf8();
