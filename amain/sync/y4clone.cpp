#include "sync/y4clone.h"

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4journal.h"
#include "engine/d4journal_int.h"
#include "files/f4log.h"
#include "impex/i4blockout.h"
#include "impex/i4fixedformat.h"
#include "impex/i4ilreader.h"
#include "impex/i4regexport.h"
#include "impex/i4regread.h"
#include "impex/i4textout.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4image.h"
#include "records/m4jreplay.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

void CloneEntryLog(const std::string& text) {
  hstring line;
  line.copyc(text.c_str());
  LogTextToFile(line, "cloning.log");
}

// The thread's company for the scope: the entry's when it has one, else
// company 1 when the thread has none (the writers and readers of record
// texts format by the company's settings).
class CloneExportCompany {
 public:
  explicit CloneExportCompany(int company) : saved_(GetThreadCompno()) {
    const int use = company > 0 ? company : saved_ > 0 ? saved_ : 1;
    changed_ = use != saved_;
    if (changed_) SetServCompany(use);
  }
  ~CloneExportCompany() {
    if (changed_) SetThreadCompno(saved_);
  }
  CloneExportCompany(const CloneExportCompany&) = delete;
  CloneExportCompany& operator=(const CloneExportCompany&) = delete;

 private:
  int saved_;
  bool changed_ = false;
};

// What the text-backup writers write inside write, in the fixed export
// format, into memory; the thread's export file is kept.
template <class Write>
std::string CloneTextOf(Write write) {
  ExpFile* saved = CurrentExpFile();
  ExpFile* file = NewExpFile(-1);
  SelectExpFile(file);
  {
    FixedExportFormat neutral;
    write();
  }
  std::string text = std::move(file->buffer);
  file->buffer.clear();
  SelectExpFile(nullptr);
  (void)DisposeExpFile(file);
  SelectExpFile(saved);
  return text;
}

std::string CloneRecordText(FileDesc2* reg, const void* image) {
  return CloneTextOf([&] {
    OutFideTag(reg, nullptr);
    RegisterOut(reg, image);
    ExpLineEnd();
  });
}

void ClonePutSized(std::vector<uint8_t>* area, const std::string* text) {
  if (!text) {
    JPut32(*area, 0xFFFFFFFFu);
    return;
  }
  JPut32(*area, uint32_t(text->size()));
  area->insert(area->end(), text->begin(), text->end());
  if (text->size() & 1) area->push_back(0);
}

// A sized block of the reader: false (reader failed) when it runs past
// the message; *present false for the length -1.
bool CloneGetSized(mem_reader& in, std::string* out, bool* present) {
  const int32_t n = in.get_long();
  out->clear();
  *present = n >= 0;
  if (!in.complete()) return false;
  if (n <= 0) return true;
  if (n > in.length - in.pos) {
    in.failed = 1;
    return false;
  }
  out->assign(reinterpret_cast<const char*>(in.data + in.pos), size_t(n));
  in.pos += n + (n & 1);
  if (in.pos > in.length) in.pos = in.length;
  return true;
}

// The block image or rows of a journal entry's stored bytes, as text.
bool CloneBlockText(BlockDesc* block, const std::vector<uint8_t>& stored, std::string* text, std::string* why) {
  m4area* wire = NewM4Area();
  ROSendSzBlock(wire, stored.empty() ? nullptr : stored.data(), int32_t(stored.size()));
  hstring bytes;
  M4AreaToHStr(wire, bytes);
  FreeM4Area(wire);
  mem_reader in;
  in.set(bytes.data(), bytes.length(), 0);
  handle_dummy_struct* data = nullptr;
  int32_t size = 0;
  if (!GetBlnImage(in, block, &data, &size)) {
    *why = std::string("the stored block ") + block->cname + " does not unpack";
    return false;
  }
  *text = CloneTextOf([&] { XBlockOut(block, data, size); });
  DisposeBlock(block, &data);
  return true;
}

// The tag of a text: its first field.
std::string CloneTagOf(const std::string& text) {
  M4ImportText in = M4ILStart(text.data(), text.size());
  return M4ILGet(in, 255);
}

FileDesc2* CloneRegisterOfTag(const std::string& tag) {
  if (tag.empty()) return nullptr;
  FileDesc2* reg = TagToVc(tag.c_str());
  return reg ? reg : NameToVc(gdefsp, tag.c_str());
}

BlockDesc* CloneBlockOfTag(const std::string& tag) {
  if (tag.empty()) return nullptr;
  hstring t;
  t.copyc(tag.c_str());
  BlockDesc* block = TagToBlock(t);
  return block ? block : NameToBlock(tag.c_str());
}

// Reads a record text of the register into a new image (host order).
std::shared_ptr<void> CloneReadImage(FileDesc2* reg, const std::string& text) {
  void* image = m4malloc(reg->recLength);
  std::memset(image, 0, size_t(reg->recLength));
  RecordClear(reg, image);
  std::shared_ptr<void> out(image, [reg](void* p) {
    M4Handle h = static_cast<M4Handle>(p);
    DisposePost(reg, &h);
  });
  M4ImportText in = M4ILStart(text.data(), text.size());
  FixedExportFormat neutral;
  (void)M4ILGet(in, 255);
  M4SkipToEOL(in);
  if (!RegisterRead(reg, image, in)) return nullptr;
  return out;
}

}  // namespace

bool SendViJournalEntry(std::vector<uint8_t>* area, const JournalEntry& e, int protocol) {
  int16_t company = 0;
  std::string text, oldText;
  bool hasText = false, hasOld = false;
  std::string why, what;
  if (e.type == kJInsert || e.type == kJUpdate || e.type == kJDelete) {
    JournalRecordId parsed = ParseJournalRecordId(e.id1, &why);
    FileDesc2* reg = parsed.ok ? JournalEntryRegister(e.id1, &why) : nullptr;
    if (!reg) {
      CloneEntryLog("cannot send entry seq " + std::to_string(e.seq) + ": " + why);
      return false;
    }
    company = int16_t(parsed.company > 0 ? parsed.company : 0);
    CloneExportCompany scope(company);
    ScopedImage image(reg);
    if (!JournalEntryImage(reg, e.image1, image.get(), &why)) {
      CloneEntryLog("cannot send entry seq " + std::to_string(e.seq) + ": " + why);
      return false;
    }
    text = CloneRecordText(reg, image.get());
    hasText = true;
    if (e.type == kJUpdate && !e.image2.empty()) {
      ScopedImage old(reg);
      if (!JournalEntryImage(reg, e.image2, old.get(), &why)) {
        CloneEntryLog("cannot send entry seq " + std::to_string(e.seq) + ": " + why);
        return false;
      }
      oldText = CloneRecordText(reg, old.get());
      hasOld = true;
    }
    what = std::string(" ") + reg->cname;
  } else if (e.type == kJBlockSet) {
    BlockDesc* block = NameToBlock(e.id1.c_str());
    if (!block) {
      CloneEntryLog("cannot send entry seq " + std::to_string(e.seq) + ": unknown block " + e.id1);
      return false;
    }
    company = int16_t(e.company > 0 && e.company <= 0x7FFF ? e.company : 0);
    CloneExportCompany scope(company);
    if (!CloneBlockText(block, e.image1, &text, &why)) {
      CloneEntryLog("cannot send entry seq " + std::to_string(e.seq) + ": " + why);
      return false;
    }
    hasText = !text.empty();
    what = std::string(" ") + block->cname;
  }
  if (protocol >= 4) JPut64(*area, uint64_t(e.seq));
  else JPut32(*area, uint32_t(e.seq));
  JPut16(*area, uint16_t(e.type));
  JPut16(*area, uint16_t(company));
  ClonePutSized(area, hasText ? &text : nullptr);
  ClonePutSized(area, hasOld ? &oldText : nullptr);
  if (protocol >= 3) JPut32(*area, uint32_t(e.recid));
  char when[64];
  std::snprintf(when, sizeof when, " %04d-%02d-%02d %02d:%02d:%02d ", e.year, e.month, e.day, e.hour, e.minute,
                e.second);
  CloneEntryLog("send entry seq " + std::to_string(e.seq) + when + JournalEntryTypeToString(e.type) + what + " (sizes " +
           std::to_string(text.size()) + "/" + std::to_string(oldText.size()) + ", recid " + std::to_string(e.recid) +
           ")");
  return true;
}

bool ExportRecordToHandle(const std::vector<uint8_t>& image, const char* name, std::vector<uint8_t>* out) {
  out->clear();
  FileDesc2* reg = name ? NameToVc(gdefsp, name) : nullptr;
  if (!reg || image.size() < size_t(reg->recLength)) return false;
  CloneExportCompany scope(0);
  const std::string text = CloneRecordText(reg, image.data());
  out->assign(text.begin(), text.end());
  return !out->empty();
}

void ClonePasswordFromSettings(hstring& out) {
  out.copy_data("", 0);
  if (gbasep && gbasep->cmd.enableCloningValue.length() > 0) {
    out = gbasep->cmd.enableCloningValue;
    return;
  }
  M4BlockGetText(GetThreadCompno() > 0 ? GetThreadCompno() : 1, "BackupSettingsBlock", "ClonePassword", out);
}

CloneRead GetViJournalEntry(mem_reader& in, CloneEntry* e, std::string* why) {
  *e = CloneEntry();
  e->seq = int64_t(in.get_uint64());
  e->type = in.get_int();
  e->company = in.get_int();
  bool hasText = false, hasOld = false;
  if (!CloneGetSized(in, &e->text, &hasText) || !CloneGetSized(in, &e->oldText, &hasOld)) {
    *why = "the entry runs past the message";
    return CloneRead::kBad;
  }
  e->recid = in.get_long();
  if (!in.complete()) {
    *why = "the entry does not decode";
    return CloneRead::kBad;
  }
  if (e->type == kJBlockSet && e->text.empty() && e->oldText.empty()) {
    LogCText("skipping nul block-update", kVerbSilent, nullptr);
    return CloneRead::kSkip;
  }
  if (e->type == kJCommit) return CloneRead::kEntry;
  if (e->type < kJInsert || e->type > kJBlockSet || e->text.empty()) {
    *why = "entry of type " + std::to_string(e->type) + " without its text";
    return CloneRead::kBad;
  }
  const std::string tag = CloneTagOf(e->text);
  if (e->type == kJBlockSet) {
    e->block = CloneBlockOfTag(tag);
    if (!e->block) {
      *why = "no block for the tag \"" + tag + "\"";
      return CloneRead::kBad;
    }
    return CloneRead::kEntry;
  }
  e->reg = CloneRegisterOfTag(tag);
  if (!e->reg || e->reg->recLength <= 0) {
    *why = "no register for the tag \"" + tag + "\"";
    return CloneRead::kBad;
  }
  CloneExportCompany scope(e->company);
  e->image = CloneReadImage(e->reg, e->text);
  if (e->image && !e->oldText.empty()) {
    if (CloneTagOf(e->oldText) != tag) {
      *why = "the update's texts name two registers";
      return CloneRead::kBad;
    }
    e->oldImage = CloneReadImage(e->reg, e->oldText);
  }
  if (!e->image || (!e->oldText.empty() && !e->oldImage)) {
    *why = "the record text of " + std::string(e->reg->cname) + " does not read";
    return CloneRead::kBad;
  }
  return CloneRead::kEntry;
}

bool ApplyCloneEntry(const CloneEntry& e, std::string* why) {
  if (e.type == kJCommit) return true;
  if (e.type == kJBlockSet) {
    if (!e.block) return true;
    CloneExportCompany scope(e.company);
    M4ImportText in = M4ILStart(e.text.data(), e.text.size());
    FixedExportFormat neutral;
    (void)M4ILGet(in, 255);
    M4SkipToEOL(in);
    if (!BlockImport(e.block, in)) {
      *why = std::string("the block ") + e.block->cname + " was not stored";
      return false;
    }
    return true;
  }
  return ApplyRecordImages(int16_t(e.type), e.reg, e.company, e.image.get(), e.oldImage.get(), why);
}
