#include "impex/i4import.h"

bool ReadRecordFromString(const std::string&, const std::string&, std::vector<uint8_t>* image) {
  image->clear();
  return false;
}
