#include "web/h4reportform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "defs/d8winviews.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4rcdefaults.h"
#include "web/h4args.h"
#include "web/h4calendar.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "web/h4session.h"

namespace {

// Header positions of a table's offset and count (defs/d8windef.h).
int OffsetPos(kR4Table table) { return int(offsetof(R4Header, offsets)) + 4 * int(table); }
int CountPos(kR4Table table) { return int(offsetof(R4Header, counts)) + 2 * int(table); }

std::string FormNumber(int v) { return std::to_string(int16_t(v)); }

std::string FormQuoted(const std::string& v) { return "\"" + v + "\""; }

// The criteria field a control names: the first field (type 38 passed
// over) whose offset is the control's field reference.
struct FormField {
  std::string name = "error", value;
};

FormField FieldOfControl(const record& rc, const Cdesc* control) {
  FormField out;
  const FileDesc2* desc = rc.get_fnr();
  FieldDesc* fields = desc ? FileFields(desc) : nullptr;
  if (!fields) return out;
  for (int n = 0; n < desc->fieldCount; n++) {
    const FieldDesc& f = fields[n];
    if (f.type == M4Dummy || f.fo != control->fieldOffset) continue;
    out.name.assign(reinterpret_cast<const char*>(f.name + 1), f.name[0]);
    unsigned char text[256] = {0};
    M4DToStr(static_cast<const char*>(rc.get_const_dpr()) + f.fo, M4Type(f.type), int16_t(f.length), text, 0);
    out.value.assign(reinterpret_cast<const char*>(text + 1), text[0]);
    return out;
  }
  return out;
}

std::string LabelOf(const Cdesc* control) {
  std::string label = control->label ? control->label : "";
  if (label.size() > 255) label.resize(255);
  return label;
}

// "+" is a blank, "%" and two hexadecimal digits that byte; a line feed
// right after a plain character is dropped; at most 255 bytes.
std::string FormDecoded(const std::string& in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  bool lastPlain = false;
  for (size_t i = 0; i < in.size() && out.size() < 255; i++) {
    const char c = in[i];
    if (c == '+') {
      out += ' ';
      lastPlain = false;
    } else if (c == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out += char(hex(in[i + 1]) * 16 + hex(in[i + 2]));
      i += 2;
      lastPlain = false;
    } else if (c == '\n' && lastPlain) {
      lastPlain = false;
    } else {
      out += c;
      lastPlain = true;
    }
  }
  return out;
}

}  // namespace

const uint8_t* WebWdOff(const uint8_t* def, int position) {
  if (!def) return nullptr;
  int32_t offset;
  std::memcpy(&offset, def + position, 4);
  return offset == -1 ? nullptr : def + offset;
}

int WebWdCnt(const uint8_t* def, int position) {
  if (!def) return 0;
  int16_t count;
  std::memcpy(&count, def + position, 2);
  return count;
}

const uint8_t* WebWdCrcp(const uint8_t* def) { return WebWdOff(def, OffsetPos(kR4Controls)); }
const uint8_t* WebWdMtcp(const uint8_t* def) { return WebWdOff(def, OffsetPos(kR4MatrixColumns)); }

void WebGetFdRect(const Cdesc* control, M4Rect* rect) {
  *rect = control->rect;
  rect->top = int16_t(control->rect.top - 12);
  rect->bottom = control->fieldType == 40 ? int16_t(rect->top + control->maxLength) : int16_t(control->rect.top + 4);
}

std::string WebReportFormText(const std::string& reportName, const std::string& windowClass, int32_t sessionMagic) {
  FileDesc2* rcVc = NameToVc(gdefsp, "RcVc");
  if (!rcVc) return std::string();
  record rc(rcVc);
  rc.clear();
  if (FieldFdescC(rcVc, "repname")) rc.set_cstring("repname", reportName.c_str());
  RcWDefaultVals(rc, windowClass.c_str());
  if (FieldFdescC(rcVc, "Media")) rc.set_integer("Media", 17);
  r3desc* entry = WNameR3desc(windowClass.c_str(), 1, nullptr, int32_t(GetThreadCompileType()), false, false);
  if (!entry) return std::string();
  WindowDefHold(entry);
  const uint8_t* def = R3Block(entry);
  std::string out;
  if (def) {
    out += "\r\n<div id=main><form name=MainForm id=main method=post action=\"WebReport.qsl?sessionid=" +
           std::to_string(sessionMagic) + "&report=" + HtmlEscaped(reportName) + "&rcw=" + HtmlEscaped(windowClass) +
           "\">";
    int maxTop = 0, minX = 1000, maxX = 0;
    // Frames and picture fields.
    const uint8_t* frame = WebWdOff(def, OffsetPos(kR4Frames));
    for (int i = 0, count = WebWdCnt(def, CountPos(kR4Frames)); frame && i < count; i++) {
      const auto* f = reinterpret_cast<const FrameEntry*>(frame);
      if ((f->style == 0 || f->style == 1) && f->rect.top > 0) {
        const std::string text(reinterpret_cast<const char*>(f->pText + 1), f->pText[0]);
        out += "\r\n<div id=\"\" style=\"left: " + FormNumber(f->rect.left) + "; top: " + FormNumber(f->rect.top - 5) +
               ";\">" + HtmlEscaped(text) + "</div>";
        maxTop = std::max(maxTop, f->rect.top - 5);
      }
      if (f->size <= 0) break;
      frame += f->size;
    }
    const uint8_t* first = WebWdCrcp(def);
    const int controls = WebWdCnt(def, CountPos(kR4Controls));
    auto controlAt = [&](int i) { return first ? DoGetCdescp(first, i, controls) : nullptr; };
    // First pass: every placed control with its check box or radio button.
    for (int i = 0; i < controls; i++) {
      const Cdesc* c = controlAt(i);
      if (!c || c->rect.top <= 0) continue;
      const FormField field = FieldOfControl(rc, c);
      const std::string name = HtmlEscaped(field.name);
      out += "\r\n<div id=" + FormQuoted(name) + " style=\"left: " + FormNumber(c->rect.left) +
             "; top: " + FormNumber(c->rect.top) + ";\">";
      if (c->kind == k4CheckBox) {
        out += "<input type=\"checkbox\" name=" + FormQuoted(name) + " value=\"1\" ";
        if (std::atoi(field.value.c_str()) != 0) out += " checked ";
        out += ">";
      } else if (c->kind == k4RadioButton) {
        out += "<input type=\"radio\" name=" + FormQuoted(name) + " value=" + FormQuoted(FormNumber(c->value[0])) + " ";
        if (c->value[0] == 0) out += " checked ";
        out += ">";
      }
      out += HtmlEscaped(LabelOf(c)) + "</div>";
      maxTop = std::max(maxTop, int(c->rect.top));
    }
    // Second pass: the labels of the edit fields, right-aligned before them.
    for (int i = 0; i < controls; i++) {
      const Cdesc* c = controlAt(i);
      if (!c || c->kind != k4EditField) continue;
      M4Rect r;
      WebGetFdRect(c, &r);
      const int size = (r.right - r.left) / 7;
      const int x = r.left + size - 6;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      const std::string name = HtmlEscaped(FieldOfControl(rc, c).name);
      out += "\r\n<div id=Hdr><div id=\"Hdr" + name + "\" style=\"left: 1;text-align: right; width: " +
             FormNumber(r.left - 6) + "; top: " + FormNumber(r.top) + ";\">" + HtmlEscaped(LabelOf(c)) +
             "</div></div>";
      maxTop = std::max(maxTop, int(r.top));
    }
    // Third pass: the edit fields with their values.
    for (int i = 0; i < controls; i++) {
      const Cdesc* c = controlAt(i);
      if (!c || c->kind != k4EditField) continue;
      M4Rect r;
      WebGetFdRect(c, &r);
      const int size = (r.right - r.left) / 7;
      const FormField field = FieldOfControl(rc, c);
      const std::string name = HtmlEscaped(field.name);
      out += "\r\n<div id=Frm><div id=Frm" + name + " style=\"left: " + FormNumber(r.left) +
             "; top: " + FormNumber(r.top - 4) + ";\"><input type=\"text\" size=" + FormQuoted(FormNumber(size)) +
             " maxlength=" + FormQuoted(FormNumber(c->maxLength)) + " name=" + FormQuoted(name) +
             " id=" + FormQuoted(name) + " value=" + FormQuoted(HtmlEscaped(field.value)) + "></div></div>";
    }
    const int left = minX + (maxX - minX) / 2 - 10;
    out += "\r\n<div id=frmsubmit style=\"left: " + FormNumber(left) + "; top: " + FormNumber(maxTop + 40) +
           ";\"><input id=submit type=\"submit\" value=\"OK\" name=\"b1\"></div></form></div>";
  }
  WindowDefRelease(entry);
  return out;
}

void SendWindowDef2(const std::string& reportName, const std::string& windowClass) {
  m4area* area = ThreadReplyArea(true);
  if (!area) return;
  int32_t magic = 0;
  const int32_t session = GetWebSessionId(std::string(GetThreadWebArgsRef().data() ? GetThreadWebArgsRef().data() : "", size_t(GetThreadWebArgsRef().length())));
  const m4_slot_id slot = session > 0 ? FindSlot(session) : -1;
  if (slot >= 0) magic = SlotWebMagic(slot);
  const std::string text = WebReportFormText(reportName, windowClass, magic);
  if (text.empty()) return;
  AddToM4Area(area, text.data(), int(text.size()));
  UpdateHttpTransferChunk(area, int(text.size()));
}

void WebF3Set(const FileDesc2* reg, void* image, const char* name, const hstring& value) {
  if (!reg || !image || !name) return;
  FieldDesc* fields = FileFields(reg);
  for (int n = 0; fields && n < reg->fieldCount; n++) {
    const FieldDesc& f = fields[n];
    if (f.name[0] != std::strlen(name) || std::memcmp(f.name + 1, name, f.name[0]) != 0) continue;
    M4DFromStr(static_cast<char*>(image) + f.fo, M4Type(f.type), f.length, value, 0, 1);
    return;
  }
}

void WebReportArgsFromText(record& criteria, const std::string& text) {
  FileDesc2* rcVc = NameToVc(gdefsp, "RcVc");
  if (!rcVc || criteria.get_fnr() != rcVc || !criteria.get_dpr()) return;
  size_t from = 0;
  while (from < text.size()) {
    const int at = WebAmpersandInString(text.data() + from, int(text.size() - from));
    const size_t end = at < 0 ? text.size() : from + size_t(at);
    const std::string part = text.substr(from, end - from);
    from = end + 1;
    const size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = FormDecoded(part.substr(0, eq));
    const std::string value = FormDecoded(part.substr(eq + 1));
    if (name.empty()) continue;
    hstring h;
    h.copy_data(reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
    WebF3Set(rcVc, criteria.get_dpr(), name.c_str(), h);
  }
}

void WebReportArgs(record& criteria) { WebReportArgsFromText(criteria, ThreadRawPostData()); }
