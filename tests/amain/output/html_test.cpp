// The HTML media: a two-column row on medium 24 (the text handle) and on
// medium 17 (the reply of the served request) byte for byte, dividers and
// the header block, the escaping of data and drill-downs, and two served
// requests writing reports at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <pthread.h>

#include "testnumbered.h"
#include "testenv.h"
#include "amain/forms/formstest.h"
#include "amain/net/servedslot.h"
#include "platform/osthread.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "net/s4socket.h"
#include "forms/g4docdraw.h"
#include "output/r4html.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4replaystate.h"
#include "output/r4repobj.h"
#include "records/m4image.h"
#include "wire/c4writers.h"

namespace html_test {

std::string TextHandle() {
  handle_dummy_struct* h = GetThreadScrTxtH();
  if (!h || h == NotLoadedMarker()) return "";
  return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
}

// The number of times what stands in text.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

using formstest::Rect;
using nettest::ServedSlot;

// The report every case writes: a left text at column 0 and a right text
// at column 1 (the right edge, 480) in one row.
void TwoColumnRow(const std::string& left, const std::string& right) {
  SetReportStream(ReportStream{});
  SetThreadRepCancel(0);
  RpStartJob("T");
  StartFormat(15);
  OutCell a;
  OutStr(a, left);
  OutCell b;
  b.column = 1;
  b.right = true;
  OutStr(b, right);
  End2Format();
}

class Html : public testing::Test {
 protected:
  void TearDown() override {
    End2Job();
    SetMedia(kMediaExportFile);
    DisposeThreadScrTxtH();
    SetThreadHTTPSocket(-1);
  }
};

TEST_F(Html, ATwoColumnRowOnTheHtmlScreen) {
  SetMedia(24);
  TwoColumnRow("A", "B");
  EXPECT_EQ(TextHandle(),
            "<div class=\"k4TarnoReportRow\"><div style=\"width:50%;left:0%\"><p align=\"left\">A</div>"
            "<div style=\"width:50%;left:50%\"><p align=\"right\">B</div></div>");
}

// Document pictures on the HTML medium are <img> cells with their data
// embedded: EPS rendered (at its size unless fitted), PICT decoded, PNG as
// it is; a malformed EPS draws nothing.
TEST_F(Html, DocumentPicturesBecomeEmbeddedImages) {
  SetMedia(24);
  SetReportStream(ReportStream{});
  SetThreadRepCancel(0);
  RpStartJob("T");
  StartFormat(15);
  const std::string eps =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 48 24\n0 0 1 setrgbcolor 0 0 48 24 rectfill\n";
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  DrawDocPicture(kDocEpsKind, bytes(eps), int32_t(eps.size()), Rect(100, 10, 200, 110), 0, 24);
  handle_dummy_struct* h = M4HandleFromMem(eps.data(), int(eps.size()));
  DoPrintEPSF(h, nullptr, Rect(100, 10, 130, 70), EpsBoundsRect(bytes(eps), int32_t(eps.size())), 1, 24);
  m4free(h);
  const std::string pict = ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/tests/data/forms/halves.pict").substr(512);
  DrawDocPicture(kDocPictKind, bytes(pict), int32_t(pict.size()), Rect(0, 200, 20, 240), 0, 24);
  const std::string bad = "%!PS-Adobe-3.0 EPSF-3.0\nshowpage\n";
  DrawDocPicture(kDocEpsKind, bytes(bad), int32_t(bad.size()), Rect(0, 300, 20, 340), 0, 24);
  End2Format();
  const std::string page = TextHandle();
  EXPECT_EQ(Count(page, "<img src=\"data:image/png;base64,iVBORw0KGgo"), 3u) << page;
  EXPECT_NE(page.find("width=\"48\" height=\"24\""), std::string::npos) << page;
  EXPECT_NE(page.find("width=\"60\" height=\"30\""), std::string::npos) << page;
  EXPECT_NE(page.find("width=\"40\" height=\"20\""), std::string::npos) << page;
}

TEST_F(Html, ATwoColumnRowOnTheHttpReply) {
  ServedSlot slot;
  SetThreadHTTPSocket(slot.ref());
  SetMedia(17);
  TwoColumnRow("A", "B");
  EXPECT_EQ(slot.reply(),
            "<table border=\"0\" width=\"100%\"><tr valign=\"top\"><td width=\"50%\">A</td>"
            "<td width=\"50%\"><p align=\"right\">B</td></tr></table>\r\n");
}

TEST_F(Html, DividersAndTheHeaderBlock) {
  SetMedia(24);
  SetReportStream(ReportStream{});
  SetThreadRepCancel(0);
  StartReportTJob("T", false);
  HdLeft(0, "Left0");
  HdRight(0, "Right0");
  HdLeft(1, "Left1");
  HdEnd();
  Gray_Divider(0, 1);
  const std::string got = TextHandle();
  EXPECT_EQ(got.rfind("<div class=\"k4TarnoReportHeader\">", 0), 0u) << got;
  // Two header rows, the page number ending the first right text.
  EXPECT_EQ(Count(got, "<div class=\"k4TarnoReportRow\"><div style=\"width:50%;left:0%;\">"), 2u) << got;
  EXPECT_NE(got.find("Right0    "), std::string::npos) << got;
  EXPECT_NE(got.find("1</strong></div></div>"), std::string::npos) << got;
  const std::string divider =
      "<div class=\"k4TarnoReportDividerRow\"><div style=\"width:100%;left:0%\"><p align=\"left\"><hr id=\"grey\"></div></div>";
  EXPECT_NE(got.find(divider), std::string::npos) << got;
}

// Data and drill-downs are escaped for where they land, a string cell's
// text as a value's; a routine "0" is no drill-down.
TEST_F(Html, DataAndDrillDownsAreEscaped) {
  SetMedia(24);
  SetReportStream(ReportStream{});
  SetThreadRepCancel(0);
  RpStartJob("T");
  struct Case {
    void (*write)();
    const char* cell;
  };
  const Case cases[] = {
      {[] {
         hstring v;
         v.copyc("x<y & \"z\"");
         OpM46o(0, "Open\"Rn", &v, M4String, false, false, false, "a'b\\c<d>");
       },
       "<div style=\"width:100%;left:0%\"><p align=\"left\" id=\"d\" h=\"Open&quot;Rn\" p=\"a&#39;b&#92;c&lt;d&gt;\">"
       "x&lt;y &amp; &quot;z&quot;</div>"},
      {[] {
         std::string t = "<b>bold</b>";
         OpM42s(0, nullptr, &t, false);
       },
       "<div style=\"width:100%;left:0%\"><p align=\"left\">&lt;b&gt;bold&lt;/b&gt;</div>"},
      {[] {
         OutCell c;
         OutStr(c, "<b>bold</b>");
       },
       "<div style=\"width:100%;left:0%\"><p align=\"left\">&lt;b&gt;bold&lt;/b&gt;</div>"},
      {[] {
         hstring v;
         v.copyc("plain");
         OpM46o(0, "0", &v, M4String, false, false, false, "arg");
       },
       "<div style=\"width:100%;left:0%\"><p align=\"left\">plain</div>"},
  };
  for (const Case& c : cases) {
    DisposeThreadScrTxtH();
    StartFormat(15);
    c.write();
    End2Format();
    EXPECT_EQ(TextHandle(), std::string("<div class=\"k4TarnoReportRow\">") + c.cell + "</div>");
  }
}

// The web medium's page is a browser's: a string cell and the header's
// texts are data there, escaped like values (a customer's name went into
// the page as markup, "<GmbH>" vanished and a "<script>" would run).
TEST_F(Html, TheHttpReplyEscapesStringCellsAndTheHeader) {
  ServedSlot slot;
  SetThreadHTTPSocket(slot.ref());
  SetMedia(17);
  SetReportStream(ReportStream{});
  SetThreadRepCancel(0);
  StartReportTJob("T", false);
  HdLeft(0, "Invoices X<S");
  HdRight(0, "Müller & Söhne");
  HdEnd();
  StartFormat(15);
  OutCell a;
  OutStr(a, "<img src=x onerror=alert(1)>Größe");
  End2Format();
  End2Job();
  const std::string page = slot.reply();
  EXPECT_NE(page.find("<strong>Invoices X&lt;S</strong>"), std::string::npos) << page;
  EXPECT_NE(page.find("<strong>Müller &amp; Söhne    "), std::string::npos) << page;
  EXPECT_NE(page.find("<td width=\"100%\">&lt;img src=x onerror=alert(1)&gt;Größe</td>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<img"), std::string::npos) << page;
}

// The record's attachment (21) and the report window (24) are the
// desktop's browser view: a record's text in a string cell or a header is
// shown there as text (a customer's name stored over the REST API ran as
// script), while the report's own markup stays: the cell's drill-down,
// the row and header divisions.
TEST_F(Html, TheAttachmentAndTheReportWindowEscapeStringCellsAndTheHeader) {
  for (const short medium : {short(21), short(24)}) {
    SCOPED_TRACE(medium);
    DisposeThreadScrTxtH();
    SetMedia(medium);
    SetReportStream(ReportStream{});
    SetThreadRepCancel(0);
    StartReportTJob("T", false);
    HdLeft(0, "Invoices X<S");
    HdRight(0, "Müller & Söhne");
    HdEnd();
    StartFormat(15);
    OutCell a;
    OutStr(a, "<img src=x onerror=alert(1)>Größe");
    OutCell b;
    b.column = 1;
    b.right = true;
    b.action = "OpenIV";
    b.actionArg = "7";
    OutStrAdjust(b, "</div><script>x()</script>", M4String);
    End2Format();
    End2Job();
    const std::string page = TextHandle();
    EXPECT_NE(page.find("<strong>Invoices X&lt;S</strong>"), std::string::npos) << page;
    EXPECT_NE(page.find("<strong>Müller &amp; Söhne    "), std::string::npos) << page;
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;Größe"), std::string::npos) << page;
    EXPECT_NE(page.find("&lt;/div&gt;&lt;script&gt;x()&lt;/script&gt;"), std::string::npos) << page;
    EXPECT_EQ(page.find("<img"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    if (medium == 24) {
      EXPECT_NE(page.find("<p align=\"right\" id=\"d\" h=\"OpenIV\" p=\"7\">&lt;/div&gt;"), std::string::npos)
          << page;
      EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
    }
  }
}

// Two served requests writing reports at once give what each gives alone:
// the row state is the job's, not the process's.
TEST_F(Html, TwoServedReportsAtOnceGiveTheSingleThreadBytes) {
  std::string alone;
  {
    ServedSlot slot;
    SetThreadHTTPSocket(slot.ref());
    SetMedia(17);
    for (int i = 0; i < 50; i++) TwoColumnRow(NumberedText("L", i), NumberedText("R", i));
    alone = slot.reply();
    SetThreadHTTPSocket(-1);
  }
  ServedSlot one, two;
  struct Arg {
    socket_ref ref;
  };
  auto run = [](void* p) -> int {
    InitThisThread(false);
    SetThreadHTTPSocket(static_cast<Arg*>(p)->ref);
    SetMedia(17);
    for (int i = 0; i < 50; i++) TwoColumnRow(NumberedText("L", i), NumberedText("R", i));
    End2Job();
    SetThreadHTTPSocket(-1);
    UnInitThisThread();
    return 0;
  };
  Arg a{one.ref()}, b{two.ref()};
  pthread_t ta, tb;
  ASSERT_EQ(m4thread_create(&ta, run, &a, "html report a"), 0);
  ASSERT_EQ(m4thread_create(&tb, run, &b, "html report b"), 0);
  pthread_join(ta, nullptr);
  pthread_join(tb, nullptr);
  EXPECT_EQ(one.reply(), alone);
  EXPECT_EQ(two.reply(), alone);
}

}  // namespace html_test
