// The SIP queues window of the desktop on a real X display (a private
// Xvfb; Qt's offscreen platform where Xvfb is not installed or the
// program's toolkit already runs on another platform): a queue row chosen
// with the mouse in the window's list and the queue log-in command place
// a call through the softphone's account of the queue's host; baresip, a
// SIP phone of its own behind a registrar on 127.0.0.1, answers it.
// Skipped where the phone library or baresip is not there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <string>

#include "platform/osgui.h"
#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "testdisplay.h"
#include "amain/lists/rlfixture.h"
#include "amain/phone/sippeers.h"
#include "commands/w4buttons.h"
#include "lists/u4strlist.h"
#include "phone/p4linphone.h"
#include "testenv.h"

namespace {

constexpr char kQueuesWindow[] =
    "WINDOW SIPQueuesTClass BEGIN WINDOWBEGIN(\"Queues\", SIPQueuesTClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
    "StringList(10, 10, -10, -10); EndWindow; END;\n";

class QtSipQueues : public RlTest {
 protected:
  static void SetUpTestSuite() {
    display_ = StartTestDisplay().release();
    home_ = sippeers::NewPhoneHome();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
    delete display_;
    display_ = nullptr;
  }
  void TearDown() override {
    ShutdownLinPhone();
    SetLinPhoneSipPortChooser(nullptr);
    RlTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  // Runs the program's loop (the phone's timer and idle step) until the
  // log holds the text; bounded: a hang.
  static bool RunUntil(const LogCapture& log, const std::string& text) {
    for (int pass = 0; pass < 2000; pass++) {
      if (log.text().find(text) != std::string::npos) return true;
      LinPhoneIdle();
      (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 10);
    }
    return false;
  }
  static TempFolder* home_;
  static XvfbDisplay* display_;
};
TempFolder* QtSipQueues::home_ = nullptr;
XvfbDisplay* QtSipQueues::display_ = nullptr;

TEST_F(QtSipQueues, AQueueChosenWithTheMouseIsLoggedInByACallBaresipAnswers) {
  if (!LinPhoneLibraryPresent()) GTEST_SKIP() << "liblinphone not installed";
  if (!sippeers::Baresip::Installed()) GTEST_SKIP() << "baresip not installed";
  TempFolder media;
  sippeers::Baresip baresip("*44*51", sippeers::WriteWav(media.file("silence.wav")));
  ASSERT_TRUE(baresip.Ready()) << baresip.Output();
  sippeers::Registrar registrar(baresip.port());
  SetLinPhoneSipPortChooser([] { return sippeers::FreeUdpPort(); });
  LogCapture log;
  std::string password = "pw";
  const std::string id = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
  ASSERT_TRUE(InitLinPhoneLower(password, id, id));
  ASSERT_TRUE(RunUntil(log, " changed to ok")) << log.text();

  LoadUnits(kQueuesWindow);
  const int w = OSOpenM4Window(-1, 0, "SIPQueuesTClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(w, 0);
  TarnoWindow* native = NativeWindowOf(w);
  ASSERT_NE(native, nullptr);
  native->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(native));
  // The rows as the server's queue list gives them: the queue's comment,
  // and its host with its log-in number without the last digit.
  for (const auto& [text, key] : {std::pair{"Support", "pbx.elsewhere,*44*9"}, std::pair{"Sales", "127.0.0.1,*44*5"}}) {
    unsigned char t[256], k[256];
    t[0] = uint8_t(std::strlen(text));
    std::memcpy(t + 1, text, t[0]);
    k[0] = uint8_t(std::strlen(key));
    std::memcpy(k + 1, key, k[0]);
    LSetStr(w, 0, t, k, 0);
  }
  SetTablesToReload(w);
  QApplication::processEvents();
  TarnoTableView* table = WindowSLTableView(w);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->model()->rowCount(), 2);
  int sales = -1;
  for (int row = 0; row < 2; row++)
    if (table->model()->data(table->model()->index(row, 1), Qt::DisplayRole).toString().contains("Sales")) sales = row;
  ASSERT_GE(sales, 0);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(sales, 1)).center());
  ASSERT_EQ(SelList(w), sales);

  // The queue log-in command on the window: a call to the number with "1"
  // appended, through the account of 127.0.0.1.
  ToolAction(int16_t(w), int16_t(210));
  const std::string with = " with sip:*44*51@127.0.0.1";
  ASSERT_TRUE(RunUntil(log, with + " connected.")) << log.text() << baresip.Output();
  EXPECT_NE(baresip.Output().find("answering call"), std::string::npos) << baresip.Output();
  ASSERT_TRUE(LinPhoneHangup());
  EXPECT_TRUE(RunUntil(log, with + " released.")) << log.text();
}

}  // namespace
