#include "defs/d8controls.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/osfontwidth.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "defs/d8dict.h"
#include "defs/d8fieldaccess.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8progtype.h"
#include "engine/d4types.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "defs/d8winfinish.h"
#include "defs/d8winhooks.h"
#include "defs/d8winpredicates.h"

namespace {

std::string Resolve(const std::string& text) {
  hstring in, out;
  in.copy_data(text.data(), int(std::min<size_t>(text.size(), 255)));
  ResolveDictKeys(in, out);
  std::string s(out.data() ? out.data() : "", size_t(out.length()));
  if (s.size() > 255) s.resize(255);
  return s;
}

char* OwnedCopy(const std::string& text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  return p;
}

void CopyC(char* dst, size_t capacity, const char* text) {
  size_t n = text ? std::min(std::strlen(text), capacity - 1) : 0;
  if (n) std::memcpy(dst, text, n);
  dst[n] = 0;
}

void CopyP(unsigned char* dst, size_t capacity, const char* text) {
  size_t n = text ? std::min(std::strlen(text), capacity - 1) : 0;
  dst[0] = uint8_t(n);
  if (n) std::memcpy(dst + 1, text, n);
}

int MapChar(int c) {
  const langtables_t* tables = GetThreadLangTables();
  if (tables && tables->upper) return tables->upper[uint8_t(c)];
  return uint8_t(c);
}

// Takes the mnemonic mark out of the label (see AddCd).
void Mnemonic(std::string& label, int16_t* character, int16_t* position) {
  std::string copy;
  int found = -1;
  int mnemonic = 0;
  for (size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    if (c != '_') {
      copy += c;
      continue;
    }
    if (i + 1 == label.size()) {
      // A trailing mark: only it goes, earlier marks stay, the mnemonic
      // found so far is kept as it is.
      label.pop_back();
      *character = int16_t(found >= 0 ? uint8_t(mnemonic) : 0);
      *position = int16_t(found >= 0 ? found : 0);
      return;
    }
    if (found < 0) {
      mnemonic = label[i + 1];
      found = int(copy.size()) + 1;
    }
  }
  if (found < 0 && !copy.empty()) {
    mnemonic = copy[0];
    found = 1;
  }
  label = copy;
  *character = int16_t(MapChar(found < 0 ? 0 : mnemonic));
  *position = int16_t(found < 0 ? 0 : found);
}

// An icon prefix "\i<placement><number> label" of a push-button label.
void IconPrefix(Cdesc* cd, std::string& label) {
  if (label.size() < 3 || label[0] != '\\' || label[1] != 'i') return;
  switch (label[2]) {
    case 'l': cd->iconPlacement = 1; break;
    case 't': cd->iconPlacement = 2; break;
    case 'r': cd->iconPlacement = 3; break;
    case 'b': cd->iconPlacement = 4; break;
    case 'm': cd->iconPlacement = 9; break;
    default: cd->iconPlacement = 0; break;
  }
  size_t blank = label.find(' ', 3);
  std::string digits = label.substr(3, blank == std::string::npos ? std::string::npos : blank - 3);
  cd->iconNumber = int16_t(std::atoi(digits.c_str()));
  label = blank == std::string::npos ? std::string() : label.substr(blank);
}

Cdesc* NewEntry(WinBuildState& s) {
  auto& list = s.tables[kR4Controls];
  list.resize(list.size() + kCdescSize, 0);
  ++s.header.counts[kR4Controls];
  return reinterpret_cast<Cdesc*>(list.data() + list.size() - kCdescSize);
}

int ControlIndexOf(WinBuildState& s, const Cdesc* cd) {
  return int((reinterpret_cast<const uint8_t*>(cd) - s.tables[kR4Controls].data()) / kCdescSize);
}

// A horizontal coordinate in the offset form (-10498 .. -9500).
bool OffsetForm(int x) { return x >= -10498 && x <= -9500; }

void ApplyOffsetForm(Cdesc* cd) {
  if (!OffsetForm(cd->rect.left)) return;
  cd->rect.left = int16_t(cd->rect.left + 9999);
  cd->offsetForm = 1;
  if (OffsetForm(cd->rect.right)) cd->rect.right = int16_t(cd->rect.right + 9999);
}

// Frame rules of check boxes, radio buttons and edit fields.
void FrameRules(WinBuildState& s, Cdesc* cd, bool usesRow) {
  if (s.frameIndex < 0) return;
  if (usesRow && s.frameRows > 0) {
    --s.frameRows;
    if (cd->rect.right >= s.frameRect.right) cd->rect.right = int16_t(s.frameRect.right - 1);
  }
  int bottom = cd->rect.bottom + 7;
  s.frameBottom = cd->rect.bottom <= 0 ? std::min(s.frameBottom, bottom) : std::max(s.frameBottom, bottom);
}

int LabelWidth(const char* label) {
  std::string text = Resolve(label ? label : "");
  return StringM4Width(text.c_str(), int(text.size()));
}

int BindChecked(const char* field, Cdesc* cd, std::initializer_list<int> allowed, const char* error) {
  int32_t type = 0;
  int fo = BindFieldByName(field, &type);
  if (fo < 0) {
    cd->fieldOffset = -1;
    CopyC(cd->text2, sizeof cd->text2, field);
    return -1;
  }
  int base = BaseType(type);
  if (std::find(allowed.begin(), allowed.end(), base) == allowed.end()) DictError(error);
  cd->fieldOffset = int16_t(fo);
  cd->fieldType = type;
  return fo;
}

// The access mode of the rules; mode 3 hides the field (edit state 0).
void ApplyAccessRules(Cdesc* cd) {
  cd->accessMode = EditFieldAccessMode(cd);
  if (cd->accessMode == 3) cd->editState = 0;
}

}  // namespace

// ---- The common adder ----

Cdesc* AddCd(const M4Rect& rect, int32_t kind, int value1, int value3, const char* label, int fieldOffset,
             const char* text1, int command, const char* text2) {
  WinBuildState& s = ThreadWinBuild();
  std::string text = label ? label : "";
  if (text.size() > 255) text.resize(255);
  int16_t mnemonic = 0, position = 0;
  if (kind != k4StaticText) Mnemonic(text, &mnemonic, &position);
  Cdesc* cd = NewEntry(s);
  cd->rect = rect;
  cd->size = kCdescSize;
  cd->fieldOffset = int16_t(fieldOffset);
  cd->kind = kind;
  cd->value[0] = int16_t(value1);
  cd->value[2] = int16_t(value3);
  cd->mnemonic = mnemonic;
  cd->mnemonicPos = position;
  cd->tile = s.tile;
  cd->command = int16_t(command);
  if (text1) CopyP(cd->pText1, 62, text1);
  if (text2) CopyC(cd->text2, sizeof cd->text2, text2);
  std::string resolved = Resolve(text);
  if (kind == k4PushButton) IconPrefix(cd, resolved);
  cd->label = OwnedCopy(resolved);
  return cd;
}

Cdesc* AddDirectCd(const M4Rect& rect, int32_t kind, const char* label) {
  WinBuildState& s = ThreadWinBuild();
  Cdesc* cd = NewEntry(s);
  cd->rect = rect;
  cd->size = kCdescSize;
  cd->kind = kind;
  cd->tile = s.tile;
  cd->label = OwnedCopy(label ? label : "");
  return cd;
}

const Cdesc* DoGetCdescp(const uint8_t* first, int n, int count) {
  if (!first || n < 0 || n >= count) return nullptr;
  const uint8_t* p = first;
  for (int i = 0; i < n; ++i) {
    int16_t size;
    std::memcpy(&size, p + offsetof(Cdesc, size), sizeof size);
    if (size < kCdescSize) return nullptr;  // a damaged list ends the walk
    p += size;
  }
  return reinterpret_cast<const Cdesc*>(p);
}

void FreeCdescTexts(Cdesc* cd) {
  std::free(cd->label);
  std::free(cd->secondText);
  cd->label = cd->secondText = nullptr;
}

bool CompareCDesc(const Cdesc* a, const Cdesc* b, bool matrixColumn) {
  // Copies with the fields that do not define the control cleared.
  Cdesc x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  for (Cdesc* c : {&x, &y}) {
    c->fieldType = 0;
    c->editState = c->definedEditState = 0;
    c->maxLength = c->controlIndex = c->alignment = 0;
    std::memset(c->pasteClass, 0, sizeof c->pasteClass);
    c->enterSkip = 0;
    std::memset(c->pUnboundName, 0, sizeof c->pUnboundName);
    std::memset(c->text4, 0, sizeof c->text4);
    c->orderIndex = 0;
    c->itemSize = 0;
    c->accessMode = 0;
    if (matrixColumn) c->tile = 0;
    c->label = c->secondText = nullptr;
  }
  if (std::memcmp(&x, &y, sizeof x) != 0) return false;
  const char* la = a->label ? a->label : "";
  const char* lb = b->label ? b->label : "";
  return std::strcmp(la, lb) == 0;
}

// ---- Accessors ----

namespace {

// Entry n of a table of the block: by its number when the block was
// packed with entries of one size, else by walking the sizes.
const Cdesc* TableEntry(const uint8_t* block, kR4Table table, int16_t uniformBit, int n) {
  R4Header h;
  std::memcpy(&h, block, sizeof h);
  const uint8_t* first = block + h.offsets[table];
  const int count = h.counts[table];
  if (!(h.uniformEntries & uniformBit)) return DoGetCdescp(first, n, count);
  if (n < 0 || n >= count) return nullptr;
  return reinterpret_cast<const Cdesc*>(first + size_t(n) * kCdescSize);
}

}  // namespace

const Cdesc* GetCdescp(const uint8_t* block, int n) {
  return TableEntry(block, kR4Controls, kR4UniformControls, n);
}

const Cdesc* GetMcdescp(const uint8_t* block, int n) {
  return TableEntry(block, kR4MatrixColumns, kR4UniformMatrixColumns, n);
}

const Cdesc* GetFieldCdescp(const uint8_t* block, int fieldOffset) {
  int count = WdCnt(block, kR4Controls);
  for (int i = 0; i < count; ++i) {
    const Cdesc* cd = GetCdescp(block, i);
    if (cd && cd->fieldOffset == fieldOffset) return cd;
  }
  return nullptr;
}

bool GetContRect(const uint8_t* block, int n, M4Rect* rect) {
  const Cdesc* cd = GetCdescp(block, n);
  if (!cd) return false;
  *rect = cd->rect;
  return true;
}

// ---- Field binding ----

int BindFieldByName(const char* name, int32_t* type) {
  WinBuildState& s = ThreadWinBuild();
  const FieldDesc* fd = nullptr;
  if (s.fide) {
    fd = FieldNameDescC(s.fide, name);
  } else if (s.wcd.kind == kWinSettings) {
    if (const BlockDesc* b = NameToBlock(s.wcd.registerName)) {
      int n = BlockFieldNumber(b, name);
      if (n >= 0) fd = BlockFields(b) + n;
    }
  }
  if (!fd) return -1;
  if (type) *type = fd->type;
  return fd->fo;
}

int GetCurFdp(const char* name, int32_t* type, int32_t* length) {
  WinBuildState& s = ThreadWinBuild();
  s.fieldFromSister = false;
  const FieldDesc* fd = nullptr;
  std::string where;
  if (s.fide) {
    fd = FieldNameDescC(s.fide, name);
    if (!fd && s.sisterFide) {
      fd = FieldNameDescC(s.sisterFide, name);
      s.fieldFromSister = fd != nullptr;
    }
    where = std::string(" is missing from register ") + s.fide->cname;
  } else if (s.wcd.kind == kWinSettings || strcasecmp(s.wcd.className, "QuiloExistingInstallWClass") == 0) {
    if (const BlockDesc* b = NameToBlock(s.wcd.registerName)) {
      int n = BlockFieldNumber(b, name);
      if (n >= 0) fd = BlockFields(b) + n;
    }
    where = std::string(" is missing from block ") + s.wcd.registerName;
  } else {
    where = " is not available because no register or block is specified";
  }
  if (fd) {
    if (type) *type = fd->type;
    if (length) *length = fd->length;
    return fd->fo;
  }
  std::string text = std::string("The field \"") + (name ? name : "") + "\"" + where;
  text += s.wcd.className[0] ? std::string(", while defining window ") + s.wcd.className : std::string(".");
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  DictError(h);
  return -1;
}

// ---- Buttons and choices ----

void Def_PushButtonRect(M4Rect* rect, int x1, int y1, int x2, int y2) {
  const int ct = int(GetThreadCompileType());
  const bool asGiven = ct == 1 || ct == 4 || ct == 6 || (ct == 10 && ProgramType() == 33);
  *rect = asGiven ? MakeRect(x1, y1, x2, y2) : MakeRect(x1, y1 - 1, x2, y1 + 22);
}

Cdesc* PushButton(int left, int top, int right, int bottom, int command, const char* label) {
  WinBuildState& s = ThreadWinBuild();
  int cmd = -1;
  if (strcasecmp(s.wcd.className, "AutoUpdateCSWClass") == 0) {
    switch (command) {
      case 'F': cmd = 4; break;
      case 'r': cmd = 1; break;
      case 'q': cmd = 2; break;
      default: return nullptr;  // that class has no other buttons
    }
  }
  M4Rect rect;
  Def_PushButtonRect(&rect, left, top, right, bottom);
  Cdesc* cd = AddCd(rect, k4PushButton, 0, command, label, -1, nullptr, cmd, nullptr);
  ApplyOffsetForm(cd);
  return cd;
}

Cdesc* Check2Box(int x, int y, int third, const char* label, const char* field) {
  WinBuildState& s = ThreadWinBuild();
  int right = x + LabelWidth(label) + 20;
  if (x < 0 && right >= 0) right = -1;
  Cdesc* cd = AddCd(MakeRect(x, y, right, y + 15), k4CheckBox, 0, third, label, -1, nullptr, 0, nullptr);
  BindChecked(field, cd, {M4Long, M4Int}, "CheckBox wrong type");
  ApplyAccessRules(cd);
  FrameRules(s, cd, true);
  return cd;
}

Cdesc* RadioButton(int x, int y, int w, int value, const char* label, const char* field) {
  WinBuildState& s = ThreadWinBuild();
  M4Rect rect = MakeRect(x, y, x + LabelWidth(label) + 33, y + 15);
  if (w >= 1) rect.right = int16_t(x + w);
  Cdesc* cd = AddCd(rect, k4RadioButton, value, 0, label, -1, nullptr, 0, nullptr);
  cd->style = 2;
  BindChecked(field, cd, {M4Int}, "RadioButton wrong type");
  ApplyAccessRules(cd);
  FrameRules(s, cd, true);
  return cd;
}

Cdesc* ButtonFrame(int x, int y, int w, int lines, const char* label) {
  WinBuildState& s = ThreadWinBuild();
  M4Rect rect = MakeRect(x - 7, y - 9, x + w + 7, y + 16 * lines + 7);
  int index = s.header.counts[kR4Controls];
  Cdesc* cd = AddCd(rect, k4ButtonFrame, 0, 0, label, 0, nullptr, 0, nullptr);
  s.frameIndex = index;  // no frame is -1, so a frame as first control is open too
  s.frameRows = lines;
  s.frameRect = rect;
  s.frameBottom = y + 7;
  return cd;
}

void EndFrame() {
  WinBuildState& s = ThreadWinBuild();
  if (s.frameIndex < 0) return;
  if (Cdesc* cd = BuildCdesc(s, s.frameIndex)) cd->rect.bottom = int16_t(s.frameBottom);
  s.frameIndex = -1;
  s.frameRows = 0;
}

Cdesc* StaticText(int x, int y, const char* text, int style, int adjust, int32_t colour) {
  WinBuildState& s = ThreadWinBuild();
  Cdesc* cd = NewEntry(s);
  cd->size = kCdescSize;
  cd->fieldOffset = -1;
  cd->kind = k4StaticText;
  cd->value[2] = -1;
  cd->command = -1;
  cd->tile = s.tile;
  cd->staticY = int16_t(y);
  cd->staticX = int16_t(x);
  if (OffsetForm(x)) {
    cd->staticX = int16_t(x + 9999);
    cd->offsetForm = 1;
  }
  cd->staticStyle = int16_t(style & 0xFF);
  cd->staticAdjust = adjust;
  cd->colour = colour;
  cd->label = OwnedCopy(Resolve(text ? text : ""));
  return cd;
}

Cdesc* AddBicInTile(int icon, int extra3, int x, int y, int key, int extra1, const char* label, int tile) {
  WinBuildState& s = ThreadWinBuild();
  Cdesc* cd = NewEntry(s);
  cd->size = kCdescSize;
  cd->fieldOffset = -1;
  cd->kind = k4IconButton;
  cd->iconNumber = int16_t(icon);
  // Extra values are numbered from 1.
  cd->extra[2] = int16_t(extra3);
  cd->extra[1] = int16_t(key);
  cd->extra[0] = int16_t(extra1);
  cd->tile = int16_t(tile);
  cd->posX = int16_t(x);
  cd->posY = int16_t(y);
  cd->label = OwnedCopy(Resolve(label ? label : ""));
  cd->gridGroup = s.gridGroup;
  cd->orderIndex = -1;
  if (s.groupedGridView) {
    for (int i = 0; i < 20 && s.gridOrder[i] != -1; ++i) {
      if (s.gridOrder[i] == key) {
        cd->orderIndex = int16_t(i);
        cd->itemSize = s.gridSizes[i];
        break;
      }
    }
  }
  int ct = WindowDefHooksNow().frontCompileType();
  if ((ct == 10 || ct == 13) && std::strcmp(s.wcd.className, "DATESCLASS") == 0)
    cd->rect = MakeRect(x, y, x + 16, y + 28);
  else if (ct == 10 || ct == 13)
    cd->rect = MakeRect(x - 37, y - 37, x + 37, y + 37);
  else
    cd->rect = MakeRect(x - 16, y - 16, x + 16, y + 16);
  return cd;
}

Cdesc* AddBic(int icon, int extra3, int x, int y, int key, int extra1, const char* label) {
  return AddBicInTile(icon, extra3, x, y, key, extra1, label, ThreadWinBuild().tile);
}

Cdesc* QslPushButton(int left, int top, int right, int bottom, const char* routine, const char* label, int size,
                     int cmd, const char* iconName) {
  M4Rect rect = MakeRect(left, top, right, bottom);
  if (cmd == -1) Def_PushButtonRect(&rect, left, top, right, bottom);
  Cdesc* cd = AddCd(rect, k4PushButton, 0, -1, label, -1, routine, cmd, nullptr);
  if (iconName && *iconName) CopyC(cd->text2, sizeof cd->text2, iconName);
  cd->iconNumber = -1;
  cd->textSize = int16_t(size);
  ApplyOffsetForm(cd);
  return cd;
}

// ---- Edit fields ----

namespace {

// Activity and item-variety windows label their fields "1" to "5" with
// the texts of their code lists: the text replaces the digit only in
// language mode 1. False when the list has no such code (no field).
bool CodeListLabel(const WinBuildState& s, std::string* label) {
  if (label->size() != 1 || (*label)[0] < '1' || (*label)[0] > '5') return true;
  int list = strcasecmp(s.wcd.className, "ActDClass") == 0     ? kCodeListObjectTypes
             : strcasecmp(s.wcd.className, "VARINSCLASS") == 0 ? kCodeListVarieties
                                                                : 0;
  if (list == 0) return true;
  std::string text;
  if (!CodeLabel(list, *label, &text)) return false;
  const m4LangState* lang = ExecLangState(nullptr);
  if (lang && lang->langMode == 1) *label = text;
  return true;
}

// Report criteria forms built on demand ("QClass" windows) enter
// periods and dates as codes: the window's own period and date fields are
// rebound to their code fields.
void RebindReportingPeriod(const WinBuildState& s, Cdesc* cd, bool fromSister) {
  if (!ThreadWindowBuildState().definingWindow || cd->fieldOffset < 0 || fromSister) return;
  size_t n = std::strlen(s.wcd.className);
  if (n < 6 || strcasecmp(s.wcd.className + n - 6, "QClass") != 0) return;
  static const struct {
    const char *from, *to, *pasteClass;
    bool code;
  } kRebind[] = {{"Period2Str", "Period2Str2", "ReportingPeriodSClass", false},
                 {"d1", "d1Code", "ReportingDateSClass", true},
                 {"d2", "d2Code", "ReportingDateSClass", true}};
  for (const auto& r : kRebind) {
    if (BindFieldByName(r.from, nullptr) != cd->fieldOffset) continue;
    int fo = BindFieldByName(r.to, nullptr);
    if (fo < 0) return;  // a register without the code field keeps the binding
    cd->fieldOffset = int16_t(fo);
    CopyC(cd->pasteClass, sizeof cd->pasteClass, r.pasteClass);
    if (r.code) {
      cd->fieldType = M4Code;
      cd->maxLength = 10;
    }
    return;
  }
}

}  // namespace

Cdesc* Edit3Field(int x, int y, int w, const char* label, int32_t type, int32_t state, int maxLength,
                  int fieldOffset, int align, const char* pasteClass, const char* unboundName) {
  WinBuildState& s = ThreadWinBuild();
  bool fromSister = s.fieldFromSister;
  s.fieldFromSister = false;
  std::string labelText = label ? label : "";
  if (!CodeListLabel(s, &labelText)) return nullptr;
  label = labelText.c_str();
  Cdesc* cd = NewEntry(s);
  cd->rect = SetFieldRect(x, y, w);
  cd->size = kCdescSize;
  cd->fieldOffset = int16_t(fieldOffset);
  cd->kind = k4EditField;
  cd->fieldType = type;
  cd->editState = cd->definedEditState = state;
  cd->maxLength = int16_t(maxLength);
  cd->alignment = int16_t(align & 0xFF);
  cd->tile = s.tile;
  cd->controlIndex = s.header.counts[kR4Controls];
  cd->enterSkip = -1;
  cd->textSize = -1;
  cd->colour = cd->colour2 = 2;
  if (pasteClass && std::strcmp(pasteClass, "0") != 0) CopyC(cd->pasteClass, sizeof cd->pasteClass, pasteClass);
  if (unboundName) CopyP(cd->pUnboundName, sizeof cd->pUnboundName, unboundName);
  RebindReportingPeriod(s, cd, fromSister);
  cd->label = OwnedCopy(Resolve(label ? label : ""));
  ApplyAccessRules(cd);
  s.lastEditField = ControlIndexOf(s, cd);
  ++s.editFieldCount;
  FrameRules(s, cd, false);
  return cd;
}

Cdesc* Edit1Field(int x, int y, int w, const char* label, int32_t state, const char* field, int align,
                  const char* pasteClass) {
  int32_t type = 0, length = 0;
  int fo = GetCurFdp(field, &type, &length);
  if (fo < 0) return nullptr;
  return Edit3Field(x, y, w, label, type, state, length, fo, align, pasteClass, nullptr);
}

Cdesc* Edit4Field(int x, int y, int w, const char* label, int32_t type, int32_t state, int maxLength, int size,
                  int colour, const char* field, int align, const char* pasteClass) {
  WinBuildState& s = ThreadWinBuild();
  int32_t fieldType = 0;
  int fo = BindFieldByName(field, &fieldType);
  Cdesc* cd;
  if (fo < 0) {
    cd = Edit3Field(x, y, w, label, type, state, maxLength, -1, align, pasteClass, field);
  } else {
    if (type != M4AppCode && BaseType(fieldType) != BaseType(type))
      DictError(hstring().copyc((std::string("Wrong type ") + field).c_str()));
    if (BaseType(type) == M4Str && type != M4StrSet) {
      int kind = s.wcd.kind;
      bool specWindow = s.fide && (kind == 6 || kind == 7 || kind == 10 || kind == 12 || kind == 13);
      bool setClass = pasteClass && (std::strcmp(pasteClass, "SetSClass") == 0 ||
                                     std::strcmp(pasteClass, "StrSetSClass") == 0);
      int32_t declared = 0;
      if (s.fide) {
        if (const FieldDesc* fd = FieldNameDescC(s.fide, field)) declared = fd->length;
      } else if (const BlockDesc* b = NameToBlock(s.wcd.registerName)) {
        int n = BlockFieldNumber(b, field);
        if (n >= 0) declared = BlockFields(b)[n].length;
      }
      if (!(specWindow && setClass) && declared < maxLength)
        DictError(hstring().copyc((std::string("Wrong length ") + field + ": " + s.wcd.className).c_str()));
    }
    cd = Edit3Field(x, y, w, label, type, state, maxLength, fo, align, pasteClass, nullptr);
  }
  cd->textSize = int16_t(size);
  cd->colour = colour;
  ApplyOffsetForm(cd);
  return cd;
}

void Enter2Skip(const char* field) {
  WinBuildState& s = ThreadWinBuild();
  Cdesc* last = BuildCdesc(s, s.lastEditField);
  if (!last) return;
  int fo = BindFieldByName(field, nullptr);
  last->enterSkip = fo;
}

// ---- Tiles and tabs ----

void Tile2(int n, int y, int flag, const char* label, const char* field) {
  (void)label;  // tabs carry the labels; the tile keeps none
  WinBuildState& s = ThreadWinBuild();
  int fo = -1;
  if (!field || std::strcmp(field, "-") != 0) {
    fo = GetCurFdp(field ? field : "", nullptr, nullptr);
    if (fo < 0) return;
  }
  TileRecord t{int16_t(y), int16_t(flag & 0xFF), int16_t(fo), 0};
  auto& tiles = s.tables[kR4Tiles];
  tiles.resize(tiles.size() + sizeof t);
  std::memcpy(tiles.data() + tiles.size() - sizeof t, &t, sizeof t);
  ++s.header.counts[kR4Tiles];
  s.tile = int16_t(n);
}

Cdesc* HTab(int32_t kind, int left, int top, int right, int bottom, int third, int first, const char* label) {
  WinBuildState& s = ThreadWinBuild();
  M4Rect rect = MakeRect(left, top, right, bottom);
  if (third == 24) {
    TileRecord t{};
    auto& tiles = s.tables[kR4Tiles];
    if (tiles.size() >= sizeof t) std::memcpy(&t, tiles.data() + tiles.size() - sizeof t, sizeof t);
    rect = MakeRect(0, t.y - 18, -1, t.y + 2);
  }
  return AddCd(rect, kind, first, third, label, -1, nullptr, 0, nullptr);
}

// ---- Window options ----

void SetWRect(int left, int top, int right, int bottom) {
  WcdType* w = CurWcd();
  w->rect = MakeRect(left, top, right, bottom);
  int type = ProgramType();
  bool large = type == 67 || type == 69 || type == 70 || type == 71 || type == 72;
  size_t n = std::strlen(w->className);
  bool qClass = n >= 6 && strcasecmp(w->className + n - 6, "QClass") == 0;
  // Room for the media and defaults groups the finish adds.
  if (w->kind == 6) w->rect.bottom = int16_t(w->rect.bottom + (large ? 150 : 120));
  if (w->kind == 3 && qClass) w->rect.bottom = int16_t(w->rect.bottom + (large ? 210 : 180));
  int ct = int(GetThreadCompileType());
  if (ct == 1 || ct == 3 || ct == 4 || ct == 5 || ct == 6 || ct == 11) {
    w->sizeLimits[0] = w->rect.top;
    w->sizeLimits[1] = w->rect.left;
    w->sizeLimits[2] = w->rect.bottom;
    w->sizeLimits[3] = w->rect.right;
  }
}

void Use2View(const char* registerName) {
  WinBuildState& s = ThreadWinBuild();
  CopyC(s.wcd.registerName, sizeof s.wcd.registerName, registerName);
  s.fide = GetCurFide();
}

void Set2Blid(const char* blockName) {
  CopyC(CurWcd()->registerName, sizeof CurWcd()->registerName, blockName);
}

void SetDynamicWindow() { CurWcd()->options |= kWoDynamic; }

void SpawnClass(const char* className) { CopyC(CurWcd()->spawnClass, sizeof CurWcd()->spawnClass, className); }

void Sizeable(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  WcdType* w = CurWcd();
  int width = w->rect.right - w->rect.left;
  int height = w->rect.bottom - w->rect.top;
  w->options |= kWoSizeable;
  w->sizeLimits[0] = int16_t(minHeight == -1 ? height : minHeight);
  w->sizeLimits[1] = int16_t(minWidth == -1 ? width : minWidth);
  w->sizeLimits[2] = int16_t(maxHeight == -1 ? height : maxHeight);
  w->sizeLimits[3] = int16_t(maxWidth == -1 ? width : maxWidth);
}

void WindowHasToolbar(int minimum) {
  WcdType* w = CurWcd();
  int style = WindowNamedStyle(w->className);
  int ct = int(GetThreadCompileType());
  auto is = [&](const char* name) { return std::strcmp(w->className, name) == 0; };
  const bool large = WindowHasLargeToolbar(w->className);
  int height = w->toolbarHeight;
  if (style == 9 && large) {
    // The large tool bar keeps its own height.
    w->toolbarHeight = 82;
    return;
  }
  if (style != 9) {
    if (style == 10) height = is("CUNPTSSCLASS") ? 57 : 47;
    if (height == 0) {
      height = ct == 8 ? 25 : 32;
      if (ct == 2 && is("DAYWCLASS")) {
        w->toolbarHeight = 16;
        return;
      }
      if (is("MASTERWCLASS") || is("PERSONALWCLASS") || is("TIMEKEEPERMASTERWCLASS")) height = 37;
      if (is("TODOWCLASS") || is("REPWCLASS")) height = 37;
      if (is("RTMONWCLASS") || is("RESMONWCLASS") || is("RESMONPRWCLASS") || is("RESHOTELWCLASS")) height = 64;
    }
  }
  height = std::max(height, minimum);
  if (!(w->options & kWoToolbar)) height = 0;
  if ((style == 9 || style == 10) && (w->options & kWoToolbar) && !large) height = height > 47 ? 64 : 32;
  w->toolbarHeight = int16_t(height);
}
