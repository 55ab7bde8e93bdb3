#include "startup/m4product.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/hstring.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4name.h"
#include "startup/m4features.h"
#include "startup/m4global.h"

namespace {

// Reads a big-endian 16-bit word; false (and 0) when it cannot be read
// whole.
bool read_word(int file, int16_t* value) {
  uint8_t b[2];
  int got = 2;
  if (F4Read(file, &got, b) != 0) {
    *value = 0;
    return false;
  }
  *value = int16_t(b[0] << 8 | b[1]);
  return true;
}

void set_product(const hstring& name) {
  ggp->productName = name;
  ggp->uiText2800 = name;
}

}  // namespace

void InitProduct() {
  hstring path;
  path.copyc("init.obj");
  MakeQobPath(path);
  int file;
  if (F4Open(path, &file, F4FILE_READ) != 0) {
    // The server product code of "VantorelServerBlock" is read here once
    // settings blocks can be read; until then the default edition.
    ggp->uiText1800.copyc("20");
    hstring name;
    name.copyc(EditionName(kDefaultEdition));
    set_product(name);
    return;
  }
  int16_t edition = 0, index = 0, reserved = 0, marker = 0;
  read_word(file, &edition);
  read_word(file, &index);
  read_word(file, &reserved);
  read_word(file, &marker);
  if (marker > 0) {
    int16_t tag;
    while (read_word(file, &tag) && tag > 0) {
      if (tag != 1) continue;
      int16_t length;
      if (!read_word(file, &length) || length < 0) break;
      char name[32768];
      int got = length;
      if (F4Read(file, &got, name) != 0) break;
      hstring feature, prefixed;
      feature.copy_data(name, length);
      prefixed.copyc("proddef_").cat(feature);
      SetGlobalBoolean(feature, true);
      SetDefaultFeatureState(feature, 2);
      SetGlobalBoolean(prefixed, true);
      SetDefaultFeatureState(prefixed, 2);
      ggp->productFeatureCount++;
    }
  }
  hstring name;
  if (const char* edition_name = EditionName(index)) name.copyc(edition_name);
  set_product(name);
  char number[16];
  snprintf(number, sizeof number, "%d", edition);
  ggp->uiText1800.copyc(number);
  F4Close(file);
}

