#include "base/m4threadmaps.h"

namespace {
thread_local const uint8_t* t_export = nullptr;
thread_local const uint8_t* t_import = nullptr;
}  // namespace

const uint8_t* ThreadExportMap() { return t_export; }
const uint8_t* ThreadImportMap() { return t_import; }
void SetThreadExportMap(const uint8_t* map) { t_export = map; }
void SetThreadImportMap(const uint8_t* map) { t_import = map; }
