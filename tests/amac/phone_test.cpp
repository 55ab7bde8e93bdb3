// The telephone at the desk through the starter application: a real server
// on loopback follows a scripted exchange of the manager-interface kind
// (written here: it answers every action and sends the events the test
// gives), and a desktop client of the server for the user ANN on a private
// X display. ANN's Calls opens the phone window; a call from "030/1234567"
// rings at her extension, and a double click on it opens the card of the
// customer whose phone is "+49 30 1234-567"; that card's Call chooses his
// number, and the phone window's Call has the exchange dial it from ANN's
// own extension. The call ended is kept for her call history, which asks
// its period and lists it on one line; a double click on the customer's
// name among his numbers opens his card as well. The exchange's secret
// reaches no log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "amac/starterdesktop.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace phone_test {

constexpr const char kSecret[] = "Pbx-s3cret-9";

// Company 1 with its dialling settings (Germany, Berlin), two customers,
// the user ANN with her own card (her extension 201 at the exchange) and
// the exchange the server follows.
constexpr const char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedTheDesk(STRING port, STRING passwordfile, STRING secret)
BEGIN
  RECORD CompPhonePrefsBlock pb;
  RECORD CUVc cu;
  RECORD UserVc usr;
  RECORD PBXConnectionVc pbx;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    BLOCKLOAD(pb);
    pb.IntPrefix = "00";
    pb.CountryCode = "49";
    pb.DefAreaCode = "30";
    pb.SkipDigit = "0";
    BLOCKSTORE(pb);
    RECORDNEW(cu);
    cu.Code = "C100";
    cu.Name = "Berlin Bakery";
    cu.Phone = "+49 30 1234-567";
    IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile("seed.log", "no C100"); END;
    RECORDNEW(cu);
    cu.Code = "C200";
    cu.Name = "Hamburg Harbour";
    cu.Phone = "040 555 0101";
    IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile("seed.log", "no C200"); END;
    RECORDNEW(cu);
    cu.Code = "ANN";
    cu.Name = "Ann at the desk";
    cu.SIPCode = "201@127.0.0.1";
    cu.Extension = "201";
    IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile("seed.log", "no card"); END;
    RECORDNEW(usr);
    usr.Code = "ANN";
    usr.NewPassWord = CALCPASSWORD("ANN", ReadFileToString(passwordfile), 0);
    IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("seed.log", "no ANN"); END;
    RECORDNEW(pbx);
    pbx.Code = "AST";
    pbx.PBXType = 3;
    pbx.PBXHost = "127.0.0.1";
    pbx.PBXPort = port;
    pbx.PBXUser = "admin";
    pbx.PBXPassword = secret;
    IF RECORDINSERT(pbx, false) = false BEGIN LogTextToFile("seed.log", "no exchange"); END;
  END;
END;
)";

// The scripted exchange: one manager connection at a time on a port of
// 127.0.0.1, read on a thread of its own; every action is kept and
// answered with a success (a challenge with one), and what the test gives
// is sent as it is given.
class Exchange {
 public:
  Exchange() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Exchange() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int port() const { return port_; }
  // Events for the link, lines ended by "\n" (sent ended CR LF).
  void Send(const std::string& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ += std::regex_replace(lines, std::regex("\n"), "\r\n");
  }
  // The first action the link sent whose text holds what, once it came;
  // "" when none came before the bound (only a hang reaches it).
  std::string ActionWith(const std::string& what, int seconds = 90) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      for (const std::string& a : actions_)
        if (a.find(what) != std::string::npos) {
          found = a;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  void Run() {
    int fd = -1;
    std::string in;
    while (!stop_) {
      pollfd p{fd >= 0 ? fd : listen_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        if (fd < 0) {
          fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
          in.clear();
        } else {
          char buffer[4096];
          const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) {
            close(fd);
            fd = -1;
          } else {
            in.append(buffer, size_t(n));
          }
        }
      }
      for (size_t end; fd >= 0 && (end = in.find("\r\n\r\n")) != std::string::npos;) {
        const std::string action = in.substr(0, end);
        in.erase(0, end + 4);
        std::smatch id;
        const std::string number = std::regex_search(action, id, std::regex("ActionID: (\\d+)")) ? id[1].str() : "0";
        const std::string answer =
            action.find("Action: Challenge") != std::string::npos
                ? "Asterisk Call Manager/5.0.1\r\nResponse: Success\r\nActionID: " + number +
                      "\r\nChallenge: 472911\r\n\r\n"
                : "Response: Success\r\nActionID: " + number + "\r\nMessage: ok\r\n\r\n";
        (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        std::lock_guard<std::mutex> lock(mutex_);
        actions_.push_back(action);
        changed_.notify_all();
      }
      std::string out;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd >= 0) out.swap(out_);
      }
      if (!out.empty()) (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    if (fd >= 0) close(fd);
  }

  int listen_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> actions_;
  std::string out_;
};

// How many lines of text the window's rows from top to bottom show: runs
// of rows with dark pixels, a gap of fewer than four rows (below a
// descender) within one line.
int TextLines(const WindowPixels& p, int top, int bottom) {
  int lines = 0, blank = 4;
  for (int y = top; y < bottom && y < p.height; y++) {
    if (DarkPixels(p, y, y + 1) == 0) {
      blank++;
      continue;
    }
    if (blank >= 4) lines++;
    blank = 0;
  }
  return lines;
}

// Whether the phone window's call table shows a row first: its first row's
// cells differ from those of a row further down, which stays empty (the
// scroll bar beside them is left out: its shading follows the height).
bool FirstCallShown(const WindowPixels& p) {
  constexpr int kFirstRow = 106, kEmptyRow = 196, kRowHeight = 14, kLeft = 12, kRight = 560;
  if (p.height < kEmptyRow + kRowHeight || p.width < kRight) return false;
  for (int y = 0; y < kRowHeight; y++) {
    const auto first = p.rgb.begin() + ptrdiff_t((size_t(kFirstRow + y) * size_t(p.width) + kLeft) * 3);
    const auto empty = p.rgb.begin() + ptrdiff_t((size_t(kEmptyRow + y) * size_t(p.width) + kLeft) * 3);
    if (!std::equal(first, first + ptrdiff_t(size_t(kRight - kLeft) * 3), empty)) return true;
  }
  return false;
}

// The customers' numbers kept in one form by the starter application: a
// customer is found by each way his number may be written, and after his
// number changed or he was removed only what he has now finds him.
constexpr const char kIndexSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
PROCEDURE Find(STRING number)
BEGIN
  RECORD CUVc cu;
  LONGINT company;
  company = GetCallerContactRecord(number, cu);
  LogTextToFile("found.log", number & " = " & company & " " & cu.Code);
END;
GLOBAL UPDATING PROCEDURE NumbersFindTheirCustomer()
BEGIN
  RECORD CompPhonePrefsBlock pb;
  RECORD CUVc cu;
  RECORD CUVc was;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    BLOCKLOAD(pb);
    pb.IntPrefix = "00";
    pb.CountryCode = "49";
    pb.DefAreaCode = "30";
    pb.SkipDigit = "0";
    BLOCKSTORE(pb);
    RECORDNEW(cu);
    cu.Code = "C100";
    cu.Name = "Berlin Bakery";
    cu.Phone = "+49 30 1234-567";
    cu.Mobile = "0171 555 01";
    IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile("found.log", "not stored"); END;
    RECORDNEW(cu);
    cu.Code = "C200";
    cu.Name = "Hamburg Harbour";
    cu.Phone = "040 555 0101";
    IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile("found.log", "not stored"); END;
    Find("+49 30 1234-567");
    Find("0049 30 1234567");
    Find("030/1234567");
    Find("1234567");
    Find("+49 171 55501");
    Find("+49 40 5550101");
    cu.Code = "C100";
    IF READFIRSTMAIN(cu, 1, true) BEGIN
      RECORDCOPY(was, cu);
      cu.Phone = "030 7654321";
      IF RECORDUPDATE(was, cu, true) <> 0 BEGIN LogTextToFile("found.log", "not changed"); END;
    END;
    Find("030/1234567");
    Find("+49 30 7654321");
    cu.Code = "C200";
    IF READFIRSTMAIN(cu, 1, true) BEGIN
      RECORDREMOVE(cu);
    END;
    Find("040 555 0101");
  END;
END;
)";

TEST(PhoneNumbers, EachWayANumberIsWrittenFindsItsCustomerAndOnlyHisNumbersNow) {
  TempFolder dir;
  CopyStarterApplication(dir.path());
  WriteStarterSeed(dir.path(), "zindex.qsl", kIndexSeed);
  const RunResult run = procfix::RunRoutine(dir.path(), "NumbersFindTheirCustomer", {}, {"--noemail"});
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(dir.file("tarno.log"));
  // The index finds a customer in company 1; no customer: -1.
  EXPECT_EQ(procfix::LoggedTexts(dir.file("found.log")),
            "+49 30 1234-567 = 1 C100\n"
            "0049 30 1234567 = 1 C100\n"
            "030/1234567 = 1 C100\n"
            "1234567 = 1 C100\n"
            "+49 171 55501 = 1 C100\n"
            "+49 40 5550101 = 1 C200\n"
            "030/1234567 = -1\n"
            "+49 30 7654321 = 1 C100\n"
            "040 555 0101 = -1\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

class Phone : public StarterDesktop {
 protected:
  Phone() : StarterDesktop("1280x900x24") {}
  // Whether the phone window's first call row comes to be shown (or gone).
  bool FirstCallBecomes(const std::string& phone, bool shown) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    do {
      if (FirstCallShown(ReadWindowPixels(x_.Name(), phone)) == shown) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
};

TEST_F(Phone, ARingingCallNamesTheCustomerOpensHisCardAndHisCardCallsHimBack) {
  if (HasFatalFailure() || IsSkipped()) return;
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "no xcb to read the display";
#else
  Exchange exchange;
  TempFolder server_dir;
  CopyStarterApplication(server_dir.path());
  const std::string shop = server_dir.path();
  WriteStarterSeed(shop, "zdesk.qsl", kSeed);
  std::ofstream(shop + "/password") << "Change-Me-1";
  ASSERT_EQ(chmod((shop + "/password").c_str(), 0600), 0);
  const RunResult made =
      procfix::RunRoutine(shop, "SeedTheDesk", {std::to_string(exchange.port()), "password", kSecret}, {"--noemail"});
  ASSERT_EQ(made.status, 0) << made.err << ReadWholeFile(shop + "/tarno.log");
  ASSERT_EQ(ReadWholeFile(shop + "/seed.log"), "");
  std::ofstream(dir_.file("secrets")) << "autopassword=Change-Me-1\n";
  ASSERT_EQ(chmod(dir_.file("secrets").c_str(), 0600), 0);
  int port = nettest::free_port();
  procfix::ListeningProcess server = procfix::StartListening(server_dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", shop, "--server", "--noemail", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--allow-legacy-login"};
  });
  ASSERT_TRUE(server.listening) << server.failures;
  const auto serverLog = [&] { return ReadWholeFile(shop + "/tarno.log"); };
  ASSERT_NE(exchange.ActionWith("Action: login"), "") << serverLog();

  const std::string desk = dir_.file("desk");
  CopyStarterApplication(desk);
  tarno_ = std::make_unique<TarnoProcess>(
      desk,
      std::vector<std::string>{"--workdir", desk, "--secrets-file=" + dir_.file("secrets"), "--autoserver",
                               "127.0.0.1", "--autoport", std::to_string(port), "--autouser", "ANN",
                               "--autocompany", "1"},
      x_.Env(dir_.path()));
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << serverLog();
  x_.Xdo("windowmove " + master + " 0 40");

  // Calls, in the master window's second column.
  Click(master, 370, 308);
  const std::string phone = Window("Phone: ");
  ASSERT_FALSE(phone.empty()) << ReadWholeFile(desk + "/tarno.log");
  x_.Xdo("windowmove " + phone + " 520 40");

  // A call from outside rings at ANN's extension, its number written as
  // its sender wrote it; the call table shows it in its first row.
  exchange.Send(
      "Event: Newchannel\nUniqueid: T1\nChannel: DAHDI/1-1\nCallerID: 030/1234567\n\n"
      "Event: Newchannel\nUniqueid: T2\nChannel: SIP/201-0001\n\n"
      "Event: Dial\nUniqueID: T1\nDestUniqueID: T2\nDialstring: SIP/201\n\n");
  ASSERT_TRUE(FirstCallBecomes(phone, true)) << "the ringing call did not show: " << serverLog();

  // A click on the call chooses it (the first click makes the window the
  // active one); a double click opens the caller's card, found by his
  // number however it was written.
  Click(phone, 70, 113);
  x_.Xdo("windowraise " + phone + " windowfocus --sync " + phone + " mousemove --window " + phone +
         " 70 113 click --repeat 2 --delay 80 1");
  const std::string card = Window("Customer: ");
  ASSERT_FALSE(card.empty()) << "no card opened from the call: " << ReadWholeFile(desk + "/tarno.log");
  std::string cards;
  ASSERT_TRUE(x_.Search(tarno_->Pid(), "Customer: ", &cards));
  const auto cardsOpen = std::count(cards.begin(), cards.end(), '\n');
  x_.Xdo("windowmove " + card + " 300 300");

  // The card's Call chooses his number in the phone window, whose Call has
  // the exchange dial it from ANN's extension: the number on the card
  // proves the card was the caller's.
  Click(card, 500, 340);
  Click(card, 360, 205);
  Click(phone, 300, 28);
  Click(phone, 460, 254);  // his phone number, below his name
  Click(phone, 50, 63);
  const std::string originate = exchange.ActionWith("Action: Originate");
  EXPECT_NE(originate.find("Channel: SIP/201\r\n"), std::string::npos) << originate;
  EXPECT_NE(originate.find("Exten: 0049301234567\r\n"), std::string::npos) << originate << serverLog();

  // The call from outside answered and ended: ANN's call history lists it.
  // The server keeps the call before it tells its end: once the call
  // leaves the table the history has it.
  exchange.Send(
      "Event: Link\nUniqueid1: T1\nUniqueid2: T2\n\n"
      "Event: Hangup\nUniqueid: T1\nChannel: DAHDI/1-1\n\n");
  const bool ended = FirstCallBecomes(phone, false);
  ASSERT_TRUE(ended) << "the ended call stayed: " << serverLog();
  Click(phone, 385, 63);
  const std::string period = Window("Call history period$");
  ASSERT_FALSE(period.empty()) << ReadWholeFile(desk + "/tarno.log");
  Keys(period, "shift+Return");
  const std::string history = Window("Call History$");
  ASSERT_FALSE(history.empty()) << serverLog();
  x_.Xdo("windowmove " + history + " 100 420 windowraise " + history);
  // Below the column headings and their divider (at 117): the call, on one
  // line, once the report is drawn (before, the window may still show what
  // lay under it).
  int lines = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (lines != 1 && std::chrono::steady_clock::now() < end)
    lines = TextLines(ReadWindowPixels(x_.Name(), history), 119, 220);
  EXPECT_EQ(lines, 1) << "the call history does not list the call on one line: " << serverLog();

  // A double click on the customer's name among his numbers opens his card
  // too (the row keeps his record's identifier beside the name shown).
  x_.Xdo("windowraise " + phone + " windowfocus --sync " + phone + " mousemove --window " + phone +
         " 460 236 click --repeat 2 --delay 80 1");
  const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::count(cards.begin(), cards.end(), '\n') <= cardsOpen && std::chrono::steady_clock::now() < opened)
    (void)x_.Search(tarno_->Pid(), "Customer: ", &cards);
  EXPECT_EQ(std::count(cards.begin(), cards.end(), '\n'), cardsOpen + 1) << "his name opened no card: " << cards;

  // The exchange's secret is in no log.
  EXPECT_EQ(serverLog().find(kSecret), std::string::npos);
  EXPECT_EQ(ReadWholeFile(desk + "/tarno.log").find(kSecret), std::string::npos);
  tarno_->Stop(SIGTERM);
  server->Stop(SIGTERM);
#endif
}

}  // namespace phone_test
