#include "defs/d8progtype.h"

#include <cstring>
#include <mutex>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"
#include "defs/d8winpredicates.h"
#include "files/f4log.h"
#include "base/m4featurestates.h"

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

// Asked before start-up set it (a start-up object, a test): logged once
// for debugging.
// The run goes on with the unset value rather than stopping: the start-up
// objects run before the type is read, and whatever they ask must not end
// the program.
void NoteUnset() {
  static std::once_flag once;
  std::call_once(once, [] { LogCText("ProgramType not set", kVerbDebug, nullptr); });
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
  gbasep->programType = type;
  const std::string product = UIText(2800);
  std::lock_guard<std::mutex> hold(g_productMutex);
  g_logName = LogNameOf(type);
  // The default log takes the edition's name; written only when it
  // changes, since other threads read it for every line they log.
  const size_t n = g_logName.size();
  if (gbasep->defaultLogName[0] != n || std::memcmp(gbasep->defaultLogName + 1, g_logName.data(), n) != 0) {
    std::memcpy(gbasep->defaultLogName + 1, g_logName.data(), n);
    gbasep->defaultLogName[0] = uint8_t(n);
  }
  if (!product.empty()) g_productCode = product;
}

int ProgramType() {
  if (gbasep->programType == kProgramTypeUnset) NoteUnset();
  return gbasep->programType;
}

bool IsLogApp() {
  const int type = ProgramType();
  return type >= 28 && type <= 31;
}

bool IsKorvelheimCRM() {
  {
    std::lock_guard<std::mutex> hold(g_productMutex);
    if (g_productCode.compare(0, 11, "VantorelCRM") == 0) return true;
  }
  switch (ProgramType()) {
    case 11: case 18: case 40: case 43: case 44: case 45: return true;
    default: return false;
  }
}

bool HasVantorelCRM() { return GetGlobalBoolean("HasVantorelCRM"); }

bool HasModCRM() { return GetGlobalBoolean("HasModCRM"); }

std::string ProductCode() {
  std::lock_guard<std::mutex> hold(g_productMutex);
  return g_productCode;
}

std::string ProgramLogName() {
  std::lock_guard<std::mutex> hold(g_productMutex);
  return g_logName;
}

bool IsToolProduct() { return gbasep->toolRun || ProgramType() == 35; }

bool IsQuilo() { return (gbasep->programType >= 20 && gbasep->programType <= 27) || IsVantorelProduct(); }

bool IsOstrel2(bool flag) {
  const int type = ProgramType();
  const bool inGroup = type == 7 || type == 8 || type == 13;
  return inGroup ? flag : !flag;
}

bool IsOstrel1(bool flag) {
  const int type = ProgramType();
  if (type == 4 || type == 9 || type == 16) return flag;
  return IsQuilo() ? flag : !flag;
}

// This installation is not the maker's own mail service.
bool WeAreTarnoMail() { return false; }

namespace {

// Product short names by program type (the names of this maker's product
// line); type 20 has a second name for the editions named by the prefixes
// below. 14 and 69 share a row.
struct ProgramNameRow {
  int types[2];
  const char* name;
};
const ProgramNameRow kProgramNames[] = {
    {{0, -1}, "korvelheim"},     {{3, -1}, "pelto"},          {{4, -1}, "korvelheimserver"},
    {{14, 69}, "korvelheimpos"}, {{15, -1}, "korvelheimcrm"}, {{16, -1}, "korvelheimbooks"},
    {{17, -1}, "korvelheimweb"}, {{21, -1}, "quilobooks"},    {{22, -1}, "quiloinvoice"},
    {{23, -1}, "quilotime"},     {{24, -1}, "quilopos"},      {{25, -1}, "quilocloud"},
    {{26, -1}, "quiloshop"},     {{27, -1}, "quiloteam"},     {{39, -1}, "korvelheimschool"},
    {{42, -1}, "vantorel"},      {{43, -1}, "vantorelbooks"}, {{44, -1}, "vantorelpos"},
    {{45, -1}, "vantorelcloud"}, {{46, -1}, "vantorelretail"}, {{47, -1}, "vantorelservice"},
    {{48, -1}, "vantorelcrm"},   {{49, -1}, "vantorelhotel"}, {{50, -1}, "vantorelrental"},
    {{51, -1}, "vantoreltrade"}, {{52, -1}, "vantorelproject"}, {{53, -1}, "vantorelmobile"},
    {{54, -1}, "vantorelpayroll"}, {{55, -1}, "vantorelstarter"}, {{56, -1}, "vantorelenterprise"},
    {{57, -1}, "korvelheimclinic"}, {{58, -1}, "korvelheimfleet"}, {{59, -1}, "korvelheimestate"},
    {{60, -1}, "korvelheimfarm"}, {{61, -1}, "korvelheimclub"}, {{62, -1}, "korvelheimhotel"},
    {{64, -1}, "korvelheimrental"}, {{65, -1}, "korvelheimproject"}, {{66, -1}, "korvelheimpayroll"},
    {{67, -1}, "korvelheimmobile"}, {{68, -1}, "korvelheimcloud"}, {{70, -1}, "korvelheimstarter"},
    {{71, -1}, "korvelheimtrade"}, {{72, -1}, "korvelheimretail"}, {{73, -1}, "korvelheimservice"},
    {{74, -1}, "korvelheimlite"},
};
const char* const kQuiloEditionPrefixes[] = {"Quilo Books", "Quilo Invoice", "Quilo Time", "Quilo Shop",
                                             "Quilo Team"};

}  // namespace

void CurrentProgramName(char* out) { ProgramShortName(gbasep->programType, out); }

const char* ProgramShortNameText(int type) {
  if (type == 20) {
    for (const char* prefix : kQuiloEditionPrefixes) {
      size_t n = std::strlen(prefix);
      if (gdefsp->productName.length() >= int(n) && std::memcmp(gdefsp->productName.data(), prefix, n) == 0)
        return "quiloedition";
    }
    return "quilo";
  }
  for (const ProgramNameRow& row : kProgramNames)
    if (row.types[0] == type || row.types[1] == type) return row.name;
  return "";
}

void ProgramShortName(int type, char* out) { std::strcpy(out, ProgramShortNameText(type)); }
