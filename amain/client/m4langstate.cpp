#include "client/m4langstate.h"

#include <cstring>
#include <initializer_list>

#include "base/hstring.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

// A thread that restores a state before anything gave it a record of its
// own keeps it here.
thread_local m4LangState tls_ownRecord;
thread_local m4LangState* tls_current = nullptr;

}  // namespace

void ClearLangState(m4LangState* state) {
  memset(state, 0, sizeof *state);
}

m4LangState* CurrentLangState() {
  return tls_current;
}

void SetCurrentLangState(m4LangState* state) {
  tls_current = state;
}

void SaveLanguageState(m4LangState* out) {
  if (!out) return;
  if (tls_current)
    *out = *tls_current;
  else
    ClearLangState(out);
}

void RestoreLanguageState(const m4LangState* state, bool toClient) {
  if (!state) return;
  if (!tls_current) tls_current = &tls_ownRecord;
  if (state != tls_current) *tls_current = *state;
  // Passing the state on to the client's own record belongs to the client
  // connection layer; nothing holds such a record yet.
  (void)toClient;
}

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
