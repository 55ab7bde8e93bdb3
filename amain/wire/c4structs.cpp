#include "wire/c4structs.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "forms/g4style.h"
#include "links/l4windowdata.h"
#include "records/m4blocks.h"
#include "values/m4sha.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

std::atomic<ClonePasswordSource> g_passwordSource{nullptr};

void DefaultClonePassword(hstring& out) {
  out.copy_data("", 0);
  if (gbasep && gbasep->cmd.enableCloningValue.length() > 0) {
    out = gbasep->cmd.enableCloningValue;
    return;
  }
  M4BlockGetText(GetThreadCompno(), "BackupSettingsBlock", "ClonePassword", out);
}

}  // namespace

void ROSendStyle(m4area* area, const m4style* style) {
  if (!style) {
    ROSendLong(area, 0);
    return;
  }
  ROSendLong(area, kStyleVersion);
  ROSendStrm(area, style->Code);
  ROSendStrm(area, style->Comment);
  ROSendStrm(area, style->MacFont);
  ROSendInt(area, style->MacSize);
  ROSendInt(area, style->MacFace);
  ROSendStrm(area, style->WinFont);
  ROSendInt(area, style->WinSize);
  ROSendInt(area, style->WinFace);
  ROSendInt(area, style->AnsiChar);
  ROSendVal(area, &style->CharSpacing);
  ROSendStrm(area, style->LinuxFont);
  ROSendInt(area, style->LinuxSize);
  ROSendInt(area, style->LinuxFace);
  ROSendInt(area, style->BinaryFont);
  ROSendInt(area, style->PdfFont);
  ROSendStrm(area, style->PdfFontFile);
  ROSendInt(area, style->PdfSize);
  ROSendInt(area, style->PdfFace);
  ROSendInt(area, style->BarcodeType);
  ROSendInt(area, style->BarcodeVersion);
  ROSendInt(area, int16_t(style->BarcodeECLevel));
  ROSendInt(area, style->Rotation);
}

void mem_reader::get_style(m4style* style, int version) {
  int32_t v = get_long();
  if (v != 0 && version >= 1) v = version;
  if (v <= 0) {
    style->Code.copy_data("", 0);
    return;
  }
  get_string(style->Code);
  get_string(style->Comment);
  get_string(style->MacFont);
  style->MacSize = get_int();
  style->MacFace = get_int();
  get_string(style->WinFont);
  style->WinSize = get_int();
  style->WinFace = get_int();
  style->AnsiChar = get_int();
  get_val(&style->CharSpacing);
  get_string(style->LinuxFont);
  style->LinuxSize = get_int();
  style->LinuxFace = get_int();
  style->BinaryFont = get_int();
  if (v < 2) return;
  style->PdfFont = get_int();
  get_string(style->PdfFontFile);
  style->PdfSize = get_int();
  style->PdfFace = get_int();
  if (v < 3) return;
  style->BarcodeType = get_int();
  if (v < 4) return;
  style->BarcodeVersion = get_int();
  style->BarcodeECLevel = get_int();
  if (v < 5) return;
  style->Rotation = get_int();
}

void ROSendBIFilter(m4area* area, const bi_filter& filter) {
  ROSendDate(area, &filter.from);
  ROSendDate(area, &filter.to);
  for (int i = 0; i < kBIFilterSets; i++) ROSendStrm(area, filter.sets[i]);
}

bi_filter mem_reader::get_bi_filter() {
  bi_filter filter;
  get_date(&filter.from);
  get_date(&filter.to);
  for (int i = 0; i < kBIFilterSets; i++) get_string(filter.sets[i]);
  return filter;
}

void ROSendAuth(m4area* area, const hstring& key, const hstring& text) {
  hstring digest;
  HMACSHA1String(key, text, digest);
  ROSendStrm(area, digest);
}

void DrawCloneChallenge(clone_challenge* challenge) {
  for (int i = 0; i < kChallengeBytes; i++) challenge->bytes[i] = uint8_t(GetRandom(32, 127));
  challenge->issued = 1;
}

ClonePasswordSource SetClonePasswordSource(ClonePasswordSource source) {
  return g_passwordSource.exchange(source);
}

bool mem_reader::get_hmac_challenge(const clone_challenge* slot, int32_t socket, const char* peer,
                                    void* serverMutex) {
  auto* mutex = static_cast<pthread_mutex_t*>(serverMutex);
  clone_challenge copy;
  if (slot) {
    if (mutex) pthread_mutex_lock(mutex);
    copy = *slot;
    if (mutex) pthread_mutex_unlock(mutex);
  }
  hstring key;
  ClonePasswordSource source = g_passwordSource.load();
  if (source) source(key);
  else DefaultClonePassword(key);
  hstring answer;
  get_string(answer);
  char line[200];
  if (key.length() == 0) {
    // No clone password: an empty key would let anyone clone.
    std::snprintf(line, sizeof line, "get_hmac_challenge -> false, no clone password set, socket %d, peer %.80s",
                  int(socket), peer ? peer : "");
    LogCText(line, kVerbDebug, nullptr);
    return false;
  }
  hstring challenge;
  challenge.copy_data(copy.bytes, kChallengeBytes);
  hstring expected;
  HMACSHA1String(key, challenge, expected);
  const bool same = answer.length() == expected.length() && expected.length() > 0 &&
                    CRYPTO_memcmp(answer.data(), expected.data(), size_t(expected.length())) == 0;
  if (same && copy.issued) return true;
  std::snprintf(line, sizeof line, "get_hmac_challenge -> false, socket %d, peer %.80s, INIT %d", int(socket),
                peer ? peer : "", int(copy.issued));
  LogCText(line, kVerbDebug, nullptr);
  return false;
}

namespace {

// Reads count entries; the count is checked against the bytes left (each
// entry takes at least kRwdEntryWireMin bytes) before anything is
// allocated.
bool ReadRwdEntries(mem_reader& r, rwd_entry** entries, int32_t* count) {
  const int32_t n = r.get_long();
  if (n <= 0) return true;
  if (int64_t(n) * kRwdEntryWireMin > int64_t(r.length) - r.pos) {
    r.damage("mem_reader::get_record_window_data: more entries than bytes");
    return false;
  }
  *entries = NewRwdEntries(n);
  *count = n;
  for (int32_t i = 0; i < n; i++) {
    rwd_entry& e = (*entries)[i];
    r.get_string(e.addrCode);
    r.get_string(e.header);
    r.get_string(e.text);
    r.get_date(&e.date);
    r.get_time(&e.time);
    e.mailbox = r.get_long();
    e.recid = r.get_long();
    if (r.failed) return false;
  }
  return true;
}

}  // namespace

void mem_reader::get_record_window_data(record_window_data& rwd) {
  ClearRWD(&rwd);
  rwd.linked = get_bool();
  rwd.otherLink = get_bool();
  rwd.tint = get_int();
  if (ReadRwdEntries(*this, &rwd.comments, &rwd.commentCount))
    ReadRwdEntries(*this, &rwd.descriptions, &rwd.descriptionCount);
}
