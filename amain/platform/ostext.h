// Text measuring and drawing for the core: the program's fonts, native
// strings from the core's UTF-8 bytes (with repair of corrupt bytes),
// widths and heights of texts, and strings drawn at a baseline point or
// inside a rectangle with alignment, colours, underline and rotation.
//
// Without a display the widths come from the fixed per-byte table of
// osfontwidth (the same on every machine); the desktop side registers a
// back end that measures with the font the text is drawn in. Drawing
// reports to the recording sink of osdraw.h and reaches the back end.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/osdraw.h"

class hstring;

// ---- Fonts ----

// The program's fonts by role. A font is named by its family and size as
// the program asks for it ("Times-Roman" 12, the system font at the small
// size); the desktop side maps the family to an installed font.
enum OSFontRole : int {
  kFontEdit, kFontLabel, kFontLargeLabel, kFontVeryLargeLabel, kFontFixed, kFontAbout,
  kFontScreenReport, kFontScreenReportBold, kFontPaperReport, kFontPaperReportBold,
  kFontSystemSmall, kFontSystemSmallBold, kFontSystem, kFontSystemBold, kFontCount
};
struct OSFont {
  std::string family;  // "" the system font
  double size = 0;
  bool bold = false, italic = false;
  bool operator==(const OSFont&) const = default;
};
// The font of a role; the current font of report and plain strings; the
// font of the last text style.
const OSFont& OSFontOf(OSFontRole role);
// The fonts of the roles by name (set up by SetupProgramFonts).
extern OSFont gFontEdit, gFontLabel, gFontLargeLabel, gFontVeryLargeLabel, gFontFixed, gFontAbout;
extern OSFont gFontScreenReport, gFontScreenReportBold, gFontPaperReport, gFontPaperReportBold;
extern OSFont gCurrentFont;
extern OSFont gCurStyleFont;
// The report font's family ("Times" at start-up), at most 255 bytes, and
// the report font size (12 unless the settings say otherwise).
extern std::string gReportFont;
extern int16_t gReportFontSize;
// The platform's system font size (13 headless); the small size is 2 less.
double OSSystemFontSize();

// The font settings: "entryFont" and "reportFont" of "LocalMachineBlock"
// and "CYBlock", and the report font sizes (0 not set). Without this call
// the set-ups read them from the blocks; once given, these are used.
void OSSetFontSettings(const char* localEntry, const char* companyEntry, const char* localReport,
                       const char* companyReport, int16_t localSize, int16_t companySize);
void SetupProgramFonts();
void SetupDBFonts();
void SetEditFont(int wn);
void SetLabelFont(int wn);
void SetFixedFont(int wn);
void SetVeryLargeLabelFont(int wn);
// A text style: font name, size, face (0 plain, 1 bold, 2 italic, 3 both),
// barcode type and rotation in degrees.
struct OSTextStyle {
  std::string MacFont;
  int16_t MacSize = 12;
  int16_t MacFace = 0;
  int16_t BarcodeType = 0;
  int16_t Rotation = 0;
};
void SetOSStyle2(const OSTextStyle& style);
// Inserts the installed font names ("family", and "family face" for the
// members after a family's first) at their sorted places into string
// list 0 of the window whose string list is being filled.
void FillMacFontNameList(void* unused);
// The report font of the medium: the screen pair for the screen (medium
// 0), the paper pair otherwise; bold or not.
void SetReportFont(int wn, int medium, bool bold);

// ---- Native strings ----

// The text of the bytes when they are valid UTF-8; all bytes but a cut
// last character; else the repaired bytes, logged as
// "*** corrupt utf-8 data '<text>' ***".
std::string getnsstr(const hstring& text);
std::string getnsstr(const char* bytes, int length);
// Of a length-byte string; "*** corrupt utf-8 data ***" when invalid.
std::string getnsstrp(const unsigned char* text);
// Of a length-byte string read as ASCII (barcodes); the same fallback.
std::string getnsstrpbc(const unsigned char* text);
// "col_" and the column number; the number back.
std::string colno_to_colid(int column);
int id_to_colno(const std::string& identifier);

// ---- Measuring ----

struct OSSizeF {
  double width = 0, height = 0;
};
OSSizeF CocoaStringM4Size(const std::string& text, const OSFont& font);
int16_t CocoaStringM4Width(const std::string& text, const OSFont& font);
int16_t CocoaStringM4Width(const unsigned char* text, const char* fontName, double size);
int16_t StringM4Width(const unsigned char* text, const OSFont& font);
int16_t StringM4Width(const hstring& text, const OSFont& font);
// In the small system font (a length-byte string).
int16_t StringM4Width(const unsigned char* text);
int16_t StringM4EditWidth(int wn, const unsigned char* text);
int16_t StringM4ReportWidth(const unsigned char* text);
int16_t StringM4CurFontWidth(const unsigned char* text);
int16_t StringM4PaperWidth(const unsigned char* text);
int16_t FrameLabelStringM4Width(const unsigned char* text);
int CocoaTextM4Height(const std::string& text, const OSFont& font, double width);
// Widths of zero-terminated texts: in the label font, in the bold small
// system font, in the small system font.
int16_t StringM4LabelWidth(int wn, const char* text);
int16_t StringM4IconWidth(int wn, const char* text);
int16_t OldStringM4Width(const char* text);

// ---- Drawing ----

// Alignment: 0 left, 1 centre, 2 right; from the core's code: 1 right,
// -1 or 255 centre, else left.
int OSAdjustOfAlign(int align);

// The base operation: the text in a view rectangle of window wn.
void DrawStringWithFontInRect(int wn, const OSRectF& r, const std::string& text, const OSFont& font, int adjust,
                              const OSColor& colour, const OSColor* background, int rotation,
                              bool underline = false);
// One line at (h, v), v the baseline.
void DrawStringWithFont(int wn, int h, int v, const std::string& text, const OSFont& font, const OSColor& colour,
                        const OSColor* background, int adjust, bool underline, bool literal);
void DrawStringWithFont(int wn, int h, int v, const std::string& text, const OSFont& font, const OSColor& colour,
                        const OSColor* background, int adjust, bool underline);
// Texts are length-byte strings unless said otherwise.
void DrawM4String(int wn, int h, int v, const unsigned char* text);
void DrawM4EditString(int wn, int h, int v, const unsigned char* text, int align, bool literal = false);
void DrawM4MaintString(int wn, int h, int v, const unsigned char* text, int align);
void DrawM4CurFontString(int wn, int h, int v, const unsigned char* text, int align);
void DrawM4Report2String(int wn, int h, int v, const unsigned char* text, int right, bool selected, bool shaded,
                         int pattern, bool underline);
void DrawM4CalendarString(int wn, int h, int v, const unsigned char* text, int align, int pattern, int16_t size);
// The font of a document text style: its font when installed, else the
// edit font at the style's size; its face.
OSFont OSDocStyleFont(const OSTextStyle& style);
// The width of a length-byte text in that font.
int16_t OSDocStyleWidth(const OSTextStyle& style, const unsigned char* text);
void OSDrawM4StringDoc(int wn, const M4Rect& r, const unsigned char* text, const OSTextStyle& style, int16_t align,
                       bool literal);
// Writes the text to the system log instead of drawing it.
void svDrawM4String(int h, int v, const hstring& text);

// The window-side strings (zero-terminated texts).
void DrawM4LabelString(int wn, int h, int v, const char* text, int align);
void DrawM4LabelStringRect(int wn, const char* text, int align, int unused, const M4Rect& r);
void DrawM4StringInRect(int wn, const char* text, int adjust, const M4Rect& r, int size, int pattern);
void DrawM4LabelStringBig(int wn, int h, int v, const char* text, int align, int size, int pattern);
void DrawM4IconString(int wn, int h, int v, const char* text, int align, int pattern);
void DrawM4AboutString(int wn, int h, int v, const char* text, int align, int unused1, int unused2, int pattern,
                       int unused3);
void DrawM4FrameLabelString(int wn, int h, int v, const char* text, int unused1 = 0, int unused2 = 0);

// A free-standing label of tile `tile` at x, y (its baseline's bottom):
// made, or moved and refreshed when the tile already has the label tagged
// labelNo + 4096. adjust: 0 left from x, 1 centred over the tile, 2 right
// ending at x. Always 0. Headless only the sink hears of it.
int OSCreateLabel(int wn, int tile, int x, int y, const char* text, int labelNo, int adjust, bool large,
                  int fontSize, int colour, int leftSign, int bottomSign);

// ---- The measuring back end (the desktop side registers it) ----

struct OSTextBackend {
  // Width and height of the text laid out in one line (width <= 0) or
  // wrapped in the width.
  OSSizeF (*measure)(const std::string& text, const OSFont& font, double width) = nullptr;
  // Ascender (positive) and descender (zero or negative) of the font.
  void (*metrics)(const OSFont& font, double* ascender, double* descender) = nullptr;
  // Draws into the view; rotation in degrees counter-clockwise about the
  // rectangle's centre.
  void (*draw)(void* view, const OSRectF& r, const std::string& text, const OSFont& font, int adjust,
               const OSColor& colour, const OSColor* background, int rotation, bool underline) = nullptr;
  // Whether a font of the family exists.
  bool (*hasFont)(const std::string& family) = nullptr;
  // The installed families, each with its members' face names.
  std::vector<std::pair<std::string, std::vector<std::string>>> (*fontFamilies)() = nullptr;
  int (*createLabel)(int wn, int tile, int x, int y, const char* text, int labelNo, int adjust, bool large,
                     int fontSize, int colour, int leftSign, int bottomSign) = nullptr;
};
extern OSTextBackend gOSTextBackend;
