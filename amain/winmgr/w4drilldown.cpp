#include "winmgr/w4drilldown.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "accounting/a4runs.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4comm.h"
#include "commands/w4namedview.h"
#include "commands/w4shell.h"
#include "compiler/q4hooks.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "impex/i4history.h"
#include "links/l4recid.h"
#include "records/m4companyfmt.h"
#include "records/m4convert.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "winmgr/w4open.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4window.h"
#include "devtools/t4devmode.h"

namespace {

std::string DrillText(const hstring& h) {
  return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
}

// The first two comma-separated items of the extra text: a number (-1
// when absent) and a key text.
void SplitExtra(const hstring& extra, int32_t& number, std::string& key) {
  number = -1;
  key.clear();
  const std::string text = DrillText(extra);
  if (text.empty()) return;
  const size_t comma = text.find(',');
  const std::string first = text.substr(0, comma);
  if (!first.empty()) number = int32_t(std::strtol(first.c_str(), nullptr, 10));
  if (comma == std::string::npos) return;
  const size_t next = text.find(',', comma + 1);
  key = text.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
}

// The history entry with the serial number, read by its main key.
bool ReadHistoryEntry(FileDesc2* history, int32_t serial, record& entry) {
  entry = record(history);
  entry.set_long("SerNr", serial);
  return m4_ReadFirstLPMain(history, entry.get_dpr(), 1, kIxExact, nullptr, nullptr) &&
         entry.get_long("SerNr") == serial;
}

// The register and company the entry's record identifier names.
FileDesc2* EntryRegister(const record& entry, int32_t* company) {
  hstring id;
  entry.get_string("RecidStr", id);
  FileDesc2* reg = nullptr;
  *company = 0;
  return GetRLinkFields(id, &reg, company) ? reg : nullptr;
}

void OpenHistoryVersion(short wn, int32_t serial) {
  FileDesc2* history = NameToVc(nullptr, "RHistVc");
  if (!history) return;
  record entry(history);
  if (!ReadHistoryEntry(history, serial, entry)) return;
  int32_t company = 0;
  FileDesc2* reg = EntryRegister(entry, &company);
  if (!reg) return;
  record old(reg);
  if (!m4_ReadOriginalRecord(history, entry.get_dpr(), reg, old.get_dpr())) return;
  (void)OpenOldRecord2(wn, reg, old.get_dpr(), company);
}

void CompareHistoryVersion(int32_t serial) {
  FileDesc2* history = NameToVc(nullptr, "RHistVc");
  if (!history) return;
  record entry(history);
  if (!ReadHistoryEntry(history, serial, entry)) return;
  int32_t company = 0;
  FileDesc2* reg = EntryRegister(entry, &company);
  if (!reg) return;
  record a(reg);
  if (!m4_ReadOriginalRecord(history, entry.get_dpr(), reg, a.get_dpr())) return;
  if (entry.get_integer("accode") == 0) {
    record empty(reg);
    (void)CompareRecordsDiffs(empty, a);
    return;
  }
  hstring id;
  entry.get_string("RecidStr", id);
  // The next stored version of the same record, else the current one.
  record next(history);
  next.set_string("RecidStr", id);
  next.set_long("SerNr", serial + 1);
  int32_t pos = -1, posRecid = -1;
  while (m4_LoopCKey(history, "RecidStr", next.get_dpr(), 2, true, &pos, &posRecid)) {
    hstring nextId;
    next.get_string("RecidStr", nextId);
    if (!nextId.eq(id)) break;
    if (next.get_long("SerNr") <= serial) continue;
    record b(reg);
    if (m4_ReadOriginalRecord(history, next.get_dpr(), reg, b.get_dpr())) {
      (void)CompareRecordsDiffs(a, b);
      return;
    }
  }
  record b(reg);
  b.copy(a.get_dpr());
  const KeyDesc* key = MainKeyKdp(reg);
  const int saved = GetThreadCompno();
  if (company > 0) SetThreadCompno(company);
  const bool found = key && m4_ReadFirstLPMain(reg, b.get_dpr(), key->segCount, kIxExact, nullptr, nullptr);
  SetThreadCompno(saved);
  if (found) (void)CompareRecordsDiffs(a, b);
}

// A mail report names a record as "<register>,<...>" in value and its key
// in the second item of extra.
void OpenPostMasterRecord(const char* value, const std::string& keyText) {
  std::string head(value + 1, size_t(uint8_t(value[0])));
  const size_t cut = head.find_first_of(",:;");
  if (cut != std::string::npos) head.resize(cut);
  const size_t start = head.find_first_not_of(' ');
  head = start == std::string::npos ? std::string() : head.substr(start, 20);
  FileDesc2* reg = head.empty() ? nullptr : NameToVc(nullptr, head.c_str());
  if (!reg) return;
  int16_t type = 0, length = 0;
  unsigned char keyName[64] = {0};
  const int32_t offset = MainKeyOff(reg, keyName, &type, &length);
  record r(reg);
  char* field = static_cast<char*>(r.get_dpr()) + offset;
  hstring text;
  text.copyc(keyText.c_str());
  switch (type) {
    case M4Str:
    case M4UStr:
    case M4Code:
    case M4List:
    case M4TokenList:
      M4DFromStr(field, M4Type(type), length, text, 0, 0);
      break;
    case M4Long:
      M4FromStr(field, M4Long, 0, text, 0, 0);
      break;
    default:
      return;
  }
  const KeyDesc* key = MainKeyKdp(reg);
  if (!key || !m4_ReadFirstLPMain(reg, r.get_dpr(), key->segCount, kIxExact, nullptr, nullptr)) return;
  char recordClass[80];
  GetVcDClass(reg->cname, recordClass);
  if (recordClass[0]) (void)OpenAndSetAccess(reg->cname, recordClass, r.get_dpr(), 0, 0, 0);
}

void RunAction(short wn, const char* action, char* value, const hstring& extra) {
  if (std::strcmp(action, "x") == 0) {
    (void)OpenRecidStrWindow(wn, extra, 0);
    return;
  }
  if (CallQslDblClk(wn, action, reinterpret_cast<const unsigned char*>(value), extra)) return;
  int32_t number = -1;
  std::string key;
  SplitExtra(extra, number, key);
  const std::string shown(value + 1, size_t(uint8_t(value[0])));
  if (std::strcmp(action, "OpenAnyWindow") == 0) {
    (void)DoOpenAnyWindow(value, nullptr);
  } else if (std::strcmp(action, "DblInvite") == 0) {
    // The communication targets of the user named by the clicked value.
    DoCom3(shown.c_str());
  } else if (std::strcmp(action, "DblRHist") == 0) {
    OpenHistoryVersion(wn, number);
  } else if (std::strcmp(action, "DblRHistCompare") == 0) {
    CompareHistoryVersion(number);
  } else if (std::strcmp(action, "DblCancelRep") == 0) {
    // The clicked value is the running report's identifier.
    CancelReport(shown);
  } else if (std::strcmp(action, "DblContactVc") == 0) {
    if (number >= 0) {
      FileDesc2* contacts = NameToVc(nullptr, "ContactVc");
      if (contacts) {
        record c(contacts);
        c.set_long("SerNr", number);
        const KeyDesc* k = MainKeyKdp(contacts);
        if (k && m4_ReadFirstLPMain(contacts, c.get_dpr(), 1, kIxExact, nullptr, nullptr))
          (void)OpenAndSetAccess("ContactVc", "ContactDClass", c.get_dpr(), 0, 0, 0);
      }
    }
  } else if (std::strcmp(action, "DblMailPostMaster") == 0) {
    OpenPostMasterRecord(value, key);
  }
}

}  // namespace

void RepDblClk(short wn, const char* action, char* value, const hstring& extra) {
  if (!action || !value) return;
  if (MacroRecording()) {
    // The value is a length-prefixed text; the extra text carries the
    // line's reference number.
    const std::string link(value + 1, size_t(uint8_t(value[0])));
    const std::string reference(extra.data() ? extra.data() : "", size_t(extra.length()));
    RecordMacroRepDbl(wn, action, link, int32_t(std::atol(reference.c_str())));
  }
  const int16_t saved = SetTempCompany(int16_t(WindowCompany(wn)));
  if (GetThreadSendLevel() == 0) RunAction(wn, action, value, extra);
  ResetTempCompany(saved);
}

void RepDblClk(short wn, const char* action, const hstring& value, const hstring& extra) {
  char text[256];
  const std::string v = DrillText(value).substr(0, 255);
  text[0] = char(uint8_t(v.size()));
  std::memcpy(text + 1, v.data(), v.size());
  RepDblClk(wn, action, text, extra);
}

bool FillRecordDiffRows(record& local, record& remote, record& out) {
  FileDesc2* reg = local.get_fnr();
  FileDesc2* diffs = out.get_fnr();
  if (!reg || !diffs || remote.get_fnr() != reg) return false;
  row line(diffs);
  auto add = [&](int rowNumber, const unsigned char* name, const hstring* mine, const hstring* theirs) {
    line.clear();
    line.set_integer("Row", int16_t(rowNumber));
    line.set_pstring("FieldName", name);
    line.set_string("LocalValue", mine ? *mine : hstring());
    line.set_string("RemoteValue", theirs ? *theirs : hstring());
    out.add_row(line);
  };
  const FieldDesc* fields = FileFields(reg);
  for (int n = 0; fields && n < reg->fieldCount; n++) {
    hstring a, b;
    local.get_as_string(n, a);
    remote.get_as_string(n, b);
    add(-1, fields[n].name, &a, &b);
  }
  if (const ArDesc* matrix = FileMatrix(reg)) {
    // Rows both records have, then the rows of the longer one alone (only
    // one side can have more).
    const RowFieldDesc* columns = RowFields(matrix);
    const int mine = local.count_rows(), theirs = remote.count_rows();
    row ra(reg), rb(reg);
    for (int r = 0; r < std::max(mine, theirs); r++) {
      if (r < mine) local.get_row(r, ra);
      if (r < theirs) remote.get_row(r, rb);
      for (int c = 0; c < matrix->rowFieldCount; c++) {
        if (matrix->rowTypes > 1 && columns[c].rowType != 1) continue;
        hstring a, b;
        if (r < mine) ra.get_as_string(c, a);
        if (r < theirs) rb.get_as_string(c, b);
        add(r, columns[c].name, r < mine ? &a : nullptr, r < theirs ? &b : nullptr);
      }
    }
  }
  return true;
}

int CompareRecordsDiffs(record& local, record& remote) {
  FileDesc2* reg = local.get_fnr();
  FileDesc2* diffs = NameToVc(nullptr, "ResolveConflictVc");
  if (!reg || !diffs || remote.get_fnr() != reg) return 0;
  record out(diffs);
  row line(diffs);
  if (!FillRecordDiffRows(local, remote, out)) return 0;
  out.set_cstring("Vc", reg->cname);
  for (int r = out.count_rows() - 1; r >= 0; r--) {
    out.get_row(r, line);
    hstring a, b;
    line.get_string("LocalValue", a);
    line.get_string("RemoteValue", b);
    if (a.length() == b.length() && (a.length() <= 0 || std::memcmp(a.data(), b.data(), size_t(a.length())) == 0))
      out.delete_row(r);
  }
  return OpenNamedView("RecordDiffDClass", 0, out.get_dpr(), 0, 0, 0);
}
