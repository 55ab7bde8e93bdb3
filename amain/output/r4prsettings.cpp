#include "output/r4prsettings.h"

#include <cstring>
#include <string>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "client/m4switch.h"
#include "engine/d4desc.h"
#include "engine/d4slots.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"

namespace {

// The third key's name and the first handle field of "PageSetupVc"; false
// when the register has no such key or field.
bool PrsLayout(const FileDesc2* reg, std::string* keyName, std::string* field) {
  if (!reg || reg->lastKey < 2) return false;
  const KeyDesc* key = FirstKey(reg);
  if (!key) return false;
  key = NextKey(NextKey(key));
  *keyName = std::string(reinterpret_cast<const char*>(key->name + 1), key->name[0]);
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    if (fields[i].type == M4Blob) {
      *field = std::string(reinterpret_cast<const char*>(fields[i].name + 1), fields[i].name[0]);
      return true;
    }
  }
  return false;
}

// The key fields: the sign (shared: "XXX"), the mode and the report.
void PrsSetKey(record& r, hstring& repname, int mode) {
  hstring sign;
  if (PageSetupSharing() == 1) sign.copyc("XXX");
  else SetUserSignH(sign);
  r.set_string("Sign", sign);
  r.set_integer("Platform", int16_t(mode));
  r.set_string("repname", repname);
}

}  // namespace

void GetRnPrRec(hstring& repname, int mode, handle_dummy_struct** settings, unsigned char* flag) {
  if (settings) {
    if (IsLoadedHandle(*settings)) m4free(*settings);
    *settings = nullptr;
  }
  if (flag) *flag = 0;
  record r("PageSetupVc");
  std::string keyName, field;
  if (!settings || !PrsLayout(r.get_fnr(), &keyName, &field)) return;
  PrsSetKey(r, repname, mode);
  if (!m4_ReadFirstCKey(r.get_fnr(), keyName.c_str(), r.get_dpr(), 3, kIxExact)) return;
  handle_dummy_struct* stored = r.get_blob(field.c_str());
  if (HandleSize(stored) > 0) *settings = stored;
  else if (stored) m4free(stored);
}

bool SetRnPrRec(hstring& repname, int mode, handle_dummy_struct** settings) {
  if (!DBisOpen(int16_t(GetThreadCompno()))) return false;
  record found("PageSetupVc");
  std::string keyName, field;
  if (!PrsLayout(found.get_fnr(), &keyName, &field)) return false;
  PrsSetKey(found, repname, mode);
  const bool exists = m4_ReadFirstCKey(found.get_fnr(), keyName.c_str(), found.get_dpr(), 3, kIxExact);
  // A new record starts empty but for its key.
  record stored = exists ? record(found) : record("PageSetupVc");
  if (!exists) PrsSetKey(stored, repname, mode);
  (void)stored.set_blob(field.c_str(), settings && IsLoadedHandle(*settings) ? *settings : nullptr);
  return m4_SavePost(stored.get_fnr(), found.get_dpr(), stored.get_dpr(), exists);
}
