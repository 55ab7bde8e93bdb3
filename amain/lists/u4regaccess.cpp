// Register access by kind of use (see u4regaccess.h).
#include "lists/u4regaccess.h"

bool RegisterLevelAllows(int level, int kind) {
  switch (kind) {
    case kRegisterUseOpen: return (level >= 1 && level <= 4) || level == 9;
    case kRegisterUseNewInList: return level == 0 || level == 1 || level == 3 || level == 4 || level == 7 || level == 9;
    case kRegisterUseFull: return level == 1 || level == 4;
    case kRegisterUseView: return (level >= 1 && level <= 4) || level == 6 || level == 7 || level == 9;
    default: return false;
  }
}
