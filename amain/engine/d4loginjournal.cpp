#include "engine/d4loginjournal.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/m4thread.h"
#include "engine/d4engineenv.h"
#include "engine/d4version.h"
#include "files/f4file.h"
#include "values/m4date.h"

namespace {

LoginJournalHooks g_hooks;  // set once at start-up, before any thread writes

constexpr const char kJournalPath[] = "known_sessions.dat";

// A sign with its tabs and line ends made blanks.
std::string CleanSign(const char* sign) {
  std::string out(sign);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

void Append(const std::string& line, bool create) {
  unsigned char path[64];
  path[0] = uint8_t(std::strlen(kJournalPath));
  std::memcpy(path + 1, kJournalPath, path[0]);
  pthread_mutex_lock(&genginep->loginJournalMutex);
  int file = F4InvalidFile();
  for (int tries = 0; tries < 100; tries++) {
    if (F4Create(path, &file, create ? F4FILE_TRUNCATE : 0, 0, 0) == 0) break;
    file = F4InvalidFile();
    usleep(1000);
  }
  if (F4IsValid(file)) {
    F4SetPos(file, uint64_t(F4GetEof(file)));
    (void)F4Write(file, line.data(), int(line.size()));
    (void)F4Close(file);
  }
  pthread_mutex_unlock(&genginep->loginJournalMutex);
}

}  // namespace

void SetLoginJournalHooks(const LoginJournalHooks& hooks) { g_hooks = hooks; }

void AddToLoginJournal(const m4_slot_id& slot, bool in, bool startup, bool autoupdate, const m4_slot_id& other) {
  if (!g_hooks.kept || !g_hooks.kept()) return;
  const bool userEvent = !startup && !autoupdate && other == BlankSlotId();
  std::string who;
  if (userEvent) {
    const m4_slot_id saved = GetThreadSlotno();
    SetThreadSlotno(slot);
    char sign[64] = {0};
    if (g_hooks.userSign) g_hooks.userSign(sign);
    SetThreadSlotno(saved);
    who = CleanSign(sign);
    if (who.empty()) return;
  } else {
    who = autoupdate ? "AUTOUPDATE" : "SYSTEM";
  }
  const char* event = startup ? "startup"
                      : (autoupdate || other != BlankSlotId()) ? (in ? "connect" : "disconnect")
                                                               : (in ? "login" : "logout");
  DateM4TimeRec now{};
  GetCurrentDateTime(&now);
  char line[256];
  int n = std::snprintf(line, sizeof line, "%s\t%04d-%02d-%02d\t%02d:%02d:%02d\t%s", who.c_str(), int(now.year),
                        int(now.month), int(now.day), int(now.hour), int(now.minute), int(now.second), event);
  std::string text(line, size_t(n < 0 ? 0 : n >= int(sizeof line) ? int(sizeof line) - 1 : n));
  if (!startup && !userEvent) {
    text += '\t';
    text += std::to_string(other);
  }
  text += "\t\n";
  Append(text, startup);
}

void AddToLoginJournal(m4_slot_id slot, bool disconnect) {
  AddToLoginJournal(slot, !disconnect, false, false, BlankSlotId());
}

void HoldIfNotHeld(unsigned char* held) {
  if (*held) return;
  *held = 1;
  D4DiskHold();
}
