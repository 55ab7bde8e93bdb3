// Journal tools (read-only: they never append to the journal nor write the
// database header) and journal control for clients of this server.
#include "records/m4jtools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/m4baseenv.h"
#include "engine/d4desc.h"
#include "engine/d4hooks.h"
#include "engine/d4journal.h"
#include "engine/d4journal_int.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "records/m4jreplay.h"
#include "records/m4record.h"
#include "records/m4rechooks.h"
#include "impex/i4fixedformat.h"

namespace {

void log(const std::string& s) { LogCText(("JOURNAL: " + s).c_str(), kVerbSilent, nullptr); }

}  // namespace

bool DumpJournal() {
  JournalReader r;
  std::string why;
  if (r.do_open(&why) < 0) {
    log(why);
    return false;
  }
  log("dumping all entries");
  JournalEntry e;
  while (r.ReadEntry(&e, &why)) e.dump();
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
  // Built by appending: GCC 12 warns of a false bound on the temporary
  // string of "+" here in some unity batches.
  std::string line = tool;
  line += " is not available in this build";
  log(line);
  return false;
}

// An export file of the text-backup form in the working folder, written
// in the fixed export format; closed (and, when told, removed) at the end.
class JournalExportFile {
 public:
  explicit JournalExportFile(const std::string& path) : path_(path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    file_ = gRecordsHooks.newExpFile(fd);
    saved_ = gRecordsHooks.currentExpFile();
    gRecordsHooks.selectExpFile(file_);
    format_ = new FixedExportFormat();
  }
  ~JournalExportFile() { (void)Close(); }
  bool ok() const { return file_ != nullptr; }
  bool Close(bool remove = false) {
    if (!file_) return false;
    delete format_;
    gRecordsHooks.selectExpFile(saved_);
    const bool written = gRecordsHooks.disposeExpFile(file_);
    file_ = nullptr;
    if (remove) unlink(path_.c_str());
    if (!written) log("writing " + path_ + " failed");
    return written;
  }

 private:
  std::string path_;
  ExpFile* file_ = nullptr;
  ExpFile* saved_ = nullptr;
  FixedExportFormat* format_ = nullptr;
};

bool RecordEntry(const JournalEntry& e) { return e.type == kJInsert || e.type == kJUpdate || e.type == kJDelete; }

// One record image of an entry in the export form: its "seqnr" line, the
// register's tag line, the record and two line ends. False (nothing
// written) when the register or the image cannot be read.
bool ExportImage(const JournalEntry& e, const std::vector<uint8_t>& bytes) {
  std::string why;
  FileDesc2* reg = JournalEntryRegister(e.id1, &why);
  if (!reg) return false;
  record r(reg);
  if (!JournalEntryImage(reg, bytes, r.get_dpr(), &why)) {
    log("entry " + std::to_string(e.seq) + " not exported: " + why);
    return false;
  }
  gRecordsHooks.outSeqNr(e.seq);
  gRecordsHooks.outFideTag(reg, nullptr);
  (void)gRecordsHooks.outXRegister(reg, r.get_dpr());
  gRecordsHooks.expLineEnd();
  gRecordsHooks.expLineEnd();
  return true;
}

// The export form of an entry: an insert and a delete their record, an
// update the record after and then before the change.
void ExportEntry(const JournalEntry& e) {
  if (!RecordEntry(e)) return;
  (void)ExportImage(e, e.image1);
  if (e.type == kJUpdate && !e.image2.empty()) (void)ExportImage(e, e.image2);
}

bool OpenReader(JournalReader& r) {
  std::string why;
  if (r.do_open(&why) >= 0) return true;
  log(why);
  return false;
}

// The value of a long-integer field of an entry's image, -1 when it has
// none or the image does not read.
int32_t ImageLong(const JournalEntry& e, const std::vector<uint8_t>& bytes, const char* field) {
  std::string why;
  FileDesc2* reg = JournalEntryRegister(e.id1, &why);
  const FieldDesc* f = reg ? gEngineHooks.fieldByName(reg, field) : nullptr;
  if (!f || f->type != M4Long) return -1;
  record r(reg);
  if (!JournalEntryImage(reg, bytes, r.get_dpr(), &why)) return -1;
  int32_t value = -1;
  std::memcpy(&value, static_cast<const char*>(r.get_dpr()) + f->fo, sizeof value);
  return value;
}

std::string RegisterOfEntry(const JournalEntry& e) {
  std::string why;
  const JournalRecordId id = ParseJournalRecordId(e.id1, &why);
  return id.ok ? id.reg : std::string();
}

}  // namespace

bool ReportJournal() {
  JournalReader r;
  if (!OpenReader(r)) return false;
  log("report");
  JournalExportFile out("recovered.txt");
  if (!out.ok()) {
    log("recovered.txt cannot be created");
    return false;
  }
  long recovered = 0;
  JournalEntry e;
  std::string why;
  while (r.ReadEntry(&e, &why)) {
    std::string line = std::to_string(e.seq) + " " + JournalEntryTypeToString(e.type);
    const std::string reg = RecordEntry(e) ? RegisterOfEntry(e) : std::string();
    if (!reg.empty()) line += " " + reg + " compno " + std::to_string(e.company);
    if (e.type == kJInsert) {
      line += " recid " + std::to_string(e.recid);
      if (reg == "ORVc") line += " sernr " + std::to_string(ImageLong(e, e.image1, "SerNr"));
    } else if (e.type == kJUpdate && reg == "ORVc") {
      const int32_t now = ImageLong(e, e.image1, "SerNr"), before = ImageLong(e, e.image2, "SerNr");
      line += " recid " + std::to_string(e.recid) + " sernr " + std::to_string(now) + " sernr2 " +
              std::to_string(before);
      // The record lost its number: the version before is recovered.
      if (now == -1 && before != -1 && ExportImage(e, e.image2)) recovered++;
    } else if (e.type == kJCommit) {
      char when[64];
      snprintf(when, sizeof when, " %04d-%02d-%02d %02d:%02d:%02d", e.year, e.month, e.day, e.hour, e.minute,
               e.second);
      line += when;
    } else if (e.type == kJSwitchFile) {
      line += " filename " + e.fileName;
    } else {
      continue;
    }
    LogCText(line.c_str(), kVerbSilent, nullptr);
  }
  const bool written = out.Close(recovered == 0);
  if (recovered > 0) log(std::to_string(recovered) + " recovered records in recovered.txt");
  if (!why.empty()) log("report stopped: " + why);
  return written && why.empty();
}

bool SearchJournal() {
  const hstring& nameText = gbasep->cmd.searchJournalText[0];
  const std::string name(nameText.data() ? nameText.data() : "", size_t(nameText.length()));
  const int32_t number = gbasep->cmd.searchJournalNumber[0];
  const int32_t company = gbasep->cmd.searchJournalNumber[1];
  FileDesc2* reg = gEngineHooks.registerByName(name.c_str());
  const char* numberField = nullptr;
  if (reg) {
    numberField = gEngineHooks.fieldByName(reg, "SerNr") ? "SerNr" : gEngineHooks.fieldByName(reg, "TransNr") ? "TransNr" : nullptr;
    if (!numberField) {
      log("No SerNr field in register " + name);
      return false;
    }
  } else if (!gEngineHooks.blockByName(name.c_str())) {
    log("neither a register or block " + name);
    return false;
  }
  JournalReader r;
  if (!OpenReader(r)) return false;
  log("searching journal");
  JournalExportFile out("entries.txt");
  if (!out.ok()) {
    log("entries.txt cannot be created");
    return false;
  }
  JournalEntry e;
  std::string why;
  while (r.ReadEntry(&e, &why)) {
    if (!reg || !RecordEntry(e) || e.company != company || RegisterOfEntry(e) != name) continue;
    if (ImageLong(e, e.image1, numberField) != number) continue;
    e.dump();
    ExportEntry(e);
  }
  const bool written = out.Close();
  if (!why.empty()) log("search stopped: " + why);
  return written && why.empty();
}

bool ExportJournal() {
  JournalExportFile out("journal.txt");
  if (!out.ok()) {
    log("journal.txt cannot be created");
    return false;
  }
  const bool read = ExpJournal();
  const bool written = out.Close();
  return read && written;
}

bool ExpJournal() {
  const hstring& nameText = gbasep->cmd.exportJournalFile;
  const std::string name(nameText.data() ? nameText.data() : "", size_t(nameText.length()));
  const int32_t recid = gbasep->cmd.exportJournalNumber;
  if (!gEngineHooks.registerByName(name.c_str())) {
    log("no register " + name + " to export");
    return false;
  }
  JournalReader r;
  if (!OpenReader(r)) return false;
  log("exporting matching records");
  JournalEntry e;
  std::string why;
  int32_t lastCompany = -1;
  while (r.ReadEntry(&e, &why)) {
    if (!RecordEntry(e) || RegisterOfEntry(e) != name || (recid >= 0 && e.recid != recid)) continue;
    if (e.company != lastCompany) {
      gRecordsHooks.outCompNr(int16_t(e.company));
      lastCompany = e.company;
    }
    ExportEntry(e);
    e.dump();
    LogJournalProgress(r.position(), r.size());
  }
  if (!why.empty()) log("export stopped: " + why);
  return why.empty();
}

bool GetVIEntriesTool() { return text_tool("--get-vi-entries"); }

int32_t GetVIEntries(std::vector<uint8_t>* area, m4sequence from, int protocol, std::string* why) {
  // A batch holds whole transactions only: the entries of one transaction
  // wait until its commit and go out with it, so a clone that applies a
  // batch and stores the batch's last commit never holds half of one. The
  // transactions committed at or before from are passed over.
  constexpr size_t kBatchBytes = 350000;
  constexpr size_t kMessageCap = 200u * 1024 * 1024;
  // Where the last batch stopped: a clone asks again from that batch's
  // last commit, so reading on from there spares reading the whole
  // journal for every batch (which held up the master's main thread for
  // longer the longer its journal grew). Older positions, a journal
  // started anew or a file gone read from the first file.
  static std::mutex placeMutex;
  static JournalReader::CommitPlace lastPlace;
  JournalReader::CommitPlace place;
  {
    std::lock_guard<std::mutex> lock(placeMutex);
    place = lastPlace;
  }
  // One reader per thread, kept between batches: its read window (a few
  // megabytes, mostly the zeros written ahead of the journal's end) is
  // allocated once, not for every poll of a clone that follows closely.
  thread_local JournalReader r;
  std::string seekWhy;
  if (place.seq < 0 || place.seq > from || !r.OpenAfterCommit(place, &seekWhy)) {
    if (r.do_open(why) < 0) return -1;
  }
  struct KeepPlace {
    JournalReader& reader;
    ~KeepPlace() {
      if (reader.LastCommitPlace().seq < 0) return;
      std::lock_guard<std::mutex> lock(placeMutex);
      lastPlace = reader.LastCommitPlace();
    }
  } keep{r};
  const size_t countAt = area->size();
  JPut32(*area, 0xFFFFFFFFu);
  int32_t count = 0;
  std::vector<JournalEntry> pending;
  JournalEntry e;
  std::string readWhy;
  while (r.ReadEntry(&e, &readWhy)) {
    if (e.type == kJInsert || e.type == kJUpdate || e.type == kJDelete || e.type == kJBlockSet) {
      pending.push_back(e);
      continue;
    }
    if (e.type != kJCommit) continue;
    if (e.seq <= from) {
      pending.clear();
      continue;
    }
    const size_t before = area->size();
    pending.push_back(e);
    for (const JournalEntry& p : pending) {
      if (!gRecordsHooks.sendViJournalEntry(area, p, protocol)) {
        *why = "entry " + std::to_string(p.seq) + " cannot be written for a clone";
        area->resize(before);
        pending.clear();
        // What was gathered before goes out; the clone asks again.
        if (count == 0) {
          area->resize(countAt);
          return -1;
        }
        D4Put32(area->data() + countAt, uint32_t(count));
        return count;
      }
    }
    if (area->size() > kMessageCap) {
      area->resize(before);
      if (count == 0) {
        *why = "transaction committed at " + std::to_string(e.seq) + " is larger than a message";
        area->resize(countAt);
        return -1;
      }
      break;
    }
    count += int32_t(pending.size());
    pending.clear();
    if (area->size() - countAt > kBatchBytes) break;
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

void StopJournaling() { stop_journaling(false); }

void NewJournalFile() {
  if (JournalIsOpen()) new_journal_file();
}
