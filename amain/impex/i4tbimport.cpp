#include "impex/i4tbimport.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "base/m4langstate.h"
#include "client/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "impex/i4blockread.h"
#include "impex/i4fixedformat.h"
#include "impex/i4ilreader.h"
#include "impex/i4codeconv.h"
#include "impex/i4escape.h"
#include "impex/i4regexport.h"
#include "impex/i4regread.h"
#include "impex/i4scramble.h"
#include "records/m4image.h"
#include "records/m4import.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "startup/m4workstate.h"

namespace i4tbimport {

// A long import lets its hold go and takes it again after this many
// records, so its work is committed as it goes.
constexpr long kRecordsPerCommit = 1000;
// Progress is logged at most this often.
constexpr uint64_t kProgressMs = 2000;

bool LineEnd(char c) { return c == '\r' || c == '\n' || c == '\v'; }

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// The one import that may read at a time (the reader's state is shared).
std::atomic<bool> g_importRunning{false};

// The encoding mode a prologue names ("en=N", "enq"); 0 without one.
int PrologueMode(const char* bytes, size_t size) {
  if (size >= 3 && std::memcmp(bytes, "enq", 3) == 0 && (size == 3 || bytes[3] == '\t' || LineEnd(bytes[3])))
    return 1;
  if (size < 4 || std::memcmp(bytes, "en=", 3) != 0) return 0;
  int mode = 0;
  for (size_t i = 3; i < size && i < 8 && bytes[i] >= '0' && bytes[i] <= '9'; i++) mode = mode * 10 + (bytes[i] - '0');
  return mode;
}


// The TABs (field ends) on the reader's current line.
int FieldEndsOnLine(const M4ImportText& in) {
  int tabs = 0;
  for (size_t i = in.at; i < in.size && !LineEnd(in.bytes[i]); i++)
    if (in.bytes[i] == '\t') tabs++;
  return tabs;
}

// The fields a record's header line holds.
int HeaderFields(const FileDesc2* reg) {
  int n = 0;
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; fields && i < reg->fieldCount; i++)
    if (fields[i].type != M4Matrix && fields[i].type != M4TextField) n++;
  return n;
}

// The fixed export format for the import; a thread without a language
// state gets one of its own for the scope (the value readers would
// otherwise read in their defaults).
class ImportFormat {
 public:
  ImportFormat() {
    if (!ExecLangState(nullptr)) {
      ClearLangState(&own_);
      SetCurrentLangState(&own_);
      installed_ = true;
    }
    fixed_ = new FixedExportFormat();
  }
  ~ImportFormat() {
    delete fixed_;
    if (installed_) SetCurrentLangState(nullptr);
  }
  ImportFormat(const ImportFormat&) = delete;
  ImportFormat& operator=(const ImportFormat&) = delete;

 private:
  m4LangState own_{};
  bool installed_ = false;
  FixedExportFormat* fixed_ = nullptr;
};

// The block whose export tag, else whose name, is the tag.
BlockDesc* TagToBlock(const std::string& tag) {
  for (int inr = 0; inr < BlockCount(); inr++) {
    BlockDesc* block = GetBlpFromIntNr(inr);
    if (block && block->tagname[0] &&
        tag == std::string(reinterpret_cast<const char*>(block->tagname + 1), block->tagname[0]))
      return block;
  }
  return NameToBlock(tag.c_str());
}

// Whether the register is named by "--skip-register-on-import".
bool SkippedOnImport(const char* name) {
  const hstring& list = gbasep->cmd.skipRegistersOnImport;
  const std::string names(list.data() ? list.data() : "", size_t(list.length()));
  size_t at = 0;
  while (at <= names.size()) {
    const size_t comma = names.find(',', at);
    const std::string one = names.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!one.empty() && one == name) return true;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return false;
}

// Whether records of the company can be stored here: the installation
// (0) or a company this program serves itself.
bool OurCompany(long company) {
  if (company == 0) return true;
  if (company < 0 || company > kMaxCompanies) return false;
  const CompanyEntry* entry = CompanyEntryOf(int(company));
  return entry && IsLocalCompany(int(company)) && CompanyProgMode(int(company), 0) != 3;
}

class Importer {
 public:
  Importer(const char* bytes, size_t size, const std::string& name, TextBackupImport* outcome)
      : in_(M4ILStart(bytes, size)), name_(name), out_(outcome), lastProgress_(MillisecondsSinceStart()) {}

  void Run() {
    while (!M4ILAtEnd(in_)) {
      if (GetThreadRepCancel()) {
        Log("import of " + name_ + " cancelled at position " + std::to_string(in_.at));
        break;
      }
      if (M4ILLineBlank(in_)) {
        M4SkipToEOL(in_);
        continue;
      }
      const size_t at = in_.at;
      const std::string tag = M4ILGet(in_, 255);
      if (stopSeen_ && tag != stopTag_) {
        Log("import of " + name_ + " stopped after " + stopTag_ + " at position " + std::to_string(at));
        stopped_ = true;
        break;
      }
      if (!stopTag_.empty() && tag == stopTag_) stopSeen_ = true;
      // The thread's current and previous import tag (scripts ask for them).
      GetThreadTypsRef().copyc(tag.c_str());
      GetThreadPrevTypsRef().copyc(tag.c_str());
      // Code conversions apply from the moment "ConvMasterBlock" is in.
      TestAllConvs();
      Tag(tag, at);
      // A step that read nothing would come back to the same line.
      if (in_.at == at) M4SkipToEOL(in_);
      Progress();
    }
    EndUnknown();
  }

 private:
  void Tag(const std::string& tag, size_t at) {
    if (tag.rfind("en=", 0) == 0 || tag == "enq" || tag == "xb" || tag == "tbseqnr") {
      EndUnknown();
      M4SkipToEOL(in_);
    } else if (tag == "tb") {
      EndUnknown();
      out_->complete = true;
      SetImportingTextBackup(true);
      M4SkipToEOL(in_);
    } else if (tag == "format") {
      EndUnknown();
      Format();
    } else if (tag == "TarnoVersion") {
      EndUnknown();
      // The writer's version text (its first field) for the scripts.
      M4SkipToEOL(in_);
      SetImportVersion(M4ILGet(in_, 255));
      while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_)) M4SkipToEOL(in_);
    } else if (tag == "commentstring") {
      EndUnknown();
      SkipSection();
    } else if (tag == "seqnr") {
      EndUnknown();
      sequence_ = std::strtoull(M4ILGet(in_, 40).c_str(), nullptr, 10);
      // A clone and a run told so give records sequence numbers of their own.
      if (gbasep->cmd.noImportSeqnos || gbasep->cmd.clone) sequence_ = 0;
      M4SkipToEOL(in_);
    } else if (tag == "compnr") {
      EndUnknown();
      Company(M4ILGet(in_, 40), at);
      M4SkipToEOL(in_);
    } else if (FileDesc2* reg = TagToVc(tag.c_str())) {
      EndUnknown();
      M4SkipToEOL(in_);
      Register(reg);
    } else if (BlockDesc* block = TagToBlock(tag)) {
      EndUnknown();
      M4SkipToEOL(in_);
      Block(block, tag);
    } else if (!unknownTag_.empty()) {
      out_->skippedLines++;
      M4SkipToEOL(in_);
    } else {
      Log("failed to find typ " + tag + " during import, position " + std::to_string(at));
      out_->unknownTags++;
      unknownTag_ = tag.empty() ? std::string("(empty)") : tag;
      unknownLines_ = out_->skippedLines;
      M4SkipToEOL(in_);
    }
  }

  // The format line: the escape mode (seventh field) and the Base64 flag
  // (ninth) of the values that follow; the rest is the fixed export
  // format the importer reads in.
  void Format() {
    M4SkipToEOL(in_);
    std::vector<std::string> fields;
    for (int i = 0; i < 9; i++) fields.push_back(M4ILGet(in_, 40));
    if (!fields[6].empty()) {
      const long mode = std::strtol(fields[6].c_str(), nullptr, 10);
      SetImportEscapeMode(mode >= 0 && mode <= 2 ? int(mode) : 0);
    }
    if (!fields[8].empty()) SetImportBase64(fields[8] != "0");
    while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_)) M4SkipToEOL(in_);
  }

  // The lines after an unknown tag end at the next known one.
  void EndUnknown() {
    if (unknownTag_.empty()) return;
    const long lines = out_->skippedLines - unknownLines_;
    if (lines > 0)
      Log("import of " + name_ + ": " + std::to_string(lines) + " lines after the unknown tag " + unknownTag_ +
          " passed over");
    unknownTag_.clear();
  }

  // The tag line and the lines up to the next empty line.
  void SkipSection() {
    M4SkipToEOL(in_);
    while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_)) M4SkipToEOL(in_);
  }

  void Company(const std::string& text, size_t at) {
    char* end = nullptr;
    const long company = std::strtol(text.c_str(), &end, 10);
    const bool number = !text.empty() && end && *end == '\0';
    const int only = gbasep->cmd.importOnlyCompno;
    if (number && only >= 0 && company != only) {
      Log("import of " + name_ + ": company " + text + " is passed over (only company " + std::to_string(only) +
          " is imported)");
      skipCompany_ = true;
      return;
    }
    if (number && OurCompany(company)) {
      SetThreadCompno(int(company));
      skipCompany_ = false;
      return;
    }
    Log("import of " + name_ + ": company " + text + " at position " + std::to_string(at) +
        (number ? " is not served here" : " is not a company number") + "; its records are passed over");
    skipCompany_ = true;
  }

  void Register(FileDesc2* reg) {
    const int header = HeaderFields(reg);
    const bool skipped = SkippedOnImport(reg->cname);
    record r(reg);
    while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_) && !GetThreadRepCancel()) {
      const size_t at = in_.at;
      bool damaged = FieldEndsOnLine(in_) > header;
      r.clear();
      if (IsLinkRegister(reg)) {
        damaged = !ReadRLink(reg, r.get_dpr(), in_);
      } else if (!RegisterRead(reg, r.get_dpr(), in_)) {
        break;
      }
      if (in_.at == at) M4SkipToEOL(in_);
      const uint64_t sequence = sequence_;
      sequence_ = 0;
      Progress();
      if (skipCompany_) {
        out_->skippedLines++;
        continue;
      }
      if (skipped) continue;
      if (damaged || IsRecordCorrupted(r.get_dpr(), reg, nullptr)) {
        Log("import of " + name_ + ": damaged record of type " + reg->cname + " at position " + std::to_string(at) +
            " dropped");
        out_->damaged++;
        continue;
      }
      const bool convert = CodeConversionSwitches().any != 0;
      if (convert) ConvPost(reg, r.get_dpr());
      if (RecordImport(reg, r.get_dpr(), false, sequence, convert)) {
        if (++out_->records % kRecordsPerCommit == 0 && gdefsp->localDBOpen) {
          (void)m4_DBFlush();
          m4_DBHold();
        }
      } else {
        Log(std::string("failed to import a record of type ") + reg->cname + " pos " + std::to_string(at));
        out_->notStored++;
      }
    }
  }

  // A settings block: its lines are read and the block stored in the
  // current company (a company passed over reads them and stores nothing).
  void Block(BlockDesc* block, const std::string& tag) {
    if (skipCompany_) {
      while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_)) M4SkipToEOL(in_);
      return;
    }
    if (BlockImport(block, in_)) out_->blocks++;
    else Log("import of " + name_ + ": settings block " + tag + " was not stored");
  }

  void Progress() {
    if (MillisecondsSinceStart() - lastProgress_ < kProgressMs) return;
    lastProgress_ = MillisecondsSinceStart();
    Log("importing " + name_ + ": " + std::to_string(in_.at / 1024) + " of " + std::to_string(in_.size / 1024) +
        " KB, " + std::to_string(out_->records) + " records");
  }

  M4ImportText in_;
  std::string stopTag_ = Text(gbasep->cmd.stopImportAfter);
  bool stopSeen_ = false;
  bool stopped_ = false;
  const std::string& name_;
  TextBackupImport* out_;
  uint64_t lastProgress_;
  uint64_t sequence_ = 0;
  bool skipCompany_ = false;
  std::string unknownTag_;
  long unknownLines_ = 0;
};

}  // namespace i4tbimport

using namespace i4tbimport;

bool BeginImportRun(const std::string& path) {
  if (!g_importRunning.exchange(true)) return true;
  Log("ERROR: Opening an import file while another import is already running: " + path);
  return false;
}

void EndImportRun() { g_importRunning = false; }

bool ImportTextBackup(const char* bytes, size_t size, const std::string& name, TextBackupImport* outcome) {
  TextBackupImport local;
  TextBackupImport* out = outcome ? outcome : &local;
  *out = {};
  if (!D4E().MasterDVp) {
    Log("import of " + name + " not run: no database is open");
    return false;
  }
  if (!BeginImportRun(name)) return false;
  // A scrambled file is read from a plain copy.
  std::string plain;
  const int mode = PrologueMode(bytes, size);
  if ((mode == 1 || mode == 2) && size > size_t(kScramblePlainBytes)) {
    plain.assign(bytes, size);
    ScrambleBytes(reinterpret_cast<uint8_t*>(plain.data()), int64_t(size), 0, mode);
    bytes = plain.data();
  }
  const int company = GetThreadCompno();
  const bool wholeBackup = ImportingTextBackup();
  const int escapeMode = ImportEscapeMode();
  const bool base64 = ImportBase64();
  SetImportEscapeMode(0);
  SetImportBase64(true);
  {
    ImportFormat format;
    Importer(bytes, size, name, out).Run();
  }
  SetImportEscapeMode(escapeMode);
  SetImportBase64(base64);
  SetImportingTextBackup(wholeBackup);
  SetThreadCompno(company);
  EndImportRun();
  Log("imported " + name + ": " + std::to_string(out->records) + " records" +
      (out->damaged ? ", " + std::to_string(out->damaged) + " damaged records dropped" : "") +
      (out->notStored ? ", " + std::to_string(out->notStored) + " records not stored" : "") +
      (out->unknownTags ? ", " + std::to_string(out->unknownTags) + " unknown tags" : "") +
      (out->complete ? "" : " (the backup is not marked complete)"));
  return true;
}
