#include "accounting/a4openwindow.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "commands/w4shell.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "compiler/q4hooks.h"
#include "defs/d8winpredicates.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "vm/m4exec.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "users/u4touchlook.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "winmgr/w4window.h"
#include "base/m4alloc.h"
#include "defs/d8defsenv.h"
#include "base/m4area.h"
#include "net/s4send.h"
#include "records/m4image.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

int OpenWindow(const char* windowClass, FileDesc2* reg, void* data, int16_t mother, int16_t mode,
               const char* subset, const char* nameArg, bool showLinks) {
  if (!windowClass || !windowClass[0]) return 0;
  int state = 0;
  const size_t n = std::strlen(windowClass);
  const bool list = n >= 6 && strcasecmp(windowClass + n - 6, "LClass") == 0;
  if (reg && std::strcmp(reg->cname, "RcVc") == 0 && strcasecmp(windowClass, "RcDClass") != 0) {
    state = 0;
  } else if (showLinks && reg && data && !(reg->flags & kRegVirtual) && !RecordExists(reg, data)) {
    state = list ? 0 : 1;
  }
  const int wn =
      OpenNamedViewSubset(-1, windowClass, data, mode, mother, subset, nameArg, false, false, true);
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return 0;
  if (state != 0) {
    SetRs(wn, state);
    // The field the window opened in was made editable for the state it
    // opened with: it is entered again for the new record, so that typing
    // goes into it at once.
    const int field = WindowFn(wn);
    if (field > 0 && WindowDesc(wn)) EFGoto(short(wn), short(field), 1, 1);
  }
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return 0;
  SetCurScriptWindow(int16_t(wn));
  return wn;
}

bool OpenWindowOnClient(const char* windowClass, FileDesc2* reg, void* data, int16_t mode, const char* subset,
                        const char* nameArg, const char* userSign, int16_t recordState) {
  if (!userSign || !*userSign) return false;
  socket_ref socket = -1;
  for (m4_slot_id slot : AllSlots())
    if (SlotUsage(slot) == kSlotNormal && SlotUser(slot) == userSign && SlotSocket(slot) >= 0) {
      socket = SlotSocket(slot);
      break;
    }
  if (socket < 0) return false;
  m4area* body = NewM4Area();
  ROSendCStr(body, windowClass ? windowClass : "");
  ROSendCStr(body, reg ? reg->cname : "");
  ROSendPost(body, reg, reg ? data : nullptr);
  ROSendInt(body, mode);
  ROSendCStr(body, subset ? subset : "");
  ROSendCStr(body, nameArg ? nameArg : "");
  ROSendInt(body, recordState);
  const bool sent = SendDataSV(socket, body, smOpenWindow, SlotSessionId(GetThreadSlotno()), 0, nullptr);
  FreeM4Area(body);
  return sent;
}

int ClientOpenWindow(mem_reader& in) {
  char windowClass[256], regName[256];
  in.get_cstring(windowClass, 255);
  in.get_cstring(regName, 255);
  FileDesc2* reg = in.failed ? nullptr : NameToVc(gdefsp, regName);
  if (reg && reg->recLength <= 0) reg = nullptr;
  record image;
  if (reg) image = record(reg);
  // The record field is read whatever the register: one that names none
  // here is passed over.
  if (reg) {
    (void)in.get_post(reg, image.get_dpr(), 1);
  } else {
    handle_dummy_struct* skipped = nullptr;
    in.get_handle(&skipped, nullptr);
    if (skipped) m4free(skipped);
  }
  const int16_t mode = in.get_int();
  unsigned char subset[256], nameArg[256];
  in.get_to_pstring(subset, 255);
  in.get_to_pstring(nameArg, 255);
  const int16_t state = in.get_int();
  if (!in.complete()) {
    LogCText("A window the server asked to open was refused: the message does not read", kVerbSilent, nullptr);
    return 0;
  }
  const std::string sub(reinterpret_cast<const char*>(subset + 1), subset[0]);
  const std::string arg(reinterpret_cast<const char*>(nameArg + 1), nameArg[0]);
  const int wn = OpenWindow(windowClass, reg, reg ? image.get_dpr() : nullptr, 0, mode, sub.c_str(), arg.c_str(), false);
  if (wn > 0 && state != -1) SetRs(wn, state);
  return wn;
}

namespace {

// The routine's text in its 40-character string argument.
std::string ItemTypeFromRoutine(const char* routine) {
  hstring name, text;
  name.copyc(routine);
  (void)RunScriptHook(
      name,
      [&](glExecType* e) {
        Push_hstr(text, e);
        stack_atom* cell = e->top;
        Push_stackref(cell, e);
      },
      [&](glExecType* e) { Pop_m4str(text, e); });
  std::string out(text.data() ? text.data() : "", size_t(text.length()));
  // At most 40 characters, cut on a character boundary.
  size_t cut = 0, chars = 0;
  while (cut < out.size() && chars < 40) {
    cut++;
    while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut++;
    chars++;
  }
  out.resize(cut);
  return out;
}

}  // namespace

std::string RestAccITDefault() { return ItemTypeFromRoutine("RestAccITDefault"); }

std::string RestAccPriceLookupITDefault() { return ItemTypeFromRoutine("RestAccPriceLookupITDefault"); }

std::string POSPIVCashITDefault(const char* windowClass) {
  if (!windowClass || !TouchScreenLook(windowClass)) return std::string();
  return ItemTypeFromRoutine("POSPIVCashITDefault");
}

std::string IVITDefault(const char*) { return std::string(); }
