#include "records/m4progtype.h"

#include <mutex>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "startup/m4features.h"
#include "startup/m4global.h"
#include "vm/m4routines.h"

namespace {

std::mutex g_productMutex;
std::string g_productCode;                // GUARDED_BY(g_productMutex)
std::string g_logName = "tarno.log";      // GUARDED_BY(g_productMutex)

std::string UIText(int n) {
  hstring text;
  HSetStr(text, n);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

// One log name per group of editions; every other type "tarno.log".
const char* LogNameOf(int type) {
  switch (type) {
    case 4: case 9: case 16: return "edition.log";
    case 7: case 8: return "pos.log";
    case 11: return "crm.log";
    case 13: return "hotel.log";
    case 12: return "offline.log";
    default: return "tarno.log";
  }
}

}  // namespace

void SetProgramType() {
  const std::string number = UIText(1800);
  int type = 0;
  if (!number.empty()) {
    hstring h;
    h.copyc(number.c_str());
    type = int16_t(h.parse_long());
    if (type == 10) type = 4;
  }
  ggp->programType = type;
  const std::string product = UIText(2800);
  std::lock_guard<std::mutex> hold(g_productMutex);
  g_logName = LogNameOf(type);
  if (!product.empty()) g_productCode = product;
}

int ProgramType() { return ggp->programType; }

bool IsLogApp() { return ggp->programType >= 28 && ggp->programType <= 31; }

bool IsKorvelheimCRM() {
  {
    std::lock_guard<std::mutex> hold(g_productMutex);
    if (g_productCode.compare(0, 11, "VantorelCRM") == 0) return true;
  }
  switch (ggp->programType) {
    case 11: case 18: case 40: case 43: case 44: case 45: return true;
    default: return false;
  }
}

bool HasVantorelCRM() { return GetGlobalBoolean("HasVantorelCRM"); }

bool HasModCRM() { return GetGlobalBoolean("HasModCRM"); }

bool HasSkypeConnection() {
  if (!QslRoutineDefined("HasSkypeConnection")) return false;
  bool result = false;
  return QslCallByName("HasSkypeConnection", {}, &result) && result;
}

std::string ProductCode() {
  std::lock_guard<std::mutex> hold(g_productMutex);
  return g_productCode;
}

std::string ProgramLogName() {
  std::lock_guard<std::mutex> hold(g_productMutex);
  return g_logName;
}

bool IsToolProduct() { return ggp->toolRun || ggp->programType == 35; }

bool IsQuilo() { return ggp->programType >= 20 && ggp->programType <= 27; }

bool ReadNamedFile2(const hstring&, const hstring&) {
  SetThreadRepCancel(0);
  return false;
}

