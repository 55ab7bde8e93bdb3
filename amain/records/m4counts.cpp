#include "records/m4counts.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4mainkey.h"
#include "records/m4remote.h"
#include "records/m4shared.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

std::atomic<int32_t> g_userCount{-1};
std::atomic<int32_t> g_globalUserCount{-1};

// Writes by register name and company; the names stay valid across a
// reload of the definitions, which makes new descriptors.
std::mutex g_writesMutex;
std::map<std::pair<std::string, int>, int64_t> g_registerWrites;

int32_t Cached(std::atomic<int32_t>& cache, const char* name, bool needsLogin) {
  const int32_t known = cache.load();
  if (known != -1) return known;
  if (needsLogin && !IsLoggedIn() && CompanyProgMode(GetThreadCompno(), 0) == 3) return known;
  FileDesc2* reg = NameToVc(gdefsp, name);
  if (!reg) return 0;
  const int32_t n = ViewSize(reg);
  cache = n;
  return n;
}

}  // namespace

int32_t ViewCKeySize(FileDesc2* reg, const char* keyName) {
  if (!reg) return 0;
  const char* key = keyName && *keyName ? keyName : MainKeyName(reg);
  if (!key || !*key) return 0;
  if (IsRemoteRegister(reg)) {
    int32_t count = 0;
    (void)ClientRequest(mpViewSize, reg, [&](m4area* a) { ROSendCStr(a, key); },
                        [&](mem_reader& r) { count = r.get_long(); });
    return count;
  }
  return D4RecordCount(reg, key, int16_t(ActualFileCompany(reg, GetThreadCompno())));
}

int32_t ViewSize(FileDesc2* reg) {
  char key[256];
  if (!reg || !GetCMainKey(reg, key) || !key[0]) return 0;
  return ViewCKeySize(reg, key);
}

int32_t ViewSizeUserVc() { return Cached(g_userCount, "UserVc", true); }

int32_t ViewSizeGlobalUserVc() { return Cached(g_globalUserCount, "GlobalUserVc", false); }

void NoteUserCountChange(const FileDesc2* reg) {
  if (!reg) return;
  if (std::strcmp(reg->cname, "UserVc") == 0) g_userCount = -1;
  if (std::strcmp(reg->cname, "GlobalUserVc") == 0) g_globalUserCount = -1;
}

int64_t RegisterWrites(const FileDesc2* reg, int company) {
  if (!reg) return 0;
  std::lock_guard<std::mutex> lock(g_writesMutex);
  auto it = g_registerWrites.find({reg->cname, company});
  return it == g_registerWrites.end() ? 0 : it->second;
}

void NoteRegisterWrite(const FileDesc2* reg, int company) {
  if (!reg) return;
  std::lock_guard<std::mutex> lock(g_writesMutex);
  g_registerWrites[{reg->cname, company}]++;
}

bool EmptyRegister(FileDesc2* reg) {
  if (!reg) return false;
  M4Handle image = static_cast<M4Handle>(m4malloc(reg->recLength));
  std::memset(image, 0, size_t(reg->recLength));
  RecordClear(reg, image);
  bool emptied = true;
  int32_t before = ViewSize(reg);
  while (before > 0 && m4_ReadLogicalMain(reg, 1, image)) {
    m4_DeletePost(reg, image);
    const int32_t after = ViewSize(reg);
    // A refused delete leaves the first record where it was: reading it
    // again would loop for ever.
    if (after >= before) {
      LogCText((std::string("EmptyRegister: a record of ") + reg->cname + " could not be deleted; stopped").c_str(),
               kVerbSilent, nullptr);
      emptied = false;
      break;
    }
    before = after;
  }
  DisposePost(reg, &image);
  return emptied;
}

int32_t MainKeyOff(FileDesc2* reg, unsigned char* name, int16_t* type, int16_t* length) {
  if (name) name[0] = 0;
  char key[256];
  KeyDesc* k = reg ? GetMainKey(reg, key) : nullptr;
  if (!k || k->segCount <= 0) return 0;
  if (name) std::memcpy(name, key, size_t(uint8_t(key[0])) + 1);
  const KeySeg& seg = KeySegs(k)[0];
  if (type) *type = int16_t(seg.segType);
  if (length) *length = seg.segLength;
  return seg.segFo;
}

bool IsMainFideKey(FileDesc2* reg, const char* keyName) {
  char key[256];
  return reg && keyName && GetCMainKey(reg, key) && std::strcmp(key, keyName) == 0;
}

int16_t DoViewSizeRequest(mem_reader& in, m4area* out) {
  char name[256], key[256];
  in.get_cstring(name, 255);
  in.get_cstring(key, 255);
  FileDesc2* reg = in.complete() ? NameToVc(gdefsp, name) : nullptr;
  if (!reg) {
    LogCText((std::string("mpViewSize with incorrect fnr: ") + name).c_str(), kVerbosity(3), nullptr);
    ROSendLong(out, 0);
    return kStatusOK;
  }
  ROSendLong(out, ViewCKeySize(reg, key));
  return kStatusOK;
}
