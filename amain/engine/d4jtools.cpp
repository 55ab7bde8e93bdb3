// Journal tools (read-only: they never append to the journal nor write the
// database header) and journal control for clients of this server.
#include "engine/d4jtools.h"

#include "engine/d4journal.h"
#include "engine/d4journal_int.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "sync/y4clone.h"

namespace {

void log(const std::string& s) { LogCText(("JOURNAL: " + s).c_str(), kVerbSilent, nullptr); }

}  // namespace

bool DumpJournal() {
  JournalReader r;
  std::string why;
  if (!r.Open("", &why)) {
    log(why);
    return false;
  }
  log("dumping all entries");
  JournalEntry e;
  while (r.Next(&e, &why)) e.dump();
  if (!why.empty()) {
    log("dump stopped: " + why);
    return false;
  }
  // The chain ended: a later file no switch entry reached is not part of
  // this journal's history.
  for (const std::string& f : JournalListFiles())
    if (f > r.file()) {
      log("dump stopped: journal file " + f + " is not named by a switch entry of " + r.file());
      return false;
    }
  return true;
}

namespace {

bool text_tool(const char* tool) {
  // Report, search and export write records in the text-backup form,
  // which needs the data dictionary and the exporter.
  log(std::string(tool) + " is not available: the record exporter is not part of this build");
  return false;
}

}  // namespace

bool ReportJournal() { return text_tool("--report-journal"); }
bool SearchJournal() { return text_tool("--search-journal"); }
bool ExportJournal() { return text_tool("--export-journal"); }
bool GetVIEntriesTool() { return text_tool("--get-vi-entries"); }

int32_t GetVIEntries(std::vector<uint8_t>* area, m4sequence from, int protocol, std::string* why) {
  JournalReader r;
  if (!r.Open("", why) || !r.Seek(from, why)) return -1;
  size_t countAt = area->size();
  JPut32(*area, 0xFFFFFFFFu);
  int32_t count = 0;
  JournalEntry e;
  while (area->size() <= 350000 && r.Next(&e, why)) {
    if (e.type < kJInsert || e.type > kJBlockSet) continue;
    if (!SendViJournalEntry(area, e, protocol)) {
      *why = "entries for clones need the record exporter";
      area->resize(countAt);
      return -1;
    }
    count++;
  }
  D4Put32(area->data() + countAt, uint32_t(count));
  return count;
}

int FillJournalData(std::vector<std::string>* names) {
  names->clear();
  DataBaseVersionType* v = D4E().MasterDVp;
  int status = v && v->header[kHdrJournaling] == 1 ? 1 : 0;
  if (status == 1) *names = JournalListFiles();
  return status;
}
