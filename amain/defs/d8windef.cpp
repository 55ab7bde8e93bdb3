#include "defs/d8windef.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8controls.h"
#include "defs/d8dict.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef_int.h"
#include "defs/d8winfind.h"
#include "defs/d8winfinish.h"
#include "defs/d8winhooks.h"

namespace {

std::mutex g_listMutex;
r3desc* g_list = nullptr;  // GUARDED_BY(g_listMutex), newest first
// Set when a definition under re-run was replaced (the re-run reads and
// clears it).
std::atomic<bool> g_definitionReplaced{false};

void CopyC(char* dst, size_t capacity, const std::string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = 0;
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

std::string Resolve(const std::string& text) {
  hstring in, out;
  in.copy_data(text.data(), int(text.size()));
  ResolveDictKeys(in, out);
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

std::string ThreadLangCode() {
  LangStructType* lang = GetThreadCurLangStruct();
  if (!lang) lang = GetThreadLangStruct();
  const char* code = lang ? LangCodeOf(lang) : nullptr;
  return code && *code ? code : "ENG";
}

int32_t ThreadCodeLevel() {
  return WindowDefHooksNow().codeLevel();
}

// Resets the builder state for a new definition (the WcdType aside).
void ResetBuild(WinBuildState& s) {
  // Entries added while no definition was open own their texts too.
  for (kR4Table t : {kR4Controls, kR4MatrixColumns}) {
    auto& list = s.tables[t];
    for (size_t at = 0; at + kCdescSize <= list.size(); at += kCdescSize)
      FreeCdescTexts(reinterpret_cast<Cdesc*>(list.data() + at));
  }
  std::memset(&s.header, 0, sizeof s.header);
  for (auto& t : s.tables) t.clear();
  s.matrixWork.clear();
  s.tile = 0;
  s.frameIndex = -1;
  s.frameRows = 0;
  s.frameRect = M4Rect{};
  s.frameBottom = 0;
  s.lastEditField = -1;
  s.fieldFromSister = false;
  s.editFieldCount = 0;
  std::fill(std::begin(s.gridOrder), std::end(s.gridOrder), int16_t(-1));
  s.curMatrix = -1;
  s.curColumn = -1;
  s.highestColumn = 0;
  s.flipPage = 1;
  s.highestFlip = 1;
  s.curRecordList = -1;
  s.prevColumnX = 0;
  s.lastRlColumnOffset = -1;
  std::fill(std::begin(s.gridSizes), std::end(s.gridSizes), 0);
  s.gridCounter = 0;
  s.menuGroupType = 0;
  s.menuGroupTitle.clear();
  s.menuGroupNumber = 0;
  s.menuStartItems = 0;
  s.menuSeparator = false;
  s.lastFurnitureLeft = 0;
  s.curLine = 0;
  s.rowMenuDepth = 0;
  s.rowMenuType = 0;
  s.gridGroup = 0;
  s.groupedGridView = false;
}

// Appends one sub-table and records its offset. Tables start at a
// multiple of 8 (so also of 4): control entries hold pointers to their
// owned texts, read in place.
void AppendR2(std::vector<uint8_t>& area, std::vector<uint8_t>& block, kR4Table table) {
  block.resize((block.size() + 7) & ~size_t(7), 0);
  int32_t offset = int32_t(block.size());
  size_t length = (area.size() + 1) & ~size_t(1);
  if (length % 4 != 0) length += 2;  // entries are multiples of 4; pad rather than misalign
  block.resize(block.size() + length, 0);
  if (!area.empty()) std::memcpy(block.data() + offset, area.data(), area.size());
  area.clear();
  std::memcpy(block.data() + offsetof(R4Header, offsets) + sizeof(int32_t) * table, &offset, sizeof offset);
}

int32_t RecordSize(const WinBuildState& s) {
  // A row-block window's area holds the handle of its rows.
  if (s.recordType == "HBlRecType") return int32_t(sizeof(handle_dummy_struct*));
  if (s.fide) return s.fide->recLength;
  switch (s.wcd.kind) {
    case kWinPlain:
      return 0;
    case 9:
      return int32_t(sizeof(handle_dummy_struct*));
    case kWinSettings: {
      if (BlockDesc* b = NameToBlock(s.wcd.registerName)) return b->length;
      break;
    }
    default:
      break;
  }
  hstring text;
  text.copyc("GetCurRsz missing ");
  text.catc(s.wcd.className);
  DictError(text);
  return 0;
}

// The matrix's column count: the most columns sharing one column number
// on one flip page (columns of page 0 are on every page); its first
// control number, when unset, the control count plus 1.
void FinishMatrix(WinBuildState& s) {
  if (s.curMatrix < 0) return;
  auto* m = reinterpret_cast<MatrixDesc*>(s.tables[kR4Matrices].data()) + s.curMatrix;
  size_t n = s.tables[kR4MatrixColumns].size() / kCdescSize;
  const auto* cols = reinterpret_cast<const Cdesc*>(s.tables[kR4MatrixColumns].data());
  int best = 0;
  for (int p = 1; p <= s.highestFlip; ++p)
    for (int c = 0; c <= s.highestColumn; ++c) {
      int count = 0;
      for (size_t i = 0; i < n; ++i)
        if (cols[i].columnNumber == c && (cols[i].flipPage == p || cols[i].flipPage == 0)) ++count;
      best = std::max(best, count);
    }
  m->columnCount = int16_t(best);
  if (m->firstColumn == 0) m->firstColumn = int16_t(s.header.counts[kR4Controls] + 1);
}

// Device types whose windows get the common furniture (the others get
// none; type 1's function-button row is not built here).
bool compileTypeFurnished(int32_t type) {
  switch (type) {
    case 0: case 2: case 3: case 7: case 8: case 9: case 10: case 12: case 13: case 14:
      return true;
    default:
      return false;
  }
}

// Whether every entry of a control table is exactly one Cdesc long (what
// the builders make), so that its entries can be found by number.
bool UniformEntries(const std::vector<uint8_t>& table, int count) {
  if (count < 0 || table.size() != size_t(count) * kCdescSize) return false;
  for (int i = 0; i < count; ++i) {
    int16_t size;
    std::memcpy(&size, table.data() + size_t(i) * kCdescSize + offsetof(Cdesc, size), sizeof size);
    if (size != kCdescSize) return false;
  }
  return true;
}

std::vector<uint8_t>* PackBlock(WinBuildState& s) {
  s.header.uniformEntries = 0;
  if (UniformEntries(s.tables[kR4Controls], s.header.counts[kR4Controls]))
    s.header.uniformEntries |= kR4UniformControls;
  if (UniformEntries(s.tables[kR4MatrixColumns], s.header.counts[kR4MatrixColumns]))
    s.header.uniformEntries |= kR4UniformMatrixColumns;
  auto* block = new std::vector<uint8_t>();
  size_t titleLength = std::min<size_t>(s.title.size(), 255);
  size_t titlePart = (titleLength + 8) & ~size_t(7);
  block->assign(kR4FixedSize + titlePart, 0);
  std::memcpy(block->data(), &s.header, sizeof s.header);
  std::memcpy(block->data() + sizeof(R4Header), &s.wcd, sizeof s.wcd);
  (*block)[kR4FixedSize] = uint8_t(titleLength);
  std::memcpy(block->data() + kR4FixedSize + 1, s.title.data(), titleLength);
  static constexpr kR4Table order[] = {kR4SyncHeader, kR4Controls, kR4RecordListColumns, kR4RecordLists,
                                       kR4MatrixColumns, kR4Matrices, kR4Frames, kR4Tiles,
                                       kR4MenuItems, kR4ListColumns};
  for (kR4Table t : order) AppendR2(s.tables[t], *block, t);
  return block;
}

r3desc* FindLocked(const std::string& key, int32_t compileType) {
  for (r3desc* e = g_list; e; e = e->next)
    if (strcasecmp(e->key, key.c_str()) == 0 && e->compileType == compileType) return e;
  return nullptr;
}

void FreeBlock(std::vector<uint8_t>* block) {
  if (!block) return;
  DoClearR4Desc(block);
  delete block;
}

char* Dup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  std::memcpy(p, text, n);
  return p;
}

// A copy of a block that owns copies of its entries' texts.
std::vector<uint8_t>* CopyR4Block(const std::vector<uint8_t>& from) {
  auto* block = new std::vector<uint8_t>(from);
  uint8_t* p = block->data();
  for (kR4Table t : {kR4Controls, kR4MatrixColumns}) {
    for (int i = 0; i < WdCnt(p, t); ++i) {
      auto* cd = reinterpret_cast<Cdesc*>(p + WdOff(p, t) + size_t(i) * kCdescSize);
      cd->label = Dup(cd->label);
      cd->secondText = Dup(cd->secondText);
    }
  }
  return block;
}

}  // namespace

WinBuildState& ThreadWinBuild() {
  thread_local WinBuildState state;
  return state;
}

Cdesc* BuildCdesc(WinBuildState& s, int i) {
  auto& list = s.tables[kR4Controls];
  if (i < 0 || size_t(i + 1) * kCdescSize > list.size()) return nullptr;
  return reinterpret_cast<Cdesc*>(list.data() + size_t(i) * kCdescSize);
}

void ClearWcds() { ThreadWinBuild() = WinBuildState(); }

void Clear1Wcd(WcdType* wcd, int32_t kind) {
  std::memset(wcd, 0, sizeof *wcd);
  wcd->rect = M4Rect{100, 100, 200, 200};
  wcd->sizeLimits[0] = 150;
  wcd->sizeLimits[1] = 150;
  wcd->kind = kind;
  wcd->background = 1;
  wcd->dataListControl = wcd->dataListTile = -1;
  wcd->iconListTile = wcd->iconListControl = -1;
  wcd->statusFieldControl = -1;
  wcd->activeFieldOnNew = wcd->activeFieldOnOK = -1;
  wcd->options = kind == kWinRecord ? 156 : 140;
  wcd->titleBar[0] = wcd->titleBar[2] = -1;
  wcd->commentPanes[0] = wcd->commentPanes[1] = -1;
}

FileDesc2* GetCurFide() {
  WinBuildState& s = ThreadWinBuild();
  std::string name;
  switch (s.wcd.kind) {
    case 6: case 7: case 9: case 12: case 13:
      name = "RcVc";
      break;
    case 0: case 1: case 2: case 3: case 14:
      name = s.wcd.registerName;
      break;
    case 4: case 11:
      // A report window (kind 4) or a form layout window (kind 11) that
      // names its register (USEVIEW) works on that register's record;
      // without one its record size could not be found.
      name = s.wcd.registerName;
      break;
    default:
      break;
  }
  static const char* const kTypes[][2] = {
      {"BankRecView", "BankRecVc"}, {"PlannedPaymentsView", "PlannedPaymentsVc"}, {"SoftFView", "SoftFVc"},
      {"GroupJobSubView", "ResAvVc"}, {"VarMatrxEntryView", "VarMatrxEntryVc"}, {"RepDefType", "RepDefVc"},
      {"DocRowType", "DocRowVc"}, {"DocView", "DocVc"}, {"RcType", "RcVc"}, {"USRowType", "USRowVc"},
      {"PrintSelType", "PrintSelVc"}, {"RepGenType", "RepGenVc"}, {"TaxMatrixType", "TaxMatrixVc"}};
  for (const auto& t : kTypes)
    if (s.recordType == t[0]) name = t[1];
  if (name.empty()) return nullptr;
  return NameToVc(nullptr, name.c_str());
}

bool DefiningWindow() { return ThreadWinBuild().defining; }
WcdType* CurWcd() { return &ThreadWinBuild().wcd; }

void WindowBeginDef(const char* className, int32_t kind, const char* title, const char* recordType) {
  WinBuildState& s = ThreadWinBuild();
  std::string name = className ? className : "";
  if (s.defining) {
    DictError(("EndWindow missing: " + name).c_str());
    EndWindowDef();
  }
  Clear1Wcd(&s.wcd, kind);
  s.recordType = recordType ? recordType : "";
  s.title = Resolve(title ? title : "");
  if (s.title.size() > 255) s.title.resize(255);
  WindowBuildState& finder = ThreadWindowBuildState();
  if (finder.qVariant && EndsWithNoCase(name, "RClass")) {
    name[name.size() - 6] = 'Q';
    s.wcd.kind = kWinRecord;
    CopyC(s.wcd.className, sizeof s.wcd.className, name);
    CopyC(s.wcd.registerName, sizeof s.wcd.registerName, "RcVc");
  } else {
    CopyC(s.wcd.className, sizeof s.wcd.className, name);
  }
  ResetBuild(s);
  s.fide = GetCurFide();
  s.sisterFide = nullptr;
  s.defining = true;
  StartOperationsMenu();
}

void EndWindowDef() {
  WinBuildState& s = ThreadWinBuild();
  int kind = s.wcd.kind;
  if (s.wcd.registerName[0] == 0 && (kind == 6 || kind == 7 || kind == 9 || kind == 12 || kind == 13))
    CopyC(s.wcd.registerName, sizeof s.wcd.registerName, "RcVc");
  if (compileTypeFurnished(int32_t(GetThreadCompileType()))) NormalEndWindow();
  s.wcd.recordSize = int16_t(RecordSize(s));
  if (!s.defining) DictError((std::string("WindowBegin missing: ") + s.wcd.className).c_str());
  s.defining = false;

  FinishMatrix(s);

  std::vector<uint8_t>* block = PackBlock(s);
  int32_t compileType = int32_t(GetThreadCompileType());
  // A definition compiled for a device carries the device's prefix in
  // front of its language ("IPENG").
  std::string code = ThreadLangCode();
  std::string prefix = CompileTypePrefix(compileType);
  if (!prefix.empty() && code.compare(0, prefix.size(), prefix) != 0) code = prefix + code;
  std::string key = code + ":" + s.wcd.className;
  if (key.size() > 63) key.resize(63);
  int32_t level = ThreadCodeLevel();
  WindowBuildState& finder = ThreadWindowBuildState();
  // A window routine of the loaded objects above this level defines the
  // class: its definition wins over this one.
  std::string upperKey = key;
  for (char& c : upperKey) c = char(std::toupper(static_cast<unsigned char>(c)));
  const WindowDefHooks& hooks = WindowDefHooksNow();
  int32_t higher = 0;
  bool outranked = hooks.windowRoutine(upperKey.c_str(), level + 1, &higher) && higher > level;
  bool tagged = hooks.taggedForDevice(hooks.frontCompileType(), finder.current);

  std::vector<uint8_t>* drop = nullptr;
  bool replaced = false;
  r3desc* stored = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_listMutex);
    r3desc* entry = nullptr;
    if (finder.current) entry = static_cast<r3desc*>(hooks.builtOf(finder.current));
    if (!entry) entry = FindLocked(key, compileType);
    if (!entry) {
      entry = new r3desc{};
      entry->compileType = compileType;
      entry->codeLevel = level;
      entry->self = entry;
      CopyC(entry->key, sizeof entry->key, key);
      entry->next = g_list;
      g_list = entry;
    }
    // The definition code's descriptor knows its entry from now on, also
    // when the entry was made before (an object loaded again): otherwise
    // every look-up would run the code again.
    if (finder.current && !hooks.builtOf(finder.current)) hooks.setBuilt(finder.current, entry);
    s.lastStored = false;
    if (entry->codeLevel > level || outranked) {
      drop = block;  // a higher level's definition wins
    } else {
      if (entry->owned && SameWindowDef(*block, *entry->owned)) {
        drop = block;
        entry->stale = false;
      } else if (entry->refCount != 0) {
        entry->stale = true;
        drop = block;
      } else {
        drop = entry->owned;
        entry->owned = entry->inUse = block;
        entry->stale = false;
        entry->codeLevel = level;
        s.lastStored = true;
        replaced = hooks.rerunWindow() >= 0;
        stored = entry;
      }
      entry->deviceTagged = tagged;
    }
  }
  // Replaced while a window's definition is re-run: that window leaves its
  // native controls and the open windows holding the entry move to the
  // new block before the old one is freed; the re-run learns that its
  // definition was replaced.
  if (replaced && stored) hooks.definitionReplaced(stored, R3Block(stored), hooks.rerunWindow());
  FreeBlock(drop);
  if (replaced) g_definitionReplaced = true;
}

bool LastEndWindowStored() { return ThreadWinBuild().lastStored; }

bool TakeDefinitionReplaced() { return g_definitionReplaced.exchange(false); }

// ---- Reading blocks ----

int WdCnt(const uint8_t* block, kR4Table table) {
  R4Header h;
  std::memcpy(&h, block, sizeof h);
  return h.counts[table];
}

int WdOff(const uint8_t* block, kR4Table table) {
  R4Header h;
  std::memcpy(&h, block, sizeof h);
  return h.offsets[table];
}

const WcdType* WindowWcdp(const uint8_t* block) {
  return reinterpret_cast<const WcdType*>(block + sizeof(R4Header));
}

std::string WindowDefTitle(const uint8_t* block) {
  return std::string(reinterpret_cast<const char*>(block + kR4FixedSize + 1), block[kR4FixedSize]);
}

bool SameWindowDef(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return false;
  const uint8_t* pa = a.data();
  const uint8_t* pb = b.data();
  // Every byte outside the two tables of Cdesc entries (which hold owned
  // texts, compared by content below).
  struct Range {
    size_t from, to;
  };
  size_t controls = size_t(WdOff(pa, kR4Controls));
  size_t controlsEnd = controls + size_t(WdCnt(pa, kR4Controls)) * kCdescSize;
  size_t columns = size_t(WdOff(pa, kR4MatrixColumns));
  size_t columnsEnd = columns + size_t(WdCnt(pa, kR4MatrixColumns)) * kCdescSize;
  if (WdOff(pb, kR4Controls) != int(controls) || WdOff(pb, kR4MatrixColumns) != int(columns)) return false;
  if (WdCnt(pa, kR4Controls) != WdCnt(pb, kR4Controls)) return false;
  if (WdCnt(pa, kR4MatrixColumns) != WdCnt(pb, kR4MatrixColumns)) return false;
  Range skip[2] = {{controls, controlsEnd}, {columns, columnsEnd}};
  if (skip[0].from > skip[1].from) std::swap(skip[0], skip[1]);
  size_t at = 0;
  for (const Range& r : skip) {
    if (r.from > at && std::memcmp(pa + at, pb + at, r.from - at) != 0) return false;
    at = std::max(at, r.to);
  }
  if (at < a.size() && std::memcmp(pa + at, pb + at, a.size() - at) != 0) return false;
  for (int i = 0; i < WdCnt(pa, kR4Controls); ++i)
    if (!CompareCDesc(GetCdescp(pa, i), GetCdescp(pb, i), false)) return false;
  for (int i = 0; i < WdCnt(pa, kR4MatrixColumns); ++i)
    if (!CompareCDesc(GetMcdescp(pa, i), GetMcdescp(pb, i), true)) return false;
  return true;
}

void DoClearR4Desc(std::vector<uint8_t>* block) {
  if (!block || block->size() < size_t(kR4FixedSize)) return;
  uint8_t* p = block->data();
  for (kR4Table t : {kR4Controls, kR4MatrixColumns}) {
    int count = WdCnt(p, t);
    for (int i = 0; i < count; ++i) {
      auto* cd = reinterpret_cast<Cdesc*>(p + WdOff(p, t) + size_t(i) * kCdescSize);
      FreeCdescTexts(cd);
    }
  }
}

// ---- The global list ----

r3desc* FindR3desc(const char* languageCode, const char* className, int32_t compileType, bool hold) {
  std::string key = std::string(languageCode ? languageCode : "") + ":" + (className ? className : "");
  std::lock_guard<std::mutex> lock(g_listMutex);
  r3desc* e = FindLocked(key, compileType);
  if (e && hold) ++e->refCount;
  return e;
}

r3desc* FindR3descByKey(const char* key, int32_t compileType, bool hold) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  r3desc* e = FindLocked(key ? key : "", compileType);
  if (e && hold) ++e->refCount;
  return e;
}

void MarkR3descStale(r3desc* entry) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  entry->stale = true;
}

r3desc* BorrowR3desc(r3desc* lender, int32_t compileType) {
  std::vector<uint8_t>* drop = nullptr;
  r3desc* e = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_listMutex);
    e = FindLocked(lender->key, compileType);
    if (!e) {
      e = new r3desc{};
      e->compileType = compileType;
      e->self = e;
      std::memcpy(e->key, lender->key, sizeof e->key);
      e->next = g_list;
      g_list = e;
    }
    if (lender->inUse && e->lentFrom != lender->inUse && e->refCount == 0) {
      drop = e->owned;
      e->owned = e->inUse = CopyR4Block(*lender->inUse);
      e->lentFrom = lender->inUse;
      e->codeLevel = lender->codeLevel;
      e->stale = false;
    }
  }
  FreeBlock(drop);
  return e;
}

void WindowDefHold(r3desc* entry) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  ++entry->refCount;
}

void R3SetRefCount(r3desc* entry, int16_t count) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  entry->refCount = count;
}

void WindowDefRelease(r3desc* entry) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  if (entry->refCount > 0) --entry->refCount;
}

const uint8_t* R3Block(const r3desc* entry) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  return entry->inUse ? entry->inUse->data() : nullptr;
}

bool R3NeedsBuild(const r3desc* entry) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  if (entry->stale || !entry->inUse) return true;
  return (WindowWcdp(entry->inUse->data())->options & kWoDynamic) != 0;
}

R3Facts R3FactsOf(const r3desc* entry) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  R3Facts f{entry->inUse != nullptr, false, entry->stale, entry->refCount};
  if (f.hasBlock) f.dynamic = (WindowWcdp(entry->inUse->data())->options & kWoDynamic) != 0;
  return f;
}

void ClearR3descStale(r3desc* entry) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  entry->stale = false;
}

void DisposeAllWindDefs() {
  std::lock_guard<std::mutex> lock(g_listMutex);
  for (r3desc* e = g_list; e; e = e->next) e->stale = true;
}

void ClearAllWindowDefs() {
  // Entries stay (definition descriptors of the loaded objects point at
  // them); their blocks go, or, while held, wait for the next look-up.
  std::vector<std::vector<uint8_t>*> freed;
  {
    std::lock_guard<std::mutex> lock(g_listMutex);
    for (r3desc* e = g_list; e; e = e->next) {
      e->stale = true;
      if (e->refCount > 0) continue;
      freed.push_back(e->owned);
      e->owned = e->inUse = nullptr;
    }
  }
  for (auto* b : freed) FreeBlock(b);
}

int WindowDefEntryCount() {
  std::lock_guard<std::mutex> lock(g_listMutex);
  int n = 0;
  for (r3desc* e = g_list; e; e = e->next) ++n;
  return n;
}
