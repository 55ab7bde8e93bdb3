#include "forms/g4repdesc.h"

#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"
#include "engine/d4desc.h"
#include "forms/g4reporder.h"
#include "forms/g4repsets.h"
#include "records/m4convert.h"
#include "records/m4setvalues.h"
#include "forms/g4reptext.h"

namespace {


// Appends a piece whole, or not at all when the text would pass 255 bytes.
void Add(std::string& text, const std::string& piece) {
  if (text.size() + piece.size() <= 255) text += piece;
}
// The prefix and the field's text, only when the field is not empty.
void strpCF4Rowcatnb(std::string& text, const char* prefix, const std::string& field) {
  if (field.empty()) return;
  Add(text, prefix);
  Add(text, RepGenCut(field, 255));
}
std::string UiText(int n) {
  hstring h;
  MSetStr(h, n);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}
std::string RegName(const std::string& name) {
  if (name.empty()) return "";
  hstring code, text;
  const std::string n = RepGenCut(name, 255);
  code.copy_data(n.data(), int(n.size()));
  GetStrSetFromID(-3, code, nullptr, text);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}
void Geometry(std::string& text, const RepGenRowType& r) {
  Add(text, ", rj = ");
  Add(text, std::to_string(r.rightJust));
  Add(text, ", left = ");
  Add(text, std::to_string(r.left));
  Add(text, ", right = ");
  Add(text, std::to_string(r.right));
}

// One key part and its value.
void AddKeyDesc(std::string& text, FileDesc2* reg, const std::string& keyName, int part, const char* sep,
                const std::string& value) {
  const std::string v = RepGenCut(value, 255);
  if (v.empty()) return;
  std::string name;
  if (reg) {
    const KeyDesc* k = RepGenFindKey(reg, keyName);
    if (!k) k = FirstKey(reg);
    if (k && part < k->segCount) {
      const KeySeg& seg = KeySegs(k)[part];
      const FieldDesc* f = seg.segFo >= 0 ? FieldFoDesc(reg, seg.segFo) : nullptr;
      if (f) name.assign(reinterpret_cast<const char*>(f->name + 1), f->name[0]);
    }
  }
  Add(text, sep);
  Add(text, name);
  Add(text, " = ");
  Add(text, v);
}

// One key part of a From or To row of the set: named after the sort
// key of the set's Register or Register Matrix row; nothing when the set
// has none.
void AddKeyDesc2(std::string& text, const RepGenView& view, int set, int part, const char* sep,
                 const std::string& value) {
  RepGenRowType setRow;
  if (!GetSetRow(set, view, &setRow, nullptr)) return;
  FileDesc2* reg = setRow.cond2.empty() ? nullptr : NameToVc(gdefsp, setRow.cond2.c_str());
  AddKeyDesc(text, reg, setRow.key, part, sep, value);
}

// The row's label (its Cond1).
void strpF4Rowcat(std::string& text, const RepGenRowType& r) { Add(text, RepGenCut(r.cond1, 255)); }

}  // namespace

int SetLevel(const RepGenView& view, int set) {
  for (const RepGenRowType& r : view.rows)
    if (RepGenIsSetRow(r.type) && RepGenRowSetNo(r) == set) return r.right;
  return 0;
}

std::string SecHeadStr(const RepGenView& view, int set, int kind, int rowType) {
  std::string text;
  if (kind == 4 || kind == 5) {
    text = UiText(21001);
  } else {
    RepGenRowType setRow;
    text = GetSetRow(set, view, &setRow, nullptr) ? RepGenSetStr(setRow) : UiText(21002);
  }
  if (kind >= 0 && kind <= 5) Add(text, UiText(21003 + kind));
  if (rowType != -1) {
    Add(text, UiText(21009));
    Add(text, std::to_string(rowType));
  }
  return RepGenCut(text, 255);
}

void RepGenRowDesc(const RepGenView& view, const RepGenRowType& r, int* level, std::string* out) {
  std::string text;
  int lv = 0;
  switch (r.type) {
    case 1: Add(text, "Formula: "), strpF4Rowcat(text, r), Geometry(text, r); break;
    case 2:
      lv = r.right;
      Add(text, "Register: "), Add(text, RegName(r.cond2)), strpCF4Rowcatnb(text, ", Sort by: ", r.key),
          strpCF4Rowcatnb(text, ", Variable: ", r.cond1);
      break;
    case 3: {
      hstring type;
      GetSetFromID(82, r.kind, nullptr, type);
      Add(text, "Variable: "), strpF4Rowcat(text, r), Add(text, ", Type: ");
      Add(text, std::string(type.data() ? type.data() : "", size_t(type.length())));
      strpCF4Rowcatnb(text, ", Length: ", r.oper), strpCF4Rowcatnb(text, ", Value: ", r.cond2);
      break;
    }
    case 4: {
      Add(text, "Input: "), strpF4Rowcat(text, r), strpCF4Rowcatnb(text, ", Variable: ", r.cond2), strpCF4Rowcatnb(text, ", Value: ", r.key);
      const std::string paste = RegName(r.s3);
      if (!paste.empty()) Add(text, ", Paste: "), Add(text, paste);
      break;
    }
    case 5: Add(text, "NewLine: "), strpF4Rowcat(text, r); break;
    case 6:
      lv = SetLevel(view, r.setNo);
      Add(text, "Selection: "), strpCF4Rowcatnb(text, "where ", r.cond2), strpCF4Rowcatnb(text, " is ", r.cond1),
          strpCF4Rowcatnb(text, ", Input Label ", r.s3);
      break;
    case 7: lv = SetLevel(view, r.setNo), Add(text, "code: "), strpF4Rowcat(text, r); break;
    case 8:
    case 9: {
      lv = SetLevel(view, r.setNo);
      Add(text, r.type == 8 ? "From: " : "To: ");
      const std::string* values[6] = {&r.cond1, &r.cond2, &r.s3, &r.s4, &r.s5, &r.s6};
      for (int p = 0; p < 6; p++) AddKeyDesc2(text, view, r.setNo, p, p == 0 ? "" : ", ", *values[p]);
      break;
    }
    case 10: lv = SetLevel(view, r.setNo), Add(text, "Print If: "), strpF4Rowcat(text, r); break;
    case 11: Add(text, "Total: "), strpF4Rowcat(text, r), Geometry(text, r); break;
    case 12: Add(text, "Field: "), strpF4Rowcat(text, r), Geometry(text, r); break;
    case 13: text = SecHeadStr(view, r.setNo, r.kind, r.sectRowType); break;
    case 14: {
      lv = SetLevel(view, r.setNo);
      Add(text, "Lookup "), strpF4Rowcat(text, r), Add(text, ", Register: "), Add(text, RegName(r.cond2));
      strpCF4Rowcatnb(text, ", Index: ", r.s3);
      FileDesc2* reg = r.cond2.empty() ? nullptr : NameToVc(gdefsp, r.cond2.c_str());
      const std::string* values[3] = {&r.s4, &r.s5, &r.s6};
      for (int p = 0; p < 3; p++) AddKeyDesc(text, reg, r.s3, p, ", ", *values[p]);
      break;
    }
    case 15:
      Add(text, "Divider: "), Add(text, ", left = "), Add(text, std::to_string(r.left)), Add(text, ", right = "),
          Add(text, std::to_string(r.right));
      break;
    case 16:
      lv = r.right;
      Add(text, "Register Matrix: "), Add(text, RegName(r.cond2)), strpCF4Rowcatnb(text, ", Mother Variable: ", r.record),
          strpCF4Rowcatnb(text, ", Variable: ", r.cond1);
      break;
    case 17: {
      hstring h;
      M4To2Str(&r.height, M4Type(23), 0, h, 0);
      Add(text, "Row: "), Add(text, std::string(h.data() ? h.data() : "", size_t(h.length())));
      break;
    }
    case 18: Add(text, "Text: "), strpF4Rowcat(text, r), Geometry(text, r); break;
    case 19: Add(text, "Checkbox: "), strpF4Rowcat(text, r), strpCF4Rowcatnb(text, ", Variable: ", r.cond2); break;
    case 20:
      Add(text, "Radiobutton: "), strpF4Rowcat(text, r), strpCF4Rowcatnb(text, ", Variable: ", r.cond2), strpCF4Rowcatnb(text, ", Value: ", r.key);
      break;
    case 21: Add(text, "Selection Text: "), strpF4Rowcat(text, r); break;
    default: strpF4Rowcat(text, r); break;
  }
  *level = lv;
  *out = text;
}

std::string RepGenRowDescription(const RepGenView& view, int i) {
  int level = 0;
  std::string text;
  RepGenRowDesc(view, view.rows[size_t(i)], &level, &text);
  return text;
}

int RepGenRowLevel(const RepGenView& view, int i) {
  int level = 0;
  std::string text;
  RepGenRowDesc(view, view.rows[size_t(i)], &level, &text);
  return level;
}
