#include "links/l4mailswitch.h"

#include <atomic>
#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4companies.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4blockcache.h"
#include "sync/y4autosync.h"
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
