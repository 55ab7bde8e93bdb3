#include "links/l4mailswitch.h"

#include <atomic>
#include <map>
#include <string>
#include <mutex>
#include <vector>
#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4blockcache.h"
#include "sync/y4autosync.h"
#include "sync/y4jobs.h"
#include "links/l4chatreqs.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

namespace {

// 0 not asked yet, 1 no, 2 yes.
std::atomic<int32_t> g_htmlMail{0}, g_htmlLetters{0};

bool SwitchAt(const char* blockName, int offset) {
  const BlockDesc* block = NameToBlock(blockName);
  if (!block || block->kind != 1 || block->length < offset + 2) return false;
  const void* data = BlockLoad(block);
  if (!data) return false;
  int16_t value = 0;
  std::memcpy(&value, static_cast<const char*>(data) + offset, sizeof value);
  return value > 0;
}

bool Ask(int16_t type) {
  m4area* body = NewM4Area();
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(type, body, &reply);
  FreeM4Area(body);
  bool yes = false;
  if (status == msgOK && reply) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    yes = in.get_bool() != 0 && in.complete();
  }
  if (reply) m4free(reply);
  EndMessage();
  return yes;
}

bool Remembered(std::atomic<int32_t>& answer, bool (*ask)()) {
  const int32_t known = answer.load();
  if (known == 2) return true;
  if (known == 1) return false;
  const bool yes = ask();
  answer.store(yes ? 2 : 1);
  return yes;
}

}  // namespace

bool SendSystemSupportsHTMLMail() { return Ask(mpSystemSupportsHTMLMail); }
bool SendSystemSupportsHTMLLetters() { return Ask(mpSystemSupportsHTMLLetters); }

bool SystemSupportsHTMLMail() {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) return Remembered(g_htmlMail, SendSystemSupportsHTMLMail);
  if (SwitchAt("MailSettingsBlock", 114)) return true;
  return GetLiveSyncSwitches().backgroundMailSync && SingleUserMode();
}

bool SystemSupportsHTMLLetters() {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) return Remembered(g_htmlLetters, SendSystemSupportsHTMLLetters);
  return SwitchAt("GlobalCRMBlock", 16);
}

void ForgetHTMLSwitches() {
  g_htmlMail.store(0);
  g_htmlLetters.store(0);
}

namespace {

std::mutex g_statusMutex;
std::map<int, std::vector<status_row>> g_statusRows;

void SetP(unsigned char* out, const std::string& s) {
  out[0] = uint8_t(s.size() > 255 ? 255 : s.size());
  std::memcpy(out + 1, s.data(), out[0]);
}

}  // namespace

void UpdateStatusRows(int wn) {
  if (!CurDBisOpen()) return;
  ForgetStatusRows(wn);
  std::vector<status_row> rows;
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    for (const JobStatusRow& j : DoCreateStatusRows()) {
      status_row r;
      r.type = j.type;
      r.serial = j.serial;
      r.status = j.status;
      SetP(r.fileName, j.fileName);
      SetP(r.statusText, j.statusText);
      LongIntToBcd(j.percent, &r.percent);
      rows.push_back(r);
    }
  } else {
    std::vector<status_row> got;
    const bool ok = SendSmallRequest(mpGetStatusRows, [](m4area*) {}, [&](mem_reader& in) {
      const int32_t n = in.get_long();
      for (int32_t i = 0; i < n && in.complete(); i++) {
        status_row r;
        r.type = in.get_int();
        r.serial = in.get_long();
        in.get_to_pstring(r.fileName, 255);
        in.get_to_pstring(r.statusText, 255);
        in.get_val(&r.percent);
        got.push_back(r);
      }
    });
    if (ok) rows = std::move(got);
  }
  std::lock_guard<std::mutex> lock(g_statusMutex);
  g_statusRows[wn] = std::move(rows);
}

int CountStatusRows(int wn) {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  auto it = g_statusRows.find(wn);
  return it == g_statusRows.end() ? 0 : int(it->second.size());
}

bool GetStatusRow(int wn, int n, status_row* out) {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  auto it = g_statusRows.find(wn);
  if (!out || it == g_statusRows.end() || n < 0 || size_t(n) >= it->second.size()) return false;
  *out = it->second[size_t(n)];
  return true;
}

void ForgetStatusRows(int wn) {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  g_statusRows.erase(wn);
}
