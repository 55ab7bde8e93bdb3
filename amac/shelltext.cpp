#include "platform/ostext.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/osfontwidth.h"
#include "base/m4filelock.h"
#include "amac/shellviews.h"
#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/utf8.h"
#include "commands/w4questions.h"
#include "lists/u4rlselect.h"
#include "records/m4blocks.h"
#include "winmgr/w4window.h"

OSTextBackend gOSTextBackend;

OSFont gFontEdit, gFontLabel, gFontLargeLabel, gFontVeryLargeLabel, gFontFixed, gFontAbout;
OSFont gFontScreenReport, gFontScreenReportBold, gFontPaperReport, gFontPaperReportBold;
OSFont gCurrentFont;
OSFont gCurStyleFont;
std::string gReportFont = "Times";
int16_t gReportFontSize = 12;

namespace {

// The system fonts at the small and normal sizes.
OSFont gSystemSmall, gSystemSmallBold, gSystem, gSystemBold;
bool gFontsSet = false;

OSFont* FontSlot(OSFontRole role) {
  switch (role) {
    case kFontEdit: return &gFontEdit;
    case kFontLabel: return &gFontLabel;
    case kFontLargeLabel: return &gFontLargeLabel;
    case kFontVeryLargeLabel: return &gFontVeryLargeLabel;
    case kFontFixed: return &gFontFixed;
    case kFontAbout: return &gFontAbout;
    case kFontScreenReport: return &gFontScreenReport;
    case kFontScreenReportBold: return &gFontScreenReportBold;
    case kFontPaperReport: return &gFontPaperReport;
    case kFontPaperReportBold: return &gFontPaperReportBold;
    case kFontSystemSmall: return &gSystemSmall;
    case kFontSystemSmallBold: return &gSystemSmallBold;
    case kFontSystem: return &gSystem;
    case kFontSystemBold: return &gSystemBold;
    default: return &gFontEdit;
  }
}

// The settings the fonts are read from; empty and 0 until set.
struct FontSettings {
  std::string localEntry, companyEntry, localReport, companyReport;
  int16_t localSize = 0, companySize = 0;
};
FontSettings gFontSettings;
bool gFontSettingsGiven = false;

// The settings as the blocks hold them: "entryFont" and "reportFont" of
// "LocalMachineBlock" (the installation's) and "CYBlock" (the thread's
// company), and their report font sizes ("reportFontSize"). Settings
// passed with OSSetFontSettings win.
void ReadFontSettings() {
  if (gFontSettingsGiven) return;
  FontSettings f;
  hstring text;
  if (M4BlockGetText(kInstallationBlocks, "LocalMachineBlock", "entryFont", text)) f.localEntry = getnsstr(text);
  if (M4BlockGetText(GetThreadCompno(), "CYBlock", "entryFont", text)) f.companyEntry = getnsstr(text);
  if (M4BlockGetText(kInstallationBlocks, "LocalMachineBlock", "reportFont", text)) f.localReport = getnsstr(text);
  if (M4BlockGetText(GetThreadCompno(), "CYBlock", "reportFont", text)) f.companyReport = getnsstr(text);
  int64_t size = 0;
  if (M4BlockGetInt(kInstallationBlocks, "LocalMachineBlock", "reportFontSize", &size)) f.localSize = int16_t(size);
  if (M4BlockGetInt(GetThreadCompno(), "CYBlock", "reportFontSize", &size)) f.companySize = int16_t(size);
  gFontSettings = f;
}

OSFont Font(const char* family, double size, bool bold = false) {
  OSFont f;
  f.family = family;
  f.size = size;
  f.bold = bold;
  return f;
}

void EnsureFonts() {
  if (!gFontsSet) SetupProgramFonts();
}

bool HasFont(const std::string& family) {
  if (family.empty()) return true;
  return gOSTextBackend.hasFont ? gOSTextBackend.hasFont(family) : true;
}

// Whether the bytes are well-formed UTF-8 (shortest forms, no surrogates).
bool ValidUtf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string PString(const unsigned char* p) {
  return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string();
}

int16_t Trunc16(double w) { return int16_t(int32_t(w)); }

OSSizeF Measure(const std::string& text, const OSFont& font, double width) {
  if (gOSTextBackend.measure) return gOSTextBackend.measure(text, font, width);
  // Headless: the fixed per-byte table, lines of 1.2 x the size.
  OSSizeF s;
  s.width = StringM4Width(text.data(), int(text.size()));
  const double lineHeight = std::ceil(font.size * 1.2);
  int lines = text.empty() ? 0 : 1;
  if (width > 0 && s.width > width) lines = int(std::ceil(s.width / width));
  s.height = lines * lineHeight;
  if (width > 0 && s.width > width) s.width = width;
  return s;
}

void Metrics(const OSFont& font, double* ascender, double* descender) {
  if (gOSTextBackend.metrics) return gOSTextBackend.metrics(font, ascender, descender);
  *ascender = std::ceil(font.size * 0.9);
  *descender = -std::ceil(font.size * 0.25);
}

OSDrawCall TextCall(const char* kind, int wn, int h, int v, const std::string& text, int pattern, int flags) {
  OSDrawCall c;
  c.kind = kind;
  c.wn = wn;
  c.tile = GetThreadgTn();
  c.points = {h, v};
  c.text = text;
  c.pattern = pattern;
  c.flags = flags;
  return c;
}

}  // namespace

// ---- Fonts ----

double OSSystemFontSize() { return 13; }

const OSFont& OSFontOf(OSFontRole role) {
  EnsureFonts();
  return *FontSlot(role);
}

void SetupProgramFonts() {
  gFontsSet = true;
  ReadFontSettings();
  const double sys = OSSystemFontSize(), s = float(sys - 2);
  gFontScreenReport = Font("Times-Roman", 12);
  gFontScreenReportBold = Font("Times-Bold", 12, true);
  gFontPaperReport = Font("Times-Roman", 12);
  gFontPaperReportBold = Font("Times-Bold", 12, true);
  gReportFont = "Times";
  gFontLabel = Font("", s);
  gFontFixed = Font("Monaco", 11);
  gFontVeryLargeLabel = Font("", sys + 3, true);
  gFontLargeLabel = Font("Helvetica", s + 6);
  std::string entry = gFontSettings.localEntry;
  if (entry.empty()) entry = gFontSettings.companyEntry;
  gFontEdit = !entry.empty() && HasFont(entry) ? Font(entry.c_str(), s) : Font("", s);
  gFontAbout = Font("", 9);
  gSystemSmall = Font("", s);
  gSystemSmallBold = Font("", s, true);
  gSystem = Font("", sys);
  gSystemBold = Font("", sys, true);
  gCurrentFont = gFontEdit;
}

void SetupDBFonts() {
  EnsureFonts();
  ReadFontSettings();
  int16_t size = 12;
  if (gFontSettings.companySize != 0) size = gFontSettings.companySize;
  if (gFontSettings.localSize != 0) size = gFontSettings.localSize;
  gReportFontSize = size;
  std::string name = gFontSettings.localReport;
  if (name.empty()) name = gFontSettings.companyReport;
  if (!name.empty() && HasFont(name)) {
    gFontScreenReport = Font(name.c_str(), size);
    gFontPaperReport = Font(name.c_str(), size);
    gReportFont = name.substr(0, 255);
    gFontScreenReportBold = Font(name.c_str(), size, true);
    return;
  }
  if (!gReportFont.empty()) {
    gFontScreenReport = Font(gReportFont.c_str(), size);
    gFontScreenReportBold = Font(gReportFont.c_str(), size, true);
    gFontPaperReport = Font(gReportFont.c_str(), size / 1.45);
    gFontPaperReportBold = Font(gReportFont.c_str(), size / 1.45, true);
  }
}

// The font set-ups read the settings through these (the settings windows
// and the start-up pass them on).
void OSSetFontSettings(const char* localEntry, const char* companyEntry, const char* localReport,
                       const char* companyReport, int16_t localSize, int16_t companySize) {
  gFontSettings.localEntry = localEntry ? localEntry : "";
  gFontSettings.companyEntry = companyEntry ? companyEntry : "";
  gFontSettings.localReport = localReport ? localReport : "";
  gFontSettings.companyReport = companyReport ? companyReport : "";
  gFontSettings.localSize = localSize;
  gFontSettings.companySize = companySize;
  gFontSettingsGiven = true;
}

namespace {
OSFont gContextFont;
}

void SetEditFont(int) { gContextFont = OSFontOf(kFontEdit); }
void SetLabelFont(int) { gContextFont = OSFontOf(kFontLabel); }
void SetFixedFont(int) { gContextFont = OSFontOf(kFontFixed); }
void SetVeryLargeLabelFont(int) { gCurrentFont = OSFontOf(kFontVeryLargeLabel); }

void SetOSStyle2(const OSTextStyle& style) {
  OSFont f;
  if (!style.MacFont.empty() && HasFont(style.MacFont)) f = Font(style.MacFont.c_str(), style.MacSize);
  else if (HasFont("Times")) f = Font("Times", 12);
  else f = OSFontOf(kFontScreenReport);
  if (style.MacFace >= 0 && style.MacFace <= 3) {
    f.bold = style.MacFace & 1;
    f.italic = style.MacFace & 2;
  }
  gCurStyleFont = gCurrentFont = f;
}

void FillMacFontNameList(void*) {
  const int wn = Wst().strSetListWn;
  std::vector<std::pair<std::string, std::vector<std::string>>> families;
  if (gOSTextBackend.fontFamilies) {
    families = gOSTextBackend.fontFamilies();
  } else {
    for (const std::string& f : OSFontFamilies()) families.push_back({f, {}});
  }
  for (const auto& [family, faces] : families) {
    LSetStrSort(wn, 0, hstring().copyc(family.c_str()));
    for (size_t i = 1; i < faces.size(); i++)
      if (!faces[i].empty()) LSetStrSort(wn, 0, hstring().copyc((family + " " + faces[i]).c_str()));
  }
}

void SetReportFont(int, int medium, bool bold) {
  if (medium == 0) gCurrentFont = OSFontOf(bold ? kFontScreenReportBold : kFontScreenReport);
  else gCurrentFont = OSFontOf(bold ? kFontPaperReportBold : kFontPaperReport);
}

// ---- Native strings ----

std::string getnsstr(const char* bytes, int length) {
  if (!bytes || length <= 0) return std::string();
  const auto* u = reinterpret_cast<const unsigned char*>(bytes);
  if (ValidUtf8(u, size_t(length))) return std::string(bytes, size_t(length));
  if (length > 1 && ValidUtf8(u, size_t(length - 1))) {
    // A character cut off at the end is dropped: only when that last byte
    // starts a sequence that the end cut short.
    return std::string(bytes, size_t(length - 1));
  }
  std::vector<char> copy(bytes, bytes + length);
  fixup_utf8(copy.data(), length);
  std::string repaired(copy.data(), copy.size());
  const std::string line = "*** corrupt utf-8 data '" + repaired + "' ***";
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return repaired;
}

std::string getnsstr(const hstring& text) { return getnsstr(text.data(), text.length()); }

std::string getnsstrp(const unsigned char* text) {
  if (!text) return std::string();
  if (ValidUtf8(text + 1, text[0])) return PString(text);
  LogCText("*** corrupt utf-8 data ***", kVerbSilent, nullptr);
  return "*** corrupt utf-8 data ***";
}

std::string getnsstrpbc(const unsigned char* text) {
  if (!text) return std::string();
  for (int i = 1; i <= text[0]; i++)
    if (text[i] > 127) {
      LogCText("*** corrupt utf-8 data ***", kVerbSilent, nullptr);
      return "*** corrupt utf-8 data ***";
    }
  return PString(text);
}

std::string colno_to_colid(int column) { return "col_" + std::to_string(column); }

int id_to_colno(const std::string& identifier) {
  if (identifier.size() <= 4) return 0;
  return std::atoi(identifier.c_str() + 4);
}

// ---- Measuring ----

OSSizeF CocoaStringM4Size(const std::string& text, const OSFont& font) { return Measure(text, font, 0); }

int16_t CocoaStringM4Width(const std::string& text, const OSFont& font) {
  return Trunc16(Measure(text, font, 0).width);
}

int16_t CocoaStringM4Width(const unsigned char* text, const char* fontName, double size) {
  OSFont f = fontName && HasFont(fontName) ? Font(fontName, size) : OSFontOf(kFontEdit);
  return CocoaStringM4Width(getnsstrp(text), f);
}

int16_t StringM4Width(const unsigned char* text, const OSFont& font) {
  return CocoaStringM4Width(getnsstrp(text), font);
}

int16_t StringM4Width(const hstring& text, const OSFont& font) { return CocoaStringM4Width(getnsstr(text), font); }

int16_t StringM4Width(const unsigned char* text) { return StringM4Width(text, OSFontOf(kFontSystemSmall)); }
int16_t StringM4EditWidth(int, const unsigned char* text) { return StringM4Width(text, OSFontOf(kFontEdit)); }
int16_t StringM4ReportWidth(const unsigned char* text) { return StringM4Width(text, gCurrentFont); }
int16_t StringM4CurFontWidth(const unsigned char* text) { return StringM4Width(text, gCurrentFont); }
int16_t StringM4PaperWidth(const unsigned char* text) { return StringM4Width(text, gCurrentFont); }
int16_t FrameLabelStringM4Width(const unsigned char* text) {
  return StringM4Width(text, OSFontOf(kFontSystemBold));
}

int CocoaTextM4Height(const std::string& text, const OSFont& font, double width) {
  return int(Measure(text, font, width).height);
}

int16_t StringM4LabelWidth(int, const char* text) {
  return CocoaStringM4Width(text ? std::string(text) : std::string(), OSFontOf(kFontLabel));
}
int16_t StringM4IconWidth(int, const char* text) {
  return CocoaStringM4Width(text ? std::string(text) : std::string(), OSFontOf(kFontSystemSmallBold));
}
int16_t OldStringM4Width(const char* text) {
  return CocoaStringM4Width(text ? std::string(text) : std::string(), OSFontOf(kFontSystemSmall));
}

// ---- Drawing ----

int OSAdjustOfAlign(int align) {
  if (align == 1) return 2;
  if (align == -1 || align == 255) return 1;
  return 0;
}

void DrawStringWithFontInRect(int wn, const OSRectF& r, const std::string& text, const OSFont& font, int adjust,
                              const OSColor& colour, const OSColor* background, int rotation, bool underline) {
  if (OSDrawRecording()) {
    OSDrawCall c = TextCall("DrawStringWithFontInRect", wn, int(r.x), int(r.y), text, 0, adjust);
    c.points = {int(r.x), int(r.y), int(r.width), int(r.height)};
    c.value = rotation;
    OSDrawRecord(c);
  }
  void* view = ViewForTab(wn, GetThreadgTn());
  if (view && gOSDrawBackend.canDraw && gOSDrawBackend.canDraw(view) && gOSTextBackend.draw)
    gOSTextBackend.draw(view, r, text, font, adjust, colour, background, rotation, underline);
}

void DrawStringWithFont(int wn, int h, int v, const std::string& text, const OSFont& font, const OSColor& colour,
                        const OSColor* background, int adjust, bool underline, bool literal) {
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawStringWithFont", wn, h, v, text, 0, adjust));
  OSDrawScope inner;
  const int w = int(Measure(text, font, 0).width);
  const int span = w + 5;
  M4Rect c{int16_t(v), int16_t(h), int16_t(v), int16_t(h + span)};
  if (adjust == 2) {
    c.left = int16_t(h - span);
    c.right = int16_t(h);
  }
  OSRectF f;
  M4WindowRectToNSRect(wn, c, &f, false);
  if (literal) {
    if (c.left < 0 || c.right < 0) {
      f.x = c.left;
      f.width = c.right - c.left;
    }
    if (v < 0) {
      f.y = v;
      f.height = 0;
    }
  } else if (adjust == 2 && h >= 0 && c.left < 0) {
    // Right-aligned text ending near the view's left edge begins left of
    // it: its box is not one measured from the far edge, as a negative
    // position asks (that rule would give it a negative width, and the
    // text would wrap word by word). It stays where it is, its text
    // clipped at the edge.
    f.x = c.left;
    f.width = c.right - c.left + 1;
  }
  double ascender = 0, descender = 0;
  Metrics(font, &ascender, &descender);
  f.y += std::ceil(descender);
  f.height += std::ceil(ascender - descender);
  DrawStringWithFontInRect(wn, f, text, font, adjust, colour, background, 0, underline);
}

void DrawStringWithFont(int wn, int h, int v, const std::string& text, const OSFont& font, const OSColor& colour,
                        const OSColor* background, int adjust, bool underline) {
  DrawStringWithFont(wn, h, v, text, font, colour, background, adjust, underline, false);
}

void DrawM4String(int wn, int h, int v, const unsigned char* text) {
  const std::string s = getnsstrp(text);
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawM4String", wn, h, v, s, gTextPatn, 0));
  OSDrawScope inner;
  DrawStringWithFont(wn, h, v, s, OSFontOf(kFontSystemSmall), OSPatternColor(gTextPatn, true), nullptr, 0, false);
}

void DrawM4EditString(int wn, int h, int v, const unsigned char* text, int align, bool literal) {
  const std::string s = getnsstrp(text);
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawM4EditString", wn, h, v, s, gTextPatn, align));
  OSDrawScope inner;
  DrawStringWithFont(wn, h, v, s, OSFontOf(kFontEdit), OSPatternColor(gTextPatn, true), nullptr,
                     OSAdjustOfAlign(align), false, literal);
}

void DrawM4MaintString(int wn, int h, int v, const unsigned char* text, int align) {
  const std::string s = getnsstrp(text);
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawM4MaintString", wn, h, v, s, gTextPatn, align));
  OSDrawScope inner;
  const OSColor bg = OSPatternColor(112, true);
  DrawStringWithFont(wn, h, v, s, OSFontOf(kFontEdit), OSPatternColor(gTextPatn, true), &bg, OSAdjustOfAlign(align),
                     false);
}

void DrawM4CurFontString(int wn, int h, int v, const unsigned char* text, int align) {
  const std::string s = getnsstrp(text);
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawM4CurFontString", wn, h, v, s, gTextPatn, align));
  OSDrawScope inner;
  DrawStringWithFont(wn, h, v + 1, s, gCurrentFont, OSPatternColor(gTextPatn, true), nullptr, OSAdjustOfAlign(align),
                     false);
}

// Whether the window is a chat window (its shaded strings stay white).
static bool IsChatWindow(int wn) {
  const WindDesc* d = wn >= 1 && wn <= 100 ? WindowDesc(wn) : nullptr;
  return d && strcasecmp(d->wclass, "ChatWClass") == 0;
}

void DrawM4Report2String(int wn, int h, int v, const unsigned char* text, int right, bool selected, bool shaded,
                         int pattern, bool underline) {
  const std::string s = getnsstrp(text);
  if (OSDrawRecording()) {
    OSDrawCall c = TextCall("DrawM4Report2String", wn, h, v, s, pattern, (selected ? 1 : 0) | (shaded ? 2 : 0) |
                                                                           (underline ? 4 : 0));
    c.value = right;
    OSDrawRecord(c);
  }
  OSDrawScope inner;
  const int adjust = right != 0 ? 2 : 0;
  OSColor fg, bg;
  if (selected) {
    fg = OSPatternColor(1, true);
    bg = OSPatternColor(15, true);
  } else {
    fg = OSPatternColor(pattern, true);
    bg = OSPatternColor(shaded && !IsChatWindow(wn) ? 112 : 1, true);
  }
  // A plain row lies on the report body, already filled with the paper
  // colour (pattern 1): its text needs no box of that colour behind it.
  const bool onPaper = !selected && !(shaded && !IsChatWindow(wn));
  DrawStringWithFont(wn, h, v, s, gCurrentFont, fg, onPaper ? nullptr : &bg, adjust, underline);
}

void DrawM4CalendarString(int wn, int h, int v, const unsigned char* text, int align, int pattern, int16_t size) {
  const std::string s = getnsstrp(text);
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawM4CalendarString", wn, h, v, s, pattern, align));
  OSDrawScope inner;
  OSFont font = size ? Font("", size) : OSFontOf(kFontSystemSmall);
  const int w = int(Measure(s, font, 0).width);
  if (align == -1) h -= w / 2;
  else if (align == 1) h -= w;
  double ascender = 0, descender = 0;
  Metrics(font, &ascender, &descender);
  M4Rect c{};
  c.left = int16_t(h);
  c.top = int16_t(int(v - ascender));
  c.right = int16_t(h + w);
  c.bottom = int16_t(int(c.top + font.size + 2));
  OSRectF f;
  M4WindowRectToNSRect(wn, c, &f, false);
  DrawStringWithFontInRect(wn, f, s, font, OSAdjustOfAlign(align), OSPatternColor(pattern, true), nullptr, 0);
}

OSFont OSDocStyleFont(const OSTextStyle& style) {
  OSFont font = OSFontOf(kFontEdit);
  if (!style.MacFont.empty() && HasFont(style.MacFont)) font = Font(style.MacFont.c_str(), style.MacSize);
  else if (style.MacSize > 0) font.size = style.MacSize;
  if (style.MacFace >= 1 && style.MacFace <= 3) {
    font.bold = style.MacFace & 1;
    font.italic = style.MacFace & 2;
  }
  return font;
}

int16_t OSDocStyleWidth(const OSTextStyle& style, const unsigned char* text) {
  return StringM4Width(text, OSDocStyleFont(style));
}

void OSDrawM4StringDoc(int wn, const M4Rect& r, const unsigned char* text, const OSTextStyle& style, int16_t align,
                       bool literal) {
  const bool barcode = style.BarcodeType == 1 || style.BarcodeType == 2;
  const std::string s = barcode ? getnsstrpbc(text) : getnsstrp(text);
  if (OSDrawRecording()) {
    OSDrawCall c = TextCall("OSDrawM4StringDoc", wn, r.left, r.top, s, 2, align);
    c.points = {r.top, r.left, r.bottom, r.right};
    c.value = style.Rotation;
    OSDrawRecord(c);
  }
  OSDrawScope inner;
  const OSFont font = OSDocStyleFont(style);
  if (r.top < 1) return;
  OSRectF f;
  M4WindowRectToNSRect(wn, r, &f, false);
  if (literal) {
    if (r.left < 0 || r.right < 0) {
      f.x = r.left;
      f.width = r.right - r.left;
    }
    if (r.top < 0 || r.bottom < 0) {
      f.y = r.top;
      f.height = r.bottom - r.top;
    }
  }
  DrawStringWithFontInRect(wn, f, s, font, OSAdjustOfAlign(align), OSPatternColor(2, true), nullptr, style.Rotation);
}

void svDrawM4String(int, int, const hstring& text) {
  std::string s(text.data() ? text.data() : "", size_t(text.length() > 255 ? 255 : text.length()));
  LogCText(s.c_str(), kVerbSilent, nullptr);
}

// ---- The window-side strings ----

void DrawM4LabelString(int wn, int h, int v, const char* text, int align) {
  const std::string s = text ? text : "";
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawM4LabelString", wn, h, v, s, gTextPatn, align));
  OSDrawScope inner;
  const int w = CocoaStringM4Width(s, OSFontOf(kFontSystemSmall));
  int x = h - 1;
  if (align == -1) x -= w / 2;
  else if (align == 1) x -= w;
  unsigned char p[256];
  const size_t n = s.size() > 255 ? 255 : s.size();
  p[0] = uint8_t(n);
  std::memcpy(p + 1, s.data(), n);
  DrawM4String(wn, x, v + 2, p);
}

void DrawM4LabelStringRect(int wn, const char* text, int align, int, const M4Rect& r) {
  const std::string s = text ? text : "";
  if (OSDrawRecording()) {
    OSDrawCall c = TextCall("DrawM4LabelStringRect", wn, r.left, r.top, s, gTextPatn, align);
    c.points = {r.top, r.left, r.bottom, r.right};
    OSDrawRecord(c);
  }
  OSDrawScope inner;
  OSRectF f;
  M4WindowRectToNSRect(wn, r, &f, false);
  OSColor colour = OSPatternColor(gTextPatn, true);
  // Dark mode: the system's label colour for the normal text colours.
  if (MacDefaultColors() && (gTextPatn == 0 || gTextPatn == 2)) colour = OSColor{1, 1, 1, 0.85};
  DrawStringWithFontInRect(wn, f, s, OSFontOf(kFontSystemSmall), OSAdjustOfAlign(align), colour, nullptr, 0);
}

void DrawM4StringInRect(int wn, const char* text, int adjust, const M4Rect& r, int size, int pattern) {
  const std::string s = text ? text : "";
  if (OSDrawRecording()) {
    OSDrawCall c = TextCall("DrawM4StringInRect", wn, r.left, r.top, s, pattern, adjust);
    c.points = {r.top, r.left, r.bottom, r.right};
    c.value = size;
    OSDrawRecord(c);
  }
  OSDrawScope inner;
  OSRectF f;
  M4WindowRectToNSRect(wn, r, &f, false);
  DrawStringWithFontInRect(wn, f, s, Font("", size), adjust, OSPatternColor(pattern, true), nullptr, 0);
}

void DrawM4LabelStringBig(int wn, int h, int v, const char* text, int align, int size, int pattern) {
  const std::string s = text ? text : "";
  if (OSDrawRecording()) {
    OSDrawCall c = TextCall("DrawM4LabelStringBig", wn, h, v, s, pattern, align);
    c.value = size;
    OSDrawRecord(c);
  }
  OSDrawScope inner;
  DrawStringWithFont(wn, h, v, s, Font("", size), OSPatternColor(pattern, true), nullptr, OSAdjustOfAlign(align),
                     false);
}

// Style 8 windows draw black icon captions in colour 45.
static int WindowStyleOf(int wn) { return wn >= 1 && wn <= 100 && WindowOpen(wn) ? WindowStyle(short(wn)) : 0; }

void DrawM4IconString(int wn, int h, int v, const char* text, int align, int pattern) {
  const std::string s = text ? text : "";
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawM4IconString", wn, h, v, s, pattern, align));
  OSDrawScope inner;
  const OSFont& font = OSFontOf(kFontSystemSmallBold);
  int x = h + 1, adjust = 2;
  if (align == 255 || align == -1) {
    x = h - CocoaStringM4Width(s, font) / 2 - 3;
    adjust = 1;
  } else if (align == 0) {
    adjust = 0;
  }
  const int p = pattern == 2 && WindowStyleOf(wn) == 8 ? 45 : pattern;
  DrawStringWithFont(wn, x, v + 3, s, font, OSPatternColor(p, true), nullptr, adjust, false);
}

void DrawM4AboutString(int wn, int h, int v, const char* text, int align, int, int, int pattern, int) {
  const std::string s = text ? text : "";
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawM4AboutString", wn, h, v, s, pattern, align));
  OSDrawScope inner;
  DrawStringWithFont(wn, h, v, s, OSFontOf(kFontAbout), OSPatternColor(pattern, true), nullptr, OSAdjustOfAlign(align),
                     false);
}

void DrawM4FrameLabelString(int wn, int h, int v, const char* text, int, int) {
  const std::string s = text ? text : "";
  if (OSDrawRecording()) OSDrawRecord(TextCall("DrawM4FrameLabelString", wn, h, v, s, gTextPatn, 0));
  OSDrawScope inner;
  DrawStringWithFont(wn, h, v, s, OSFontOf(kFontSystemBold), OSPatternColor(gTextPatn, true), nullptr, 0, false);
}

int OSCreateLabel(int wn, int tile, int x, int y, const char* text, int labelNo, int adjust, bool large,
                  int fontSize, int colour, int leftSign, int bottomSign) {
  if (OSDrawRecording()) {
    OSDrawCall c = TextCall("OSCreateLabel", wn, x, y, text ? text : "", colour, adjust);
    c.tile = tile;
    c.value = labelNo;
    OSDrawRecord(c);
  }
  if (gOSTextBackend.createLabel)
    return gOSTextBackend.createLabel(wn, tile, x, y, text, labelNo, adjust, large, fontSize, colour, leftSign,
                                      bottomSign);
  return 0;
}
