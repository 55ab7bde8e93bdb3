#include "base/m4dynlib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/m4log.h"

namespace {

void Unavailable(const char* feature, const std::string& reason) {
  std::string line = std::string(feature) + " is not available: " + reason;
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

}  // namespace

bool M4DynLoad(const char* key, const char* soname, const char* feature, const M4DynSymbol* symbols,
               int count) {
  std::string variable = std::string("TARNO_LIB_") + key;
  const char* chosen = std::getenv(variable.c_str());
  const char* file = chosen && *chosen ? chosen : soname;
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    Unavailable(feature, std::string("cannot load ") + file + " (" + (why ? why : "not found") + ")");
    return false;
  }
  for (int i = 0; i < count; i++) {
    void* address = dlsym(library, symbols[i].name);
    if (!address) {
      for (int j = 0; j < count; j++) *symbols[j].slot = nullptr;
      Unavailable(feature, std::string(file) + " lacks " + symbols[i].name);
      return false;
    }
    *symbols[i].slot = address;
  }
  return true;
}
