#include "engine/d4damage.h"

#include <cstdio>
#include <cstring>

#include "base/m4crash.h"
#include "base/m4exit.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

// The raw-data export the records layer registers; none until then.
D4RawExport g_export = nullptr;

const char* disk_error_name(int code) {
  switch (code) {
    case 100: return "no such file";
    case 101: return "operation not permitted";
    case 102: return "input/output error";
    case 103: return "bad file descriptor";
    case 104: return "no space left on device";
    case 105: return "broken pipe";
    case 110: return "dirty list holds a clean sector";
    case 111: return "free cache sector is dirty";
    case 112: return "cache sector is already dirty";
    default: return "unknown disk error";
  }
}

// The text as message 1378 at level 3.
void log_damage(const char* text) {
  unsigned char pstr[256];
  size_t n = strnlen(text, 255);
  pstr[0] = uint8_t(n);
  std::memcpy(pstr + 1, text, n);
  LogText(1378, pstr, kVerbSilent, nullptr);
}

}  // namespace

void D4SetRawDataExport(D4RawExport fn) { g_export = fn; }

void DBDamTrace(const char* text) {
  D4Engine& e = D4E();
  M4Trace(text, nullptr, M4NoType);
  // From here on the file is not written: whatever is on disk stays as the
  // last good state for the export.
  e.damaged = true;
  if (e.crashOnDamage) {
    LogCText("Crash On DBDamTrace", kVerbSilent, nullptr);
    M4Crash("Crash On DBDamTrace");
  }
  if (e.rawExportDone) return;
  e.rawExportDone = 1;
  M4Trace("The database is damaged; the readable records are exported to a text file.", nullptr, M4NoType);
  bool cancelled = false;
  if (g_export) {
    cancelled = !g_export();
  } else {
    LogCText("No raw-data export is available, nothing was exported", kVerbSilent, nullptr);
  }
  if (!cancelled) M4Exit();
}

void DBDamSoftTrace(const char* text) {
  D4Engine& e = D4E();
  if (e.damageCount <= 0 || e.rawDataOption) {
    log_damage(text);
  } else {
    DBDamTrace(text);
  }
  e.damageCount++;
}

void DBDamSoftPath(const char* text) {
  D4Engine& e = D4E();
  if (e.damageCount < 6) {
    log_damage(text);
  } else {
    DBDamTrace(text);
  }
  e.damageCount++;
}

void D4HandleError(int code) {
  D4Engine& e = D4E();
  if (e.damaged) {
    e.damageCount++;
    return;
  }
  char line[128];
  snprintf(line, sizeof line, "Fatal disk error: %s", disk_error_name(code));
  M4Fatal(line, nullptr, M4NoType);
}

void MemToDumpLine(const void* bytes, char* out, int length) {
  static const char kHex[] = "0123456789ABCDEF";
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  int n = length < 32 ? length : 32;
  if (n < 0) n = 0;
  int pos = 0;
  for (int i = 0; i < n; i++) {
    out[pos++] = kHex[b[i] >> 4];
    out[pos++] = kHex[b[i] & 15];
    out[pos++] = ' ';
  }
  std::memcpy(out + pos, " - ", 3);
  pos += 3;
  for (int i = 0; i < n; i++) {
    uint8_t c = b[i];
    bool shown = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    out[pos++] = shown ? char(c) : '.';
  }
  out[pos] = 0;
}

void DumpRAM(const void* bytes, int length) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  char line[3 * 32 + 3 + 32 + 1];
  for (int at = 0; at < length; at += 32) {
    MemToDumpLine(b + at, line, length - at);
    LogCText(line, kVerbSilent, nullptr);
  }
}
