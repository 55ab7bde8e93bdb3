#include "client/m4langstate.h"

#include <map>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "users/m4session.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {
// A language code is kept to its first five bytes.
void SetLangCode(m4LangState* state, const char* code) {
  const size_t n = strnlen(code, 5);
  std::memcpy(state->langCode, code, n);
  state->langCode[n] = 0;
}
}  // namespace

void SendLanguageState(m4area* area, const m4LangState* state) {
  m4LangState blank;
  if (!state) {
    ClearLangState(&blank);
    state = &blank;
  }
  char code[6];
  std::memcpy(code, state->langCode, 5);
  code[5] = 0;
  ROSendInt(area, state->langMode);
  ROSendCStr(area, code);
  ROSendInt(area, state->dateOrder);
  ROSendInt(area, state->dayLeadingZero);
  ROSendInt(area, state->monthLeadingZero);
  ROSendInt(area, state->centuryShown);
  // One character each: a longer length byte is never sent.
  for (const unsigned char* text : {state->dateSep, state->decimalPt, state->thousSep}) {
    unsigned char one[4] = {uint8_t(text[0] > 1 ? 1 : text[0]), text[1], 0, 0};
    ROSendStrp(area, one);
  }
  ROSendSignedChar(area, state->clientFormat);
  ROSendBool(area, state->thousSepf);
  ROSendBool(area, state->reportThousSepf);
}

bool ReceiveLanguageState(mem_reader& in, m4LangState* state) {
  m4LangState got;
  ClearLangState(&got);
  got.langMode = in.get_int();
  in.get_cstring(got.langCode, 5);
  got.dateOrder = in.get_int();
  got.dayLeadingZero = in.get_int();
  got.monthLeadingZero = in.get_int();
  got.centuryShown = in.get_int();
  in.get_to_pstring(got.dateSep, 2);
  in.get_to_pstring(got.decimalPt, 2);
  in.get_to_pstring(got.thousSep, 2);
  got.clientFormat = in.get_byte_item();
  got.thousSepf = in.get_bool();
  got.reportThousSepf = in.get_bool();
  if (!in.complete()) return false;
  *state = got;
  return true;
}

namespace {

void CopyOne(unsigned char* to, char c) {
  to[0] = c ? 1 : 0;
  to[1] = static_cast<unsigned char>(c);
  to[2] = 0;
}

// The first character of a settings text as a length-byte string.
void CopyFirst(unsigned char* to, const hstring& text) {
  CopyOne(to, text.length() > 0 ? text.data()[0] : 0);
}

// The calling thread's record, made when the thread has none yet.
m4LangState* OwnState() { return CurrentOrOwnLangState(); }

}  // namespace

bool SetClientLangState() {
  const int company = GetThreadCompno();
  int64_t enabled = 0;
  if (!M4BlockGetInt(company, "ClientFormatBlock", "UseClientFormat", &enabled) || enabled == 0) return false;
  m4LangState* state = OwnState();
  int64_t number = 0;
  if (M4BlockGetInt(company, "ClientFormatBlock", "DateOrder", &number)) state->dateOrder = int16_t(number);
  if (M4BlockGetInt(company, "ClientFormatBlock", "LeadingZDay", &number)) state->dayLeadingZero = int16_t(number);
  if (M4BlockGetInt(company, "ClientFormatBlock", "LeadingZMonth", &number)) state->monthLeadingZero = int16_t(number);
  if (M4BlockGetInt(company, "ClientFormatBlock", "LeadingCentury", &number)) state->centuryShown = int16_t(number);
  if (M4BlockGetInt(company, "ClientFormatBlock", "thousSepf", &number)) state->thousSepf = uint8_t(number);
  hstring text;
  if (M4BlockGetText(company, "ClientFormatBlock", "decimalPt", text)) CopyFirst(state->decimalPt, text);
  if (M4BlockGetText(company, "ClientFormatBlock", "thousSep", text)) CopyFirst(state->thousSep, text);
  if (M4BlockGetText(company, "ClientFormatBlock", "dateSep", text)) CopyFirst(state->dateSep, text);
  state->clientFormat = 1;
  return true;
}

void FixLanguageStateIfNeeded(m4LangState* state) {
  if (!state || state->langCode[0]) return;
  const m4LangState* current = CurrentLangState();
  const char* code = current && current->langCode[0] ? current->langCode : "ENG";
  SetLangCode(state, code);
}

void SetCompanyLangState2(int16_t company, m4LangState* state) {
  if (!state) return;
  const CompanyFormat format = GetCompanyFormat(company);
  const CompanyEntry* entry = CompanyEntryOf(company);
  SetLangCode(state, entry && !entry->langCode.empty() ? entry->langCode.c_str() : "ENG");
  state->dateOrder = format.dateOrder;
  state->dayLeadingZero = format.leadingZeroDay;
  state->monthLeadingZero = format.leadingZeroMonth;
  state->centuryShown = format.leadingCentury;
  CopyOne(state->dateSep, format.dateSep);
  CopyOne(state->decimalPt, format.decimalPt);
  CopyOne(state->thousSep, format.thousSep);
}

void SetCompanyLangState(int16_t company) {
  const CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry) return;
  m4LangState* state = OwnState();
  state->langMode = entry->charSet;
  SetLangCode(state, entry->langCode.empty() ? "ENG" : entry->langCode.c_str());
  // The user of the slot the thread serves may have a language of their
  // own (kept with the slot's state).
  m4LangState slotState;
  if (GetThreadSlotno() >= 0 && SlotLanguageState(GetThreadSlotno(), &slotState) && slotState.langCode[0]) {
    SetLangCode(state, slotState.langCode);
  }
  // The formats: a local company's are read from its settings.
  if (CurDBisOpen() && CompanyProgMode(company, 0) != 3 && GetThreadCompno() == company) LoadCompanyDateFormat();
}

void SetUserLangState(m4_slot_id slot) {
  m4LangState state;
  if (!SlotLanguageState(slot, &state)) return;
  FixLanguageStateIfNeeded(&state);
  RestoreLanguageState(&state, false);
}

m4LangState* SetDateOrder(glExecType* exec, int16_t order) {
  m4LangState* state = exec ? ExecLangState(exec) : nullptr;
  if (!state) state = OwnState();
  state->dateOrder = order;
  return state;
}

namespace {

std::map<m4_slot_id, m4LangState>& SlotStates() {
  static auto* states = new std::map<m4_slot_id, m4LangState>();
  return *states;
}

}  // namespace

void KeepSlotLanguageState(m4_slot_id slot, const m4LangState& state) { SlotStates()[slot] = state; }

bool SlotLanguageState(m4_slot_id slot, m4LangState* out) {
  auto found = SlotStates().find(slot);
  if (found == SlotStates().end()) return false;
  *out = found->second;
  return true;
}

void DropSlotLanguageState(m4_slot_id slot) { SlotStates().erase(slot); }

void DropLanguageStatesOfEndedSlots() {
  auto& states = SlotStates();
  for (auto at = states.begin(); at != states.end();) {
    if (SlotUsage(at->first) == kSlotFree) at = states.erase(at);
    else ++at;
  }
}
