#include "records/m4retrans.h"

#include "base/m4alloc.h"
#include "base/m4codepage.h"
#include "defs/d8dict.h"
#include "engine/d4types.h"
#include "records/m4image.h"

void FixPostTF(FileDesc2* reg, void* image, int16_t fromTable, int16_t fromVariant, int16_t toTable,
               int16_t toVariant) {
  if (!reg || !image) return;
  const uint8_t* from = tbl_fromuc(fromTable, fromVariant);
  const uint8_t* to = tbl_touc(toTable, toVariant);
  if (!from || !to) return;
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; i < reg->fieldCount; i++) {
    if (fields[i].type != M4TextField) continue;
    void* slot = static_cast<char*>(image) + fields[i].fo;
    M4Handle text = GetSlot(slot);
    if (!IsLoadedHandle(text)) continue;
    handle_dummy_struct* converted = nullptr;
    retrans_uch(text, &converted, from, to);
    m4free(text);
    SetSlot(slot, converted);
  }
}
