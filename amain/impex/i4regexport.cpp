#include "impex/i4regexport.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <cstring>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4slot.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "engine/d4types.h"
#include "records/m4shared.h"
#include "sync/y4syncglue.h"
#include "files/f4log.h"
#include "impex/i4blockout.h"
#include "impex/i4codeconv.h"
#include "impex/i4blockread.h"
#include "impex/i4regread.h"
#include "impex/i4textout.h"
#include "defs/d8regtables.h"
#include "links/l4recid.h"
#include "users/u4recidtext.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "records/m4record.h"

namespace {

// Progress is logged at most this often while a register is written.
constexpr uint64_t kProgressMs = 2000;

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }


}  // namespace

bool IsLinkRegister(const FileDesc2* reg) { return reg && std::strcmp(reg->cname, "RLinkVc") == 0; }

bool OutRLink(FileDesc2* reg, void* image) {
  FieldDesc* fields = FileFields(reg);
  const FieldDesc* from = FieldNameDescC(reg, "FromRecidStr");
  const FieldDesc* to = FieldNameDescC(reg, "ToRecidStr");
  if (!fields || !from || !to) return false;
  auto* bytes = static_cast<char*>(image);
  const hstring& fromId = *reinterpret_cast<const hstring*>(bytes + from->fo);
  const hstring& toId = *reinterpret_cast<const hstring*>(bytes + to->fo);
  // Both ends must name registers declared here; the lines are built
  // first so that a link that cannot be written leaves nothing behind.
  FileDesc2* r = nullptr;
  int32_t company = 0;
  for (const hstring* id : {&fromId, &toId}) {
    const auto* b = reinterpret_cast<const unsigned char*>(id->data());
    if (!b || !UnpackRecordIdBytes(b, id->length(), &r, nullptr, &company)) return false;
  }
  if (!OutOneRecidStr(fromId) || !OutOneRecidStr(toId)) return false;
  for (int i = 0; i < reg->fieldCount; i++) {
    if (&fields[i] == from || &fields[i] == to || fields[i].type == M4Matrix || fields[i].type == M4TextField)
      continue;
    ExpField(ExpValueText(bytes + fields[i].fo, fields[i].type, fields[i].length));
  }
  return true;
}

bool IsHistoryRegister(const FileDesc2* reg) { return reg && std::strcmp(reg->cname, "RHistVc") == 0; }

namespace {

// The history row's own fields in their order: the first 32-bit, date,
// time and 16-bit fields of the image, with "User" before the last.
std::vector<const FieldDesc*> HistoryRowFields(FileDesc2* reg) {
  std::vector<const FieldDesc*> row;
  FieldDesc* fields = FileFields(reg);
  auto first = [&](int type) -> const FieldDesc* {
    for (int i = 0; fields && i < reg->fieldCount; i++)
      if (fields[i].type == type) return &fields[i];
    return nullptr;
  };
  for (int type : {int(M4Long), int(M4Date), int(M4Time)}) row.push_back(first(type));
  row.push_back(FieldNameDescC(reg, "User"));
  row.push_back(first(M4Int));
  return row;
}

}  // namespace

void OutRHist(FileDesc2* reg, void* image) {
  auto* bytes = static_cast<char*>(image);
  for (const FieldDesc* f : HistoryRowFields(reg))
    ExpField(f ? ExpValueText(bytes + f->fo, f->type, f->length) : std::string());
  const FieldDesc* id = FieldNameDescC(reg, "RecidStr");
  if (!id || !OutOneRecidStr(*reinterpret_cast<const hstring*>(bytes + id->fo))) ExpLineEnd();
}

bool ReadRHist(FileDesc2* reg, void* image, M4ImportText& in) {
  if (M4ILAtEnd(in)) return false;
  auto* bytes = static_cast<char*>(image);
  const FieldDesc* user = FieldNameDescC(reg, "User");
  for (const FieldDesc* f : HistoryRowFields(reg)) {
    // "User" is a code of at most 10 characters.
    const std::string value = M4ILGet(in, f && f == user ? 10 : 255);
    if (f && !value.empty()) M4DFromCStr(bytes + f->fo, M4Type(f->type), f->length, value.c_str(), 0, 1);
  }
  auto next = [&in](std::string* field) {
    if (in.lineEnded || !M4ILFill(in, 1) || in.bytes[in.at] == '\r' || in.bytes[in.at] == '\n') return false;
    *field = M4ILGet(in, 255);
    return true;
  };
  std::string id;
  const bool sound = ReadOneRecordIdStr(next, &id);
  if (const FieldDesc* f = FieldNameDescC(reg, "RecidStr"); f && id.size() > 1) {
    hstring value;
    value.cat_data(id.data() + 1, int(id.size() - 1));
    *reinterpret_cast<hstring*>(bytes + f->fo) = value;
  }
  M4SkipToEOL(in);
  return sound;
}

bool RegisterRecordOut(FileDesc2* reg, void* image) {
  if (IsHistoryRegister(reg)) {
    OutRHist(reg, image);
    return true;
  }
  if (!(IsLinkRegister(reg) ? OutRLink(reg, image) : OutXRegister(reg, image))) return false;
  ExpLineEnd();
  return true;
}

namespace {

// The main key text of the record at that place in the main key; empty
// for none (no record written yet, or one that no longer reads).
std::string WrittenKey(FileDesc2* reg, int32_t logical) {
  if (logical <= 0) return {};
  record r(reg);
  uint64_t seq = 0;
  int32_t recid = 0;
  if (!m4_ReadPostLogicalNr(reg, MainKeyName(reg), logical, r.get_dpr(), &recid, &seq, false, nullptr)) return {};
  hstring key;
  r.get_as_string(0, key);
  return std::string(key.data() ? key.data() : "", size_t(key.length()));
}

}  // namespace

long Register2Export(FileDesc2* reg, const std::function<void()>& before, bool* readFailed) {
  if (!reg) return 0;
  const int32_t count = ViewSize(reg);
  if (count <= 0) return 0;
  const bool withSeqnos = gbasep->sw.exportWithSeqnos != 0;
  record r(reg);
  long written = 0;
  bool tagged = false;
  // The record written last, by its place in the main key: its key is
  // read again only for the log line of a record that does not read.
  int32_t lastWritten = 0;
  uint64_t lastProgress = MillisecondsSinceStart();
  const uint64_t started = lastProgress;
  // Each record steps on from the one before it in the main key instead of
  // a search of the index by its number. A run for a session whose user
  // may not see every record reads each by its number, which passes over
  // the records he must not see.
  const bool walks = GetThreadRightsSlot() == BlankSlotId();
  LogicalWalk walk(reg, MainKeyName(reg));
  for (int32_t logical = 1; logical <= count && !GetThreadRepCancel(); logical++) {
    r.clear();
    uint64_t seq = 0;
    int32_t recid = 0;
    const bool read = walks ? walk.read(logical, r.get_dpr(), &recid, &seq)
                            : m4_ReadPostLogicalNr(reg, MainKeyName(reg), logical, r.get_dpr(), &recid, &seq, false,
                                                   nullptr);
    if (!read) {
      // Passed over and told; the export goes on to its end.
      Log3(std::string("Backup failed ") + reg->cname + " after " + WrittenKey(reg, lastWritten));
      if (readFailed) *readFailed = true;
      continue;
    }
    if (!tagged) {
      if (before) before();
      if (!withSeqnos) OutFideTag(reg, nullptr);
      tagged = true;
    }
    if (withSeqnos) {
      OutSeqNr(m4sequence(seq));
      OutFideTag(reg, nullptr);
    }
    if (!RegisterRecordOut(reg, r.get_dpr())) continue;
    if (withSeqnos) {
      ExpLineEnd();
      ExpLineEnd();
    }
    written++;
    lastWritten = logical;
    // The clock is asked once every so many records.
    if ((written & 255) == 0 && MillisecondsSinceStart() - lastProgress >= kProgressMs) {
      lastProgress = MillisecondsSinceStart();
      Log3(std::string("Text backup: ") + reg->cname + " " + std::to_string(logical) + " of " +
           std::to_string(count) + " records");
    }
  }
  if (tagged && !withSeqnos) {
    ExpLineEnd();
    ExpLineEnd();
  }
  NoteRegisterExport(reg, written, int((MillisecondsSinceStart() - started) / 100));
  return written;
}

namespace {

std::mutex g_exportsMutex;
std::map<const FileDesc2*, std::pair<long, int>> g_exports;  // GUARDED_BY(g_exportsMutex)

}  // namespace

void NoteRegisterExport(const FileDesc2* reg, long count, int tenths) {
  if (!reg) return;
  std::lock_guard<std::mutex> hold(g_exportsMutex);
  auto& entry = g_exports[reg];
  entry.first += count;
  entry.second += tenths;
}

std::string LogRegName(const FileDesc2* reg, long count, int tenths) {
  if (!reg) return {};
  std::string name = FindNameFromVc(reg->cname);
  if (name.empty()) name = reg->cname;
  std::string line = name + " " + std::to_string(count);
  if (tenths != -1)
    line += " records in " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " seconds";
  LogCText(line.c_str(), kVerbVerbose, nullptr);
  return line;
}

void LogRegisterExports() {
  std::map<const FileDesc2*, std::pair<long, int>> taken;
  {
    std::lock_guard<std::mutex> hold(g_exportsMutex);
    taken.swap(g_exports);
  }
  for (const auto& [reg, entry] : taken)
    if (entry.second > 0) (void)LogRegName(reg, entry.first, entry.second);
}

bool ExportableAtLevel(const FileDesc2* reg, int level) {
  return reg && reg->impExpLevel == level && !(reg->flags & kRegVirtual) && std::strcmp(reg->cname, "RHistVc") != 0 &&
         FirstKey(reg) != nullptr;
}

std::vector<std::string> PolledRegisterNames() {
  std::vector<std::string> names;
  FileDesc2* poll = NameToVc(gdefsp, "PollRegWithSyncVc");
  if (!poll || !FieldNameDescC(poll, "VcName")) return names;
  record r(poll);
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(poll, r.get_dpr(), 0, true, &position, &positionRecid)) {
    hstring name;
    r.get_string("VcName", name);
    if (name.length() > 0) names.emplace_back(name.data(), size_t(name.length()));
  }
  return names;
}

long ExportDBRegsLevel(int level, bool all, const std::function<void()>& before, bool* readFailed, const char* skip) {
  const int company = GetThreadCompno();
  std::vector<std::string> polled;
  if (!all) polled = PolledRegisterNames();
  long records = 0;
  for (int inr = 1; inr <= RegisterCount() && !GetThreadRepCancel(); inr++) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (!ExportableAtLevel(reg, level) || DBGlobalFile(reg, false) || ActualFileCompany(reg, company) != company)
      continue;
    if (std::find(polled.begin(), polled.end(), reg->cname) != polled.end()) continue;
    if (skip && std::strcmp(reg->cname, skip) == 0) continue;
    bool failed = false;
    records += Register2Export(reg, before, &failed);
    if (failed && readFailed) *readFailed = true;
  }
  return records;
}

void ExportDBBlocksLevel(int level, bool global, const std::function<void()>& before) {
  for (int inr = 0; inr < BlockCount() && !GetThreadRepCancel(); inr++) {
    BlockDesc* block = GetBlpFromIntNr(inr);
    if (!block || block->impExpLevel != level || DBGlobalBlock(block) != global) continue;
    if (D4BlockGetSize(block, ActualBlockCompany(block)) <= 0) continue;
    if (before) before();
    (void)BlockExportDesc(block);
  }
}

int64_t DBBlocksStoredSize(bool global) {
  int64_t total = 0;
  for (int inr = 0; inr < BlockCount(); inr++) {
    BlockDesc* block = GetBlpFromIntNr(inr);
    if (!block || block->impExpLevel < 1 || block->impExpLevel > 4 || DBGlobalBlock(block) != global) continue;
    const int64_t size = D4BlockGetSize(block, ActualBlockCompany(block));
    if (size > 0) total += size;
  }
  return total;
}

bool RegisterExport(const char* name) {
  FileDesc2* reg = NameToVc(gdefsp, name);
  if (!reg) reg = TagToVc(name);
  if (!reg) {
    Log3(std::string("Register export: there is no register ") + name);
    return false;
  }
  bool failed = false;
  const bool system = GetThreadSystemExport();
  SetExportMode(true);
  (void)Register2Export(reg, nullptr, &failed);
  SetExportMode(system);
  return !failed;
}

bool BlockExportDesc(BlockDesc* block) {
  if (!block) return false;
  const int16_t company = ActualBlockCompany(block);
  M4Handle data = nullptr;
  if (block->kind == 1) {
    void* image = EmptyBlock(block, &data);
    if (!image) return false;
    (void)Do_SBlockGet(block, image, block->length, company);
    XBlockOut(block, image, block->length);
  } else {
    Do_HBlockGet(&data, block, company);
    const int size = HandleSize(data);
    if (size > 0) XBlockOut(block, data, size);
  }
  DisposeBlock(block, &data);
  return true;
}

bool BlockExport(const char* name) {
  BlockDesc* block = NameToBlock(name);
  if (!block) {
    Log3(std::string("Block export: there is no block ") + name);
    return false;
  }
  return BlockExportDesc(block);
}

m4sequence RegisterExportSequence(FileDesc2* reg, m4sequence* from, int count) {
  m4sequence result = *from;
  if (!reg) return result;
  *from = *from + 1;
  record r(reg);
  record probe(reg);
  int32_t position = -1;
  bool written = false;
  for (int n = 0; n < count && !GetThreadRepCancel(); n++) {
    int32_t recid = 0;
    r.clear();
    if (!m4_LoopSequence(reg, uint64_t(*from), r.get_dpr(), 1, true, &recid, &position, false, nullptr)) break;
    uint64_t seq = 0;
    probe.clear();
    if (Do_ReadPostIDNr(reg, recid, probe.get_dpr(), &seq)) result = m4sequence(seq);
    if (!written) OutFideTag(reg, nullptr);
    (void)RegisterRecordOut(reg, r.get_dpr());
    written = true;
  }
  if (written) {
    ExpLineEnd();
    ExpLineEnd();
  }
  return result;
}

bool BlockImport(BlockDesc* block, M4ImportText& in) {
  if (!block) return false;
  M4Handle data = nullptr;
  int16_t status = -1;
  if (block->kind == 1) {
    void* image = EmptyBlock(block, &data);
    BlockClear(block, image);
    const bool read = image && BlockRead(block, image, in);
    while (!M4ILAtEnd(in) && !M4ILLineBlank(in)) M4SkipToEOL(in);
    M4SkipToEOL(in);
    if (read && CodeConversionSwitches().any) ConvStaticBlock(block, image);
    if (read) status = Do_BlockUpdate(block, image, block->length, ActualBlockCompany(block), false);
  } else {
    ArDesc* ad = BlockMatrix(block);
    const int size = block->length;
    int count = 0;
    while (!M4ILAtEnd(in) && !M4ILLineBlank(in)) {
      if (ad && size > 0) {
        SetM4HandleSize(&data, (count + 1) * size);
        void* row = reinterpret_cast<char*>(data) + size_t(count) * size_t(size);
        ClearBlockRow(block, row);
        (void)BlockRead(block, row, in);
        count++;
      }
      M4SkipToEOL(in);
    }
    M4SkipToEOL(in);
    if (ad && size > 0 && CodeConversionSwitches().any) ConvDynBlock(block, data, count * size);
    if (ad && size > 0) status = Do_BlockUpdate(block, data, count * size, ActualBlockCompany(block), false);
  }
  DisposeBlock(block, &data);
  if (status != 0) Log3(std::string("import: block ") + block->cname + " could not be stored");
  return status == 0;
}

bool ReadRLink(FileDesc2* reg, void* image, M4ImportText& in) {
  FieldDesc* fields = FileFields(reg);
  const FieldDesc* from = FieldNameDescC(reg, "FromRecidStr");
  const FieldDesc* to = FieldNameDescC(reg, "ToRecidStr");
  if (!fields || !from || !to || M4ILAtEnd(in)) return false;
  auto* bytes = static_cast<char*>(image);
  auto next = [&in](std::string* field) {
    if (in.lineEnded || !M4ILFill(in, 1) || in.bytes[in.at] == '\r' || in.bytes[in.at] == '\n') return false;
    *field = M4ILGet(in, 255);
    return true;
  };
  bool sound = true;
  for (const FieldDesc* f : {from, to}) {
    std::string id;
    if (!ReadOneRecordIdStr(next, &id) || id.size() < 2) sound = false;
    M4SkipToEOL(in);
    hstring value;
    if (id.size() > 1) value.cat_data(id.data() + 1, int(id.size() - 1));
    *reinterpret_cast<hstring*>(bytes + f->fo) = value;
  }
  for (int i = 0; i < reg->fieldCount; i++) {
    if (&fields[i] == from || &fields[i] == to || fields[i].type == M4Matrix || fields[i].type == M4TextField)
      continue;
    const std::string value = M4ILGet(in, 255);
    if (!value.empty()) M4DFromCStr(bytes + fields[i].fo, M4Type(fields[i].type), fields[i].length, value.c_str(), 0, 1);
  }
  M4SkipToEOL(in);
  return sound;
}
