#include "startup/m4hooks.h"

#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "commands/w4shell.h"
#include "files/f4folder.h"
#include "engine/d4fatal.h"
#include "records/m4localdb.h"
#include "startup/m4global.h"
#include "startup/m4stages.h"
#include "amac/osfolders.h"
#include "amac/osmenus.h"

namespace {

ClassConversionLoader g_classLoader = nullptr;

constexpr int kClassListMax = 200;
constexpr int kClassCodesMax = 20;
constexpr int kNewCodeMax = 20;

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

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// ---- Script support ----

int ReadDefsConstants(DefsConstantFn add, void* ctx) {
  hstring path;
  path = ggp->qobFolder;
  path.catc("qsldefs.qob");
  int file = F4Open(path, F4FILE_READ);
  if (!F4IsValid(file)) return 0;
  hstring bytes;
  int64_t size = F4GetEof(file);
  int16_t status = size > 0 && size < (1 << 30) ? F4Read(file, int(size), bytes) : -1;
  F4Close(file);
  if (status != 0 && status != -39) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  int length = bytes.length(), pos = 0, count = 0;
  while (pos < length && p[pos] != 0) {
    int n = p[pos];
    if (pos + 1 + n + 4 > length) break;  // a cut entry ends the list
    char name[256];
    std::memcpy(name, p + pos + 1, size_t(n));
    name[n] = 0;
    const unsigned char* v = p + pos + 1 + n;
    uint32_t value = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
    add(ctx, name, int16_t(value & 0xffff));
    count++;
    pos += 1 + n + 4;
  }
  return count;
}

bool CompileFiles(void*, unsigned char allowedInClient, unsigned char flag) {
  if (!allowedInClient && CompanyProgMode(GetThreadCompno(), 0) == 3) {
    M4Trace("Not allowed to recompile client files in client-server, please restart client to recompile", nullptr,
            M4NoType);
    return false;
  }
  RecompileFiles(flag);
  return true;
}

int GetLanguageQobs(hstring** out, short size) {
  hstring folder = ggp->qobFolder;
  if (!M4IsDir(folder)) {
    GetAppFolder(folder);
    folder.catc("/").cat(ggp->qobFolder);
  }
  void* listing = M4OpenDir(folder);
  if (!listing) return 0;
  int count = 0;
  unsigned char p[256];
  while (count < size && M4GetNextFromDir(listing, p, false)) {
    if (p[0] != 9) continue;
    char name[10];
    for (int i = 0; i < 9; i++) {
      int c = p[1 + i];
      name[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    name[9] = 0;
    if (std::strncmp(name, "su", 2) != 0 || std::strcmp(name + 5, ".qob") != 0) continue;
    if (!is_letter(name[2]) || !is_letter(name[3]) || !is_letter(name[4])) continue;
    char code[4] = {char(name[2] - 32), char(name[3] - 32), char(name[4] - 32), 0};
    out[count++]->copyc(code);
  }
  M4CloseDir(listing);
  return count;
}

void CurrentProgramName(char* out) { ProgramShortName(ggp->programType, out); }

void ProgramShortName(int type, char* out) {
  out[0] = 0;
  if (type == 20) {
    bool prefixed = false;
    for (const char* prefix : kQuiloEditionPrefixes) {
      size_t n = std::strlen(prefix);
      if (ggp->productName.length() >= int(n) && std::memcmp(ggp->productName.data(), prefix, n) == 0) {
        prefixed = true;
      }
    }
    std::strcpy(out, prefixed ? "quiloedition" : "quilo");
    return;
  }
  for (const ProgramNameRow& row : kProgramNames) {
    if (row.types[0] == type || row.types[1] == type) {
      std::strcpy(out, row.name);
      return;
    }
  }
}

bool Init2Things() {
  ggp->quitState = 0;
  ggp->modalDialogEnded = 0;
  F4DeleteC("qsl.log");
  BuildLanguageMenu();
  SetupMenus(1);
  return InitM4DB();
}

void G4Trace(const char*, const char*) {}

void AppendHandleToFile(const char*, char*, int, handle_dummy_struct**) {}

void WriteEnumToFile(char*, int) {}

// ---- Field hooks and report statistics ----

void SetClassConversionLoader(ClassConversionLoader loader) { g_classLoader = loader; }

void ConvCustClass(hstring& field) {
  hstring text = field.left(kClassListMax);
  std::vector<hstring> codes;
  hstring rest;  // codes past the twentieth stay as they are
  int start = 0;
  for (int i = 0; i <= text.length(); i++) {
    if (i < text.length() && text.char_at(i) != ',') continue;
    hstring code;
    text.mid(start, i - start, code);
    if (int(codes.size()) < kClassCodesMax) {
      codes.push_back(code);
    } else if (!code.empty()) {
      if (!rest.empty()) rest.catchr(',');
      rest.cat(code);
    }
    start = i + 1;
  }
  const ClassConversion* rows = nullptr;
  int rowCount = g_classLoader ? g_classLoader(&rows) : 0;
  bool any = false;
  for (hstring& code : codes) {
    if (code.empty()) continue;
    any = true;
    for (int r = 0; r < rowCount; r++) {
      if (code.cmp(hstring().copyc(rows[r].oldCode)) == 0) {
        code.copyc(rows[r].newCode);
        code.left(kNewCodeMax, code);
        break;
      }
    }
  }
  if (!any) return;
  if (!rest.empty()) codes.push_back(rest);
  hstring joined;
  for (const hstring& code : codes) {
    if (code.empty()) continue;
    int added = (joined.empty() ? 0 : 1) + code.length();
    if (joined.length() + added > kClassListMax) break;
    if (!joined.empty()) joined.catchr(',');
    joined.cat(code);
  }
  field = joined;
}

void GetSyntField(const void*, const unsigned char* name, unsigned char* out) {
  static const char kUserAddr[] = "UserAddr";
  if (name[0] != sizeof kUserAddr - 1 || std::memcmp(name + 1, kUserAddr, name[0]) != 0) return;
  GetThreadBKAddrRef().topstr(reinterpret_cast<char*>(out), 255);
}

void ReportStatStart() {
  // The transaction count joins when the execution context counts them.
  ggp->reportStatTransactions = 0;
  ggp->reportStatStartMs = int32_t(MillisecondsSinceStart());
}

void ReportStatEnd() {
  // The rows "DB Transactions" and "Seconds" go under screen reports with
  // the report output; no report reaches the screen yet.
}
