#include "users/u4recidtext.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "compiler/q4callin.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "engine/d4byteturn.h"
#include "engine/d4key.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4shared.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string CompanyCode(int company) {
  const CompanyEntry* e = CompanyEntryOf(company);
  return e ? e->compCode : std::to_string(company);
}

// The identifier a script routine gives for the register text; false
// when the loaded objects have no such routine.
bool RoutineId(const std::string& text, int company, std::string* id) {
  glExecType* exec = GetThreadExec();
  if (!exec) return false;
  const int32_t before = exec->stackSz;
  const int depth = StackDepth(exec);
  hstring result, t;
  result.copyc(std::string(40, ' ').c_str());
  Push_hstr(result, exec);
  Push_int(int16_t(company), exec);
  Push_hstr(t.copyc(text.c_str()), exec);
  const std::string name = "READRECORDIDSTR" + text;
  const bool ran = CallQsl(name.c_str()) && !LastExecQslFailed() && StackDepth(exec) == depth + 1;
  if (ran) {
    hstring out;
    Pop_m4str(out, exec);
    id->assign(out.data() ? out.data() : "", size_t(out.length()));
  }
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return ran;
}

}  // namespace

int ActualFileCompanyInServer(const FileDesc2* reg, int company) {
  if (!reg || !(reg->flags & kRegForAllCompanies)) return company;
  return reg->companyMap && company >= 0 ? reg->companyMap[company] : 0;
}

std::string BuildRecordIdStr2(const FileDesc2* reg, int company, const void* image) {
  if (!reg) return {};
  std::string text = company < 0 ? ":" : CompanyCode(ActualFileCompanyInServer(reg, company)) + ":";
  text += reg->cname;
  const KeyDesc* key = image ? MainKeyKdp(reg) : nullptr;
  for (int i = 0; key && i < key->segCount; i++) {
    const KeySeg& seg = KeySegs(key)[i];
    if (seg.segFo < 0) {
      Log(std::string("BuildRecordIdStr2: the main key of ") + reg->cname + " has a computed part");
      return {};
    }
    unsigned char value[256];
    const void* field = BaseType(seg.segType) == M4Str ? GetKeySegmentAddr(reg, key->name, i, image, seg.segFo)
                                                       : static_cast<const char*>(image) + seg.segFo;
    M4DToStr(field, M4Type(seg.segType), 0, value, 0);
    text += ':';
    text.append(reinterpret_cast<const char*>(value + 1), value[0]);
  }
  return text.size() > 255 ? text.substr(0, 255) : text;
}

bool ReadOneRecordIdStr(const std::function<bool(std::string*)>& next, std::string* out) {
  out->assign(1, '\0');
  std::string code, regText;
  if (!next(&code)) return true;
  if (code.size() > 200) code.resize(200);
  int company = 0;
  if (code == " ") {
    company = GetThreadCompno();
    code = CompanyCode(company);
    // A company without a code is named by its number, as ids are built.
    if (code.empty()) code = std::to_string(company);
  } else {
    company = CompanyCodeToCompnr(code.c_str());
    if (company < 0) company = int(int16_t(std::atoi(code.c_str())));
  }
  if (!next(&regText)) regText.clear();
  if (regText.size() > 200) regText.resize(200);
  FileDesc2* reg = TagToVc(regText.c_str());
  if (!reg) reg = NameToVc(gdefsp, regText.c_str());
  std::string bytes;
  if (std::string byRoutine; RoutineId(regText, company, &byRoutine)) {
    bytes = byRoutine;
  } else if (reg) {
    bytes.push_back(char(code.size() > 255 ? 255 : code.size()));
    bytes += code.substr(0, 255);
    bytes += reg->cname;
    bytes.push_back('\0');
    const KeyDesc* key = MainKeyKdp(reg);
    for (int i = 0; key && i < key->segCount; i++) {
      const KeySeg& seg = KeySegs(key)[i];
      std::string field;
      if (!next(&field)) field.clear();
      unsigned char value[264] = {};
      hstring t;
      M4FromStr(value, seg.segType, seg.segLength, t.copyc(field.c_str()), 0, 0);
      int n = DataM4Length(value, short(seg.segType));
      if (n <= 0 || n > 256) n = 0;
      ByteTurnField(seg.segType, n, value);
      bytes.append(reinterpret_cast<const char*>(value), size_t(n));
      if (bytes.size() > size_t(kMaxImportRecordIdBytes)) break;
    }
  }
  if (bytes.size() > size_t(kMaxImportRecordIdBytes)) {
    Log("ReadOneRecordIdStr: an identifier of " + std::to_string(bytes.size()) +
        " bytes or more in an import line: the line is refused");
    out->assign(1, '\0');
    return false;
  }
  *out = std::string(1, char(bytes.size())) + bytes;
  return true;
}

std::string AddImportFileComment(const std::string& fileName, const std::string& date, const std::string& first,
                                 const std::string& second, bool useSecond) {
  auto fit = [](const std::string& text, size_t width) {
    return text.size() >= width ? text.substr(0, width) : text + std::string(width - text.size(), ' ');
  };
  return fit(fileName, 50) + fit(date, 12) + (useSecond ? second : first);
}
