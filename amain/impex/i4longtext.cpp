#include "impex/i4longtext.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "values/m4textsearch.h"
#include "defs/d8dict.h"
#include "forms/g4textlines.h"
#include "records/m4linkwalk.h"
#include "records/m4image.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "impex/i4attach.h"
#include "links/l4recid.h"
#include "mail/n4sgml.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "controls/w4fields.h"
#include "winmgr/w4window.h"
#include "compiler/q4callin.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

constexpr char kCR = 13;

// The offsets of the text fields of a register, in field order.
std::vector<int> TextFieldOffsets(const FileDesc2* reg) {
  std::vector<int> offsets;
  if (!reg) return offsets;
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; i < reg->fieldCount; i++)
    if (fields[i].type == M4TextField) offsets.push_back(fields[i].fo);
  return offsets;
}

int FirstTextFieldOffset(const FileDesc2* reg) {
  const std::vector<int> offsets = TextFieldOffsets(reg);
  return offsets.empty() ? -1 : offsets.front();
}

int BlockFirstTextFieldOffset(const BlockDesc* block) {
  if (!block) return -1;
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; i < block->fieldCount; i++)
    if (fields[i].type == M4TextField) return fields[i].fo;
  return -1;
}

// The bytes of the text slot at offset off; empty for none or a text not
// loaded.
std::string SlotText(const void* image, int off) {
  if (!image || off < 0) return std::string();
  M4Handle h = GetSlot(static_cast<const char*>(image) + off);
  if (!IsLoadedHandle(h)) return std::string();
  return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
}

// The slot at offset off gets a handle of the bytes (null for none); the
// old handle is freed.
void SetSlotText(void* image, int off, const std::string& bytes) {
  if (!image || off < 0) return;
  void* slot = static_cast<char*>(image) + off;
  M4Handle old = GetSlot(slot);
  if (IsLoadedHandle(old)) m4free(old);
  SetSlot(slot, bytes.empty() ? nullptr : M4HandleFromMem(bytes.data(), int(bytes.size())));
}

bool IsLeadByte(unsigned char b) { return b >= 0xC0; }
bool IsContinuation(unsigned char b) { return b >= 0x80 && b < 0xC0; }

// The field's bytes with the text put as line n (see LineToText); wrap
// counts a full line of the default width as a line end.
std::string PutLine(const std::string& old, int n, const std::string& text, bool wrap) {
  if (n > 0) {
    int ends = 0;
    int columns = 0;
    for (size_t i = 0; i < old.size(); i++) {
      const unsigned char b = static_cast<unsigned char>(old[i]);
      if (b == 10) continue;
      bool end = false;
      if (b == 13) {
        end = true;
      } else if (wrap && columns >= kTextLineWidth) {
        // This byte starts the next line and is not counted.
        end = true;
      }
      if (end) {
        if (++ends == n) return old.substr(0, i) + kCR + text + kCR;
        columns = 0;
        continue;
      }
      if (!IsLeadByte(b)) columns++;
    }
  }
  std::string result = old;
  if (!result.empty() && result.back() != kCR) result += kCR;
  return result + text + kCR;
}

// Characters (bytes that are not continuation bytes) of the bytes.
int CharacterCount(const std::string& bytes) {
  int count = 0;
  for (unsigned char b : bytes)
    if (!IsContinuation(b)) count++;
  return count;
}

// The byte offset where character number chars starts (the size when the
// text has fewer).
size_t CharacterOffset(const std::string& bytes, int chars) {
  size_t i = 0;
  int seen = 0;
  for (; i < bytes.size(); i++) {
    if (IsContinuation(static_cast<unsigned char>(bytes[i]))) continue;
    if (seen == chars) return i;
    seen++;
  }
  return bytes.size();
}

// The text cut by whole characters to at most 255 bytes.
std::string CutTo255(const std::string& text) {
  if (text.size() <= 255) return text;
  size_t end = 255;
  while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end]))) end--;
  return text.substr(0, end);
}

}  // namespace

std::string GetTextField(const FileDesc2* reg, const void* image) {
  return SlotText(image, FirstTextFieldOffset(reg));
}

void SetTextField(const FileDesc2* reg, void* image, const std::string& text) {
  SetSlotText(image, FirstTextFieldOffset(reg), text.empty() ? text : text + kCR);
}

bool SetTextFieldBlock(const BlockDesc* block, void* image, const std::string& text) {
  if (!block || block->kind != 1) return false;
  const int off = BlockFirstTextFieldOffset(block);
  if (off < 0) return false;
  SetSlotText(image, off, text.empty() ? text : text + kCR);
  return true;
}

void AddToText(const FileDesc2* reg, void* image, const std::string& bytes) {
  if (bytes.empty()) return;
  for (int off : TextFieldOffsets(reg)) SetSlotText(image, off, SlotText(image, off) + bytes);
}

void AddAreaToText(const FileDesc2* reg, void* image, const m4area* area) {
  if (!area) return;
  hstring bytes;
  M4AreaToHStr(area, bytes);
  if (bytes.length() > 0) AddToText(reg, image, std::string(bytes.data(), size_t(bytes.length())));
}

void AddCRToText(const FileDesc2* reg, void* image) {
  const int off = FirstTextFieldOffset(reg);
  SetSlotText(image, off, SlotText(image, off) + kCR);
}

void GetAreaFromText(const FileDesc2* reg, const void* image, m4area* area) {
  const std::string text = GetTextField(reg, image);
  if (area && !text.empty()) AddToM4Area(area, text.data(), int(text.size()));
}

void LineToText(const FileDesc2* reg, void* image, int n, const std::string& text) {
  const int off = FirstTextFieldOffset(reg);
  if (off >= 0) SetSlotText(image, off, PutLine(SlotText(image, off), n, text, true));
}

void LineToText2(const FileDesc2* reg, void* image, int n, const std::string& text) {
  const int off = FirstTextFieldOffset(reg);
  if (off >= 0) SetSlotText(image, off, PutLine(SlotText(image, off), n, text, false));
}

std::string LineFromText(const FileDesc2* reg, const void* image, int n) {
  const std::string text = GetTextField(reg, image);
  std::string line;
  GetTextFieldLine(text.data(), int(text.size()), kTextLineWidth, n, &line, nullptr);
  return CutTo255(line);
}

std::string LineFromText2(const FileDesc2* reg, const void* image, int n) {
  const std::string text = GetTextField(reg, image);
  std::string line;
  GetTextFieldLine2(text.data(), int(text.size()), n, &line, nullptr);
  return line;
}

int LineTextCnt(const FileDesc2* reg, const void* image) {
  const std::string text = GetTextField(reg, image);
  return CntTextFieldLines(text.data(), int(text.size()));
}

int LineTextCnt2(const FileDesc2* reg, const void* image) {
  const std::string text = GetTextField(reg, image);
  return CntTextFieldLines2(text.data(), int(text.size()));
}

int SizeTextCnt(const FileDesc2* reg, const void* image) { return CharacterCount(GetTextField(reg, image)); }

int SizeTextCnt(const BlockDesc* block, const void* image) {
  return CharacterCount(SlotText(image, BlockFirstTextFieldOffset(block)));
}

std::string StringFromText(const FileDesc2* reg, const void* image, int start, int count) {
  std::string result;
  if (start < 0) start = 0;
  for (int off : TextFieldOffsets(reg)) {
    const std::string text = SlotText(image, off);
    if (text.empty()) continue;
    const size_t from = CharacterOffset(text, start);
    const size_t to = count <= 0 ? from : from + CharacterOffset(text.substr(from), count);
    result = CutTo255(text.substr(from, to - from));
  }
  return result;
}

bool SearchTextField(const FileDesc2* reg, const void* image, const std::string& needle) {
  for (int off : TextFieldOffsets(reg)) {
    const std::string text = SlotText(image, off);
    if (text.empty()) continue;
    if (BlockInBlock(gbasep, text.data(), int(text.size()), needle.data(), int(needle.size())) >= 0) return true;
  }
  return false;
}

// ---- HTML bodies ----

namespace {

size_t FindNoCase(const std::string& text, const char* what, size_t from = 0) {
  const size_t n = std::strlen(what);
  for (size_t at = from; at + n <= text.size(); at++)
    if (strncasecmp(text.c_str() + at, what, n) == 0) return at;
  return std::string::npos;
}

size_t RFindNoCase(const std::string& text, const char* what) {
  const size_t n = std::strlen(what);
  if (text.size() < n) return std::string::npos;
  for (size_t at = text.size() - n + 1; at-- > 0;)
    if (strncasecmp(text.c_str() + at, what, n) == 0) return at;
  return std::string::npos;
}

// The bounds of the body part: after the first "<BODY" tag's '>' (a tag at
// the very first byte counts as none) to the last "</BODY>".
void BodyBounds(const std::string& doc, size_t* from, size_t* to) {
  *from = 0;
  *to = doc.size();
  const size_t open = FindNoCase(doc, "<BODY");
  if (open != std::string::npos && open > 0) {
    const size_t close = doc.find('>', open);
    if (close != std::string::npos) *from = close + 1;
  }
  const size_t end = RFindNoCase(doc, "</BODY>");
  if (end != std::string::npos && end > 0 && end >= *from) *to = end;
}

bool IsBodyName(const std::string& name) { return name == "body.html" || name == "body.htm" || name == "0.htm"; }

std::string RecordText(const record& r, const char* field) {
  hstring value;
  if (r.field_offset(field) >= 0) r.get_string(field, value);
  return std::string(value.data() ? value.data() : "", size_t(value.length()));
}

// The target's "body.html" document and its attachment; false when it has
// none or its file does not load.
bool LoadBody(FileDesc2* reg, const void* image, record& attachment, std::string& document) {
  if (!GetHtmlAttachmentRecord(reg, image, attachment) || RecordText(attachment, "FileName") != "body.html")
    return false;
  handle_dummy_struct* data = LocalAttachToHandle(attachment, 0);
  if (!data) return false;
  document.assign(reinterpret_cast<const char*>(data), size_t(HandleSize(data)));
  m4free(data);
  return true;
}

bool SaveBody(const record& attachment, const std::string& document) {
  hstring name;
  GetAttachName(attachment, name);
  handle_dummy_struct* data = M4HandleFromMem(document.data(), int(document.size()));
  const int32_t kb = LocalHandle2File(data, std::string(name.data(), size_t(name.length())), true);
  if (data) m4free(data);
  return kb >= 0;
}

// Plain text as HTML: the five special characters and code points outside
// 32 to 127 (but CR and LF) as references, line ends as "<br>", escaped
// TABs kept in "<pre>".
std::string TextAsHtml(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = uint8_t(text[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xC0) {
      n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      cp = c & (0x3F >> (n - 1));
      for (size_t k = 1; k < n && i + k < text.size(); k++) cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
    }
    i += n;
    switch (cp) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r':
        if (i < text.size() && text[i] == '\n') i++;
        out += "<br>";
        break;
      case '\n': out += "<br>"; break;
      case '\t': out += "<pre>&#9;</pre>"; break;
      default:
        if (cp < 32 || cp > 127) out += "&#" + std::to_string(cp) + ";";
        else out += char(cp);
    }
  }
  return out;
}

}  // namespace

std::string EmptyHtmlTemplate() {
  return "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
         "<!-- C40B8AB0-667B-4B3F-987A-3986D48C1CE0 -->"
         "<head><style type=\"text/css\"><!--\n"
         "body { font: 9pt sans-serif; }\n"
         "p { margin-top: 2px; margin-bottom: 2px; padding-top: 0px; padding-bottom: 0px; }\n"
         "pre { display: inline; }\n"
         "body { -webkit-tap-highlight-color: rgba(0,0,0,0); }\n"
         "@media screen and (device-width: 768px) { body { font: 12pt sans-serif; } }\n"
         "--></style></head><body></body></html>";
}

bool GetHtmlAttachmentRecord(FileDesc2* reg, const void* image, record& attachment) {
  hstring id;
  if (!reg || !image || !NameToVc(gdefsp, "RLinkVc") || !BuildRecordIdStrH(reg, GetThreadCompno(), image, id))
    return false;
  bool found = false;
  ForEachLinkedAttachment(id, [&](record&, record& candidate) {
    found = IsBodyName(RecordText(candidate, "FileName"));
    if (found) attachment.copy(candidate);
    return !found;
  });
  return found;
}

std::string GetBodyHtml(const std::string& document) {
  size_t from = 0, to = 0;
  BodyBounds(document, &from, &to);
  return document.substr(from, to - from);
}

void AddBufferToHtml(std::string& document, const std::string& bytes, bool atEnd) {
  const std::string piece = FindNoCase(bytes, "<BODY") != std::string::npos ? GetBodyHtml(bytes) : bytes;
  if (document.size() <= 1) document = EmptyHtmlTemplate();
  size_t at;
  if (atEnd) {
    const size_t marker = document.find(kHtmlEndMarker);
    const size_t close = RFindNoCase(document, "</BODY>");
    at = marker != std::string::npos && marker >= 2 ? marker : close != std::string::npos ? close : document.size();
  } else {
    const size_t marker = document.find(kHtmlStartMarker);
    const size_t open = FindNoCase(document, "<BODY");
    const size_t close = open != std::string::npos ? document.find('>', open) : std::string::npos;
    at = marker != std::string::npos ? marker + std::strlen(kHtmlStartMarker) : close != std::string::npos ? close + 1 : 0;
  }
  document.insert(at, piece);
}

std::string AttachedHtmlToText(FileDesc2* reg, const void* image) {
  if (!reg || !image) return std::string();
  record copy(reg);
  CopyPost(reg, const_cast<void*>(image), copy.get_dpr());
  handle_dummy_struct* html = nullptr;
  const KeyDesc* main = MainKeyKdp(reg);
  if (!main || !m4_ReadFirstLPMainWithHtml(reg, copy.get_dpr(), main->segCount, kIxExact, nullptr, nullptr, &html) ||
      !html)
    return std::string();
  const std::string document(reinterpret_cast<const char*>(html), size_t(HandleSize(html)));
  m4free(html);
  sgml state;
  InitSGML(&state);
  std::string text;
  if (ProcessSGML(&state, GetBodyHtml(document), text) <= 0) return std::string();
  return text;
}

bool SearchHtml(FileDesc2* reg, const void* image, const std::string& needle) {
  const std::string text = AttachedHtmlToText(reg, image);
  return !text.empty() &&
         BlockInBlock(gbasep, text.data(), int(text.size()), needle.data(), int(needle.size())) >= 0;
}

bool AddToHtmlRecord(FileDesc2* source, const void* sourceImage, bool isHtml, FileDesc2* target,
                     const void* targetImage, bool atEnd, bool wrap) {
  record attachment(NameToVc(gdefsp, "Attach2Vc"));
  std::string document;
  if (!attachment.get_fnr() || !LoadBody(target, targetImage, attachment, document)) return false;
  for (int off : TextFieldOffsets(source)) {
    const std::string text = SlotText(sourceImage, off);
    if (text.empty()) continue;
    std::string piece = isHtml ? text : TextAsHtml(text);
    if (wrap) piece = "<div>" + piece + "</div>";
    AddBufferToHtml(document, piece, atEnd);
  }
  return SaveBody(attachment, document);
}

bool AddHtmlRecordToHtmlRecord(FileDesc2* source, const void* sourceImage, FileDesc2* target,
                               const void* targetImage, bool atEnd) {
  FileDesc2* attach = NameToVc(gdefsp, "Attach2Vc");
  if (!attach) return false;
  record targetBody(attach), sourceBody(attach);
  std::string targetDoc, sourceDoc;
  if (!LoadBody(target, targetImage, targetBody, targetDoc) || !LoadBody(source, sourceImage, sourceBody, sourceDoc))
    return false;
  AddBufferToHtml(targetDoc, GetBodyHtml(sourceDoc), atEnd);
  return SaveBody(targetBody, targetDoc);
}

bool AddStringToHtml(short wn, const std::string& text, bool atEnd) {
  // Only an open window that edits HTML takes the text.
  if (wn < 1 || wn > 100) return false;
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->htmlFlag) return false;
  std::string document;
  if (d->html) document.assign(d->html, size_t(HandleSize(reinterpret_cast<handle_dummy_struct*>(d->html))));
  AddBufferToHtml(document, text, atEnd);
  handle_dummy_struct* now = M4HandleFromMem(document.data(), int(document.size()));
  if (!now) return false;
  if (d->html) m4free(d->html);
  d->html = reinterpret_cast<char*>(now);
  SetUpdate(wn, true);
  return true;
}

namespace {

// The record's HTML as plain text: the body part through the converter;
// empty when the conversion gives nothing.
std::string HtmlToText(const std::string& document) {
  sgml state;
  InitSGML(&state);
  std::string text;
  if (ProcessSGML(&state, GetBodyHtml(document), text) <= 0) return std::string();
  return text;
}

}  // namespace

bool LineTextPutToHtmlRecord(FileDesc2* reg, const void* image, const std::string& text, bool isHtml, bool atEnd) {
  record attachment(NameToVc(gdefsp, "Attach2Vc"));
  std::string document;
  if (!attachment.get_fnr() || !LoadBody(reg, image, attachment, document)) return false;
  AddBufferToHtml(document, (isHtml ? text : TextAsHtml(text)) + "<br>", atEnd);
  return SaveBody(attachment, document);
}

bool AddHtmlRecordToText(FileDesc2* source, const void* sourceImage, FileDesc2* target, void* targetImage) {
  if (!source || !sourceImage || !target || !targetImage) return false;
  const std::string name = GetView2Name(source);
  std::string text;
  if (name == "LetVc" || name == "MailVc" || name == "HtmlTemplateVc") {
    record attachment(NameToVc(gdefsp, "Attach2Vc"));
    std::string document;
    if (!attachment.get_fnr() || !LoadBody(source, sourceImage, attachment, document)) return false;
    text = HtmlToText(document);
  } else {
    // Each text field taken as HTML; the last one's text is used.
    for (int off : TextFieldOffsets(source)) {
      text = HtmlToText(SlotText(sourceImage, off));
      if (text.empty()) return false;
    }
  }
  if (text.empty()) return false;
  AddToText(target, targetImage, text);
  return true;
}

bool AddTextToHtml(short wn, FileDesc2* reg, const void* image, bool atEnd) {
  if (wn < 1 || wn > 100 || !reg || !image) return false;
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->htmlFlag) return false;
  if (std::strcmp(GetView2Name(reg), "LTxtVc") == 0) {
    record attachment(NameToVc(gdefsp, "Attach2Vc"));
    std::string body;
    if (attachment.get_fnr() && LoadBody(reg, image, attachment, body)) {
      // The body goes in as it is, without a repaint mark.
      std::string document;
      if (d->html) document.assign(d->html, size_t(HandleSize(reinterpret_cast<handle_dummy_struct*>(d->html))));
      AddBufferToHtml(document, GetBodyHtml(body), atEnd);
      handle_dummy_struct* now = M4HandleFromMem(document.data(), int(document.size()));
      if (!now) return false;
      if (d->html) m4free(d->html);
      d->html = reinterpret_cast<char*>(now);
      return true;
    }
  }
  bool any = false;
  for (int off : TextFieldOffsets(reg)) {
    const std::string text = SlotText(image, off);
    if (!text.empty()) any = AddStringToHtml(wn, text, atEnd) || any;
  }
  return any;
}

std::string ParseText(const std::string& text, void* rec, FileDesc2* reg, void* rec2, FileDesc2* reg2,
                      const char* routine, glExecType* exec) {
  if (!exec) exec = GetThreadExec();
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('?', i);
    if (open == std::string::npos) break;
    out.append(text, i, open - i);
    size_t j = open + 1;
    while (j < text.size() && text[j] != '?' && uint8_t(text[j]) > 32) j++;
    if (j >= text.size()) {
      // Unclosed at the end: it stays.
      out.append(text, open, std::string::npos);
      return out;
    }
    if (text[j] != '?') {
      // A space or control byte abandons the placeholder.
      out.append(text, open, j + 1 - open);
      i = j + 1;
      continue;
    }
    const std::string name = text.substr(open + 1, j - open - 1);
    i = j + 1;
    if (!exec || !routine || !*routine) continue;
    const int32_t before = exec->stackSz;
    Push_cstr("", exec);
    stack_atom* cell = exec->top;
    Push_stackref(cell, exec);
    Push_record(reg, rec, exec);
    Push_record(reg2, rec2, exec);
    hstring n;
    n.copy_data(name.data(), int(name.size()));
    Push_hstr(n, exec);
    if (CallQsl(routine) && !exec->runError) {
      hstring result;
      Pop_m4str(result, exec);
      if (result.data()) out.append(result.data(), size_t(result.length()));
    }
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  }
  if (i < text.size()) out.append(text, i, std::string::npos);
  return out;
}

void ParseTextField(m4area* out, void* rec, FileDesc2* reg, void* rec2, FileDesc2* reg2, const char* routine,
                    glExecType* exec) {
  if (!out) return;
  M4AreaSetSize(out, 0);
  for (int off : TextFieldOffsets(reg)) {
    const std::string text = SlotText(rec, off);
    if (text.empty()) continue;
    const std::string parsed = ParseText(text, rec, reg, rec2, reg2, routine, exec);
    AddToM4Area(out, parsed.data(), int32_t(parsed.size()));
    return;
  }
}

bool ParseHtmlField(void* rec, FileDesc2* reg, void* rec2, FileDesc2* reg2, const char* routine, glExecType* exec) {
  record attachment(NameToVc(gdefsp, "Attach2Vc"));
  std::string document;
  if (!attachment.get_fnr() || !LoadBody(reg, rec, attachment, document)) return false;
  return SaveBody(attachment, ParseText(document, rec, reg, rec2, reg2, routine, exec));
}

void PrintRecordText(FileDesc2* reg, const void* image, short, short, m4area* out) {
  if (!out) return;
  for (int off : TextFieldOffsets(reg)) {
    std::string text = SlotText(image, off);
    if (text.empty()) continue;
    if (text.back() != kCR) text += kCR;
    AddToM4Area(out, text.data(), int32_t(text.size()));
  }
}

void PrintRecordHtmlAsText(FileDesc2* reg, const void* image, short, short, m4area* out) {
  std::string text = AttachedHtmlToText(reg, image);
  if (!out || text.empty()) return;
  if (text.back() != kCR) text += kCR;
  AddToM4Area(out, text.data(), int32_t(text.size()));
}
