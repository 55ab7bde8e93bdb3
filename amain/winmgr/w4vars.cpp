#include "winmgr/w4vars.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "vm/m4areas.h"
#include "net/s4message.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "net/s4events.h"
#include "records/m4image.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "wire/c4events.h"
#include "winmgr/w4window.h"

namespace {

std::atomic<uint32_t> g_serials[101];

// The payload of msg_putwnvar.
struct PutWnVarMsg {
  int32_t wn;
  uint32_t serial;
  char* name;  // private copy, m4malloc
  int32_t value;
  unsigned char text[256];
  int32_t type;
};

int TreatPutWnVar(kTxMessageType, void* data, socket_ref, TimingData*) {
  FinishPutWnVar(data);
  return 0;
}

void InstallPutWnVarHandler() {
  static std::once_flag once;
  std::call_once(once, [] { SetMessageHandler(msg_putwnvar, TreatPutWnVar); });
}

// The number of bytes of text that fit in max without splitting a UTF-8
// character.
size_t CutUtf8(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return n;
}

void ToPstr(const char* text, size_t length, unsigned char* out) {
  size_t n = CutUtf8(text, length, 255);
  out[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(out + 1, text, n);
}

TransVar* VarOf(short wn, const hstring& name, stack_type type, bool add) {
  WindDesc* d = WindowDesc(wn);
  if (!d || name.length() == 0) return nullptr;
  TransVar* v = FindVpVar(d->vars, name);
  if (!v && add) v = AddVpVar(d->vars, name, type, hstring());
  return v;
}

void ApplyPut(short wn, const hstring& name, const char* text, glExecType* exec, stack_type type) {
  TransVar* v = VarOf(wn, name, type, true);
  if (!v || !exec) return;
  Push_strp(text, exec);
  if (exec->runError) return;
  stack_atom* top = exec->top;
  SetVpVar(v, top, top->type, name, exec);
  if (!exec->runError && exec->top == top) Pop_nul(exec);
  UpdateRecordData(wn, false);
}

}  // namespace

void InstallWindowEvents() { InstallPutWnVarHandler(); }

uint32_t WindowSerial(int wn) { return wn >= 0 && wn <= 100 ? g_serials[wn].load() : 0; }

void SetWindowSerial(int wn, uint32_t serial) {
  if (wn >= 0 && wn <= 100) g_serials[wn].store(serial);
}

void GetWnVar(short wn, const hstring& name, int, char* out, glExecType* exec, stack_type type) {
  out[0] = 0;
  TransVar* v = VarOf(wn, name, type, true);
  if (!v || !exec) return;
  DoPushVpVar(v, 0, STYP_STR, hstring(), exec);
  Cvt_tos(STYP_STR, exec);
  Pop_strp(out, exec);
}

void GetWnVar(short wn, const hstring& name, hstring& out, glExecType* exec, stack_type type) {
  char text[256];
  GetWnVar(wn, name, 0, text, exec, type);
  out = hstring();
  out.catp(text);
}

void GetWnVar2(short wn, const hstring& name, int, char* out, glExecType* exec, stack_type type, short format) {
  out[0] = 0;
  TransVar* v = VarOf(wn, name, type, true);
  if (!v || !exec) return;
  if (format == 5) {
    DoPushVpVar(v, 0, STYP_LONGINT, hstring(), exec);
    hstring text;
    text.catlong(Pop_long(exec));
    ToPstr(text.data() ? text.data() : "", size_t(text.length()), reinterpret_cast<unsigned char*>(out));
    return;
  }
  GetWnVar(wn, name, 0, out, exec, type);
}

void PutWnVar(short wn, const hstring& name, int value, const char* text, glExecType* exec, stack_type type) {
  if (!IsMainThread()) {
    InstallPutWnVarHandler();
    auto* m = static_cast<PutWnVarMsg*>(m4malloc(int(sizeof(PutWnVarMsg))));
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->wn = wn;
    m->serial = WindowSerial(wn);
    const int n = name.length();
    m->name = static_cast<char*>(m4malloc(n + 1));
    if (n) std::memcpy(m->name, name.data(), size_t(n));
    m->name[n] = 0;
    m->value = value;
    if (text) std::memcpy(m->text, text, size_t(static_cast<unsigned char>(text[0])) + 1);
    m->type = type;
    EnqueueMessage(m, msg_putwnvar, -1, 0);
    return;
  }
  (void)value;  // carried unchanged; the store uses the text and type
  ApplyPut(wn, name, text ? text : "", exec, type);
}

void FinishPutWnVar(void* payload) {
  auto* m = static_cast<PutWnVarMsg*>(payload);
  if (!m) return;
  // Only the opening the writer saw: a window closed since (and its
  // number perhaps given to another) takes nothing.
  if (m->serial != 0 && WindowSerial(m->wn) == m->serial)
    PutWnVar(short(m->wn), hstring().copyc(m->name), m->value, reinterpret_cast<char*>(m->text), GetThreadExec(),
             stack_type(m->type));
  m4free(m->name);
  m4free(m);
}

void PutWnCStr(short wn, const char* name, const char* text) {
  unsigned char p[256];
  ToPstr(text ? text : "", text ? std::strlen(text) : 0, p);
  PutWnVar(wn, hstring().copyc(name), 255, reinterpret_cast<char*>(p), GetThreadExec(), STYP_STR);
}

void PutWnString(short wn, const char* name, const hstring& text) {
  unsigned char p[256];
  ToPstr(text.data() ? text.data() : "", size_t(text.length()), p);
  PutWnVar(wn, hstring().copyc(name), 255, reinterpret_cast<char*>(p), GetThreadExec(), STYP_STR);
}

void PutWnLong(short wn, const hstring& name, int value, glExecType* exec) {
  TransVar* v = VarOf(wn, name, STYP_LONGINT, true);
  if (!v || !exec) return;
  Push_long(value, exec);
  if (exec->runError) return;
  stack_atom* top = exec->top;
  SetVpVar(v, top, top->type, name, exec);
  if (!exec->runError && exec->top == top) Pop_nul(exec);
}

void PutWnLong(short wn, const char* name, int value, glExecType* exec) {
  PutWnLong(wn, hstring().copyc(name), value, exec);
}

void PutWnRecord(short wn, const char* name, FileDesc2* reg, void* data, glExecType* exec) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !name || !name[0] || !reg || !data) return;
  hstring key = hstring().copyc(name);
  TransVar* v = FindVpVar(d->vars, key);
  if (!v) v = AddVpVar(d->vars, key, STYP_RECORD, hstring().copyc(reg->cname));
  (void)exec;
  if (v && v->cell.type == STYP_RECORD && v->cell.rec.file == reg && v->cell.rec.image)
    CopyPost(reg, data, v->cell.rec.image);
}

bool GetWnRecord(short wn, const char* name, FileDesc2* reg, void* data, glExecType*) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !name || !name[0]) return false;
  TransVar* v = FindVpVar(d->vars, hstring().copyc(name));
  if (!v || v->cell.type != STYP_RECORD || v->cell.rec.file != reg || !v->cell.rec.image) return false;
  CopyPost(reg, v->cell.rec.image, data);
  return true;
}

namespace {

// The variable of window wn, created with the type when missing (a new
// 32-bit number reads -1, a new text is empty); null without an open
// window, a name or a context.
TransVar* FoundOrMade(int wn, const char* name, stack_type type) {
  if (!name || !name[0] || wn <= 0 || !WindowDesc(wn) || !GetThreadExec()) return nullptr;
  return VarOf(short(wn), hstring().copyc(name), type, true);
}

// Stores the cell on top into the variable (converting it to the
// variable's type) and pops it.
void StoreTop(TransVar* v, glExecType* exec) {
  if (exec->runError) return;
  stack_atom* top = exec->top;
  SetVpVar(v, top, top->type, hstring(), exec);
  if (!exec->runError && exec->top == top) Pop_nul(exec);
}

}  // namespace

void SetWnLong(int wn, const char* name, int value) {
  TransVar* v = FoundOrMade(wn, name, STYP_LONGINT);
  if (!v) return;
  if (v->cell.type == STYP_LONGINT) {
    v->cell.lval = value;
    return;
  }
  // A variable of another type takes the number in its own type.
  glExecType* exec = GetThreadExec();
  Push_long(value, exec);
  StoreTop(v, exec);
}

void SetWnInteger(int wn, const char* name, short value) {
  TransVar* v = FoundOrMade(wn, name, STYP_INT);
  if (!v) return;
  if (v->cell.type == STYP_INT) {
    v->cell.ival = value;
    return;
  }
  glExecType* exec = GetThreadExec();
  Push_int(value, exec);
  StoreTop(v, exec);
}

int GetWnLong(short wn, const char* name) {
  TransVar* v = FoundOrMade(wn, name, STYP_LONGINT);
  if (!v) return -1;
  if (v->cell.type == STYP_LONGINT) return v->cell.lval;
  if (v->cell.type == STYP_INT) return v->cell.ival;
  glExecType* exec = GetThreadExec();
  DoPushVpVar(v, 0, STYP_LONGINT, hstring(), exec);
  Cvt_tos(STYP_LONGINT, exec);
  return Pop_long(exec);
}

void GetWnStrp(short wn, const char* name, char* out) {
  out[0] = 0;
  if (!name || !name[0]) return;
  GetWnVar(wn, hstring().copyc(name), 0, out, GetThreadExec(), STYP_STR);
}

hstring GetWnStr(short wn, const char* name) {
  char text[256];
  GetWnStrp(wn, name, text);
  hstring out;
  out.catp(text);
  return out;
}

void SetWnStrp(short wn, const char* name, const unsigned char* ptext) {
  hstring text;
  if (ptext) text.copy_data(reinterpret_cast<const char*>(ptext + 1), ptext[0]);
  SetWnStr(wn, name, text);
}

void SetWnStr(short wn, const char* name, const hstring& text) {
  if (wn <= 0 || !WindowDesc(wn) || !WindowDesc(wn)->vars) return;
  if (!IsMainThread()) {
    // Other threads post the change (cut to 255 bytes) to the main thread.
    PutWnString(wn, name, text);
    return;
  }
  TransVar* v = FoundOrMade(wn, name, STYP_STR);
  if (!v) return;
  glExecType* exec = GetThreadExec();
  Push_hstr(text, exec);
  StoreTop(v, exec);
}
