// The code page that imports read, per execution context: the table from
// the named 8-bit character set to Unicode (null: none), and whether
// imports read UTF-8. A context that ends forgets its table.
#pragma once

#include <cstdint>
#include <string>

struct glExecType;

void SetImportCodePage(const glExecType* exec, const uint8_t* map);
const uint8_t* ImportCodePage(const glExecType* exec);
// Set with the import code page: true exactly when its name is "UTF-8".
void SetImportUtf8(bool utf8);
bool ImportReadsUtf8();

// The table the calling thread's import readers convert 8-bit text with:
// its context's import code page unless imports read UTF-8; null when
// the bytes are read as they stand.
const uint8_t* ImportTextMap();
// Bytes read in the code page of map become UTF-8 (nothing when they are
// all ASCII). With no map (or the UTF-8 marker) UTF-8 stays as it is, and
// bytes that are no UTF-8 are read in the default code page: that of
// language mode 0, else ISO-8859-1.
void ImportBytesToUtf8(std::string& bytes, const uint8_t* map);
// The same by the calling thread's ImportTextMap (looked up only for text
// that is not all ASCII).
void ImportBytesToUtf8(std::string& bytes);
