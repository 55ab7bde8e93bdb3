#include "impex/i4impinput.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "base/m4baseenv.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "files/f4log.h"
#include "defs/d8regtables.h"
#include "impex/i4codepage.h"
#include "impex/i4escape.h"
#include "impex/i4fixedformat.h"
#include "impex/i4regread.h"
#include "impex/i4scramble.h"
#include "impex/i4textout.h"
#include "output/r4media.h"
#include "records/m4convert.h"
#include "records/m4image.h"

namespace {

struct Input {
  bool open = false;
  int fd = -1;
  std::string name;
  uint64_t end = 0;
  uint64_t position = 0;
  int scramble = 0;
  bool cancel = false;
  bool failed = false;
  // The read window: a handle of kImportWindowBytes (allocated at open,
  // freed at close), the input offset of its first byte and the count of
  // valid bytes in it.
  handle_dummy_struct* buffer = nullptr;
  char* window = nullptr;
  uint64_t windowStart = 0;
  uint32_t windowCount = 0;
  // An in-memory text read in place of the file (null: the file).
  const char* text = nullptr;
  uint64_t prevScale = 0;
  // Begun at the open: a write refused for a full disk ends the input,
  // whatever reads it (the text backup's reader, a script's routine), so
  // that no import goes on keeping what it stores in memory.
  std::optional<D4DiskFullWatch> disk;
};

// A handle value that marks a window that is not to be freed.
handle_dummy_struct* const kNoImportBuffer = reinterpret_cast<handle_dummy_struct*>(intptr_t(-1));

Input g_in;
std::mutex g_openMutex;

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

bool AtEnd() { return !g_in.open || g_in.cancel || g_in.position >= g_in.end; }

// The byte at the position (the window refilled when the position left
// it), -1 at the end of the input or after a failed read (which ends it).
int Peek() {
  if (AtEnd()) return -1;
  if (g_in.position < g_in.windowStart || g_in.position - g_in.windowStart >= uint64_t(g_in.windowCount)) {
    // A window that was disposed of is allocated again.
    if (!g_in.window) {
      // A handle too short to be the window is the input's: freed first.
      DisposeImportBuffer();
      handle_dummy_struct* window = nullptr;
      if (HM2SetSize(&window, kImportWindowBytes)) SetImportBuffer(window);
    }
    if (!g_in.window) {
      M4SetEof();
      return -1;
    }
    uint64_t at = g_in.position;
    const uint64_t left = g_in.end - at;
    int count = int(left < uint64_t(kImportWindowBytes) ? left : uint64_t(kImportWindowBytes));
    g_in.windowStart = at;
    g_in.windowCount = 0;
    if (M4ReadBlock(&at, &count, g_in.window) != 0 || count <= 0) {
      M4SetEof();
      return -1;
    }
    g_in.windowCount = uint32_t(count);
  }
  return static_cast<unsigned char>(g_in.window[g_in.position - g_in.windowStart]);
}

int Next() {
  const int c = Peek();
  if (c >= 0) g_in.position++;
  return c;
}

// After a CR or VT that ended a field: the position rests on a following
// LF, else back on the CR or VT; at the end it stays after it.
void LineEndLookAhead() {
  const int after = Peek();
  if (after < 0) return;
  if (after != '\n') g_in.position--;
}

void TrimTrailing(std::string& text, const char* set) {
  while (!text.empty() && std::strchr(set, text.back()) && text.back() != '\0') text.pop_back();
}

void SetH(hstring& h, const std::string& s) { h.copy_data(s.data(), int(s.size())); }
std::string S(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

void Convert(void* destination, M4Type type, int length, hstring& text, bool own) {
  FixupImportString(text);
  if (!destination) return;
  if (own) M4DFromStr(destination, type, length, text, 0, 1);
  else M4FromStr(destination, type, length, text, 0, 0);
}

// Collects the next line's bytes up to its end and tells whether they
// begin with the marker.
bool NextLineBegins(const char* marker) {
  M4SkipToEOL();
  const size_t n = std::strlen(marker);
  for (size_t i = 0; i < n; i++) {
    const int c = Next();
    if (c < 0 || c == '\n' || c == '\r' || c == '\v' || c != static_cast<unsigned char>(marker[i])) return false;
  }
  return true;
}

}  // namespace

bool ImportInputOpen(int fd, int64_t length, int scrambleMode, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_openMutex);
  if (g_in.open) {
    Log("ERROR: Opening an import file while another import is already running: " + name);
    return false;
  }
  g_in.open = true;
  g_in.fd = fd;
  g_in.name = name;
  g_in.end = length < 0 ? 0 : uint64_t(length);
  g_in.position = 0;
  g_in.scramble = scrambleMode;
  g_in.cancel = false;
  g_in.failed = false;
  g_in.text = nullptr;
  g_in.disk.emplace();
  SetImportPrevScale(0);
  SetImportBufferStart(0);
  SetImportBufferLen(0);
  DisposeImportBuffer();
  handle_dummy_struct* window = nullptr;
  (void)HM2SetSize(&window, kImportWindowBytes);
  SetImportBuffer(window);
  return true;
}

void ImportInputClose() {
  std::lock_guard<std::mutex> lock(g_openMutex);
  g_in.open = false;
  g_in.fd = -1;
  g_in.end = 0;
  g_in.position = 0;
  g_in.text = nullptr;
  g_in.disk.reset();
  SetImportBufferLen(0);
  DisposeImportBuffer();
}

void SetImportPrevScale(uint64_t mark) { g_in.prevScale = mark; }
uint64_t ImportPrevScale() { return g_in.prevScale; }
void SetImportBufferStart(uint64_t start) { g_in.windowStart = start; }
void SetImportBufferLen(uint64_t count) {
  const uint64_t room = g_in.window ? uint64_t(kImportWindowBytes) : 0;
  g_in.windowCount = uint32_t(count < room ? count : room);
}

void SetImportBuffer(handle_dummy_struct* buffer) {
  g_in.buffer = buffer;
  const bool usable = buffer && buffer != kNoImportBuffer && m4blocksize(buffer) >= kImportWindowBytes;
  g_in.window = usable ? reinterpret_cast<char*>(buffer) : nullptr;
  if (!usable) g_in.windowCount = 0;
}

void DisposeImportBuffer() {
  if (g_in.buffer && g_in.buffer != kNoImportBuffer) m4free(g_in.buffer);
  g_in.buffer = nullptr;
  g_in.window = nullptr;
  g_in.windowCount = 0;
}

void SetImportText(const char* text, uint64_t length) {
  g_in.text = text;
  g_in.end = text ? length : 0;
  SetImportBufferLen(0);
}

const char* GetImporTextPointer(uint64_t offset) {
  if (!g_in.text || offset > g_in.end) return nullptr;
  return g_in.text + offset;
}

ImportTextSource::ImportTextSource(const char* text, uint64_t length, const std::string& name) {
  if (!ImportInputIsOpen()) {
    ownsInput_ = ImportInputOpen(-1, int64_t(length), 0, name);
    if (!ownsInput_) return;
  }
  active_ = true;
  saved_.text = g_in.text;
  saved_.end = g_in.end;
  saved_.position = g_in.position;
  saved_.scramble = g_in.scramble;
  g_in.scramble = 0;
  SetImportText(text, length);
  SetImportPosition(0);
}

ImportTextSource::~ImportTextSource() {
  if (!active_) return;
  if (ownsInput_) {
    ImportInputClose();
    return;
  }
  g_in.scramble = saved_.scramble;
  g_in.text = saved_.text;
  g_in.end = saved_.end;
  g_in.position = saved_.position;
  SetImportBufferLen(0);
}

bool ImportInputIsOpen() { return g_in.open; }
bool ImportInputReadFailed() { return g_in.failed; }
std::string ImportInputName() { return g_in.open ? g_in.name : std::string(); }
uint64_t GetImportPosition() { return g_in.position; }
void SetImportPosition(uint64_t position) { g_in.position = position; }
void MoveImportPosition(int64_t delta) { g_in.position = uint64_t(int64_t(g_in.position) + delta); }
uint64_t GetImportEOF() { return g_in.open ? g_in.end : ~uint64_t(0); }
void SetImportCancel(bool on) { g_in.cancel = on; }

ImportInputReader::ImportInputReader() {
  feed_.base = g_in.open ? g_in.position : 0;
  feed_.next = feed_.base;
  feed_.total = g_in.open ? g_in.end : 0;
  in_ = M4ILStartFeed(&feed_);
  in_.codePage = ImportTextMap();
}

ImportInputReader::~ImportInputReader() { Sync(); }

void ImportInputReader::Sync() {
  if (g_in.open && !g_in.cancel && !feed_.failed) g_in.position = M4ILPosition(in_);
}

bool ImportInputReader::Feed::More(std::string& buffer) {
  if (!g_in.open || g_in.cancel || next >= g_in.end) return false;
  char chunk[65536];
  const uint64_t left = g_in.end - next;
  int count = int(left < sizeof chunk ? left : sizeof chunk);
  uint64_t at = next;
  if (M4ReadBlock(&at, &count, chunk) != 0 || count <= 0) {
    failed = true;
    M4SetEof();
    return false;
  }
  buffer.append(chunk, size_t(count));
  next = at;
  return true;
}

void ImportInputReader::Feed::TooLong() {
  Log("import of " + g_in.name + ": a line at offset " + std::to_string(base) + " runs on past " +
      std::to_string(buffer.size()) + " bytes without its end: the import stops there");
  failed = true;
  g_in.failed = true;
  M4SetEof();
}

void SaveImportState(ImportState* state, glExecType*) {
  state->medium = CurrentMedia();
  state->position = g_in.position;
  state->cancel = g_in.cancel;
  state->base64 = ImportBase64();
  state->usersChanged = ImportUsersChanged();
  state->escapeMode = ImportEscapeMode();
  state->exportMode = ThreadExportMode();
  state->systemExport = GetThreadSystemExport();
}

void RestoreImportState(const ImportState* state, glExecType* exec) {
  if (state->formatSaved) ReSetExportFormat(exec, &state->format);
  SetMedia(state->medium);
  g_in.position = state->position;
  g_in.cancel = state->cancel;
  SetImportBase64(state->base64);
  SetImportUsersChanged(state->usersChanged);
  SetImportEscapeMode(state->escapeMode);
  SetThreadExportMode(state->exportMode);
  SetExportMode(state->systemExport);
}

int M4ReadBlock(uint64_t* position, int* count, char* buffer) {
  if (!g_in.open || (g_in.fd < 0 && !g_in.text)) return EBADF;
  if (g_in.disk && g_in.disk->Full()) {
    if (!g_in.failed)
      Log("import of " + g_in.name + ": the disk is full, the input ends at offset " + std::to_string(*position));
    *count = 0;
    g_in.failed = true;
    return ENOSPC;
  }
  int want = *count;
  if (*position == 0 && want > int(kScramblePlainBytes)) want = int(kScramblePlainBytes);
  int got = 0;
  if (g_in.text) {
    // The in-memory text: as many of its bytes as it holds from there.
    const uint64_t left = *position < g_in.end ? g_in.end - *position : 0;
    got = int(uint64_t(want) < left ? uint64_t(want) : left);
    if (got > 0) std::memcpy(buffer, g_in.text + *position, size_t(got));
  }
  while (!g_in.text && got < want) {
    const ssize_t n = pread(g_in.fd, buffer + got, size_t(want - got), off_t(*position + uint64_t(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      Log("import of " + g_in.name + ": read failed at offset " + std::to_string(*position + uint64_t(got)) + ": " +
          std::strerror(error));
      *count = 0;
      g_in.failed = true;
      return error;
    }
    if (n == 0) break;
    got += int(n);
  }
  if (g_in.scramble == 1 || g_in.scramble == 2)
    ScrambleBytes(reinterpret_cast<uint8_t*>(buffer), got, int64_t(*position), g_in.scramble);
  if (got < want) {
    Log("import of " + g_in.name + ": the file ends at offset " + std::to_string(*position + uint64_t(got)) +
        " before its stated length");
    *count = 0;
    g_in.failed = true;
    return EIO;
  }
  *position += uint64_t(got);
  *count = got;
  return 0;
}

void M4ImpField(hstring& text, int maximum) {
  std::string out;
  text.copyc("");
  if (g_in.cancel) return;
  for (;;) {
    const int c = Next();
    if (c < 0) break;
    if (c == 0) continue;
    if (maximum < 0 || int(out.size()) < maximum) out += char(c);
    if (c == '\t') break;
    if (c == '\n') {
      g_in.position--;
      break;
    }
    if (c == '\r' || c == '\v') {
      LineEndLookAhead();
      break;
    }
  }
  TrimTrailing(out, "\t\n\v\r");
  SetH(text, out);
}

void M4ILGet(void* destination, M4Type type, int length) {
  hstring text;
  M4ImpField(text, 255);
  Convert(destination, type, length, text, false);
}

void M4ILDGet(void* destination, M4Type type, int length) {
  hstring text;
  M4ImpField(text, 255);
  Convert(destination, type, length, text, true);
}

void M4ILGetString(hstring& text) {
  M4ImpField(text, 255);
  FixupImportString(text);
}

void CSVImpFieldSep(hstring& text, int maximum, char separator) {
  std::string out;
  text.copyc("");
  if (g_in.cancel) return;
  bool quoted = false;
  for (;;) {
    const int c = Next();
    if (c < 0) break;
    if (c == 0) continue;
    if (maximum < 0 || int(out.size()) < maximum) out += char(c);
    if (!quoted && c == static_cast<unsigned char>(separator)) {
      if (c == '\n') g_in.position--;
      else if (c == '\r' || c == '\v') LineEndLookAhead();
      break;
    }
    if (c == '\n') {
      g_in.position--;
      break;
    }
    if (c == '\r') {
      LineEndLookAhead();
      break;
    }
    if (c == '"') quoted = !quoted;
  }
  while (!out.empty() && (out.back() == separator || out.back() == '\r' || out.back() == '\n')) out.pop_back();
  SetH(text, out);
}

void CSVILGet(void* destination, M4Type type, int length, char separator) {
  hstring text;
  CSVImpFieldSep(text, 255, separator);
  Convert(destination, type, length, text, false);
}

bool QSLReadChar(hstring& text, int64_t position) {
  text.copyc("");
  if (!g_in.open || g_in.cancel || position < 0) return false;
  char c = 0;
  if (g_in.text) {
    if (uint64_t(position) >= g_in.end) return false;
    c = g_in.text[position];
  } else if (pread(g_in.fd, &c, 1, off_t(position)) != 1) {
    return false;
  }
  g_in.position = uint64_t(position) + 1;
  text.copy_data(&c, 1);
  FixupImportString(text);
  return true;
}

bool ImportIntoText(FileDesc2* reg, void* image) {
  if (!reg || !image) return false;
  FieldDesc* fields = FileFields(reg);
  bool stored = false;
  bool lineEnded = false;
  for (int i = 0; fields && i < reg->fieldCount && !lineEnded; i++) {
    if (fields[i].type != M4TextField) continue;
    std::string bytes;
    for (;;) {
      const int c = Peek();
      if (c < 0 || c == '\n' || c == '\r' || c == '\v') {
        lineEnded = true;
        break;
      }
      g_in.position++;
      if (c == '\t') break;
      if (c != 0) bytes += char(c);
    }
    if (bytes.empty()) continue;
    M4Handle* slot = reinterpret_cast<M4Handle*>(static_cast<char*>(image) + fields[i].fo);
    M4Handle h = IsLoadedHandle(*slot) ? *slot : nullptr;
    const int old = HandleSize(h);
    SetM4HandleSize(&h, old + int(bytes.size()));
    std::memcpy(reinterpret_cast<char*>(h) + old, bytes.data(), bytes.size());
    *slot = h;
    stored = true;
  }
  return stored && !g_in.cancel;
}

int M4ILSize(char* buffer, int length) {
  int n = 0;
  while (n < length) {
    const int c = Next();
    if (c < 0) break;
    buffer[n++] = char(c);
  }
  if (Peek() == '\t') g_in.position++;
  return n;
}

void M4SkipToEOL() {
  if (g_in.cancel) return;
  for (;;) {
    const int c = Next();
    if (c < 0 || c == '\n') break;
    if (c == '\r' || c == '\v') {
      if (Peek() == '\n') g_in.position++;
      break;
    }
  }
}

bool M4NonBlankLine() {
  M4SkipToEOL();
  const uint64_t start = g_in.position;
  bool nonBlank = false;
  for (;;) {
    const int c = Next();
    if (c == '\t') continue;
    nonBlank = !(c < 0 || c == '\n' || c == '\v' || c == '\r');
    break;
  }
  if (g_in.open) g_in.position = start;
  return nonBlank;
}

bool M4RestOfLineBlank() {
  const uint64_t start = g_in.position;
  bool blank = true;
  for (;;) {
    const int c = Next();
    if (c == '\t' || c == ' ') continue;
    blank = c < 0 || c == '\n' || c == '\v' || c == '\r';
    break;
  }
  if (g_in.open) g_in.position = start;
  return blank;
}

bool M4NextLineIsCustomization(const char*) {
  const uint64_t start = g_in.position;
  const bool yes = NextLineBegins("$%^!:");
  if (g_in.open) g_in.position = start;
  return yes;
}

bool M4CustMatLine() {
  const uint64_t start = g_in.position;
  M4SkipToEOL();
  const uint64_t line = g_in.position;
  if (g_in.open) g_in.position = start;
  const bool yes = NextLineBegins("$%^!?");
  if (g_in.open) g_in.position = yes ? line : start;
  return yes;
}

void ImportTagProgress(const std::string& tag) {
  thread_local std::string shown;
  constexpr size_t kSuffix = 7;  // "History"
  const bool history = tag.size() > kSuffix && tag.compare(tag.size() - kSuffix, kSuffix, "History") == 0;
  const std::string name = history ? tag.substr(0, tag.size() - kSuffix) : tag;
  std::string text;
  if (FileDesc2* reg = TagToVc(name.c_str())) {
    text = history ? std::string("Record History Data") : FindNameFromVc(reg->cname);
    if (text.empty()) text = reg->cname;
  } else if (NameToBlock(name.c_str())) {
    text = "Settings";
  }
  if (text.empty() || text == shown) return;
  shown = text;
  LogCText(text.c_str(), kVerbVerbose, nullptr);
}

void GetTyps(bool flag) {
  hstring tag;
  M4ImpField(tag, 255);
  const std::string previous = S(GetThreadTypsRef());
  // The stop tag's records are all read once another tag follows it: the
  // input ends there.
  const std::string stop = S(gbasep->cmd.stopImportAfter);
  if (!stop.empty() && previous == stop && S(tag) != stop) {
    Log("import of " + g_in.name + " stopped after " + stop + " at position " + std::to_string(g_in.position));
    M4SetEof();
    tag.copyc("");
  }
  if (!tag.empty()) FixupImportString(tag);
  GetThreadPrevTypsRef() = GetThreadTypsRef();
  GetThreadTypsRef() = tag;
  if (flag || CurrentMedia() != kMediaExportFile) return;
  if (!tag.eqc("seqnr")) ImportTagProgress(S(tag));
  // A step of a twentieth of the input.
  if (g_in.open && g_in.end > 0 && g_in.position >= g_in.prevScale + g_in.end / 20 + 1) {
    SetImportPrevScale(g_in.position);
    const std::string step = "importing " + g_in.name + ": " + std::to_string(g_in.position * 100 / g_in.end) + "%";
    LogCText(step.c_str(), kVerbVerbose, nullptr);
  }
}

void NextTyps(bool flag) {
  M4SkipToEOL();
  GetTyps(flag);
}

bool M4Eof() { return AtEnd(); }

void M4SetEof() { g_in.position = g_in.end; }

void FixupImportString(hstring& text) {
  std::string s = S(text);
  ImportBytesToUtf8(s);
  s = FixupImportEscapes(s, ImportEscapeMode());
  SetH(text, s);
  text.fixup_utf8();
}

void NoTabAndCr(unsigned char* text) {
  if (!text) return;
  for (int i = 1; i <= text[0]; i++) {
    const unsigned char c = text[i];
    if (c == '\t' || c == '\n' || c == '\v' || c == '\r') {
      text[0] = static_cast<unsigned char>(i - 1);
      return;
    }
  }
}

void DoNewLinDOS() {
  if (GetThreadRepCancel() || CurrentMedia() != kMediaExportFile) return;
  ExpRawBytes("\r\n", 2);
}

namespace {

std::atomic<uint64_t> g_lastTraceImp{0};

}  // namespace

void TraceImp(const void* value, M4Type type) {
  const uint64_t now = MillisecondsSinceStart();
  const uint64_t last = g_lastTraceImp.load();
  if (last == 0) {
    g_lastTraceImp = now ? now : 1;
    return;
  }
  if (now - last < 1000) return;
  g_lastTraceImp = now;
  if (GetThreadRepCancel()) SetImportCancel(true);
  const uint64_t position = GetImportPosition();
  LogCText(("importing " + TraceValueText(value, type) + " at " + std::to_string(position / 1024) + " KB").c_str(),
           kVerbVerbose, nullptr);
}
