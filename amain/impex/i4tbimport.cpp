#include "impex/i4tbimport.h"

#include "accounting/a4inlinefile.h"
#include "accounting/a4verifyreports.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "base/m4langstate.h"
#include "records/m4companies.h"
#include "records/m4counts.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4bulkindex.h"
#include "engine/d4types.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "impex/i4blockread.h"
#include "impex/i4fixedformat.h"
#include "impex/i4ilreader.h"
#include "impex/i4impinput.h"
#include "impex/i4codeconv.h"
#include "impex/i4codepage.h"
#include "base/m4codepage.h"
#include "impex/i4escape.h"
#include "impex/i4regexport.h"
#include "impex/i4regread.h"
#include "impex/i4scramble.h"
#include "impex/i4textout.h"
#include "links/l4reccode.h"
#include "records/m4history.h"
#include "engine/d4byteturn.h"
#include "engine/d4pack.h"
#include "sync/y4syncglue.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4import.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "records/m4fields.h"
#include "users/m4access.h"
#include "users/u4pwhash.h"
#include "base/m4workstate.h"

namespace i4tbimport {

thread_local std::string tOnlyRegister;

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

// A backup the writer completed starts "en=N", "tb" (the ten plain bytes)
// and ends every line it writes, the last one too: such a file whose last
// byte is no line end was cut inside a line (a copy that stopped, a disk
// that filled while it was copied).
bool CompletedBackupHead(const char* head, size_t size) {
  return size >= 10 && std::memcmp(head, "en=", 3) == 0 && head[4] == '\t' && head[5] == '\r' &&
         std::memcmp(head + 6, "tb\t\r", 4) == 0;
}

// Refuses, before anything is stored, a completed backup cut inside a
// line; the log line names where the file ends.
bool CutBackup(const std::string& name, const char* head, size_t headSize, char last, uint64_t size) {
  if (!CompletedBackupHead(head, headSize) || LineEnd(last)) return false;
  Log("import of " + name + " refused: the backup ends at offset " + std::to_string(size) +
      " inside a line; the file was cut, nothing of it is stored");
  return true;
}


// 0x80 in each byte of w that is below n (n <= 0x80), 0 in the others;
// exact for every byte.
inline uint64_t BytesBelow(uint64_t w, unsigned n) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kOnes = 0x0101010101010101ULL;
  return ~(((w & kLow7) + kOnes * (0x80 - n)) | w) & ~kLow7;
}

// 0x80 in each byte of w equal to c.
inline uint64_t BytesEqual(uint64_t w, unsigned char c) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kOnes = 0x0101010101010101ULL;
  const uint64_t x = w ^ (kOnes * c);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The TABs (field ends) on the reader's current line. Counted in one pass
// over the window, which is drawn on only when the line runs past it.
int FieldEndsOnLine(M4ImportText& in) {
  static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
  int tabs = 0;
  size_t i = in.at;
  for (;;) {
    // Eight bytes at a time while none is a line end: a word without a
    // control byte holds neither a TAB nor a line end.
    for (; i + 8 <= in.size; i += 8) {
      uint64_t w;
      std::memcpy(&w, in.bytes + i, 8);
      const uint64_t controls = BytesBelow(w, 14);
      if (!controls) continue;
      const uint64_t tabBytes = BytesEqual(w, '\t');
      const uint64_t ends = controls & ~BytesBelow(w, 10) & ~BytesEqual(w, '\f');
      if (ends) {
        // The TABs before the first line end (bytes in memory order).
        return tabs + __builtin_popcountll(tabBytes & ((ends & (0 - ends)) - 1));
      }
      tabs += __builtin_popcountll(tabBytes);
    }
    for (; i < in.size; i++) {
      const char c = in.bytes[i];
      if (c == '\t') tabs++;
      else if (LineEnd(c)) return tabs;
    }
    const size_t before = in.size;
    M4ILFillLine(in);
    if (in.size == before) return tabs;  // the text ends on this line
  }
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

std::atomic<uint64_t> g_backupSequence{0};
// Whether the import running or last run read a "tbseqnr" line.
std::atomic<bool> g_backupSequenceRead{false};
std::mutex g_lastMutex;
TextBackupImport g_last;  // GUARDED_BY(g_lastMutex)

void NoteLastImport(const TextBackupImport& outcome) {
  std::lock_guard<std::mutex> hold(g_lastMutex);
  g_last = outcome;
}
std::atomic<uint64_t> g_serverSequence{0};

// The register whose old versions a tag ending in "History" names.
FileDesc2* HistoryTag(const std::string& tag) {
  constexpr size_t kSuffix = 7;  // "History"
  if (tag.size() <= kSuffix || tag.compare(tag.size() - kSuffix, kSuffix, "History") != 0) return nullptr;
  const std::string name = tag.substr(0, tag.size() - kSuffix);
  FileDesc2* reg = TagToVc(name.c_str());
  return reg ? reg : NameToVc(gdefsp, name.c_str());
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

}  // namespace i4tbimport

void M4ILGetStringField(M4ImportText& in, FileDesc2* reg, void* image, const char* field) {
  const std::string text = M4ILGet(in, 255);
  if (!reg || !image || !FieldNameDescC(reg, field)) return;
  record view(reg, image, nullptr);
  view.set_cstring(field, text.c_str());
  view.abandon();
}

void M4ILGetField(M4ImportText& in, FileDesc2* reg, void* image, const char* field) {
  const std::string text = M4ILGet(in, 255);
  if (!reg || !image || !FieldNameDescC(reg, field)) return;
  hstring name, value;
  name.copyc(field);
  value.copy_data(text.data(), int(text.size()));
  F3Set(reg, image, name, value);
}

namespace i4tbimport {

// A clone started with "--slow-clone" imports at low speed: a pause of
// 25 ms before each tag and each record leaves the machine to others.
void SlowClonePause() {
  if (gbasep && gbasep->cmd.slowClone) usleep(25000);
}

// An import a client asks for runs on the server, whose own writes pass
// every access check: the file's sections are stored only as far as the
// access levels of the session's user let him write them, as his windows
// and requests would be. A run that serves no session (the command line,
// the server's own work) has full access.
int SessionRegisterLevel(const FileDesc2* reg) { return SlotRegisterLevel(GetThreadSlotno(), reg->cname); }

class Importer {
 public:
  Importer(M4ImportText& in, const std::string& name, TextBackupImport* outcome)
      : in_(in), name_(name), out_(outcome), lastProgress_(MillisecondsSinceStart()) {}

  // One tag line whose tag was read (the reader stands after the tag).
  void OneTag(const std::string& tag) {
    const uint64_t position = M4ILPosition(in_);
    TestAllConvs();
    Tag(tag, position);
    EndUnknown();
  }

  // The records of one register from the line after the reader's.
  void OneRegister(FileDesc2* reg) {
    M4SkipToEOL(in_);
    Register(reg);
  }

  void OldVersions(FileDesc2* reg) {
    M4SkipToEOL(in_);
    OldRecords(reg);
  }

  void Run() {
    while (!M4ILAtEnd(in_)) {
      SlowClonePause();
      if (DiskFull()) break;
      if (GetThreadRepCancel()) {
        Log("import of " + name_ + " cancelled at position " + std::to_string(M4ILPosition(in_)));
        break;
      }
      M4ILRelease(in_);
      if (M4ILLineBlank(in_)) {
        M4SkipToEOL(in_);
        continue;
      }
      const size_t at = in_.at;
      const uint64_t position = M4ILPosition(in_);
      const std::string tag = M4ILGet(in_, 255);
      if (stopSeen_ && tag != stopTag_) {
        Log("import of " + name_ + " stopped after " + stopTag_ + " at position " + std::to_string(position));
        stopped_ = true;
        break;
      }
      if (!stopTag_.empty() && tag == stopTag_) stopSeen_ = true;
      // The thread's current and previous import tag (scripts ask for them).
      GetThreadTypsRef().copyc(tag.c_str());
      GetThreadPrevTypsRef().copyc(tag.c_str());
      if (tag != "seqnr") ImportTagProgress(tag);
      // Code conversions apply from the moment "ConvMasterBlock" is in.
      TestAllConvs();
      Tag(tag, position);
      if (incomplete_) break;
      // A step that read nothing would come back to the same line.
      if (in_.at == at) M4SkipToEOL(in_);
      Progress();
    }
    EndUnknown();
  }

 private:
  void Tag(const std::string& tag, uint64_t at) {
    // The access groups' section clears the users-changed mark; the
    // section itself is read as any register's.
    if (tag == "AccessVc2") SetImportUsersChanged(false);
    if (tag.rfind("en=", 0) == 0 || tag == "enq") {
      EndUnknown();
      M4SkipToEOL(in_);
    } else if (tag == "xb") {
      EndUnknown();
      Incomplete(at);
    } else if (tag == "tbseqnr") {
      EndUnknown();
      ImpTBSeqnr(in_);
      M4SkipToEOL(in_);
    } else if (tag == "regseqnr") {
      EndUnknown();
      ImpRegSeqnr(in_);
      M4SkipToEOL(in_);
    } else if (tag == "tb") {
      EndUnknown();
      out_->complete = true;
      SetImportingTextBackup(true);
      M4SkipToEOL(in_);
    } else if (tag == "format") {
      EndUnknown();
      ImpFormat();
    } else if (tag == "TarnoVersion") {
      EndUnknown();
      ImpTarnoVersion();
    } else if (tag == "commentstring") {
      EndUnknown();
      SkipSection();
    } else if (tag == "seqnr") {
      EndUnknown();
      sequence_ = ImpSeqnr(in_);
      M4SkipToEOL(in_);
    } else if (tag == "compnr") {
      EndUnknown();
      Company(ImpCompnr(in_), at);
      M4SkipToEOL(in_);
    } else if (!tOnlyRegister.empty() && tag != tOnlyRegister && Refused(tag, at)) {
      // Outside the register the import is limited to: passed over.
    } else if (tag == "escapemode") {
      // The escape mode of the values that follow.
      EndUnknown();
      const long mode = std::strtol(M4ILGet(in_, 40).c_str(), nullptr, 10);
      SetImportEscapeMode(mode >= 0 && mode <= 2 ? int(mode) : 0);
      M4SkipToEOL(in_);
    } else if (tag == "codepage") {
      EndUnknown();
      CodePage();
    } else if (tag == "anv") {
      EndUnknown();
      OldUsers();
    } else if (tag == "verifyreport") {
      // A report run again and compared: only in a whole import of a
      // company this program keeps.
      EndUnknown();
      if (skipCompany_ || !tOnlyRegister.empty()) SkipSection();
      else (void)ImpVerifyReport(in_);
    } else if (tag == "inline_file") {
      EndUnknown();
      if (skipCompany_) SkipPastInlineFile(in_);
      else (void)ImportInlineFile(in_);
    } else if (FileDesc2* reg = TagToVc(tag.c_str())) {
      EndUnknown();
      M4SkipToEOL(in_);
      Register(reg);
    } else if (FileDesc2* old = HistoryTag(tag)) {
      EndUnknown();
      M4SkipToEOL(in_);
      OldRecords(old);
    } else if (BlockDesc* block = TagToBlock(tag)) {
      EndUnknown();
      M4SkipToEOL(in_);
      Block(block, tag);
    } else if (!unknownTag_.empty()) {
      out_->skippedLines++;
      M4SkipToEOL(in_);
    } else {
      Log("failed to find typ " + tag + " during import, position " + std::to_string(at));
      NoteError("unknown tag " + (tag.empty() ? std::string("(empty)") : tag.substr(0, 60)), at);
      out_->unknownTags++;
      unknownTag_ = tag.empty() ? std::string("(empty)") : tag;
      unknownLines_ = out_->skippedLines;
      M4SkipToEOL(in_);
    }
  }

  // The writer's version text (its first field, at most 250 characters)
  // for the scripts.
  void ImpTarnoVersion() {
    M4SkipToEOL(in_);
    SetImportVersion(M4ILGet(in_, 250));
    while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_)) M4SkipToEOL(in_);
  }

  // The format line: the escape mode (seventh field) and the Base64 flag
  // (ninth) of the values that follow; the rest is the fixed export
  // format the importer reads in.
  void ImpFormat() {
    M4SkipToEOL(in_);
    std::vector<std::string> fields;
    for (int i = 0; i < 9; i++) fields.push_back(M4ILGet(in_, 40));
    if (!fields[6].empty()) {
      const long mode = std::strtol(fields[6].c_str(), nullptr, 10);
      SetImportEscapeMode(mode >= 0 && mode <= 2 ? int(mode) : 0);
    }
    if (!fields[8].empty()) SetImportBase64(fields[8] != "0");
    while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_)) M4SkipToEOL(in_);
    // A system export is written in UTF-8; any other file in the 8-bit
    // set of its company's language mode, unless a code page line right
    // after the header names its set.
    if (fields[4] == "0" && !NextTagIs("codepage")) LanguageModeAhead();
  }

  // Whether the next line that is not empty begins with the tag.
  bool NextTagIs(const std::string& tag) {
    size_t i = in_.at;
    while (M4ILFill(in_, i - in_.at + 1) && (LineEnd(in_.bytes[i]) || in_.bytes[i] == '\t')) i++;
    if (!M4ILFill(in_, i - in_.at + tag.size() + 1)) return false;
    const char after = in_.bytes[i + tag.size()];
    return std::memcmp(in_.bytes + i, tag.data(), tag.size()) == 0 && (after == '\t' || LineEnd(after));
  }

  // The language mode of the company section further on (NextLangMode,
  // through the import input's window: nothing of the file is kept in
  // memory) gives the 8-bit set the text is read in.
  void LanguageModeAhead() {
    int mode = 0;
    bool found = false;
    if (in_.feed) {
      // The reader draws the open import input.
      const uint64_t saved = GetImportPosition();
      SetImportPosition(M4ILPosition(in_));
      found = NextLangMode(mode);
      SetImportPosition(saved);
    } else {
      ImportTextSource source(in_.bytes, in_.size, name_);
      SetImportPosition(in_.at);
      found = NextLangMode(mode);
    }
    if (!found) return;
    const uint8_t* map = tbl_touc(mode, gbasep->charsetVariant);
    Log("import of " + name_ + ": text read in the character set of language mode " + std::to_string(mode) +
        (map ? "" : " (no table: read as it stands)"));
    SetImportUtf8(false);
    SetImportCodePage(GetThreadExec(), map);
    in_.codePage = map;
  }

  // Keeps the first thing the import did not store, for the person who
  // ran it.
  void NoteError(const std::string& what, uint64_t at) {
    if (out_->firstErrorAt != ~uint64_t(0)) return;
    out_->firstError = what;
    out_->firstErrorAt = at;
  }

  // A backup still marked "xb" was never completed: the import ends here
  // with the banner; what was read before stays stored.
  void Incomplete(uint64_t at) {
    NoteError("the backup was never completed; the import stops here", at);
    std::string offset = "**      import offset " + std::to_string(at);
    offset.resize(45, ' ');
    offset += "**";
    const char* stars = "***********************************************";
    const char* blank = "**                                           **";
    for (const char* line : {stars, stars, blank, "**                 ERROR                     **", blank,
                             "**        INCOMPLETE BACKUP DETECTED         **", blank,
                             "**             ABORTING IMPORT               **", blank, offset.c_str(), blank, stars,
                             stars})
      Log(line);
    incomplete_ = true;
    out_->incomplete = true;
  }

  // A section the register limit keeps out: a register other than the
  // one allowed, a block, old versions or an inline file. False for a tag
  // that is none of these (the dispatch goes on).
  bool Refused(const std::string& tag, uint64_t at) {
    FileDesc2* reg = TagToVc(tag.c_str());
    if (reg && tOnlyRegister == reg->cname) return false;
    const bool inlineFile = tag == "inline_file";
    if (!reg && !inlineFile && !HistoryTag(tag) && !TagToBlock(tag)) return false;
    EndUnknown();
    Log("import of " + name_ + ": import limited to " + tOnlyRegister + ", " + tag + " at position " +
        std::to_string(at) + " refused");
    out_->refused++;
    if (inlineFile) SkipPastInlineFile(in_);
    else SkipSection();
    return true;
  }

  // The character set the file's text is in: "UTF-8", or the name of an
  // 8-bit set, kept as the import's code page; a name without a table is
  // logged (the text is then read as it stands). The fields after it are
  // converted from that set.
  void CodePage() {
    const std::string name = M4ILGet(in_, 255);
    M4SkipToEOL(in_);
    const bool utf8 = name == "UTF-8";
    SetImportUtf8(utf8);
    const uint8_t* map = nullptr;
    if (!utf8) {
      // The field's 255 bytes were read in the code page of an earlier
      // line and can be more as UTF-8: the counted name holds 255.
      const size_t n = name.size() < 255 ? name.size() : 255;
      unsigned char pname[256] = {uint8_t(n)};
      std::memcpy(pname + 1, name.data(), n);
      map = FindMapToUC(gbasep, pname);
      if (!map) Log("unknown import codepage " + name);
    }
    SetImportCodePage(GetThreadExec(), map);
    in_.codePage = map;
  }

  // The old user list: one user a line up to a blank line (code, name,
  // password in the clear, access group, contact, the last numbers and
  // the terminated flag). The password is kept only as its legacy hash.
  void OldUsers() {
    M4SkipToEOL(in_);
    FileDesc2* users = NameToVc(gdefsp, "UserVc");
    // The list changes stored users (their passwords and access groups):
    // only for a user who may change the users' register.
    if (users && !skipCompany_ && !AccessLevelAllowsChange(SessionRegisterLevel(users))) {
      Log("import of " + name_ + ": the user may not change the users' register; the old user list is passed over");
      while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_)) {
        M4SkipToEOL(in_);
        out_->notStored++;
      }
      return;
    }
    static const char* const kTexts[] = {"Name", "OldPassWord", "AccessGroup", "CurOurContact"};
    static const char* const kNumbers[] = {"LastOrdNr", "LastShipNr", "LastInvNr", "LastPurNr", "LastPayNr",
                                           "LastTRNr",  "LastVINr",   "LastOPNr",  "TerminatedFlag"};
    // The list is written as one batch.
    m4_DBHold();
    while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_) && !GetThreadRepCancel() && !DiskFull()) {
      M4ILRelease(in_);
      if (!users || users->recLength <= 0 || skipCompany_ || !FieldNameDescC(users, "Code")) {
        M4SkipToEOL(in_);
        continue;
      }
      record user(users);
      const std::string code = M4ILGet(in_, 5);
      // Five bytes read in an 8-bit code page may be more as UTF-8: the
      // trace shows what fits.
      unsigned char shown[8] = {uint8_t(code.size() < sizeof shown ? code.size() : sizeof shown - 1)};
      std::memcpy(shown + 1, code.data(), shown[0]);
      TraceImp(shown, M4Str);
      user.set_cstring("Code", code.c_str());
      record old(users);
      old.set_cstring("Code", code.c_str());
      const bool existed = m4_ReadFirstLPMain(users, old.get_dpr(), 0, kIxExact, nullptr, nullptr);
      if (existed) user.copy(old);
      for (const char* field : kTexts) M4ILGetStringField(in_, users, user.get_dpr(), field);
      for (const char* field : kNumbers) M4ILGetField(in_, users, user.get_dpr(), field);
      M4SkipToEOL(in_);
      if (FieldNameDescC(users, "OldPassWord")) {
        hstring password;
        user.get_string("OldPassWord", password);
        if (FieldNameDescC(users, "NewPassWord"))
          user.set_long("NewPassWord", CalcPasswordOld(Text(password), code, 0));
        user.set_cstring("OldPassWord", "");
      }
      if (FieldNameDescC(users, "PassWordAlgorithm")) user.set_integer("PassWordAlgorithm", 0);
      if (code.empty()) continue;
      if (m4_SavePost(users, old.get_dpr(), user.get_dpr(), existed)) out_->records++;
      else out_->notStored++;
    }
    (void)m4_DBFlush();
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

  void Company(const std::string& text, uint64_t at) {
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

  // Whether a record of the image's main key is stored already (an import
  // would replace it).
  static bool Stored(FileDesc2* reg, const record& r) {
    record probe(reg);
    probe.copy(r);
    return m4_ReadFirstLPMain(reg, probe.get_dpr(), 0, kIxExact, nullptr, nullptr);
  }

  void Register(FileDesc2* reg) {
    // The section's entries of indexes it finds empty are kept and their
    // trees built at its end, sorted, instead of inserted one by one.
    const D4BulkIndexScope bulk;
    const int header = HeaderFields(reg);
    const bool skipped = SkippedOnImport(reg->cname);
    const int level = SessionRegisterLevel(reg);
    const bool mayAdd = AccessLevelAllowsInsert(level);
    const bool mayChange = AccessLevelAllowsChange(level);
    if (!mayAdd && !skipped && !skipCompany_)
      Log("import of " + name_ + ": the user may not add records to register " + reg->cname + " (access level " +
          std::to_string(level) + "); its records are passed over");
    // A local register that holds no record of the company yet: the
    // section's records are inserted without a look-up of a stored one
    // first (RecordImport).
    const bool intoEmpty = !skipped && !skipCompany_ && mayAdd && gdefsp->localDBOpen && (reg->flags & kRegLocal) &&
                           !reg->simple && MainKeyKdp(reg) && ViewSize(reg) == 0;
    record r(reg);
    while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_) && !GetThreadRepCancel() && !DiskFull()) {
      SlowClonePause();
      M4ILRelease(in_);
      const size_t at = in_.at;
      const uint64_t position = M4ILPosition(in_);
      bool damaged = FieldEndsOnLine(in_) > header;
      r.clear();
      if (IsLinkRegister(reg)) {
        damaged = !ReadRLink(reg, r.get_dpr(), in_);
      } else if (IsHistoryRegister(reg)) {
        damaged = !ReadRHist(reg, r.get_dpr(), in_);
      } else if (!RegisterRead(reg, r.get_dpr(), in_)) {
        break;
      }
      if (in_.at == at) M4SkipToEOL(in_);
      const uint64_t sequence = sequence_;
      sequence_ = 0;
      // The record's code as progress (composed only when a trace is due);
      // the clock is read once for both, at the first record and then
      // every kClockRecords records (a trace is due once a second).
      if (clockTicks_++ % kClockRecords == 0) {
        const uint64_t now = MillisecondsSinceStart();
        if (now - lastTrace_ >= 1000) {
          lastTrace_ = now;
          unsigned char code[256] = {0};
          RegisterCodeP(reg, r.get_dpr(), code);
          TraceImp(code, M4Str);
        }
        Progress(now);
      }
      if (skipCompany_) {
        out_->skippedLines++;
        continue;
      }
      if (skipped) continue;
      if (damaged || IsRecordCorrupted(r.get_dpr(), reg, nullptr)) {
        Log("import of " + name_ + ": damaged record of type " + reg->cname + " at position " + std::to_string(position) +
            " dropped");
        NoteError(std::string("a damaged record of ") + reg->cname + " was dropped", position);
        out_->damaged++;
        continue;
      }
      if (!mayAdd) {
        out_->notStored++;
        continue;
      }
      if (!mayChange && Stored(reg, r)) {
        Log("import of " + name_ + ": the user may not change records of register " + reg->cname + " (access level " +
            std::to_string(level) + "); the record at position " + std::to_string(position) + " is passed over");
        out_->notStored++;
        continue;
      }
      const bool convert = CodeConversionSwitches().any != 0;
      if (convert) ConvPost(reg, r.get_dpr());
      if (RecordImport(reg, r.get_dpr(), false, sequence, convert, intoEmpty)) {
        if (++out_->records % kRecordsPerCommit == 0 && gdefsp->localDBOpen) {
          // Only an outermost release commits: under a caller's hold the
          // records are stored at its end, or given up with it.
          const DataBaseVersionType* v = D4Thread().dv;
          const bool commits = v && v->holdCnt == 1;
          (void)m4_DBFlush();
          if (commits && !disk_.Full()) out_->committed = out_->records;
          m4_DBHold();
        }
      } else {
        Log(std::string("failed to import a record of type ") + reg->cname + " pos " + std::to_string(position));
        NoteError(std::string("a record of ") + reg->cname + " was not stored", position);
        out_->notStored++;
      }
    }
  }

  // Old record versions (impex/i4history.h): the history entry's serial
  // number on a line, then the record. Each replaces the old version held
  // by the entry of that record and number; a version whose entry is not
  // here is dropped.
  void OldRecords(FileDesc2* reg) {
    FileDesc2* history = NameToVc(gdefsp, "RHistVc");
    // Old versions are kept in the entry's "Math" handle; a history
    // register without one keeps none (they are read and dropped).
    const FieldDesc* kept = history ? FieldNameDescC(history, "Math") : nullptr;
    if (history && !(kept && IsHandleType(kept->type))) {
      Log("import of " + name_ + ": the record history keeps no old versions; those of " + reg->cname +
          " are dropped");
      history = nullptr;
    }
    // Old versions change what the record's history shows of it.
    if (history && !skipCompany_ && !AccessLevelAllowsChange(SessionRegisterLevel(reg))) {
      Log("import of " + name_ + ": the user may not change records of register " + reg->cname +
          "; their old versions are dropped");
      history = nullptr;
    }
    record r(reg);
    long read = 0;
    while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_) && !GetThreadRepCancel() && !DiskFull()) {
      M4ILRelease(in_);
      const size_t at = in_.at;
      const std::string serial = M4ILGet(in_, 40);
      M4SkipToEOL(in_);
      r.clear();
      if (!RegisterRead(reg, r.get_dpr(), in_)) break;
      if (in_.at == at) M4SkipToEOL(in_);
      Progress();
      // The database is written back now and then on a long run.
      if (++read % 10 == 0 && gdefsp->localDBOpen) {
        (void)m4_DBFlush();
        m4_DBHold();
      }
      if (!history || skipCompany_) continue;
      record entry(history);
      hstring id;
      r.get_recid(GetThreadCompno(), id);
      entry.set_string("RecidStr", id);
      entry.set_long("SerNr", int32_t(std::strtol(serial.c_str(), nullptr, 10)));
      record probe = entry;
      int32_t recid = -1, position = -1;
      if (!m4_ReadFirstLPMain(history, entry.get_dpr(), 0, kIxExact, &recid, &position) ||
          entry.get_long("SerNr") != probe.get_long("SerNr"))
        continue;
      record before = entry;
      // The packed form is made from the stored byte order.
      Do_ByteTurnPost(reg, r.get_dpr(), kTurnToStored);
      handle_dummy_struct* packed = D4RecordPack(reg, r.get_dpr());
      Do_ByteTurnPost(reg, r.get_dpr(), kTurnToHost);
      if (!packed) continue;
      entry.set_blob_no_dup("Math", packed);
      if (!RecordUpdate(history, before.get_dpr(), entry.get_dpr(), recid))
        Log(std::string("import of ") + name_ + ": the old version of a record of " + reg->cname + " was not stored");
    }
  }

  // A settings block: its lines are read and the block stored in the
  // current company (a company passed over reads them and stores nothing).
  void Block(BlockDesc* block, const std::string& tag) {
    const bool mayChange = AccessLevelAllowsChange(SlotBlockLevel(GetThreadSlotno(), block->cname));
    if (skipCompany_ || !mayChange) {
      if (!skipCompany_)
        Log("import of " + name_ + ": the user may not change settings block " + tag + "; it is passed over");
      while (!M4ILAtEnd(in_) && !M4ILLineBlank(in_)) M4SkipToEOL(in_);
      return;
    }
    if (BlockImport(block, in_)) out_->blocks++;
    else Log("import of " + name_ + ": settings block " + tag + " was not stored");
  }

  void Progress() { Progress(MillisecondsSinceStart()); }
  void Progress(uint64_t now) {
    if (now - lastProgress_ < kProgressMs) return;
    lastProgress_ = now;
    const uint64_t at = M4ILPosition(in_);
    Log("importing " + name_ + ": " + std::to_string(at / 1024) + " of " + std::to_string((at + M4ILLeft(in_)) / 1024) +
        " KB, " + std::to_string(out_->records) + " records");
  }

  M4ImportText& in_;
  std::string stopTag_ = Text(gbasep->cmd.stopImportAfter);
  bool stopSeen_ = false;
  bool stopped_ = false;
  bool incomplete_ = false;

  // A write refused for a full disk ends the import where it is: what the
  // open transaction stored is given up at its end, and reading on would
  // only keep more of it in memory.
  const D4DiskFullWatch disk_;
  bool DiskFull() {
    if (!out_->diskFull && disk_.Full()) {
      out_->diskFull = true;
      Log("import of " + name_ + " stopped at position " + std::to_string(M4ILPosition(in_)) + ": the disk is full");
    }
    return out_->diskFull;
  }
  const std::string& name_;
  TextBackupImport* out_;
  uint64_t lastProgress_;
  uint64_t lastTrace_ = 0;
  // Records read since the import began, for the clock's reading above.
  static constexpr uint64_t kClockRecords = 64;
  uint64_t clockTicks_ = 0;
  uint64_t sequence_ = 0;
  bool skipCompany_ = false;
  std::string unknownTag_;
  long unknownLines_ = 0;
};

}  // namespace i4tbimport

void SetImportOnlyRegister(const std::string& name) { i4tbimport::tOnlyRegister = name; }
const std::string& ImportOnlyRegister() { return i4tbimport::tOnlyRegister; }

using namespace i4tbimport;

uint64_t ImpSeqnr(M4ImportText& in) {
  const uint64_t sequence = std::strtoull(M4ILGet(in, 40).c_str(), nullptr, 10);
  // A clone and a run told so give records sequence numbers of their own.
  return gbasep->cmd.noImportSeqnos || gbasep->cmd.clone ? 0 : sequence;
}

void ImpTBSeqnr(M4ImportText& in) {
  g_backupSequence = std::strtoull(M4ILGet(in, 40).c_str(), nullptr, 10);
  g_backupSequenceRead = true;
}

void ImpRegSeqnr(M4ImportText& in) {
  const uint64_t sequence = std::strtoull(M4ILGet(in, 40).c_str(), nullptr, 10);
  g_serverSequence = sequence;
  Log("SYNC: imported from-server seqnr " + std::to_string(sequence));
}

std::string ImpCompnr(M4ImportText& in) { return M4ILGet(in, 40); }

TextBackupImport LastTextBackupImport() {
  std::lock_guard<std::mutex> hold(g_lastMutex);
  return g_last;
}

uint64_t ImportedBackupSequence() { return g_backupSequence.load(); }
bool ImportedBackupSequenceKnown() { return g_backupSequenceRead.load(); }
uint64_t ImportedServerSequence() { return g_serverSequence.load(); }

bool BeginImportRun(const std::string& path) {
  if (!g_importRunning.exchange(true)) return true;
  Log("ERROR: Opening an import file while another import is already running: " + path);
  return false;
}

void EndImportRun() { g_importRunning = false; }

namespace i4tbimport {

bool Open(const std::string& name, TextBackupImport*& out, TextBackupImport& local, TextBackupImport* outcome) {
  out = outcome ? outcome : &local;
  *out = {};
  NoteLastImport(*out);
  if (!D4DatabaseIsOpen()) {
    Log("import of " + name + " not run: no database is open");
    return false;
  }
  if (!BeginImportRun(name)) return false;
  // The sequence a backup records is its own: a file without the line
  // does not report an earlier import's.
  g_backupSequence = 0;
  g_backupSequenceRead = false;
  return true;
}

void Run(M4ImportText& in, const std::string& name, TextBackupImport* out) {
  const int company = GetThreadCompno();
  const bool wholeBackup = ImportingTextBackup();
  ImportState state;
  SaveImportState(&state, nullptr);
  SetImportEscapeMode(0);
  SetImportBase64(true);
  // A backup names its own character set (UTF-8 unless it says otherwise).
  in.codePage = nullptr;
  {
    ImportFormat format;
    Importer(in, name, out).Run();
  }
  // What the run read stays known to the end of the import: whether users
  // changed.
  const bool usersChanged = ImportUsersChanged();
  RestoreImportState(&state, nullptr);
  SetImportUsersChanged(usersChanged);
  SetImportingTextBackup(wholeBackup);
  SetThreadCompno(company);
  if (out->diskFull) {
    // The records of the open transaction are given up with it.
    out->records = out->committed;
    Log("import of " + name + " ended by the full disk: " + std::to_string(out->records) +
        " of its records stored up to the last commit are kept, the rest is not imported");
    NoteLastImport(*out);
    return;
  }
  Log("imported " + name + ": " + std::to_string(out->records) + " records" +
      (out->damaged ? ", " + std::to_string(out->damaged) + " damaged records dropped" : "") +
      (out->notStored ? ", " + std::to_string(out->notStored) + " records not stored" : "") +
      (out->unknownTags ? ", " + std::to_string(out->unknownTags) + " unknown tags" : "") +
      (out->complete ? "" : " (the backup is not marked complete)"));
  NoteLastImport(*out);
}

}  // namespace i4tbimport

bool ImportTextBackup(const char* bytes, size_t size, const std::string& name, TextBackupImport* outcome) {
  TextBackupImport local;
  TextBackupImport* out = nullptr;
  if (!Open(name, out, local, outcome)) return false;
  // A scrambled text is read from a plain copy.
  std::string plain;
  const int mode = PrologueMode(bytes, size);
  if ((mode == 1 || mode == 2) && size > size_t(kScramblePlainBytes)) {
    plain.assign(bytes, size);
    ScrambleBytes(reinterpret_cast<uint8_t*>(plain.data()), int64_t(size), 0, mode);
    bytes = plain.data();
  }
  if (size > 0 && CutBackup(name, bytes, size, bytes[size - 1], size)) {
    out->cut = true;
    NoteLastImport(*out);
    EndImportRun();
    return false;
  }
  M4ImportText in = M4ILStart(bytes, size);
  Run(in, name, out);
  EndImportRun();
  return true;
}

int TextBackupScrambleMode(const char* head, size_t size) { return PrologueMode(head, size); }

bool ImportTextBackupInput(const std::string& importName, TextBackupImport* outcome) {
  // Log lines name the file.
  const std::string file = ImportInputName();
  const std::string& name = file.empty() ? importName : file;
  TextBackupImport local;
  TextBackupImport* out = nullptr;
  if (!Open(name, out, local, outcome)) return false;
  // A whole file read from its start: its first and last bytes tell
  // whether it was cut.
  const uint64_t end = GetImportEOF();
  if (GetImportPosition() == 0 && end > 10 && end != ~uint64_t(0)) {
    char head[10];
    char last = '\r';
    uint64_t at = 0;
    int count = 10;
    const bool headRead = M4ReadBlock(&at, &count, head) == 0 && count == 10;
    at = end - 1;
    int one = 1;
    const bool lastRead = headRead && M4ReadBlock(&at, &one, &last) == 0 && one == 1;
    if (lastRead && CutBackup(name, head, sizeof head, last, end)) {
      out->cut = true;
      NoteLastImport(*out);
      EndImportRun();
      return false;
    }
  }
  ImportInputReader reader;
  Run(reader.in(), name, out);
  EndImportRun();
  return true;
}

namespace i4tbimport {

// Runs one step of an importer over the open import input from its
// position, as one import (false when another runs or no database is
// open); the input's position follows what was read.
template <typename Step>
bool OverInput(const std::string& what, Step&& step) {
  if (!D4E().MasterDVp || !ImportInputIsOpen()) {
    Log(what + ": no import input is open");
    return false;
  }
  if (!BeginImportRun(what)) return false;
  TextBackupImport out;
  {
    ImportFormat format;
    ImportInputReader reader;
    Importer importer(reader.in(), what, &out);
    step(importer);
  }
  EndImportRun();
  return true;
}

}  // namespace i4tbimport

bool ImportOneTag(const std::string& tag) {
  return OverInput("import tag " + tag, [&](Importer& importer) { importer.OneTag(tag); });
}

void Register2Import(FileDesc2* reg, const hstring& tag, bool) {
  if (!reg) return;
  if (!DbActionPossible(reg, kDbImport, nullptr, nullptr, false)) return;
  (void)tag;
  if (OverInput(std::string("import of ") + reg->cname, [&](Importer& importer) { importer.OneRegister(reg); }))
    NextTyps(false);
}

void RegisterImport(const hstring& registerName, const hstring& tag, bool flag) {
  const std::string name = Text(registerName);
  FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  if (!reg) reg = TagToVc(name.c_str());
  Register2Import(reg, tag, flag);
}

void ImportOldRecords(const hstring& tag) {
  FileDesc2* reg = HistoryTag(Text(tag));
  if (reg && OverInput("import of old versions of " + std::string(reg->cname),
                       [&](Importer& importer) { importer.OldVersions(reg); }))
    NextTyps(false);
}

bool NextLangMode(int& mode) {
  if (!ImportInputIsOpen()) return false;
  const uint64_t start = GetImportPosition();
  bool found = false;
  hstring field;
  while (!M4Eof() && !found) {
    M4ImpField(field, 255);
    if (field.eqc("company4")) {
      for (int line = 0; line < 8; line++) M4SkipToEOL();
      for (int text = 0; text < 4; text++) M4ImpField(field, 255);
      M4ImpField(field, 40);
      const long number = std::strtol(Text(field).c_str(), nullptr, 10);
      const bool fits = number >= INT16_MIN && number <= INT16_MAX;
      mode = SetCharSet(fits ? int16_t(number) : int16_t(-1));
      found = true;
    }
    M4SkipToEOL();
  }
  SetImportPosition(start);
  return found;
}
