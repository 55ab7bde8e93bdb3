#include "base/m4langstate.h"

#include <cstring>

namespace {
// The calling thread's current record; set and read by the thread itself.
thread_local m4LangState* tls_current = nullptr;
// A thread that restores a state before anything gave it a record of its
// own keeps it here.
thread_local m4LangState tls_ownRecord;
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

m4LangState* CurrentOrOwnLangState() {
  if (!tls_current) tls_current = &tls_ownRecord;
  return tls_current;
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
  m4LangState* current = CurrentOrOwnLangState();
  if (state != current) *current = *state;
  // Passing the state on to the client's own record belongs to the client
  // connection layer; nothing holds such a record yet.
  (void)toClient;
}
