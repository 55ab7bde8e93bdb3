// Two people of one company talk through the starter application on the
// desktop: a real server on loopback with the users ANN (who may manage the
// users) and BOB, and a desktop client for each on a private X display.
// ANN's Messages opens the communications window, its Who is online lists
// both, a double click on BOB opens one chat in both clients; what one
// says shows in the other's chat window as it arrives, the answer too;
// ANN's message to everyone reaches both, BOB may send none; every line
// said is kept for both users' chat history, which asks its period first
// and shows each line on one line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace messages_test {

// Company 1 with the users ANN (group ADMIN: the users' and the access
// groups' registers at level 1; the server reads both for her when she
// asks it to send a message to everyone) and BOB (group STAFF: the users'
// register read only), their passwords from the file
// given; and the listing of the messages kept, one line each.
constexpr const char kUsers[] =
    "GLOBAL UPDATING PROCEDURE StoreChatUsers(STRING passwordfile)\nBEGIN\n"
    "  RECORD CompaniesBlock cb;\n  ROW CompaniesBlock cr;\n  RECORD AccessVc ac;\n  ROW AccessVc ar;\n"
    "  RECORD UserVc usr;\n"
    "  BLOCKLOAD(cb);\n  cr.CompCode = \"1\";\n  cr.CompName = \"My company\";\n  cr.ShortName = \"1\";\n"
    "  MATROWPUT(cb, 0, cr);\n  BLOCKSTORE(cb);\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    RECORDNEW(ac);\n    ac.Code = \"ADMIN\";\n    ar.AccType = 2;\n    ar.AccName = \"UserVc\";\n"
    "    ar.AccLevel = 1;\n    MATROWPUT(ac, 0, ar);\n    ar.AccName = \"AccessVc\";\n    MATROWPUT(ac, 1, ar);\n"
    "    RECORDINSERT(ac, false);\n    ar.AccName = \"UserVc\";\n"
    "    RECORDNEW(ac);\n    ac.Code = \"STAFF\";\n    ar.AccLevel = 2;\n    MATROWPUT(ac, 0, ar);\n"
    "    RECORDINSERT(ac, false);\n"
    "    RECORDNEW(usr);\n    usr.Code = \"ANN\";\n    usr.AccessGroup = \"ADMIN\";\n"
    "    usr.NewPassWord = CALCPASSWORD(\"ANN\", ReadFileToString(passwordfile), 0);\n"
    "    RECORDINSERT(usr, false);\n"
    "    RECORDNEW(usr);\n    usr.Code = \"BOB\";\n    usr.AccessGroup = \"STAFF\";\n"
    "    usr.NewPassWord = CALCPASSWORD(\"BOB\", ReadFileToString(passwordfile), 0);\n"
    "    RECORDINSERT(usr, false);\n"
    "  END;\nEND;\n"
    "GLOBAL PROCEDURE ListMessages()\nBEGIN\n"
    "  RECORD SMSVc m;\n"
    "  IF SETCOMPANY(1, false) BEGIN\n"
    "    WHILE LOOPMAIN(m, 1, true) BEGIN\n"
    "      LogTextToFile(\"messages.log\", m.MessageType & \" \" & m.FromPhoneNo & \" [\" & m.Persons & \"] \" & m.Math);\n"
    "    END;\n"
    "  END;\nEND;\n";

// How many lines of text the window's rows from top to bottom show: runs
// of rows with dark pixels.
int TextLines(const WindowPixels& p, int top, int bottom) {
  int lines = 0;
  bool inLine = false;
  for (int y = top; y < bottom && y < p.height; y++) {
    const bool dark = DarkPixels(p, y, y + 1) > 0;
    if (dark && !inLine) lines++;
    inLine = dark;
  }
  return lines;
}

// The rows of a chat window below its field, where its lines are drawn.
constexpr int kLinesTop = 55, kLinesBottom = 330;

class Messages : public StarterDesktop {
 protected:
  Messages() : StarterDesktop("1600x1000x24") {}
  // A desktop client of the server for the user, in a folder of its own;
  // its master window, "" when none came.
  std::string Client(std::unique_ptr<TarnoProcess>& client, const std::string& user, int port) {
    const std::string desk = dir_.file("desk-" + user);
    CopyStarterApplication(desk);
    client = std::make_unique<TarnoProcess>(
        desk,
        std::vector<std::string>{"--workdir", desk, "--secrets-file=" + dir_.file("secrets"), "--autoserver",
                                 "127.0.0.1", "--autoport", std::to_string(port), "--autouser", user,
                                 "--autocompany", "1"},
        x_.Env(dir_.path()));
    return x_.Window(client->Pid(), ": Tarno$", 90);
  }
  void ClickAt(const std::string& window, int x, int y) {
    x_.Xdo("windowraise " + window + " windowfocus --sync " + window + " mousemove --window " + window + " " +
           std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  // A line typed into the chat window's field and sent with Return (the
  // first click makes the window the active one, the second puts the
  // caret in the field).
  void Say(const std::string& chat, const std::string& line) {
    ClickAt(chat, 210, 34);
    ClickAt(chat, 210, 34);
    x_.Xdo("windowfocus --sync " + chat + " type --delay 40 '" + line + "'");
    x_.Xdo("windowfocus --sync " + chat + " key Return");
  }
  // Whether more text comes to be drawn in the chat window's lines than
  // the picture before shows.
  bool MoreLinesShown(const std::string& chat, const WindowPixels& before) {
    const int had = DarkPixels(before, kLinesTop, kLinesBottom);
    for (int looks = 0; looks < 600; looks++)
      if (DarkPixels(ReadWindowPixels(x_.Name(), chat), kLinesTop, kLinesBottom) > had) return true;
    return false;
  }
  // The chat window's picture once two looks in a row are alike.
  WindowPixels Settled(const std::string& chat) {
    WindowPixels shown = ReadWindowPixels(x_.Name(), chat);
    for (int looks = 0; looks < 600; looks++) {
      WindowPixels again = ReadWindowPixels(x_.Name(), chat);
      const bool same = DarkPixels(again, kLinesTop, kLinesBottom) == DarkPixels(shown, kLinesTop, kLinesBottom);
      shown = std::move(again);
      if (same) break;
    }
    return shown;
  }
};

TEST_F(Messages, TwoUsersChatAndAreToldWhatTheServerSays) {
  if (HasFatalFailure() || IsSkipped()) return;
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "no xcb to read the display";
#else
  TempFolder server_dir;
  CopyStarterApplication(server_dir.path());
  const std::string shop = server_dir.path();
  std::ofstream(shop + "/qsl/zusers.qsl") << kUsers;
  std::ofstream(shop + "/password") << "Change-Me-1";
  ASSERT_EQ(chmod((shop + "/password").c_str(), 0600), 0);
  const RunResult made = procfix::RunRoutine(shop, "StoreChatUsers", {"password"}, {"--noemail"});
  ASSERT_EQ(made.status, 0) << made.err << ReadWholeFile(shop + "/tarno.log");
  std::ofstream(dir_.file("secrets")) << "autopassword=Change-Me-1\n";
  ASSERT_EQ(chmod(dir_.file("secrets").c_str(), 0600), 0);
  int port = nettest::free_port();
  procfix::ListeningProcess server = procfix::StartListening(server_dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", shop, "--server", "--noemail", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--allow-legacy-login"};
  });
  ASSERT_TRUE(server.listening) << server.failures;
  const auto serverLog = [&] { return ReadWholeFile(shop + "/tarno.log"); };

  // ANN first, then BOB: the who-is-online list names them in that order.
  std::unique_ptr<TarnoProcess> bob;
  const std::string annsMaster = Client(tarno_, "ANN", port);
  ASSERT_FALSE(annsMaster.empty()) << tarno_->Err() << serverLog();
  const std::string bobsMaster = Client(bob, "BOB", port);
  ASSERT_FALSE(bobsMaster.empty()) << bob->Err() << serverLog();
  x_.Xdo("windowmove " + annsMaster + " 0 40");
  x_.Xdo("windowmove " + bobsMaster + " 1000 40");
  const std::string annsLog = dir_.file("desk-ANN/tarno.log"), bobsLog = dir_.file("desk-BOB/tarno.log");

  // Messages, in the master window's second column.
  ClickAt(annsMaster, 370, 228);
  const std::string comms = Window("Messages$");
  ASSERT_FALSE(comms.empty()) << Log();
  ClickAt(comms, 80, 42);  // Who is online
  const std::string online = Window("Who is online$");
  ASSERT_FALSE(online.empty()) << serverLog();
  x_.Xdo("windowmove " + online + " 480 600");
  // A double click on BOB, the second name, opens one chat.
  x_.Xdo("windowraise " + online + " windowfocus --sync " + online + " mousemove --window " + online +
         " 22 151 click --repeat 2 --delay 80 1");
  const std::string annsChat = Window("Chat$");
  ASSERT_FALSE(annsChat.empty()) << "no chat opened: " << serverLog();
  const std::string bobsChat = x_.Window(bob->Pid(), "Chat$", 90);
  ASSERT_FALSE(bobsChat.empty()) << "BOB was not invited: " << serverLog();
  x_.Xdo("windowmove " + annsChat + " 20 620");
  x_.Xdo("windowmove " + bobsChat + " 1100 620");

  // What ANN says shows in BOB's window without BOB touching it, and BOB's
  // answer in ANN's.
  WindowPixels before = Settled(bobsChat);
  Say(annsChat, "Hello Bob, lunch at noon?");
  EXPECT_TRUE(MoreLinesShown(bobsChat, before)) << "BOB's window did not show ANN's line";
  before = Settled(annsChat);
  Say(bobsChat, "Yes, see you at noon");
  EXPECT_TRUE(MoreLinesShown(annsChat, before)) << "ANN's window did not show BOB's answer";
  // Both invitations went before the lines said: a second chat of the
  // double click would be open by now.
  for (TarnoProcess* p : {tarno_.get(), bob.get()}) {
    std::string chats;
    EXPECT_TRUE(x_.Search(p->Pid(), "Chat$", &chats));
    EXPECT_EQ(std::count(chats.begin(), chats.end(), '\n'), 1) << chats;
  }

  // ANN's message to everyone reaches both; BOB may send none, and is
  // told so.
  ClickAt(comms, 210, 79);
  ClickAt(comms, 210, 79);
  x_.Xdo("windowfocus --sync " + comms + " type --delay 40 'The server stops at six tonight'");
  ClickAt(comms, 384, 79);  // Send
  EXPECT_TRUE(tarno_->WaitForText(annsLog, "ANN - The server stops at six tonight", 60000)) << Log();
  EXPECT_TRUE(bob->WaitForText(bobsLog, "ANN - The server stops at six tonight", 60000)) << ReadWholeFile(bobsLog);
  for (TarnoProcess* p : {tarno_.get(), bob.get()}) {
    const std::string alert = x_.Window(p->Pid(), "^Tarno$", 60);
    EXPECT_TRUE(!alert.empty() && x_.Answer(p->Pid(), alert, "^Tarno$"));
  }
  ClickAt(bobsMaster, 370, 228);
  const std::string bobsComms = x_.Window(bob->Pid(), "Messages$", 90);
  ASSERT_FALSE(bobsComms.empty());
  x_.Xdo("windowmove " + bobsComms + " 1000 80");
  ClickAt(bobsComms, 210, 79);
  ClickAt(bobsComms, 210, 79);
  x_.Xdo("windowfocus --sync " + bobsComms + " type --delay 40 'Free cake'");
  ClickAt(bobsComms, 384, 79);
  const std::string refused = x_.Window(bob->Pid(), "^Tarno$", 60);
  EXPECT_TRUE(!refused.empty() && x_.Answer(bob->Pid(), refused, "^Tarno$"));
  EXPECT_EQ(ReadWholeFile(annsLog).find("Free cake"), std::string::npos);

  // BOB's chat history asks its period first, this month, and lists its
  // lines.
  ClickAt(bobsComms, 400, 42);
  const std::string period = x_.Window(bob->Pid(), "Chat history period$", 90);
  ASSERT_FALSE(period.empty()) << serverLog();
  x_.Xdo("windowfocus --sync " + period + " key shift+Return");
  const std::string history = x_.Window(bob->Pid(), "Chat History$", 90);
  ASSERT_FALSE(history.empty()) << serverLog();
  // Below the report's head: the column headings and the two lines said,
  // each on one line (the divider under the headings may show as one
  // more); a cell that ran into the next pushed it to a line of its own.
  // Counted once the report is drawn: before, the window may still show
  // what lay under it (once eleven lines of another window).
  int lines = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  do lines = TextLines(ReadWindowPixels(x_.Name(), history), 95, 400);
  while ((lines < 3 || lines > 4) && std::chrono::steady_clock::now() < end);
  EXPECT_LE(lines, 4);

  // Both lines are kept for both users.
  tarno_.reset();
  bob.reset();
  EXPECT_NE(server->Stop(SIGTERM), -2);
  const RunResult listed = procfix::RunRoutine(shop, "ListMessages", {}, {"--noemail"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(procfix::LoggedTexts(shop + "/messages.log"),
            "1 ANN [ANN,BOB] Hello Bob, lunch at noon?\n1 BOB [ANN,BOB] Yes, see you at noon\n");
#endif
}

}  // namespace messages_test
