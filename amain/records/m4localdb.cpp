#include "records/m4localdb.h"

#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "client/m4client.h"
#include "defs/d8lang.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "records/m4fatal.h"
#include "records/m4progtype.h"
#include "startup/m4global.h"
#include "startup/m4switches.h"
#include "winmgr/w4window.h"
#include "amac/osfiles.h"

namespace {

// User-interface texts of this file.
constexpr int kTextDBInUse = 1549;
constexpr int kTextDBClosed = 1651;

// File names by program type (frozen: existing installations are found by
// them).
const char* file_name_for(int programType) {
  switch (programType) {
    case 3: return "PELTO.QDB";
    case 7:
    case 8: return "LEDGER.QDB";
    case 9:
    case 13:
    case 16: return "QUILO.QDB";
    case 12: return "OffLine.QDB";
    default: return "TARNO.QDB";
  }
}

void log_ui_text(int number) { LogText(number, hstring(), kVerbSilent, nullptr); }

// Ends a run whose database cannot be used: the reason with the file's
// name, exit status 1.
[[noreturn]] void refuse_database(const char* reason, const hstring& name) {
  hstring line;
  line.copyc(reason).catc(" (").cat(name).catc(")");
  M4ExitWithError(line);
}

}  // namespace

void GetDBPath(hstring& out) {
  int file = F4OpenC("DBPATH.TXT", F4FILE_READ);
  if (!F4IsValid(file)) return;
  hstring text;
  int64_t size = F4GetEof(file);
  if (size > 4096) size = 4096;
  int16_t status = F4Read(file, int(size), text);
  F4Close(file);
  if (status != 0 && status != -39) return;
  int end = 0;
  while (end < text.length() && text.char_at(end) != '\r' && text.char_at(end) != '\n') end++;
  // Not cut to the path limit: a longer name is refused when opened.
  text.left(end, out);
}

void GetDBFileName(hstring& out) {
  int type = ggp->programType;
  hstring prefix;
  if (type != 3) GetDBPath(prefix);
  out = prefix;
  out.catc(file_name_for(type));
  const char* name = std::getenv("DBNAME");
  if (name && name[0]) out.copyc(name);
}

bool InitM4DB() {
  D4SegInit();
  D4DiskInit(int64_t(GetCacheSize(DBCacheSize())));
  return true;
}

void OpenLocalDB() {
  if (!IsToolProduct()) TestForPreDBEnablers();
  ggp->dbOpenedBefore = 1;

  hstring name;
  GetDBFileName(name);
  if (name.length() > kF4MaxPath) refuse_database("The database file's path is longer than 255 bytes", name);
  unsigned char path[256];
  HToLocalP(name, path);
  DataBaseVersionType* v = D4E().MasterDVp;
  int16_t status = D4SegmentOpen(path, v, false);
  ggp->dbOpenStatus = status;
  if (status == kOpenOK) {
    ggp->localDBOpen = 1;
  } else if (status == kOpenWrongVersion) {
    // The engine has told the user; PostOpenLocalDB ends the run.
    ggp->localDBOpen = 0;
    return;
  } else if (status == kOpenInUse) {
    ggp->localDBOpen = 0;
    hstring text;
    HSetStr(text, kTextDBInUse);
    text.catc(" (").cat(name).catc(")");
    M4ExitWithError(text);
  } else if (status == kOpenNotAFile) {
    refuse_database("The database name does not lead to a regular file; nothing was changed", name);
  } else if (status == kOpenNoHeader) {
    refuse_database("The database file is too short to hold a header and may be damaged; nothing was changed",
                      name);
  } else {
    if (!D4SegmentCreate(path, v)) refuse_database("The database file could not be created", name);
    ggp->localDBOpen = 1;
    ggp->dbFresh = 1;
    // Rebuilding from a text backup and the journal needs the importer;
    // until it exists a new file starts empty with its defaults pending.
    ggp->defaultsPending = 1;
  }
  std::memcpy(ggp->dbFileName, path, size_t(path[0]) + 1);
}

void PostOpenLocalDB() {
  // The set-up steps after an open (shared registers, start-up objects,
  // default data) come with the data dictionary and the importer.
  if (IsToolProduct() || ggp->cmd.guiWebClient) return;
  if (!ggp->localDBOpen) QuitApplication(0);
}

void M4CloseDB() {
  CloseAllWindows(false);
  if (!ggp->localDBOpen) return;
  log_ui_text(kTextDBClosed);
  D4SegmentClose(D4E().MasterDVp);
  ggp->localDBOpen = 0;
}
