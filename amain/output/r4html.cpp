#include "output/r4html.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "accounting/a4texthandle.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "forms/g4style.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "records/m4image.h"
#include "values/m4codec.h"
#include "web/h4calendar.h"
#include "web/h4served.h"

namespace {

void Put(const std::string& bytes) {
  const short m = CurrentMedia();
  if (m == 17) {
    if (!ThreadReplyArea(true)) return;
    hstring h;
    h.cat_data(bytes.data(), int(bytes.size()));
    SendHttpHstr(h);
    return;
  }
  handle_dummy_struct* h = GetThreadScrTxtH();
  if (h == NotLoadedMarker()) h = nullptr;
  PutHandleH(&h, bytes.data(), int(bytes.size()), kNoTerminator);
  SetThreadScrTxtH(h);
}

// A fragment, followed by a CR on medium 21.
void PutLine(const std::string& bytes) { Put(CurrentMedia() == 21 ? bytes + "\r" : bytes); }

std::string Num(int32_t n) { return std::to_string(n); }

// The plain cell: on medium 24 a division (adjust 0 floats left, 1 is
// normal, 2 floats right), elsewhere a table cell.
void DoOutHttpHandle(int32_t width, bool right, const std::string& text, int adjust) {
  PrintJobArea& job = ThreadPrintJob();
  const char* para = right ? "<p align=\"right\">" : "<p align=\"left\">";
  if (CurrentMedia() == 24) {
    const char* tail = adjust == 2 ? "%;float:right\">" : adjust == 0 ? "%;float:left\">" : "%\">";
    Put("<div style=\"width:" + Num(width) + "%;left:" + Num(job.PreviousHTMLsumx) + tail + para + text + "</div>");
  } else {
    Put("<td width=\"" + Num(width) + "%\">" + para + text + "</td>\r");
  }
  job.PreviousHTMLsumx += width;
}

// A cell with a possible drill-down (medium 24), else the plain cell.
void DoOutHttpHandleDbl(int32_t width, bool right, const std::string& text, const std::string& routine,
             const std::string& argument) {
  PrintJobArea& job = ThreadPrintJob();
  if (CurrentMedia() != 24) {
    DoOutHttpHandle(width, right, text, 1);
    return;
  }
  std::string cell = "<div style=\"width:" + Num(width) + "%;left:" + Num(job.PreviousHTMLsumx) + "%\">";
  cell += right ? "<p align=\"right\"" : "<p align=\"left\"";
  if (!routine.empty() && routine[0] != '0') {
    hstring arg;
    arg.cat_data(argument.data(), int(argument.size()));
    arg.xmlencode();
    // The argument XML-encoded as the page's script reads it back; the
    // backslash too, so the script string it becomes cannot be ended.
    std::string encoded;
    for (char c : std::string(arg.data() ? arg.data() : "", size_t(arg.length())))
      encoded += c == '\\' ? std::string("&#92;") : std::string(1, c);
    cell += " id=\"d\" h=\"" + HtmlEscape(routine) + "\" p=\"" + encoded + "\"";
  }
  cell += ">" + text + "</div>";
  Put(cell);
  job.PreviousHTMLsumx += width;
}

// Medium 17's cells.
void HttpCell(int32_t width, bool right, const std::string& text) {
  Put("<td width=\"" + Num(width) + "%\">" + (right ? "<p align=\"right\">" : std::string()) + text + "</td>");
  ThreadPrintJob().PreviousHTMLsumx += width;
}

void WritePending(int32_t width) {
  PrintJobArea& job = ThreadPrintJob();
  if (CurrentMedia() == 17)
    HttpCell(width, false, job.htmlPending);
  else
    DoOutHttpHandleDbl(width, false, job.htmlPending, job.PreviousHTMLDblRoutine, job.PreviousHTMLRef);
}

void WriteRight(int32_t width, const std::string& text, const std::string& routine, const std::string& argument) {
  if (CurrentMedia() == 17)
    HttpCell(width, true, text);
  else
    DoOutHttpHandleDbl(width, true, text, routine, argument);
}

void EmptyCell(int32_t width) {
  if (CurrentMedia() == 17)
    HttpCell(width, false, "");
  else
    DoOutHttpHandle(width, false, "", 1);
}

const char* kTable = "<table border=\"0\" width=\"100%\">";

}  // namespace

bool HtmlMedium(short m) { return m == 17 || m == 21 || m == 24; }

std::string HtmlEscape(const std::string& text) {
  // The backslash too: an attribute may be read into a script string.
  std::string out;
  for (char c : HtmlEscaped(text)) out += c == '\\' ? std::string("&#92;") : std::string(1, c);
  return out;
}

std::string HtmlStyled(const m4style* style, const std::string& text) {
  StylePlatformLook look{};
  if (!style || !FirstNamedLook(*style, &look)) return text;
  // The family is quoted in the attribute: no quote or markup of it can
  // end either.
  std::string family;
  for (char c : std::string(look.font->data(), size_t(look.font->length())))
    if (c != '\'' && c != '"' && c != '<' && c != '>' && c != '&' && c != ';' && c != '\\') family += c;
  std::string css = "font-family:'" + family + "'";
  if (look.size > 0) css += ";font-size:" + Num(look.size) + "pt";
  if (look.face == 1 || look.face == 3) css += ";font-weight:bold";
  if (look.face == 2 || look.face == 3) css += ";font-style:italic";
  return "<span style=\"" + css + "\">" + text + "</span>";
}

std::string HtmlImage(const unsigned char* data, size_t size, int width, int height) {
  const char* type = nullptr;
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) type = "png";
  else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) type = "jpeg";
  else if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) type = "gif";
  else if (size >= 2 && data[0] == 'B' && data[1] == 'M') type = "bmp";
  if (!type || size > size_t(INT32_MAX / 4 * 3 - 3)) {
    static std::once_flag once;
    std::call_once(once, [] { LogCText("HTML report: an image of no known kind is not shown", kVerbSilent, nullptr); });
    return std::string();
  }
  std::string encoded(size_t(encode_base64(data, int(size), nullptr, 0)) + 1, '\0');
  encoded.resize(size_t(encode_base64(data, int(size), encoded.data(), int(encoded.size()))));
  std::string tag = std::string("<img src=\"data:image/") + type + ";base64," + encoded + "\"";
  if (width > 0) tag += " width=\"" + Num(width) + "\"";
  if (height > 0) tag += " height=\"" + Num(height) + "\"";
  return tag + ">";
}

int32_t HtmlPercent(int16_t column) {
  const PrintJobArea& job = ThreadPrintJob();
  int32_t position = column;
  if (column >= 0 && column < kColumns && job.columns[0] != -1) position = job.columns[column];
  return position * 100 / kDesignWidth;
}

void HtmlCell(const std::string& text, int16_t column, bool right, const std::string& given,
              const std::string& argument) {
  if (GetThreadRepCancel()) return;
  PrintJobArea& job = ThreadPrintJob();
  const short m = CurrentMedia();
  const std::string routine = given == "0" ? std::string() : given;
  const int32_t p = HtmlPercent(column);
  const int32_t margin = p - job.PreviousHTMLsumx;
  if (job.lastColumn == -1) {
    if (m == 17) Put(std::string(kTable) + "<tr valign=\"top\">");
    if (right)
      WriteRight(p, text, routine, argument);
    else if (p > 0)
      EmptyCell(p);
  } else if (job.PreviousAlign) {
    if (right)
      WriteRight(margin, text, routine, argument);
    else
      EmptyCell(margin);
  } else if (right) {
    const int32_t half = margin / 2;
    WritePending(half);
    WriteRight(p == 100 ? 100 - job.PreviousHTMLsumx : half, text, routine, argument);
  } else {
    WritePending(margin);
  }
  job.htmlPending = text;
  job.PreviousAlign = right;
  job.lastColumn = column;
  job.PreviousHTMLDblRoutine = routine;
  job.PreviousHTMLRef = argument;
}

void HtmlRowStart(bool chartRow, int16_t height) {
  PrintJobArea& job = ThreadPrintJob();
  const short m = CurrentMedia();
  job.lastColumn = -1;
  job.PreviousHTMLsumx = 0;
  job.PreviousAlign = false;
  job.htmlPending.clear();
  if (GetThreadRepCancel()) return;
  if (m == 17) {
    job.rowOpen = true;
  } else if (m == 21 && job.pageStarted) {
    if (!job.tableOpen) {
      PutLine(kTable);
      job.tableOpen = true;
    }
    PutLine("<tr valign=\"top\">");
    job.rowOpen = true;
  } else if (m == 24 && job.pageStarted) {
    job.tableOpen = true;
    Put(chartRow ? "<div class=\"k4TarnoReportChartRow\" style=\"height: " + Num(height) + "px;\">"
                 : std::string("<div class=\"k4TarnoReportRow\">"));
    job.rowOpen = true;
  }
}

void HtmlRowEnd() {
  if (CurrentMedia() == 17) FlushFormat();
  else FlushFormatHandle();
}

void FlushFormat() {
  PrintJobArea& job = ThreadPrintJob();
  if (!job.rowOpen) return;
  if (GetThreadRepCancel()) {
    job.rowOpen = false;
    return;
  }
  if (job.lastColumn == -1) {
    Put(std::string(kTable) + "<tr valign=\"top\">");
  } else if (!job.PreviousAlign) {
    HttpCell(100 - job.PreviousHTMLsumx, false, job.htmlPending);
  } else if (job.PreviousHTMLsumx < 100) {
    HttpCell(100 - job.PreviousHTMLsumx, false, "");
  }
  Put("</tr></table>\r\n");
  job.rowOpen = false;
  job.lastColumn = -1;
}

void FlushFormatHandle() {
  PrintJobArea& job = ThreadPrintJob();
  const short m = CurrentMedia();
  if (!job.rowOpen) return;
  if (GetThreadRepCancel()) {
    job.rowOpen = false;
    return;
  }
  if (job.lastColumn != -1) {
    if (!job.PreviousAlign) {
      if (!job.PreviousHTMLDblRoutine.empty())
        DoOutHttpHandleDbl(100 - job.PreviousHTMLsumx, false, job.htmlPending, job.PreviousHTMLDblRoutine,
                           job.PreviousHTMLRef);
      else
        DoOutHttpHandle(100 - job.PreviousHTMLsumx, false, job.htmlPending, 1);
    } else if (job.PreviousHTMLsumx < 100) {
      DoOutHttpHandle(100 - job.PreviousHTMLsumx, false, "", 1);
    }
  }
  PutLine(m == 24 ? "</div>" : "</tr>");
  job.rowOpen = false;
  job.lastColumn = -1;
}

void HtmlDivider(int16_t from, int16_t to, int16_t pattern) {
  if (GetThreadRepCancel()) return;
  PrintJobArea& job = ThreadPrintJob();
  const short m = CurrentMedia();
  const int32_t pa = HtmlPercent(from), pb = HtmlPercent(to);
  if (job.rowOpen) HtmlRowEnd();
  if (m == 17) {
    Put(std::string(kTable) + "<tr>");
    job.PreviousHTMLsumx = 0;
    if (pa > 0) HttpCell(pa, false, "");
    HttpCell(pb - pa, false, "<hr>");
    Put("</tr></table>");
  } else if (m == 21) {
    if (job.tableOpen) {
      PutLine("</table>");
      job.tableOpen = false;
    }
    PutLine(std::string(kTable) + "<tr>");
    job.PreviousHTMLsumx = 0;
    if (pa > 0) DoOutHttpHandle(pa, false, "", 1);
    DoOutHttpHandle(pb - pa, false, "<hr>", 1);
    PutLine("</tr></table>");
  } else if (m == 24) {
    job.tableOpen = false;
    job.PreviousHTMLsumx = 0;
    Put("<div class=\"k4TarnoReportDividerRow\">");
    if (pa > 0) DoOutHttpHandle(pa, false, "<hr style=\"color: #FFF\">", 0);
    DoOutHttpHandle(pb - pa, false, pattern == 2 ? "<hr id=\"black\">" : "<hr id=\"grey\">",
              pa > 0 && 100 - pb < pa ? 2 : 1);
    Put("</div>");
  }
}

void HtmlDividerRowStart() {
  PrintJobArea& job = ThreadPrintJob();
  const short m = CurrentMedia();
  if (GetThreadRepCancel()) return;
  if (m == 24) {
    job.tableOpen = true;
    Put("<div tag=\"x3\">");
    job.rowOpen = true;
  } else if (m == 21) {
    if (!job.tableOpen) {
      PutLine(kTable);
      job.tableOpen = true;
    }
    PutLine("<tr valign=\"top\">");
    job.rowOpen = true;
  }
}

void HtmlHeaderStart() {
  if (CurrentMedia() == 21) PutLine(kTable);
}

void HtmlHeaderOut() {
  PrintJobArea& job = ThreadPrintJob();
  const short m = CurrentMedia();
  if (job.headerCount < 0 || GetThreadRepCancel()) return;
  Put(m == 17 ? std::string(kTable) : std::string("<div class=\"k4TarnoReportHeader\">"));
  for (int i = 0; i <= job.headerCount && i < kHeaderLines; i++) {
    // The title and the company's name are text on every HTML medium (a
    // customer's code in a title, a name with "<" or "&").
    const std::string left = HtmlEscape(job.headerLeft[i]);
    std::string right = job.headerRight[i];
    if (i == 0) {
      hstring page;
      HSetStr(page, 1533);
      right += "    " + std::string(page.data() ? page.data() : "", size_t(page.length())) + Num(job.pageNumber);
    }
    right = HtmlEscape(right);
    if (m == 24) {
      Put("<div class=\"k4TarnoReportRow\"><div style=\"width:50%;left:0%;\"><p align=\"left\"><strong>" + left +
          "</strong></p></div><div style=\"width:50%;left:50%;\"><p align=\"right\"><strong>" + right +
          "</strong></div></div>");
    } else if (m == 17) {
      Put("<tr><td width=\"50%\"><strong>" + left + "</strong></td>");
      Put("<td width=\"50%\"><p align=\"right\"><strong>" + right + "</strong></td></tr>");
    } else {
      PutLine("<tr><td width=\"50%\"><strong>" + left + "</strong></td>");
      PutLine("<td width=\"50%\"><p align=\"right\"><strong>" + right + "</strong></td></tr>");
    }
  }
  if (m == 24) {
    Put("</div><div class=\"k4TarnoReportRow\" style=\"height:0.1em;\"></div>");
  } else {
    PutLine("</table>");
    PutLine(kTable);
    PutLine("<tr><td width=\"100%\"><hr></td></tr>");
    PutLine("</table>");
  }
}

void HtmlJobEnd() {
  PrintJobArea& job = ThreadPrintJob();
  const short m = CurrentMedia();
  if (m != 21 && m != 24) return;
  if (job.rowOpen) HtmlRowEnd();
  if (job.tableOpen) {
    if (m == 21) PutLine("</table>");
    job.tableOpen = false;
  }
}
