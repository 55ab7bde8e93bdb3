#include "web/h4session.h"

#include "accounting/m4areas.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "web/h4web.h"

#include <cstdio>

m4session* NewWebSession() {
  auto* session = new m4session;
  M4RandomBytes(session->uuid.bytes, int(sizeof session->uuid.bytes));
  M4RandomBytes(session->key, int(sizeof session->key));
  session->pool = NewVarPool();
  session->last_use_ms = int64_t(MillisecondsSinceStart());
  return session;
}

void FreeWebSession(m4session* session) {
  if (!session) return;
  FreeVarPool(&session->pool);
  delete session;
}

void TouchWebSession(m4session* session) { session->last_use_ms = int64_t(MillisecondsSinceStart()); }

void SessionKeyString(hstring& out) {
  const m4session* session = GetThreadCurrentWebSession();
  if (!session) {
    out.copyc("00000000");
    return;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%u%u%u%u", session->key[0], session->key[1], session->key[2], session->key[3]);
  out.copyc(text);
}
