#include "impex/i4history.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4pack.h"
#include "files/f4log.h"
#include "impex/i4textout.h"
#include "links/l4recid.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4recordsenv.h"

namespace {

FileDesc2* HistoryRegister() { return NameToVc(gdefsp, "RHistVc"); }

std::string Str(FileDesc2* reg, void* image, const char* field) {
  const FieldDesc* f = FieldNameDescC(reg, field);
  if (!f) return {};
  hstring value;
  M4DToHStr(static_cast<char*>(image) + f->fo, M4Type(f->type), f->length, value, 0);
  return std::string(value.data() ? value.data() : "", size_t(value.length()));
}

// The entry's packed old version (not copied), null when none.
M4Handle OldVersion(FileDesc2* history, void* entry) {
  const FieldDesc* math = FieldNameDescC(history, "Math");
  if (!math || (math->type != M4Blob && math->type != M4Matrix)) return nullptr;
  M4Handle packed = GetSlot(static_cast<char*>(entry) + math->fo);
  return IsLoadedHandle(packed) && HandleSize(packed) > 0 ? packed : nullptr;
}

// The register and company the entry's identifier names.
FileDesc2* EntryRegister(FileDesc2* history, void* entry, int32_t* company) {
  const FieldDesc* id = FieldNameDescC(history, "RecidStr");
  *company = 0;
  if (!id) return nullptr;
  const hstring& text = *reinterpret_cast<const hstring*>(static_cast<char*>(entry) + id->fo);
  FileDesc2* reg = nullptr;
  handle_dummy_struct* keys = nullptr;
  if (!UnpackRecordIdStrH(text, &reg, &keys, company)) reg = nullptr;
  if (keys && reg) DisposePost(reg, &keys);
  return reg;
}

}  // namespace

bool m4_ReadOriginalRecord(FileDesc2* history, void* entry, FileDesc2* reg, void* out) {
  if (!history || history != HistoryRegister() || !entry || !reg || !out) return false;
  M4Handle packed = OldVersion(history, entry);
  if (!packed) return false;
  int32_t company = 0;
  if (EntryRegister(history, entry, &company) != reg) return false;
  record old(reg);
  if (!D4RecordUnpack(reg, old.get_dpr(), packed, HandleSize(packed), false)) return false;
  Do_ByteTurnPost(reg, old.get_dpr(), kTurnToHost);
  CopyPost(reg, old.get_dpr(), out);
  return true;
}

bool ExportHistory(void* entry, int company) {
  FileDesc2* history = HistoryRegister();
  if (!history || !entry) return false;
  M4Handle packed = OldVersion(history, entry);
  if (!packed) return false;
  int32_t owner = 0;
  FileDesc2* reg = EntryRegister(history, entry, &owner);
  if (!reg || (company != 0 && owner != company)) return false;
  record old(reg);
  if (!D4RecordUnpack(reg, old.get_dpr(), packed, HandleSize(packed), false)) {
    LogCText(("failed to export old record from register " + std::string(reg->cname) + " user " +
              Str(history, entry, "User") + " at " + Str(history, entry, "TransDate") + " " +
              Str(history, entry, "TransTime"))
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  Do_ByteTurnPost(reg, old.get_dpr(), kTurnToHost);
  SetThreadExportingHistory(1);
  unsigned char tag[256];
  RegisterGetTag(grecordsp, reg, tag);
  ExpField(std::string(reinterpret_cast<const char*>(tag + 1), tag[0]));
  ExpLineEnd();
  ExpField(Str(history, entry, "SerNr"));
  ExpLineEnd();
  const bool written = OutXRegister(reg, old.get_dpr());
  if (written) ExpLineEnd();
  ExpLineEnd();
  ExpLineEnd();
  SetThreadExportingHistory(0);
  return written;
}

long ExportAllDBRegsOldRecords(int company) {
  FileDesc2* history = HistoryRegister();
  if (!history) return 0;
  LogCText("Exporting old records", kVerbSilent, nullptr);
  long written = 0;
  record at(history);
  int32_t position = -1, positionRecid = -1;
  while (!GetThreadRepCancel() && m4_LoopCKey(history, "RecidStr", at.get_dpr(), 0, true, &position, &positionRecid))
    if (ExportHistory(at.get_dpr(), company)) written++;
  SetThreadExportingHistory(0);
  return written;
}
