#include "accounting/a4specnames.h"

#include <cctype>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "values/m4date.h"
#include "values/m4pnum.h"
#include "vm/m4exec.h"
#include "vm/m4interp.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/q4hash.h"

namespace {

std::string SpecText(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

std::string SpecField(const record& r, const char* field) {
  if (r.field_offset(field) < 0) return std::string();
  hstring h;
  r.get_string(field, h);
  return SpecText(h);
}

int64_t SpecFirstBlockInt(const char* block) {
  const BlockDesc* b = NameToBlock(block);
  const FieldDesc* fields = b && b->fieldCount > 0 ? BlockFields(b) : nullptr;
  if (!fields) return 0;
  const std::string field(reinterpret_cast<const char*>(fields[0].name + 1), fields[0].name[0]);
  int64_t value = 0;
  (void)M4BlockGetInt(GetThreadCompno(), block, field.c_str(), &value);
  return value;
}

// Today as YYMMDD.
std::string SpecToday() {
  SetCurregdate();
  m4date today{};
  GetCurDate(&today);
  hstring h;
  FinnishBankDate(h, &today);
  return SpecText(h);
}

}  // namespace

std::string GetSpecFileNameQSL(const record* criteria) {
  glExecType* exec = GetThreadExec();
  if (!criteria || !exec) return std::string();
  std::string routineName = SpecField(*criteria, "critname") + "DefaultFileName";
  for (char& c : routineName) c = char(std::toupper(static_cast<unsigned char>(c)));
  VmRoutine routine{};
  if (!QslRoutine(routineName.c_str(), &routine, nullptr)) return std::string();
  const int32_t before = exec->stackSz;
  // The routine leaves the name in the text it is given by reference.
  Push_cstr("", exec);
  stack_atom* cell = exec->top;
  Push_stackref(cell, exec);
  Push_record(criteria->get_fnr(), criteria->get_dpr(), exec);
  ExecQsl(&routine, 1000000000);
  std::string name;
  if (!LastExecQslFailed() && exec->stackSz > before && exec->top == cell) {
    hstring text;
    Pop_m4str(text, exec);
    name = SpecText(text);
  }
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  if (name.size() > 255) name.resize(255);
  return name;
}

void GetSpecFileName(const record& criteria, std::string& name) {
  const std::string repname = SpecField(criteria, "repname");
  int64_t law = -1;
  (void)M4BlockGetInt(GetThreadCompno(), "CYBlock", "VATLaw", &law);
  if (law == 9 && repname == "MPEn") name = "TILTB.TBD";
  if (repname == "InvFactEn") {
    const int64_t service = SpecFirstBlockInt("FactoringBlock");
    const bool flag = criteria.field_offset("flags[1]") >= 0 && criteria.get_integer("flags[1]") != 0;
    switch (service) {
      case 0: name = "FACIR.DTA"; break;
      case 1: name.clear(); break;
      case 2:
      case 3: name = flag ? "ELCON.DAT" : "EFKUNDE.DAT"; break;
      case 6: name = flag ? "Faktur" : "Kunde"; break;
      case 7: {
        hstring user;
        (void)M4BlockGetText(GetThreadCompno(), "FactoringBlock", "User", user);
        name = SpecText(user) + SpecToday() + "1.dat";
        break;
      }
      case 13: name = "FA" + SpecToday() + ".DAT"; break;
      default: break;
    }
  }
  if (repname == "LitVATRegVIEn" || repname == "LitVATRegIVEn") name = ".ffdata";
  if (name.size() > 255) name.resize(255);
}
