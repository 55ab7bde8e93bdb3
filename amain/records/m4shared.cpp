#include "records/m4shared.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "records/m4blockcache.h"
#include "engine/d4fatal.h"
#include "records/m4fields.h"

namespace {

// A published map: the count of entries before them, so that a reader
// can bound its index.
struct MapBlock {
  int16_t count;
  int16_t entries[1];
};

std::mutex g_setupMutex;
std::atomic<const FileDesc2*> g_unsharing{nullptr};

std::atomic_ref<int16_t*> MapOf(FileDesc2* reg) { return std::atomic_ref<int16_t*>(reg->companyMap); }

int16_t* NewMap(int count) {
  // Kept for the whole run: readers may still hold an older map. The list
  // keeps every map reachable, so that a replaced one is not a leak.
  static std::mutex keptMutex;
  static auto* kept = new std::vector<int16_t*>();
  auto* block = static_cast<int16_t*>(std::calloc(size_t(count) + 1, sizeof(int16_t)));
  {
    std::lock_guard<std::mutex> hold(keptMutex);
    kept->push_back(block);
  }
  block[0] = int16_t(count);
  for (int c = 0; c < count; c++) block[c + 1] = int16_t(c);
  return block + 1;
}

int MapCount(const int16_t* map) { return map ? map[-1] : 0; }

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

struct ShareRow {
  std::string name, forCompanies, inCompany;
};

std::vector<ShareRow> Rows(const char* blockName, const char* nameField) {
  std::vector<ShareRow> rows;
  BlockDesc* block = NameToBlock(blockName);
  if (!block || block->kind != 0) return rows;
  M4Handle handle = *static_cast<M4Handle*>(BlockLoad(block));
  for (int i = 0; handle && block->length > 0 && i < HandleSize(handle) / block->length; i++) {
    const char* row = reinterpret_cast<const char*>(handle) + i * block->length;
    hstring name, forCompanies, inCompany;
    B4RowGetStr(block, row, nameField, name);
    B4RowGetStr(block, row, "ForCompanies", forCompanies);
    B4RowGetStr(block, row, "InCompany", inCompany);
    rows.push_back({Text(name), Text(forCompanies), Text(inCompany)});
  }
  return rows;
}

std::vector<std::string> Codes(const std::string& list) {
  std::vector<std::string> codes;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string code = list.substr(at, end - at);
    if (code.size() > 255) code.resize(255);
    if (!code.empty()) codes.push_back(code);
    at = end + 1;
  }
  return codes;
}

}  // namespace

int CompanyCodeToCompnr(const char* code) {
  if (!code || !*code || std::strlen(code) > 4 || std::strspn(code, "0123456789") != std::strlen(code)) return -1;
  const int n = std::atoi(code);
  return n >= 1 ? n : -1;
}

void SetupSharedRegisters() {
  std::lock_guard<std::mutex> lock(g_setupMutex);
  const std::vector<ShareRow> rows = Rows("ShareVcSetBlock", "VcName");
  int count = NumberOfCompanies() > 0 ? NumberOfCompanies() : 199;
  for (const ShareRow& row : rows) {
    count = std::max(count, CompanyCodeToCompnr(row.inCompany.c_str()));
    for (const std::string& code : Codes(row.forCompanies)) count = std::max(count, CompanyCodeToCompnr(code.c_str()));
  }
  count += 1;  // entries 0..highest
  std::vector<int16_t*> maps(size_t(RegisterCount()) + 1, nullptr);
  for (const ShareRow& row : rows) {
    hstring name;
    name.copyc(row.name.c_str());
    if (row.name == "UserVc") {
      M4TraceText("not allowed to share", name);
      continue;
    }
    FileDesc2* reg = NameToVc(gdefsp, row.name.c_str());
    if (!reg || reg->inr < 1 || reg->inr > RegisterCount()) continue;
    const int target = CompanyCodeToCompnr(row.inCompany.c_str());
    if (target < 0) {
      // Sending its companies to company 0 would mix them with the data
      // kept for all companies.
      hstring why;
      why.copyc((row.name + " in company \"" + row.inCompany + "\"").c_str());
      M4TraceText("shared register names no company to keep it", why);
      continue;
    }
    int16_t*& map = maps[size_t(reg->inr)];
    if (!map) map = NewMap(count);
    const std::vector<std::string> codes = Codes(row.forCompanies);
    if (codes.empty()) {
      for (int c = 1; c < count; c++) map[c] = int16_t(target);
    } else {
      for (const std::string& code : codes) {
        const int c = CompanyCodeToCompnr(code.c_str());
        if (c > 0 && c < count) map[c] = int16_t(target);
      }
    }
    reg->flags = (reg->flags | kRegForAllCompanies) & ~kRegAlwaysGlobal;
  }
  for (int inr = 1; inr <= RegisterCount(); inr++)
    if (FileDesc2* reg = GetFideFromInr(inr)) MapOf(reg).store(maps[size_t(inr)]);
}

void SetupSharedBlocks() {
  for (const ShareRow& row : Rows("ShareBlockSetBlock", "BlockName")) {
    BlockDesc* block = NameToBlock(row.name.c_str());
    if (!block) {
      hstring tag;
      tag.copyc(row.name.c_str());
      block = TagToBlock(tag);
    }
    if (block) block->blockFlags |= kBlockInServer | kBlockForAllCompanies;
  }
}

bool DBGlobalFile(const FileDesc2* reg, bool forClient) {
  if (!reg || !(reg->flags & kRegForAllCompanies)) return false;
  if (g_unsharing.load() == reg) return false;
  if (reg->flags & kRegAlwaysGlobal) return true;
  return !(forClient && CompanyProgMode(GetThreadCompno(), 0) == 3);
}

int SharedCompanyOf(const FileDesc2* reg, int company) {
  const int16_t* map = std::atomic_ref<int16_t*>(const_cast<FileDesc2*>(reg)->companyMap).load();
  if (!map) return DBGlobalFile(reg, true) ? 0 : company;
  return company >= 0 && company < MapCount(map) ? map[company] : company;
}

bool RegisterIsShared(const FileDesc2* reg) {
  if (!reg) return false;
  for (const ShareRow& row : Rows("ShareVcSetBlock", "VcName"))
    if (row.name == reg->cname) return true;
  return false;
}

void SetRegisterBeingUnshared(const FileDesc2* reg) { g_unsharing.store(reg); }

int ActualFileCompany(const FileDesc2* reg, int company) { return reg ? SharedCompanyOf(reg, company) : company; }
