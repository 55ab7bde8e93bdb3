// PDF files as a reader sees them: a report on the PDF medium through the
// report output interface (pages, fonts, every row), the file-name rules,
// encodings and fonts, pictures, and barcodes and QR codes read back by a
// barcode reader from the rendered page.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

#include "testtext.h"
#include "platform/osthread.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "forms/g4barcodes.h"
#include "forms/g4docdraw.h"
#include "forms/g4docstate.h"
#include "forms/g4pdf.h"
#include "forms/g4picrender.h"
#include "forms/g4style.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "formstest.h"
#include "testenv.h"
#include "values/m4val.h"

namespace pdf_test {

std::string Cmd(const std::string& command) {
  bool ok = false;
  std::string out = CommandOutput(command + " 2>&1", &ok);
  return out;
}

using formstest::Rect;

class Pdf : public testing::Test {
 protected:
  void SetUp() override {
    *ThreadDocState() = glDoc2Type{};
    SetThreadRepCancel(0);
    SetMedia(22);
  }
  void TearDown() override {
    if (PdfJobOpenHere()) PdfEndJob();
    SetPdfPresetName("");
    SetMedia(kMediaExportFile);
    SetThreadRepCancel(0);
  }
  // Opens a document job on the PDF medium with one page.
  void OpenDocument(const std::string& file) {
    SetPdfPresetName(file);
    ASSERT_TRUE(PdfDocStartJob(0, "Doc"));
    PdfDocStartPage("1");
  }
  void EndDocument() {
    PdfDocEndPage();
    PdfEndJob();
  }
  TempFolder dir;
};

// A report of 120 rows with a header, dividers and a right-aligned
// column: A4 pages, the header face and the row face, every row.
TEST_F(Pdf, AReportBecomesAnA4FileWithEveryRow) {
  const std::string file = dir.file("rows.pdf");
  SetPdfPresetName(file);
  StartReportTJob("Rows", true);
  HdLeft(0, "Row listing");
  HdRight(0, "header right");
  HdEnd();
  for (int i = 1; i <= 120; i++) {
    StartFormat(15);
    OutCell a;
    OutStr(a, "row " + std::to_string(i));
    OutCell b;
    b.column = 1;
    b.right = true;
    OutStr(b, std::to_string(i * 7));
    End2Format();
    if (i % 50 == 0) Gray_Divider(0, 1);
  }
  End2Job();
  EXPECT_FALSE(PdfJobOpenHere());
  const std::string info = Cmd("pdfinfo " + file);
  EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
  const std::string fonts = Cmd("pdffonts " + file);
  EXPECT_NE(fonts.find("Times-Roman"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Times-Bold"), std::string::npos) << fonts;
  const std::string text = Cmd("pdftotext -layout " + file + " -");
  for (int i = 1; i <= 120; i++) {
    EXPECT_NE(text.find("row " + std::to_string(i) + " "), std::string::npos) << i;
    EXPECT_NE(text.find(NumberedText(" ", i * 7) + "\n"), std::string::npos) << i;
  }
  EXPECT_NE(text.find("Row listing"), std::string::npos);
  // The right-aligned values end at column 1, the right
  // edge (480 scaled to the page's 504, plus the left margin 59).
  const std::string bbox = Cmd("pdftotext -bbox " + file + " -");
  auto rightEdge = [&](const std::string& word) {
    const size_t at = bbox.find(">" + word + "</word>");
    if (at == std::string::npos) return -1.0;
    const size_t xmax = bbox.rfind("xMax=\"", at);
    return std::atof(bbox.c_str() + xmax + 6);
  };
  // (The header's first line ends with the page number there.)
  for (const char* word : {"833", "840"}) EXPECT_NEAR(rightEdge(word), 563, 1.5) << word;
  EXPECT_LT(rightEdge("right"), 563);
  const std::string check = Cmd("qpdf --check " + file);
  EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
}

// A divider after a row lies in the gap between that row and the next:
// below the row's descenders (2.2 points at size 10) and above the next
// row's accented capitals (8.9 points), on every page, grey and black.
TEST_F(Pdf, DividersLieBetweenTheRowsTheySeparate) {
  const std::string file = dir.file("rules.pdf");
  SetPdfPresetName(file);
  StartReportTJob("Rules", true);
  HdLeft(0, "Rules");
  HdEnd();
  for (int i = 1; i <= 60; i++) {
    StartFormat(15);
    OutCell a;
    OutStr(a, "Égy " + std::to_string(i));
    End2Format();
    if (i % 2) Gray_Divider(0, 1);
    else Black_Divider(0, 1);
  }
  End2Job();
  // The page contents uncompressed: text origins ("x y Td") and rule
  // starts ("x y m"), in drawing order.
  const std::string plain = dir.file("plain.pdf");
  Cmd("qpdf --qdf --object-streams=disable " + file + " " + plain);
  const std::string content = ReadWholeFile(plain);
  std::vector<std::pair<char, double>> marks;
  for (size_t at = 0; at < content.size();) {
    const size_t eol = content.find('\n', at);
    const std::string line = content.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol == std::string::npos ? content.size() : eol + 1;
    double x = 0, y = 0;
    char op[3] = {0};
    if (std::sscanf(line.c_str(), "%lf %lf %2s", &x, &y, op) == 3 && (!std::strcmp(op, "Td") || !std::strcmp(op, "m")))
      marks.push_back({op[0], y});
  }
  int rules = 0;
  for (size_t i = 0; i < marks.size(); i++) {
    if (marks[i].first != 'm' || i == 0 || marks[i - 1].first != 'T') continue;
    const double above = marks[i - 1].second, rule = marks[i].second;
    // The next row of the same page, if any, is the next text below.
    for (size_t j = i + 1; j < marks.size(); j++) {
      if (marks[j].first != 'T') continue;
      if (marks[j].second < above) {
        EXPECT_GT(rule, marks[j].second + 8.9 + 0.5) << "rule " << rules;
      }
      break;
    }
    EXPECT_LT(rule, above - 2.2 - 0.5) << "rule " << rules;
    rules++;
  }
  EXPECT_EQ(rules, 62);  // the 60 dividers and the header rules of the two pages
}

TEST(PdfNames, OnlyPathsInsideTheDataFolderOrLocalAbsolutePaths) {
  struct Row {
    const char* name;
    bool allowed;
  } rows[] = {
      {"out.pdf", true},        {"Docs/out.pdf", true}, {"../x.pdf", false},    {"a/../../x.pdf", false},
      {"a/..", false},          {"", false},            {"/tmp/abs.pdf", true}, {"a/..b/x.pdf", true},
  };
  for (const Row& r : rows) EXPECT_EQ(PdfFileNameAllowed(r.name), r.allowed) << r.name;
}

TEST_F(Pdf, AFileOutsideTheDataFolderIsRefusedAndNothingIsWritten) {
  TempFolder inner;
  WorkingIn in(inner.path());
  LogCapture log;
  SetPdfPresetName("../escape.pdf");
  EXPECT_FALSE(PdfRpStartJob("Rows", 0));
  EXPECT_FALSE(PdfJobOpenHere());
  EXPECT_TRUE(GetThreadRepCancel());
  EXPECT_EQ(ReadWholeFile(inner.path() + "/../escape.pdf"), "");
  EXPECT_NE(log.text().find("PDF file refused: ../escape.pdf"), std::string::npos) << log.text();
}

// A name that is not a regular file (a FIFO, a link) is refused and left
// as it was: the earlier file a job removes is only ever a regular one.
TEST_F(Pdf, ANameThatIsNoRegularFileIsRefusedAndLeftAsItWas) {
  const std::string fifo = dir.file("pipe.pdf"), link = dir.file("link.pdf"), target = dir.file("kept.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(target, "kept");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& name : {fifo, link}) {
    LogCapture log;
    SetThreadRepCancel(0);
    SetPdfPresetName(name);
    EXPECT_FALSE(PdfDocStartJob(0, "Doc")) << name;
    EXPECT_NE(log.text().find("is not a regular file"), std::string::npos) << log.text();
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadWholeFile(target), "kept");
}

TEST_F(Pdf, TemporaryFilesAreNumbered) {
  WorkingIn in(dir.path());
  ASSERT_EQ(system("mkdir -p tmp"), 0);
  ThreadDocState()->PdfTempFile = 1;
  SetPdfTempCounter(1);
  ASSERT_TRUE(PdfRpStartJob("Invoice 12", 0));
  EXPECT_EQ(PdfJobFileName(), "tmp/temp1.pdf");
  EXPECT_EQ(PdfTempCounter(), 2);
  PdfEndJob();
  SetPdfTempCounter(0);
}

// Without a temporary or preset name the print-dialog mode names the
// file: 3 numbers it in the last save dialog's folder past the files
// there, 0 appends ".pdf", and the mail medium keeps the name's letters.
TEST_F(Pdf, ThePrintDialogModeNamesTheFile) {
  WorkingIn in(dir.path());
  WriteFile(dir.file("Invoice 12.pdf"), "kept");
  WriteFile(dir.file("Invoice 12-1.pdf"), "kept");
  char savedFolder[sizeof gbasep->lastSaveFolder];
  std::memcpy(savedFolder, gbasep->lastSaveFolder, sizeof savedFolder);
  std::snprintf(gbasep->lastSaveFolder, sizeof gbasep->lastSaveFolder, "%s", dir.path().c_str());
  const struct {
    int16_t mode;
    short medium;
    std::string file;
  } cases[] = {
      {3, 22, dir.file("Invoice 12-2.pdf")},
      {0, 25, "Invoice 12.pdf"},
      {2, 27, "Invoice.pdf"},
  };
  for (const auto& c : cases) {
    SetMedia(c.medium);
    ThreadPrintJob().jobDf = c.mode;
    ASSERT_TRUE(PdfRpStartJob("Invoice 12", 0)) << c.mode;
    EXPECT_EQ(PdfJobFileName(), c.file) << c.mode;
    PdfEndJob();
  }
  EXPECT_EQ(ReadWholeFile(dir.file("Invoice 12-1.pdf")), "kept");
  ThreadPrintJob().jobDf = 2;
  std::memcpy(gbasep->lastSaveFolder, savedFolder, sizeof savedFolder);
}

TEST_F(Pdf, TheEncodingFollowsTheDocumentElseTheLanguage) {
  struct Row {
    int32_t type;
    int16_t mode;
    const char* lang;
    const char* name;
    int32_t stored;
  } rows[] = {
      {5, 0, "ENG", "CP1250", 5},  {2, 0, "ENG", "ISO8859-4", 2}, {9, 0, "ENG", "KOI8-R", 9},
      {0, 0, "LIT", "CP1257", 8},  {0, 18, "ENG", "CP1250", 5},   {0, 45, "ENG", "KOI8-R", 9},
      {0, 0, "POL", "CP1250", 5},  {0, 0, "ENG", "CP1252", 7},    {12, 0, "ENG", "unchanged", 12},
  };
  m4LangState saved;
  SaveLanguageState(&saved);
  for (const Row& r : rows) {
    m4LangState* ls = CurrentOrOwnLangState();
    ls->langMode = r.mode;
    std::snprintf(ls->langCode, sizeof ls->langCode, "%s", r.lang);
    ThreadDocState()->PdfEncoding = r.type;
    std::string name = "unchanged";
    SetEncStr(&name);
    EXPECT_EQ(name, r.name) << r.type << " " << r.lang;
    EXPECT_EQ(ThreadDocState()->PdfEncoding, r.stored) << r.type << " " << r.lang;
  }
  RestoreLanguageState(&saved, false);
}

TEST_F(Pdf, StylesMapToTheNearestBuiltInFont) {
  OpenDocument(dir.file("fonts.pdf"));
  struct Row {
    const char* family;
    int16_t face;
    const char* font;
  } rows[] = {
      {"Times New Roman", 1, "Times-Bold"}, {"Courier New", 2, "Courier-Oblique"},
      {"Arial", 3, "Helvetica-BoldOblique"}, {"Helvetica", 0, "Helvetica"},
      {"Symbol", 3, "Symbol"},               {"Verdana", 1, "Times-Roman"},
  };
  for (const Row& r : rows) {
    std::string name = r.family;
    nearestpdffont(&name, r.face);
    EXPECT_EQ(name, r.font) << r.family;
  }
  // The Windows font wins over the macOS font.
  m4style style;
  style.WinFont.copyc("Arial");
  style.WinFace = 3;
  style.WinSize = 14;
  style.MacFont.copyc("Courier");
  std::string font;
  float size = 0;
  EXPECT_FALSE(getPdfFontName(&style, &font, &size));
  EXPECT_EQ(font, "Helvetica-BoldOblique");
  EXPECT_EQ(size, 14);
  EndDocument();
}

// Text in an 8-bit encoding, an embedded TrueType font, a font file that
// cannot be loaded, three lines, a grey text: all read back from the file.
TEST_F(Pdf, TextInEncodingsAndEmbeddedFontsReadsBack) {
  const std::string file = dir.file("text.pdf");
  LogCapture log;
  ThreadDocState()->PdfEncoding = 5;  // CP1250
  OpenDocument(file);
  m4style plain;
  const std::string lines[] = {"Łódź Straße", "first\nsecond\nthird"};
  DoFFA2(&lines[0], 1, Rect(100, 50, 130, 400), plain, 0, nullptr, 0, 0, 0, 0, 0, 0, "", "");
  DoFFA2(&lines[1], 1, Rect(200, 50, 260, 400), plain, 0, nullptr, 0, 0, 0, 0, 0, 0, "", "");
  m4style embedded;
  embedded.PdfFontFile.copyc("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  embedded.PdfSize = 12;
  const std::string greek = "Ωμέγα embedded";
  DoFFA2(&greek, 1, Rect(300, 50, 330, 400), embedded, 0, nullptr, 0, 0, 0, 0, 0, 0, "", "");
  m4style missing;
  missing.PdfFontFile.copyc(dir.file("none.ttf").c_str());
  const std::string fallback = "fallback text";
  DoFFA2(&fallback, 1, Rect(400, 50, 430, 400), missing, 0, nullptr, 0, 0, 0, 0, 0, 0, "", "");
  // A line below a 20-point area at offset 15 is clipped away.
  const std::string clipped = "clipped away";
  ValRect small = Rect(500, 50, 520, 400);
  PdfFFA2(clipped, small, nullptr, 15, 0, 1, 0);
  EndDocument();

  const std::string text = Cmd("pdftotext " + file + " -");
  EXPECT_NE(text.find("Łódź Straße"), std::string::npos) << text;
  EXPECT_NE(text.find("first\nsecond\nthird"), std::string::npos) << text;
  EXPECT_NE(text.find("Ωμέγα embedded"), std::string::npos) << text;
  EXPECT_NE(text.find("fallback text"), std::string::npos) << text;
  EXPECT_EQ(text.find("clipped"), std::string::npos) << text;
  const std::string fonts = Cmd("pdffonts " + file);
  EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
  EXPECT_NE(log.text().find("PDF error embedding font: " + dir.file("none.ttf") + ": Cannot open file."),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("Times-Roman will be used instead."), std::string::npos);
}

std::string Bmp(int width, int height, int bits, int32_t claimedOffset = 54) {
  const int row = (width * 3 + 3) / 4 * 4;
  const int size = 54 + row * (height < 0 ? -height : height);
  std::string b(size_t(size), '\0');
  auto put32 = [&](int at, int32_t v) { std::memcpy(&b[size_t(at)], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, claimedOffset);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  b[26] = 1;
  b[28] = char(bits);
  for (int i = 54; i < size; i++) b[size_t(i)] = char(i * 37);
  return b;
}

// Pictures: a 24-bit bitmap with padded rows is drawn at its size; a
// 32-bit bitmap and bitmaps whose rows lie outside their data draw
// nothing.
// The colour of a pixel of a page rendered at 72 dpi (one pixel a point):
// 'r' red, 'w' white, '?' anything else.
char PageColour(const std::string& ppm, int x, int y) {
  int w = 0, h = 0, depth = 0, header = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &depth, &header) != 3 || x >= w || y >= h) return '?';
  const size_t at = size_t(header + 1) + 3 * (size_t(y) * size_t(w) + size_t(x));
  if (at + 2 >= ppm.size()) return '?';
  const auto r = static_cast<unsigned char>(ppm[at]), g = static_cast<unsigned char>(ppm[at + 1]),
             b = static_cast<unsigned char>(ppm[at + 2]);
  if (r > 200 && g < 60 && b < 60) return 'r';
  if (r > 200 && g > 200 && b > 200) return 'w';
  return '?';
}

// EPS pictures are rendered into the PDF as images at 300 dpi, no file
// beside it: unscaled, upright on the target's bottom-left corner; fitted,
// stretched over the target. A text printer takes none; EPS without its
// header or bounding box, and PostScript that reaches for files, draw
// nothing and are logged.
TEST_F(Pdf, EpsPicturesAreDrawnIntoThePage) {
  LogCapture log;
  const std::string file = dir.file("eps.pdf");
  OpenDocument(file);
  // 48 x 24 points, red.
  const std::string data =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 58 44\n1 0 0 setrgbcolor 10 20 48 24 rectfill\nshowpage\n";
  handle_dummy_struct* eps = M4HandleFromMem(data.data(), int(data.size()));
  const ValRect bounds = Rect(44, 10, 20, 58);
  DoPrintEPSF(eps, nullptr, Rect(100, 50, 300, 250), bounds, 0, 22);
  DoPrintEPSF(eps, nullptr, Rect(400, 50, 500, 250), bounds, 1, 22);
  SetMedia(10);
  DoPrintEPSF(eps, nullptr, Rect(600, 50, 700, 250), bounds, 0, 10);
  SetMedia(22);
  m4free(eps);
  const std::string written = dir.file("written.txt");
  const std::string refused[] = {
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\n0 0 10 10 rectfill\n",
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n0 0 10 10 rectfill\n",
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 0 10\n",
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n(" + written + ") (w) file (x) writestring\n",
  };
  for (const std::string& bad : refused) {
    handle_dummy_struct* h = M4HandleFromMem(bad.data(), int(bad.size()));
    DoPrintEPSF(h, nullptr, Rect(600, 50, 700, 250), EpsBoundsRect(reinterpret_cast<const unsigned char*>(h),
                                                                   int32_t(bad.size())), 0, 22);
    m4free(h);
  }
  EndDocument();
  struct stat st;
  EXPECT_NE(stat((file + ".ps").c_str(), &st), 0);
  EXPECT_NE(stat(written.c_str(), &st), 0) << "PostScript ran outside the safe mode";
  EXPECT_EQ(log.count("PDF: an EPS picture without its header or a sound bounding box is refused"), 3) << log.text();
  EXPECT_EQ(log.count("PDF: a picture did not render"), 1) << log.text();
  const std::string list = Cmd("pdfimages -list " + file);
  EXPECT_EQ(Cmd("pdfimages -list " + file + " | tail -n +3 | grep -c '  200   100 '"), "2\n") << list;
  EXPECT_EQ(Cmd("pdfimages -list " + file + " | tail -n +3 | wc -l"), "2\n") << list;
  ASSERT_EQ(Cmd("pdftoppm -r 72 -f 1 -l 1 -singlefile " + file + " " + dir.file("page")), "");
  const std::string ppm = ReadWholeFile(dir.file("page.ppm"));
  // Unscaled: x 50..98, y 276..300.
  EXPECT_EQ(PageColour(ppm, 52, 298), 'r');
  EXPECT_EQ(PageColour(ppm, 96, 278), 'r');
  EXPECT_EQ(PageColour(ppm, 52, 272), 'w');
  EXPECT_EQ(PageColour(ppm, 102, 298), 'w');
  // Fitted: the whole target.
  EXPECT_EQ(PageColour(ppm, 52, 402), 'r');
  EXPECT_EQ(PageColour(ppm, 248, 498), 'r');
  EXPECT_EQ(PageColour(ppm, 252, 450), 'w');
  // Nothing from the text printer or the refused pictures.
  EXPECT_EQ(PageColour(ppm, 60, 650), 'w');
}

// An EPS picture too large for the resolution asked is rendered at a lower
// one, so its image stays within the pixel bound; binary EPS renders from
// its PostScript section, and one whose section lies outside it is none.
TEST(PictureRender, LargeEpsIsRenderedAtALowerResolutionAndBinaryEpsFromItsSection) {
  const std::string huge = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4000 2000\n";
  std::string png;
  int dpi = 0;
  ASSERT_TRUE(RenderPicturePng(PictureSource::kEps, huge.data(), huge.size(), 300, 60, "Test", &png, &dpi));
  EXPECT_LT(dpi, 300);
  ASSERT_GE(png.size(), 24u);
  const auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
  };
  EXPECT_LE(double(be32(16)) * double(be32(20)), 16.1e6);
  EXPECT_NEAR(double(be32(16)) / be32(20), 2.0, 0.01);

  const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 24 12\n0 0 24 12 rectfill\n";
  std::string dos(30, '\0');
  const unsigned char head[] = {0xC5, 0xD0, 0xD3, 0xC6, 30, 0, 0, 0, uint8_t(ps.size()), 0, 0, 0};
  std::memcpy(dos.data(), head, sizeof head);
  dos += ps;
  ASSERT_TRUE(RenderPicturePng(PictureSource::kEps, dos.data(), dos.size(), 300, 60, "Test", &png));
  EXPECT_EQ(be32(16), 100u);
  EXPECT_EQ(be32(20), 50u);
  dos[8] = char(200);
  EXPECT_FALSE(LooksLikeEps(dos.data(), dos.size()));
}

TEST_F(Pdf, BitmapsAreDrawnOnlyWhenTheirRowsLieInsideTheData) {
  const std::string file = dir.file("pictures.pdf");
  OpenDocument(file);
  struct Row {
    std::string data;
    int16_t fit;
  } rows[] = {
      {Bmp(3, 2, 24), 0},         {Bmp(5, -4, 24), 1},       {Bmp(3, 2, 32), 0},
      {Bmp(3, 2, 24, 60), 0},     {Bmp(3, 2000, 24).substr(0, 200), 0},
      {Bmp(3, 2, 24, -8), 0},
  };
  double top = 100;
  for (const Row& r : rows) {
    PrintImageToPdf(reinterpret_cast<const unsigned char*>(r.data.data()), int32_t(r.data.size()),
                    Rect(top, 100, top + 40, 200), r.fit);
    top += 50;
  }
  EndDocument();
  const std::string list = Cmd("pdfimages -list " + file);
  // Two images: 3 x 2 and 5 x 4.
  EXPECT_NE(list.find("     3     2  rgb"), std::string::npos) << list;
  EXPECT_NE(list.find("     5     4  rgb"), std::string::npos) << list;
  EXPECT_EQ(Cmd("pdfimages -list " + file + " | tail -n +3 | wc -l"), "2\n") << list;
}

// ---- Barcodes ----

std::string Code128(const std::string& text) {
  char out[2000] = {0};
  if (IDAutomation_Code128(text.c_str(), 0, out, 255) != 0) return "missing";
  return std::string(out);
}

std::string Codes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s += char(c);
  return s;
}

TEST(Barcodes, EncodersGiveTheFontStrings) {
  char out[2000] = {0};
  ASSERT_EQ(IDAutomation_Code39("ab 12", out, 255), 0);
  EXPECT_EQ(std::string(out), "*AB=12*");
  EXPECT_EQ(IDAutomation_Code39("", out, 255), 1);
  EXPECT_EQ(IDAutomation_Code128(nullptr, 0, out, 255), 1);

  // Set C pairs 12 34 56 78: check (105 + 12 + 2*34 + 3*56 + 4*78) % 103 = 47.
  EXPECT_EQ(Code128("12345678"), Codes({205, 44, 66, 88, 110, 47 + 32, 206}));
  // A1234B: B start, A, code C, 12, 34, code B, B.
  const std::string a1234b = Code128("A1234B");
  EXPECT_EQ(a1234b.substr(0, 6), Codes({204, 'A', 199, 44, 66, 200}));
  EXPECT_EQ(a1234b[6], 'B');
  // A12345: the odd run sends 1 in set B first.
  EXPECT_EQ(Code128("A12345").substr(0, 6), Codes({204, 'A', '1', 199, 55, 77}));
  // The pair 00 is 194; a byte above 126 disappears.
  EXPECT_EQ(Code128("0000").substr(0, 3), Codes({205, 194, 194}));
  EXPECT_EQ(Code128("a\xE9" "b").substr(0, 3), Codes({204, 'a', 'b'}));
  // Control bytes switch to set A.
  EXPECT_EQ(Code128("a\tb").substr(0, 5), Codes({204, 'a', 201, 9 + 96, 200}));
}

TEST(Barcodes, MultiByteCharactersAreDroppedWhole) {
  EXPECT_EQ(BarcodeText("Ab\xC3\x8A" "1\xE2\x82\xAC" "2"), "Ab12");
  // The lead byte of "Ê" (0xC3) would otherwise start set C as FNC1.
  EXPECT_EQ(Code128(BarcodeText("\xC3\x8A" "12")).substr(0, 2), Codes({204, '1'}));
}

TEST(Barcodes, Ean13CheckDigitAndParity) {
  struct Row {
    const char* text;
    std::string font;
  } rows[] = {
      // Weighted sum 89: check digit 1, parity ABAABB for the leading 4.
      {"400638133393", std::string("Y(0A63IB*NNNTNL(")},
      {"4006381333931", std::string("Y(0A63IB*NNNTNL(")},
      {"12345678901", ""},
      {"12345678901234", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Ean13FontString(r.text), r.font) << r.text;
  // A weighted sum that is a multiple of 10 gets the check digit 0.
  EXPECT_EQ(Ean13FontString("000000000000").back(), '(');
  EXPECT_EQ(Ean13FontString("000000000000")[14], 'K');
}

// Every symbology drawn as boxes on a page, rendered and read back by a
// barcode reader to its exact payload.
TEST_F(Pdf, ScannersReadEveryBarcodeAndQrCode) {
  const std::string file = dir.file("codes.pdf");
  OpenDocument(file);
  struct Row {
    int16_t type;
    const char* text;
    double top;
    int16_t version;
  } rows[] = {
      {1, "Tarno-128 abc", 40, 0},
      {2, "CODE 39 TEST", 140, 0},
      {3, "400638133393", 240, 0},
      {4, "https://example.org/q?id=42", 340, 3},
      {4, "Structured append over three symbols!!!", 560, 1},
  };
  for (const Row& r : rows) {
    m4style style;
    style.BarcodeType = r.type;
    style.BarcodeVersion = r.version;
    style.BarcodeECLevel = r.version == 1 ? 0 : 1;
    const std::string line = r.text;
    const double bottom = r.type == 4 ? r.top + 200 : r.top + 60;
    DoFFA2(&line, 1, Rect(r.top, 40, bottom, r.type == 4 && r.version == 1 ? 560 : 400), style, 0, nullptr, 0, 0, 0, 0, 0,
           0, "", "");
  }
  EndDocument();
  ASSERT_EQ(Cmd("pdftoppm -r 200 -gray -png " + file + " " + dir.file("page")), "");
  const std::string read = Cmd("zbarimg --raw -q " + dir.file("page-1.png"));
  EXPECT_NE(read.find("Tarno-128 abc\n"), std::string::npos) << read;
  EXPECT_NE(read.find("CODE 39 TEST\n"), std::string::npos) << read;
  EXPECT_NE(read.find("4006381333931\n"), std::string::npos) << read;
  EXPECT_NE(read.find("https://example.org/q?id=42\n"), std::string::npos) << read;
  EXPECT_NE(read.find("Structured append over three symbols!!!\n"), std::string::npos) << read;
}

}  // namespace pdf_test

namespace pdf_test {

// Two threads writing PDF jobs: the second waits for the first job's end
// and writes a file of its own; a thread whose report is cancelled gives
// up waiting. Both files are whole.
TEST(PdfJobs, OneJobAtATimeAndEachThreadWritesItsOwnFile) {
  TempFolder dir;
  SetMedia(22);
  *ThreadDocState() = glDoc2Type{};
  SetPdfPresetName(dir.file("first.pdf"));
  ASSERT_TRUE(PdfDocStartJob(0, "First"));
  PdfDocStartPage("1");
  m4style plain;
  const std::string one = "first file";
  DoFFA2(&one, 1, Rect(100, 50, 130, 400), plain, 0, nullptr, 0, 0, 0, 0, 0, 0, "", "");

  // Threads as the program makes them.
  struct Shared {
    bool cancelledGaveUp = false;
    std::atomic<bool> secondOpened{false};
  } shared;
  auto cancelled = [](void* p) -> int {
    InitThisThread(false);
    SetMedia(22);
    SetThreadRepCancel(1);
    static_cast<Shared*>(p)->cancelledGaveUp = !PdfRpStartJob("Other", 0) && !PdfJobOpenHere();
    SetThreadRepCancel(0);
    UnInitThisThread();
    return 0;
  };
  pthread_t tc;
  ASSERT_EQ(m4thread_create(&tc, cancelled, &shared, "pdf cancelled"), 0);
  pthread_join(tc, nullptr);
  EXPECT_TRUE(shared.cancelledGaveUp);

  auto second = [](void* p) -> int {
    InitThisThread(false);
    SetMedia(22);
    SetThreadRepCancel(0);
    static_cast<Shared*>(p)->secondOpened = PdfRpStartJob("Second", 0);
    PdfDocStartPage("1");
    m4style style;
    const std::string two = "second file";
    DoFFA2(&two, 1, Rect(100, 50, 130, 400), style, 0, nullptr, 0, 0, 0, 0, 0, 0, "", "");
    PdfDocEndPage();
    PdfEndJob();
    UnInitThisThread();
    return 0;
  };
  pthread_t ts;
  ASSERT_EQ(m4thread_create(&ts, second, &shared, "pdf second"), 0);
  // The first job is still this thread's: the other thread draws nothing
  // into it.
  EXPECT_TRUE(PdfJobOpenHere());
  PdfDocEndPage();
  SetPdfPresetName(dir.file("second.pdf"));
  PdfEndJob();
  pthread_join(ts, nullptr);
  EXPECT_TRUE(shared.secondOpened);
  const std::string first = Cmd("pdftotext " + dir.file("first.pdf") + " -");
  const std::string other = Cmd("pdftotext " + dir.file("second.pdf") + " -");
  EXPECT_NE(first.find("first file"), std::string::npos) << first;
  EXPECT_EQ(first.find("second file"), std::string::npos) << first;
  EXPECT_NE(other.find("second file"), std::string::npos) << other;
  SetPdfPresetName("");
  SetMedia(kMediaExportFile);
}

}  // namespace pdf_test
