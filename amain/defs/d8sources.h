// The registered script sources: what the definition built-in SOURCEFILE
// registers (a folder, a source file or an object file, with its code
// level). Stand-in: the least the object builder needs; the rest of the
// definition built-ins complete this layer later.
#pragma once

#include <string>

// Registers the path (cut to 255 bytes) with the code level; a path
// already registered is ignored. Registrations keep their order.
void SourceFile(const char* name, int level);
// The number of registrations.
int SourceFileCount();
// Registration i (0-based); false outside the list.
bool SourceFileAt(int i, std::string* path, int* level);
// Forgets every registration (a fresh definition run).
void ClearSourceFiles();
