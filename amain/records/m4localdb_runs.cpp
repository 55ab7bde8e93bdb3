#include <cstdio>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4collate.h"
#include "base/m4exit.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4dumpindex.h"
#include "engine/d4format.h"
#include "engine/d4journal.h"
#include "engine/d4key.h"
#include "engine/d4open.h"
#include "records/m4rebuild.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "engine/d4fatal.h"
#include "records/m4localdb.h"
#include "records/m4localdb_int.h"
#include "records/m4recordsenv.h"
#include "records/m4shared.h"
#include "records/m4rechooks.h"

namespace {

bool g_recreated = false;

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

[[noreturn]] void Refuse(const std::string& text) { M4ExitWithError(text.c_str()); }

// Ends a one-shot run after closing the file.
[[noreturn]] void CloseAndExit(int status) {
  D4DBClose();
  gdefsp->localDBOpen = 0;
  M4SetExitStatus(status);
  M4Exit();
}

// "TB", six decimal digits, ".TXT", exactly.
bool IsBackupName(const hstring& name) {
  if (name.length() != 12) return false;
  const char* p = name.data();
  if (p[0] != 'T' || p[1] != 'B') return false;
  for (int i = 2; i < 8; i++)
    if (p[i] < '0' || p[i] > '9') return false;
  return std::memcmp(p + 8, ".TXT", 4) == 0;
}

FileDesc2* Register(const hstring& name) { return name.length() ? NameToVc(gdefsp, name) : nullptr; }

bool KeyKnown(FileDesc2* fd, const hstring& key) {
  KeyDesc* kd = nullptr;
  return GetCurKeyKdp(fd, Text(key).c_str(), &kd, false, false);
}

// The company of "--rebuild-indices": a number, or all companies of the
// register's scope for an empty or non-numeric text.
int CompanyOfText(const hstring& text) {
  const std::string t = Text(text);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(t.c_str());
}

// Journaling stops on the new database and the journal, which cannot be
// applied to it, is kept aside: the log says where and why. A journal
// folder that holds no journal file yet (made for the first journal of a
// new installation) stays for that journal.
void SetJournalAside(const std::string& why) {
  if (JournalListFiles().empty()) return;
  const std::string aside = JournalStopAndSetAside();
  if (!aside.empty())
    Log("the journal is not applied because " + why + "; it is kept as " + aside +
        " and journaling starts afresh with the next backup");
}

}  // namespace

void CheckOneShotNames(const m4cmdline& cmd) {
  if (cmd.rebuildIndices) {
    if (!Register(cmd.rebuildIndicesArgs[0]))
      Refuse("--rebuild-indices: no register named \"" + Text(cmd.rebuildIndicesArgs[0]) + "\"; nothing was changed");
  }
  if (cmd.dropRegister.length() && !Register(cmd.dropRegister))
    Refuse("--drop-register: no register named \"" + Text(cmd.dropRegister) + "\"; nothing was changed");
  if (cmd.dumpIndex) {
    FileDesc2* fd = Register(cmd.dumpIndexText[0]);
    if (!fd) Refuse("--dump-index: no register named \"" + Text(cmd.dumpIndexText[0]) + "\"; nothing was changed");
    if (!KeyKnown(fd, cmd.dumpIndexText[1]))
      Refuse("--dump-index: register " + Text(cmd.dumpIndexText[0]) + " has no key named \"" +
             Text(cmd.dumpIndexText[1]) + "\"; nothing was changed");
  }
}

void RebuildFromBackupAndJournal(const hstring& dbName) {
  Log("*** autorecreating database from backup & journal ***");
  std::vector<hstring> names;
  for (const hstring& name : gRecordsHooks.backupFiles())
    if (IsBackupName(name)) names.push_back(name);
  if (names.empty()) {
    // A journal is replayed only over the backup it was started on: its
    // entries cannot be applied to the new database. It is kept under
    // another name, so that the next start does not refuse it beside a
    // database it does not belong to.
    Log("no text backup to rebuild from; the new database starts with its defaults");
    SetJournalAside("there is no text backup in Backup/ to apply it to");
    grecordsp->defaultsPending = 1;
    return;
  }
  hqsort(names, 0, int(names.size()) - 1, compare_element);
  hstring backup;
  backup.copyc("Backup/").cat(names.back());
  if (F4Size64(backup) <= 0) {
    // No earlier database is kept beside the new one to take the server
    // settings from: the new database starts with its defaults.
    Log("*** zero size backup, using fallback to extract server to connect to ***");
    SetJournalAside("the newest text backup " + Text(backup) + " is empty");
    Log("no earlier database file to take the connection settings from; the defaults are imported");
    grecordsp->defaultsPending = 1;
    g_recreated = true;
    return;
  }
  bool ok = ReadNamedFile(backup, false);
  std::string why = ok ? "" : "the backup " + Text(backup) + " could not be imported";
  if (ok) {
    SetupSharedRegisters();
    SetupSharedBlocks();
    g_recreated = true;
    int64_t backupSeq = -1;
    if (JournalListFiles().empty()) {
      Log("the journal holds no entries to apply");
    } else if (!gRecordsHooks.importedBackupSequence(&backupSeq)) {
      // Without the sequence it was written at, nothing tells which
      // entries of the journal the backup already holds.
      ok = false;
      why = "the backup " + Text(backup) + " records no database sequence to replay the journal from";
    } else if (!ApplyJournalAfterBackup(backupSeq)) {
      ok = false;
      why = "the journal could not be applied after " + Text(backup) + ": " + D4JSwitches().refusal;
    }
    // The journal's entries are all in the rebuilt database now; what is
    // stored from here on goes to a fresh journal.
    if (ok) JournalAfterRebuild();
  }
  if (!ok) {
    // The backup keeps its name and the journal its files for the next
    // attempt; the half-built file goes aside so that the next start does
    // not take it for the database.
    D4DBClose();
    gdefsp->localDBOpen = 0;
    hstring aside = dbName;
    aside.catc(".rebuild-failed");
    (void)F4Delete(aside);
    unsigned char from[256], to[256];
    HToLocalP(dbName, from);
    HToLocalP(aside, to);
    (void)F4Move(from, to);
    Refuse("The database could not be rebuilt: " + why + "; the half-built file is " + Text(aside));
  }
  hstring done = backup;
  done.catc(".BAK");
  (void)F4Delete(done);
  unsigned char from[256], to[256];
  HToLocalP(backup, from);
  HToLocalP(done, to);
  if (F4Move(from, to) != 0) Log("the backup " + Text(backup) + " could not be renamed to " + Text(done));
}

void StepsAfterOpen(const m4cmdline& cmd) {
  ClearBlockCache();
  SetupSharedBlocks();
  SetupSharedRegisters();
  if (cmd.rebuildIndices) {
    FileDesc2* fd = Register(cmd.rebuildIndicesArgs[0]);
    const int company = CompanyOfText(cmd.rebuildIndicesArgs[1]);
    m4_DBHold();
    if (company < 0) RebuildAllIndices(fd, nullptr);
    else RebuildAllIndicesInCompany(fd, company, nullptr);
    (void)m4_DBFlush();
    fd->opened = 0;
  }
  (void)CheckDatabaseVersion(int32_t(D4Hdr32(D4E().MasterDVp, kHdrVersion)));
  if (cmd.dropRegister.length()) {
    m4_DBHold();
    DropAllRecords(Register(cmd.dropRegister));
    (void)m4_DBFlush();
    Log("register dropped, exiting");
    CloseAndExit(0);
  }
  if (cmd.dumpIndex) {
    const bool ok = D4DumpIndex(Text(cmd.dumpIndexText[0]).c_str(), Text(cmd.dumpIndexText[1]).c_str(),
                                int(cmd.dumpIndexNumber));
    CloseAndExit(ok ? 0 : 1);
  }
  if (cmd.buildKey.length()) {
    hstring text;
    cmd.buildKey.left(255, text);
    unsigned char weights[260] = {};
    get_weight_string(gbasep, nullptr, text, weights, 255);
    std::string line = "\"" + Text(text) + "\" -> \"";
    char hex[3];
    for (int i = 1; i <= weights[0]; i++) {
      std::snprintf(hex, sizeof hex, "%02X", weights[i]);
      line += hex;
    }
    Log(line + "\"");
    CloseAndExit(0);
  }
  for (const char* name : {"SysFormatBlock", "LocalMachineBlock", "LocalLoginOptBlock"})
    if (BlockDesc* block = NameToBlock(name)) (void)BlockLoad(block);
}

// ---- Open helpers ----

DBVersionCheck CheckDatabaseVersion(int32_t version, bool fatalOnNewer) {
  if (version == kDBVerNr) return DBVersionCheck::kCurrent;
  if (version > kDBVerNr) {
    if (fatalOnNewer)
      M4Fatal("The database has a newer version than the exefile and they can not be used together, please change "
              "back to the previous server exefile",
              nullptr, M4NoType);
    return DBVersionCheck::kNewer;
  }
  m4_DBHold();
  if (version <= 6013)
    if (FileDesc2* kpi = NameToVc(gdefsp, "KPIDefVc")) RebuildAllIndices(kpi, nullptr);
  RebuildIndices(version);
  D4SetHdr32(D4E().MasterDVp, kHdrVersion, uint32_t(kDBVerNr));
  D4DiskDMAWrite(D4E().MasterDVp);
  (void)m4_DBFlush();
  return DBVersionCheck::kUpgraded;
}

int compare_element(const hstring& a, const hstring& b) {
  const int c = a.cmp(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void hqsort(std::vector<hstring>& a, int lo, int hi, int (*compare)(const hstring&, const hstring&)) {
  while (lo < hi) {
    std::swap(a[size_t(lo)], a[size_t(GetRandom(lo, hi))]);
    const hstring pivot = a[size_t(lo)];
    int last = lo;
    for (int i = lo + 1; i <= hi; i++)
      if (compare(a[size_t(i)], pivot) < 0) std::swap(a[size_t(++last)], a[size_t(i)]);
    std::swap(a[size_t(lo)], a[size_t(last)]);
    // The smaller side recursively, the larger in the loop: the depth stays
    // logarithmic.
    if (last - lo < hi - last) {
      hqsort(a, lo, last - 1, compare);
      lo = last + 1;
    } else {
      hqsort(a, last + 1, hi, compare);
      hi = last - 1;
    }
  }
}

bool DatabaseRecreatedFromBackup() { return g_recreated; }

