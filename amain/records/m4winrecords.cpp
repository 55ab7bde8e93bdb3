#include "records/m4winrecords.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "engine/d4types.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "defs/d8winfinish.h"
#include "defs/d8winhooks.h"
#include "defs/d8winspecial.h"
#include "engine/d4key.h"
#include "records/m4dbread.h"
#include "records/m4record.h"

namespace {

constexpr const char* kDefinitionRegister = "WindowDefinitionVc";

// Numbers and texts of the record and its rows, by name; a field the
// register does not define reads as 0 or empty.
int32_t Number(const record& r, const char* name) {
  const FieldDesc* fd = r.get_fnr() ? FieldNameDescC(r.get_fnr(), name) : nullptr;
  if (!fd) return 0;
  int base = BaseType(fd->type);
  if (base == M4Int) return r.get_integer(name);
  if (base == M4Long) return r.get_long(name);
  return 0;
}

void SetNumber(record& r, const char* name, int32_t value) {
  if (BaseType(FieldNameDescC(r.get_fnr(), name)->type) == M4Int)
    r.set_integer(name, int16_t(value));
  else
    r.set_long(name, value);
}

std::string Text(const record& r, const char* name) {
  if (!r.get_fnr() || !FieldNameDescC(r.get_fnr(), name)) return {};
  hstring h;
  r.get_string(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

struct Row {
  int32_t stp, tile, hpos, vpos, width, height, editMode, flip, selVal, overrideType, overrideChars, adjustment;
  std::string field, label, paste, var, qsl;
};

const RowFieldDesc* RowDesc(const FileDesc2* reg, const char* name) {
  unsigned char p[64];
  size_t n = std::min<size_t>(std::strlen(name), 63);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, name, n);
  return RowFieldNameDesc(reg, p);
}

int32_t RowNumber(const row& r, const FileDesc2* reg, const char* name) {
  const RowFieldDesc* fd = RowDesc(reg, name);
  if (!fd) return 0;
  int base = BaseType(fd->type);
  if (base == M4Int) return r.get_integer(name);
  if (base == M4Long) return r.get_long(name);
  return 0;
}

std::string RowText(const row& r, const FileDesc2* reg, const char* name) {
  if (!RowDesc(reg, name)) return {};
  hstring h;
  r.get_string(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

std::vector<Row> Rows(const record& def) {
  std::vector<Row> rows;
  const FileDesc2* reg = def.get_fnr();
  if (!reg || !FileMatrix(reg)) return rows;
  for (int i = 0; i < def.count_rows(); ++i) {
    row r(const_cast<FileDesc2*>(reg));
    def.get_row(i, r);
    Row x{};
    x.stp = RowNumber(r, reg, "stp");
    x.tile = RowNumber(r, reg, "Tile");
    x.hpos = RowNumber(r, reg, "HPos");
    x.vpos = RowNumber(r, reg, "VPos");
    x.width = RowNumber(r, reg, "Width");
    x.height = RowNumber(r, reg, "Height");
    x.editMode = RowNumber(r, reg, "EditMode");
    x.flip = RowNumber(r, reg, "Flip");
    x.selVal = RowNumber(r, reg, "SelVal");
    x.overrideType = RowNumber(r, reg, "OverrideType");
    x.overrideChars = RowNumber(r, reg, "OverrideCharacters");
    x.adjustment = RowNumber(r, reg, "Adjustment");
    x.field = RowText(r, reg, "FieldName");
    x.label = RowText(r, reg, "Label");
    x.paste = RowText(r, reg, "PasteSpecialFunction");
    x.var = RowText(r, reg, "VarName");
    x.qsl = RowText(r, reg, "QslFunction");
    if (x.tile < 0 || x.tile > 100) {
      DictError(("Window definition row with tile " + std::to_string(x.tile) + " ignored").c_str());
      continue;
    }
    rows.push_back(x);
  }
  return rows;
}

// Right or bottom: a positive size is added to the position, 0 or less is
// the edge itself.
int Edge(int position, int size) { return size > 0 ? position + size : size; }

int Align(int adjustment) { return adjustment == 1 || adjustment == 2 ? adjustment : 0; }

struct Status {
  bool matrixBegun = false;
  int highestTile = 0;
  int highestFlip = 0;
  int currentFlip = -1;
  int nextMenuItem = 1;
  int tileLine = 0;
};

void StartTile(const std::vector<Row>& rows, int tile, Status& st) {
  for (const Row& r : rows) {
    if (r.stp != k4HTab || r.tile != tile) continue;
    WinBuildState& s = ThreadWinBuild();
    TileRecord t{int16_t(r.height), 0, -1, 0};
    auto& tiles = s.tables[kR4Tiles];
    tiles.resize(tiles.size() + sizeof t);
    std::memcpy(tiles.data() + tiles.size() - sizeof t, &t, sizeof t);
    ++s.header.counts[kR4Tiles];
    st.tileLine = r.height;
    s.tile = int16_t(tile);
    return;
  }
}

// The bound field's type and maximum length with the row's overrides,
// which are checked against the field: a length above a string field's is
// clamped, a type of another base type ignored.
void Overrides(const Row& r, int32_t fieldType, int32_t fieldLength, int32_t* type, int32_t* length) {
  *type = fieldType;
  *length = fieldLength;
  if (r.overrideType > 0) {
    if (BaseType(r.overrideType) == BaseType(fieldType))
      *type = r.overrideType;
    else
      DictError(("OverrideType " + std::to_string(r.overrideType) + " of another kind ignored: " + r.field).c_str());
  }
  if (r.overrideChars > 0) {
    *length = r.overrideChars;
    if (BaseType(fieldType) == M4Str && fieldLength > 0 && r.overrideChars > fieldLength) {
      DictError(("OverrideCharacters above the length of " + r.field + ", clamped").c_str());
      *length = fieldLength;
    }
  }
}

void ProcessWindowRow(const std::vector<Row>& rows, const Row& r, Status& st, int tile) {
  if (r.tile != tile) return;
  WinBuildState& s = ThreadWinBuild();
  int l = r.hpos, t = r.vpos, right = r.hpos + r.width, bottom = r.vpos + r.height;
  int32_t type = -1, length = -1;
  int fo = -1;
  if (!r.field.empty() && r.stp != 54 && r.stp != 105 && r.stp != 106 && r.stp != 108 && r.stp != 51) {
    int32_t ft = 0, fl = 0;
    fo = BindFieldByName(r.field.c_str(), &ft);
    if (fo >= 0) {
      if (s.fide)
        if (const FieldDesc* fd = FieldNameDescC(s.fide, r.field.c_str())) fl = fd->length;
      Overrides(r, ft, fl, &type, &length);
    }
  }
  if (st.matrixBegun && r.stp != k4Matrix) {
    for (const Row& f : rows) {
      if (f.stp != k4VTab || f.flip == 0) continue;
      Cdesc* cd = AddCd(MakeRect(f.hpos, f.vpos, Edge(f.hpos, f.width), Edge(f.vpos, f.height)), k4VTab, f.flip, 22,
                        f.label.c_str(), -1, nullptr, 0, nullptr);
      if (WindowNamedStyle(s.wcd.className) == 10) {
        cd->rect.top = int16_t(cd->rect.top - 14);
        cd->rect.bottom = int16_t(cd->rect.bottom - 15);
      }
    }
    EndMat2();
    st.matrixBegun = false;
  }
  switch (r.stp) {
    case k4PushButton:
      if (r.selVal > 0)
        PushButton(l, t, right, bottom, r.selVal, r.label.c_str());
      else
        QslPushButton(l, t, right, bottom, r.qsl.c_str(), r.label.c_str(), -1, -1, "");
      break;
    case k4CheckBox:
      Check2Box(l, t, 0, r.label.c_str(), r.field.c_str());
      break;
    case k4RadioButton:
      RadioButton(l, t, -1, r.selVal, r.label.c_str(), r.field.c_str());
      break;
    case k4ButtonFrame:
      // Sizes are window units: "Width" is the frame's width, its rows
      // the 16-unit lines that "Height" holds (at least one).
      ButtonFrame(l, t, r.width, std::max(1, r.height / 16), r.label.c_str());
      break;
    case k4EditField: {
      int32_t len = type == M4TextField ? r.height : length;
      Edit3Field(l, t, r.width, r.label.c_str(), type, r.editMode, len, fo, Align(r.adjustment), r.paste.c_str(),
                 r.var.empty() ? nullptr : r.var.c_str());
      break;
    }
    case k4Matrix:
      MatrixBegin(l, t, Edge(l, r.width), Edge(t, r.height), 100);
      st.matrixBegun = true;
      break;
    case k4RecordList:
      RecordList2(l, t, Edge(l, r.width), Edge(t, r.height), s.wcd.registerName);
      break;
    case 51: {
      if (st.highestFlip > 0 && r.flip != st.currentFlip) {
        st.currentFlip = r.flip;
        Flip(r.flip);
      }
      int maxLength = -1;
      if (r.overrideChars > 0) maxLength = r.overrideChars;
      Mc3(1, l, -1, r.editMode, maxLength, r.field.c_str(), Align(r.adjustment), r.paste.c_str(), r.label.c_str(), 0,
          0);
      break;
    }
    case 54:
      Do_SpecMenuItem(r.label.c_str(), ' ', s.menuGroupNumber, st.nextMenuItem++, "$repgenreport", r.field.c_str(), 0);
      break;
    case 105:
      Do_SpecMenuItem(r.label.c_str(), ' ', s.menuGroupNumber, st.nextMenuItem++, r.field.c_str(), "", 0);
      break;
    case 65:
      StaticText(l, t, r.label.c_str(), Align(r.adjustment), -1);
      break;
    case 50:
    case 108: {
      // A record-list column on the key of that name (calculated for
      // 108): the width rule completes the previous column from l.
      std::string keyName;
      KeyDesc* kd = nullptr;
      if (s.fide && !r.field.empty() && GetCurKeyKdp(s.fide, r.field.c_str(), &kd, false, false) && kd)
        keyName.assign(reinterpret_cast<const char*>(kd->name + 1), kd->name[0]);
      int width = 1, follows = 1;
      Rl2cWidthRule(l, &width, &follows);
      if (r.stp == 50) {
        DoRl2c(width, follows, r.label.c_str(), -1, Align(r.adjustment), keyName.c_str(), type > 0 ? type : 0,
               r.field.c_str(), 0, 0, 0, 0, 0);
      } else if (Rlcdesc* col = DoRl2c(width, follows, r.label.c_str(), -1, Align(r.adjustment), keyName.c_str(), 1,
                                       "%calculated", 0, 0, 0, 0, 0)) {
        SetCalculatedColumn(col, r.field.c_str(), 0);
      }
      break;
    }
    case 52:
      AddDirectCd(MakeRect(l, t, Edge(l, r.width), Edge(t, r.height)), 52, nullptr);
      break;
    case 55:
      AddDirectCd(MakeRect(l, t, l + 32, t + 32), 55, nullptr);
      break;
    case 57:
      AddLocationer(l, t, r.width, r.height, r.field.c_str());
      break;
    case 106:
      Edit3Field(l, t, r.width, r.label.c_str(), M4Str, 3, 255, -1, Align(r.adjustment), r.paste.c_str(),
                 r.field.c_str());
      break;
    default:
      break;
  }
}

}  // namespace

const char* WindowTypeToClass(int type) {
  static const char* const kClasses[] = {"LClass", "DClass", "SClass", "WClass"};
  return type >= 1 && type <= 4 ? kClasses[type - 1] : nullptr;
}

int WindowTypeToCG(int type) {
  static const int kKinds[] = {1, 3, 2, 0};
  return type >= 1 && type <= 4 ? kKinds[type - 1] : -1;
}

int ClassToWindowType(const char* className, int* baseLength) {
  size_t n = className ? std::strlen(className) : 0;
  for (int type = 1; type <= 4; ++type) {
    const char* suffix = WindowTypeToClass(type);
    size_t m = std::strlen(suffix);
    if (n > m && strcasecmp(className + n - m, suffix) == 0) {
      if (baseLength) *baseLength = int(n - m);
      return type;
    }
  }
  return 0;
}

bool BuildWindowFromRecord(const record& def) {
  int type = Number(def, "Type");
  if (WindowTypeToCG(type) < 0) {
    DictError(("Window definition record of type " + std::to_string(type) + " refused").c_str());
    return false;
  }
  std::string reg = Text(def, "Register");
  std::string base = reg.size() >= 2 ? reg.substr(0, reg.size() - 2) : reg;
  std::string cls = base + WindowTypeToClass(type);
  WindowBeginDef(cls.c_str(), WindowTypeToCG(type), Text(def, "Title").c_str(), "");
  SetDynamicWindow();
  Use2View(reg.c_str());
  int width = Number(def, "Width"), height = Number(def, "Height");
  SetWRect(0, 100, width, height + 100);
  int spawn = Number(def, "SpawnType");
  if (spawn != 0 && WindowTypeToClass(spawn)) SpawnClass((base + WindowTypeToClass(spawn)).c_str());
  if (type == 1) {
    WcdType* w = CurWcd();
    w->options |= kWoSizeable;
    int ct = int(GetThreadCompileType());
    w->sizeLimits[0] = int16_t((ct == 1 || ct == 3) ? 100 : height);
    w->sizeLimits[1] = int16_t(width);
    w->sizeLimits[2] = w->sizeLimits[3] = 0;
    hstring label;
    HSetStr(label, 38202);
    SearchField(std::string(label.data() ? label.data() : "", size_t(label.length())).c_str(), 0, 0, true);
  }
  std::vector<Row> rows = Rows(def);
  Status st;
  StartTile(rows, 0, st);
  for (const Row& r : rows)
    if (r.stp == k4VTab) st.highestFlip = std::max(st.highestFlip, r.flip);
  for (const Row& r : rows) ProcessWindowRow(rows, r, st, 0);
  CurWcd()->adjustTiles = Number(def, "AdjustTiles");
  for (const Row& r : rows) {
    if (r.stp != k4HTab || r.tile == 0) continue;
    st.highestTile = std::max(st.highestTile, r.tile);
    int y = st.tileLine;
    AddCd(MakeRect(0, y - 18, -1, y + 2), k4HTab, r.tile, 24, r.label.c_str(), -1, nullptr, 0, nullptr);
  }
  for (int t = 1; t <= st.highestTile; ++t) {
    StartTile(rows, t, st);
    for (const Row& r : rows) ProcessWindowRow(rows, r, st, t);
  }
  EndWindowDef();
  return true;
}

bool WindowFromDB(const char* key, int32_t compileType) {
  FileDesc2* reg = NameToVc(nullptr, kDefinitionRegister);
  if (!reg || !gbasep || !gdefsp->localDBOpen) return false;
  // A client of a remote server reads the register only once logged in.
  const WindowDefHooks& hooks = WindowDefHooksNow();
  if (hooks.companyProgMode(GetThreadCompno(), 0) == 3 && !hooks.loggedIn()) return false;
  std::string k = key ? key : "";
  std::string language, cls = k;
  size_t colon = k.find(':');
  if (colon != std::string::npos) {
    language = k.substr(0, colon);
    cls = k.substr(colon + 1);
  }
  if (language.size() == 5) language = language.substr(2);
  int baseLength = 0;
  int type = ClassToWindowType(cls.c_str(), &baseLength);
  if (type == 0) return false;
  for (const char* name : {"Register", "CompileType", "Language", "Type"})
    if (!FieldNameDescC(reg, name)) return false;
  record def(reg);
  def.set_cstring("Register", (cls.substr(0, size_t(baseLength)) + "Vc").c_str());
  SetNumber(def, "CompileType", compileType);
  def.set_cstring("Language", language.c_str());
  SetNumber(def, "Type", type);
  int32_t recid = -1, position = 0;
  if (!m4_ReadFirstLPMain(reg, def.get_dpr(), 4, kIxExact, &recid, &position)) return false;
  ctDefs saved = GetThreadCompileType();
  SetThreadCompileType(ctDefs(compileType));
  bool built = BuildWindowFromRecord(def);
  SetThreadCompileType(saved);
  return built;
}
