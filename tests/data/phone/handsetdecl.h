// The contact registers the handset link works on, declared in a process
// through the dictionary's builders: "CUVc" with the fields and keys the
// exchange reads (a sequence index, the exact keys, and the per-user
// subset "Name:" + user over "AddressBooks"), and "ContactSyncVc" (each record an identity of its own) with its
// property rows. For the handset tests and the fuzz target.
#pragma once

#include "defs/d8build.h"
#include "defs/d8keys.h"
#include "engine/d4types.h"
#include "startup/m4global.h"

namespace handsetdata {

inline void DeclareContactRegisters() {
  StRc(ggp, nullptr, "CUVc", 0, "", "", 1);
  Rec2Field(ggp, "UUID", M4UUID, 0, "", 0);
  for (const char* field : {"Name", "Phone", "AltPhone", "Mobile", "wwwAddr", "SIPCode", "eMail", "Fax"})
    Rec2Field(ggp, field, M4Str, 60, "", 0);
  Rec2Field(ggp, "AddressBooks", M4Str, 200, "", 0);
  Key2Begin("UUID", 1, 0, 1, 0, -1);
  Key2Seg("UUID");
  for (const char* key : {"Mobile", "SIPCode", "eMail"}) {
    Key2Begin(key, 0, 0, 0, 0, -1);
    Key2Seg(key);
    Key2Seg("UUID");
  }
  Key2Begin("Name", 0, 0, 0, 1, -1);
  KeyNameSeg("AddressBooks", "", 3);
  Key2Seg("Name");
  Key2Seg("UUID");
  Key2Begin("SyncIndex", 0, 0, 0, 2, -1);
  Key2Seg("3");
  (void)EndRc(ggp);
  StRc(ggp, nullptr, "ContactSyncVc", 0, "", "", 0);
  Rec2Field(ggp, "UUID", M4UUID, 0, "", 0);
  Rec2Field(ggp, "Math", M4Matrix, 0, "", 0);
  StAr("Rows", 1);
  Ar2Field(ggp, "Label", M4Str, 200, "");
  Ar2Field(ggp, "Value", M4Str, 200, "");
  Ar2Field(ggp, "Mapping", M4Str, 30, "");
  EndAr();
  Key2Begin("UUID", 1, 0, 1, 0, -1);
  Key2Seg("UUID");
  (void)EndRc(ggp);
}

}  // namespace handsetdata
