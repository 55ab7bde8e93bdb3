#include "links/l4recid.h"

bool UnpackRecordIdStr(const std::string& id, FileDesc2** reg, int32_t* company) {
  int32_t c = 0;
  for (char ch : id) {
    if (ch < '0' || ch > '9' || c > 99999) break;
    c = c * 10 + (ch - '0');
  }
  *company = c;
  *reg = nullptr;
  return false;
}
