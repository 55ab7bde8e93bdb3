// Loading the character tables at start-up, and mapping whole files.
#pragma once

#include <cstdint>

struct handle_dummy_struct;

// Maps the whole file at path read-only into memory and returns its
// address, or null when the file cannot be opened or mapped (an empty file
// and a file of 2 GiB or more are not mapped). *lengthSlot (when given)
// receives the mapping length as an opaque token; *error (when given) the
// system error number, 0 on success. The mapping lives until the process
// ends; the descriptor is closed at once.
[[nodiscard]] const void* MapFile(const char* path, handle_dummy_struct** lengthSlot, int* error);
// The mapping length that MapFile stored in a slot.
int64_t MappedLength(handle_dummy_struct* lengthSlot);

// Loads the language table file at path whole into a new allocator block
// and maps "tarno.fru", "tarno.tou", "tarno.upc" and "tarno.loc" from
// objectFolder into the global record (a missing one leaves its table
// empty); then builds the language slot table (InitUnicode) and keeps the
// language table file in the global record. A language table file that
// cannot be read or holds no whole entry ends the program through M4Fatal
// with "tarno.qct missing". Called once at start-up, before SetQCTs.
void LoadQCT(const char* path, const char* objectFolder);
