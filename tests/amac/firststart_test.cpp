// The program a person starts, on a private X display (Xvfb) through the
// real binary: a fresh data folder with the starter application (as
// ./run.sh makes it) shows its first window, and scripts without that
// window end the start with the log's word for it; a client of a server
// set up as the README shows logs in, shows its master window and reads the
// server's records; without a user it asks in its login window (an empty
// password refused in words, a login after a logout bringing the master
// window back); a password set in its user window is the next login's; a
// second client of the user leaves the first one working; a client whose
// server goes asks once whether to quit, and a save while the server is
// away is refused with an alert and goes through once it is back; a window closed while it is being changed gives its lock
// back at the server, at once and without waiting for a server that is
// away; the resource planner's script buttons open their windows at a
// client; a server that cannot be reached is said so in a window, and a
// data folder of its own is never worked on in the server's place.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "amain/net/netfixture.h"
#include "testenv.h"

namespace {

const std::string kSourceDir = TARNO_SOURCE_DIR;

// A wait on what a login at the server brings: each of its requests may
// take the client's own request time-out (30 s) before the client says
// anything, so the test waits longer than that.
constexpr int kExchangeMs = 90000;

// The question a client asks when its server connection is lost.
const char kQuitQuestion[] = "The connection to the server was lost. Do you want to quit?";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// A script that every second reads the customers of the codes (at the
// server, in a client) and logs each one found into the file as its code,
// a blank and its name.
std::string CustomerWatch(const std::string& logFile, std::initializer_list<const char*> codes) {
  std::string qsl = "EVENT STARTUP BEGIN NEWPERIODICTASK(\"watch\", \"Watch\", \"WatchCustomers\", \"\", 1, \"\"); "
                    "END;\nGLOBAL FUNCTION BOOLEAN WatchCustomers(STRING arg)\nBEGIN\n  RECORD CUVc cu;\n";
  for (const char* code : codes)
    qsl += std::string("  cu.Code = \"") + code + "\";\n  IF READFIRSTMAIN(cu, 1, true) BEGIN LogTextToFile(\"" +
           logFile + "\", cu.Code & \" \" & cu.Name); END;\n";
  return qsl + "  WatchCustomers = true;\nEND;\n";
}

// A record's code and (after Tab) name typed into its window.
void TypeCodeAndName(const XvfbDisplay& x, const std::string& window, const std::string& code,
                     const std::string& name) {
  x.Xdo("windowraise " + window + " windowfocus --sync " + window + " type --delay 20 " + code);
  x.Xdo("key Tab");
  x.Xdo("type --delay 20 '" + name + "'");
}

class FirstStart : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.StartForTest("1024x768x24")) return;
  }
  std::string Log(const std::string& folder) const { return ReadWholeFile(folder + "/tarno.log"); }
  // OK in the first window of a program started on work, which makes the
  // company here: the master window that follows (empty when none came).
  std::string OpenCompanyHere(const TarnoProcess& tarno, const std::string& work) {
    const std::string welcome = x_.Window(tarno.Pid(), "^Welcome to Tarno$");
    EXPECT_FALSE(welcome.empty()) << tarno.Err() << Log(work);
    if (welcome.empty()) return welcome;
    x_.Xdo("windowfocus --sync " + welcome + " key shift+Return");
    const std::string master = x_.Window(tarno.Pid(), ": Tarno$");
    EXPECT_FALSE(master.empty()) << Log(work);
    return master;
  }

  XvfbDisplay x_;
  TempFolder dir_;
};

TEST_F(FirstStart, TheStarterApplicationShowsItsFirstWindow) {
  const std::string work = dir_.file("work");
  CopyStarterApplication(work);
  TarnoProcess tarno(work, {"--workdir", work}, x_.Env(dir_.path()));
  const std::string welcome = x_.Window(tarno.Pid(), "^Welcome to Tarno$");
  ASSERT_FALSE(welcome.empty()) << tarno.Err() << Log(work);
  EXPECT_EQ(Log(work).find("Failed to open initial window"), std::string::npos) << Log(work);
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err();
}

// A first day's work by keys alone: OK (Shift+Return) in the first window
// makes the company here, Shift+F1 in the master window opens a new
// customer, its code and (after Tab) its name typed, OK stores it. No
// settings field the login reads is missing from the definitions.
TEST_F(FirstStart, ACustomerEnteredWithTheKeysIsStored) {
  const std::string work = dir_.file("work");
  CopyStarterApplication(work);
  // What the test watches: the customer as the register holds it.
  std::ofstream(work + "/qsl/watch.qsl") << CustomerWatch("watch.log", {"C100"});
  TarnoProcess tarno(work, {"--workdir", work}, x_.Env(dir_.path()));
  const std::string master = OpenCompanyHere(tarno, work);
  ASSERT_FALSE(master.empty());
  x_.Xdo("windowfocus --sync " + master + " key shift+F1");
  const std::string customer = x_.Window(tarno.Pid(), "Customer:");
  ASSERT_FALSE(customer.empty()) << Log(work);
  TypeCodeAndName(x_, customer, "C100", "First customer");
  x_.Xdo("key shift+Return");
  EXPECT_TRUE(tarno.WaitForText(work + "/watch.log", "C100 First customer", 30000)) << Log(work);
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err();
  // The login read its settings from fields the starter application's
  // blocks declare.
  EXPECT_EQ(Count(Log(work), "has no field"), 0u) << Log(work);
}

// A new user's Password button pressed before its OK, as a person sets up
// a user: the button stores the user, the password is set on it (not
// refused as an unknown user's), and the next start asks for that user
// and takes the password.
TEST_F(FirstStart, ThePasswordOfANewUserIsSetBeforeItsOK) {
  const std::string work = dir_.file("work");
  CopyStarterApplication(work);
  {
    TarnoProcess tarno(work, {"--workdir", work}, x_.Env(dir_.path()));
    const std::string master = OpenCompanyHere(tarno, work);
    ASSERT_FALSE(master.empty());
    x_.Xdo("windowfocus --sync " + master + " key shift+F4");
    const std::string user = x_.Window(tarno.Pid(), "User:");
    ASSERT_FALSE(user.empty()) << Log(work);
    TypeCodeAndName(x_, user, "ANNA", "Anna Berg");
    // The Password button: its place in the window's definition, below the
    // window's menu bar and button bar.
    x_.Xdo("windowraise " + user + " mousemove --window " + user + " 185 145 click 1");
    const std::string password = x_.Window(tarno.Pid(), "Password");
    ASSERT_FALSE(password.empty()) << Log(work);
    x_.Xdo("windowraise " + password + " windowfocus --sync " + password + " type --delay 20 Anna-Pass-3");
    x_.Xdo("key Tab");
    x_.Xdo("type --delay 20 Anna-Pass-3");
    x_.Xdo("key shift+Return");
    EXPECT_TRUE(x_.WaitGone(tarno.Pid(), "Password", 60)) << Log(work);
    EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err();
  }
  EXPECT_EQ(Log(work).find("The password was not changed"), std::string::npos) << Log(work);
  TarnoProcess again(work, {"--workdir", work}, x_.Env(dir_.path()));
  const std::string login = x_.Window(again.Pid(), "^Login$");
  ASSERT_FALSE(login.empty()) << Log(work);
  x_.Xdo("windowfocus --sync " + login + " type --delay 20 ANNA");
  x_.Xdo("key Tab");
  x_.Xdo("type --delay 20 Anna-Pass-3");
  x_.Xdo("key Return");
  EXPECT_FALSE(x_.Window(again.Pid(), ": Tarno$").empty()) << Log(work);
  EXPECT_TRUE(again.WaitForText(work + "/tarno.log", "After login: company 1 user ANNA")) << Log(work);
  EXPECT_EQ(again.Stop(SIGTERM), 0) << again.Err();
}

// Scripts that keep a company list but define no first-start window end a
// first start: nothing could be shown.
TEST_F(FirstStart, AFirstStartWithoutItsWindowSaysSoAndEnds) {
  const std::string work = dir_.file("work");
  CopyStarterApplication(work);
  std::filesystem::remove(work + "/qsl/start.qsl");
  // The language still loads (its routine is all the start kept).
  std::ofstream(work + "/qsl/language.qsl")
      << "GLOBAL PROCEDURE DoActiveLanguage(STRING path, STRING code, STRING text) BEGIN EXEC_FILE(path); END;\n"
         "EVENT STARTUP BEGIN AddLanguageLazily(\"lang/eng.qsl\", \"ENG\", \"ENG\"); END;\n";
  TarnoProcess tarno(work, {"--workdir", work}, x_.Env(dir_.path()));
  EXPECT_EQ(tarno.Wait(30000), 1) << tarno.Err() << Log(work);
  EXPECT_NE(Log(work).find("Failed to open initial window, \"DBUsageWClass\""), std::string::npos) << Log(work);
}

// The commands of the README's desktop client, "$PWD" the folder given.
struct ReadmeDesktop {
  std::string setup;                // every command but the client's
  std::vector<std::string> client;  // the client's arguments
};

ReadmeDesktop ReadmeDesktopCommands(const std::string& pwd, int port) {
  const std::string readme = ReadWholeFile(kSourceDir + "/README.md");
  const size_t start = readme.find("\n### On the desktop\n");
  ReadmeDesktop out;
  if (start == std::string::npos) return out;
  const size_t end = readme.find("\n#", start + 1);
  std::istringstream lines(readme.substr(start, end == std::string::npos ? std::string::npos : end - start));
  std::vector<std::string> commands;
  std::string pending;
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 4, "    ") != 0) continue;
    line = line.substr(4);
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    commands.push_back(pending + line);
    pending.clear();
  }
  if (commands.empty()) return out;
  auto replaced = [&](std::string text) {
    const std::vector<std::pair<std::string, std::string>> swaps{
        {"$PWD/build/release/tarno", TARNO_BINARY}, {"$PWD", pwd}, {"4701", std::to_string(port)}};
    for (const auto& [from, to] : swaps)
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
  };
  for (size_t i = 0; i + 1 < commands.size(); i++) {
    std::string c = replaced(commands[i]);
    // The server's process number, for the test to end it.
    if (c.size() > 2 && c.compare(c.size() - 2, 2, " &") == 0) c += "\necho $! > server.pid";
    out.setup += c + "\n";
  }
  std::istringstream words(replaced(commands.back()));
  std::string word;
  words >> word;  // the program
  while (words >> word) out.client.push_back(word);
  return out;
}

class DesktopClient : public FirstStart {
 protected:
  void SetUp() override {
    FirstStart::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    port_ = held_.port();
    ASSERT_GT(port_, 0);
    readme_ = ReadmeDesktopCommands(dir_.path(), port_);
    ASSERT_FALSE(readme_.setup.empty());
    ASSERT_FALSE(readme_.client.empty());
  }
  // The README's server ends before its folder goes.
  void TearDown() override { (void)StopServer(); }
  // Ends the README's server (SIGTERM); true once it is gone. A server
  // that has ended already leaves its number behind, which another
  // program may have been given since: only a process working in the
  // server's folder is signalled.
  bool StopServer() {
    const pid_t server = pid_t(std::atoi(ReadWholeFile(dir_.file("server.pid")).c_str()));
    if (server <= 0) return false;
    const std::string proc = "/proc/" + std::to_string(server);
    if (ReadWholeFile(proc + "/cmdline").find(dir_.file("demo/shop")) == std::string::npos) return false;
    if (kill(server, SIGTERM) != 0) return false;
    for (int waited = 0; waited < 30000 && access(proc.c_str(), F_OK) == 0; waited += 20) usleep(20000);
    return access(proc.c_str(), F_OK) != 0;
  }
  // Starts the README's server again with its own command; true once it
  // listens again.
  bool RestartServer() {
    std::istringstream lines(readme_.setup);
    std::string script = "cd '" + dir_.path() + "'\n";
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("tarno=", 0) == 0 || line.find("--server --port") != std::string::npos ||
          line.rfind("echo $! > server.pid", 0) == 0)
        script += line + "\n";
    std::ofstream(dir_.file("restart.sh")) << script;
    const std::string listening = "Listening on port: " + std::to_string(port_);
    const size_t before = Count(ShopLog(), listening);
    if (std::system(("bash '" + dir_.file("restart.sh") + "' > /dev/null 2>&1").c_str()) != 0) return false;
    for (int waited = 0; waited < 60000; waited += 50) {
      if (Count(ShopLog(), listening) > before) return true;
      usleep(50000);
    }
    return false;
  }
  // Runs the README's commands up to the client's, with a customer only the
  // server holds stored before the server starts; their exit status.
  int RunSetUp() {
    const std::string shop = dir_.file("demo/shop");
    std::string setup = readme_.setup;
    const std::string serverStart = "--server --port";
    const size_t at = setup.rfind('\n', setup.find(serverStart));
    const std::string store = std::string(TARNO_BINARY) + " --workdir " + shop +
                              " --autoqsl StoreCustomer --qslparameters 2 C900 'Only on the server'\n";
    setup.insert(at == std::string::npos ? 0 : at + 1, store + beforeServer_);
    // The unit that stores it: written once the folder is made.
    const size_t made = setup.find('\n', setup.find("cp -R qsl/app"));
    setup.insert(made + 1, "cat > " + shop + "/qsl/store.qsl <<'EOF'\n"
                           "GLOBAL UPDATING PROCEDURE StoreCustomer(STRING code, STRING name)\nBEGIN\n"
                           "  RECORD CUVc cu;\n  IF SETCOMPANY(1, false) BEGIN\n    RECORDNEW(cu);\n"
                           "    cu.Code = code;\n    cu.Name = name;\n    RECORDINSERT(cu, false);\n  END;\nEND;\n"
                           "EOF\n" + afterCopy_);
    // The commands run in the test's folder; the starter application is
    // copied from the sources.
    const std::string copy = "cp -R qsl/app/.";
    for (size_t p = setup.find(copy); p != std::string::npos; p = setup.find(copy, p + 1))
      setup.replace(p, copy.size(), "cp -R '" + kSourceDir + "/qsl/app/.'");
    // The README waits for the server's listening line. A server that
    // ended first (it could not listen on its port, its start failed)
    // never writes it: the wait ends with the server, and so does the
    // set-up, with the server's log to tell why.
    const std::string wait = "; do sleep 1; done";
    const size_t loop = setup.find(wait, setup.find("until grep -q 'Listening on port: "));
    if (loop == std::string::npos) return -1;
    setup.replace(loop, wait.size(), "; do kill -0 \"$(cat server.pid)\" 2> /dev/null || exit 1; sleep 1; done");
    std::ofstream(dir_.file("setup.sh")) << "set -e\ncd '" << dir_.path() << "'\n" << setup;
    return std::system(("timeout -k 5 600 bash '" + dir_.file("setup.sh") + "' > '" + dir_.file("setup.out") +
                        "' 2>&1")
                           .c_str());
  }
  void SetUpServer() {
    ASSERT_EQ(RunSetUp(), 0) << ReadWholeFile(dir_.file("setup.out")) << ShopLog();
  }
  std::string ShopLog() const { return Log(dir_.file("demo/shop")); }
  // The README's client command line in another data folder, made with
  // the starter application.
  std::vector<std::string> ClientIn(const std::string& folder) const {
    CopyStarterApplication(folder);
    std::vector<std::string> args = readme_.client;
    for (std::string& a : args)
      if (a == dir_.file("demo/desk")) a = folder;
    return args;
  }
  // The README's client command without its user and password: the client
  // asks in its login window.
  std::vector<std::string> ClientAsking() const {
    std::vector<std::string> args;
    for (const std::string& a : readme_.client)
      if (a != "--autouser" && a != "admin" && a.rfind("--secrets-file=", 0) != 0) args.push_back(a);
    return args;
  }
  // Starts the README's server with the clerk CLERK in company 1, whose
  // access group CLERKS gives the register reg the level level, after the
  // QSL lines extra; the client's arguments that log in as him.
  std::vector<std::string> ServerWithClerk(const char* reg, int level, const std::string& extra) {
    const std::string shop = dir_.file("demo/shop");
    afterCopy_ += "cat > " + shop + "/qsl/clerk.qsl <<'EOF'\n"
                  "GLOBAL UPDATING PROCEDURE MakeClerk(STRING passwordfile)\nBEGIN\n"
                  "  RECORD UserVc usr;\n  RECORD AccessVc acc;\n  ROW AccessVc accr;\n  RECORD IVVc iv;\n"
                  "  IF SETCOMPANY(1, false) BEGIN\n"
                  "    RECORDNEW(acc);\n  acc.Code = \"CLERKS\";\n  accr.AccType = 2;\n  accr.AccName = \"" +
                  std::string(reg) + "\";\n    accr.AccLevel = " + std::to_string(level) +
                  ";\n  MATROWPUT(acc, 0, accr);\n  RECORDINSERT(acc, false);\n"
                  "    RECORDNEW(usr);\n  usr.Code = \"CLERK\";\n  usr.Name = \"Clerk\";\n"
                  "    usr.AccessGroup = \"CLERKS\";\n"
                  "    usr.NewPassWord = CALCPASSWORD(\"CLERK\", ReadFileToString(passwordfile), 0);\n"
                  "    RECORDINSERT(usr, false);\n" +
                  extra + "  END;\nEND;\nEOF\nprintf '%s' 'Clerk-Pw-78' > " + shop + "/clerkpw\n";
    beforeServer_ = std::string(TARNO_BINARY) + " --workdir " + shop + " --autoqsl MakeClerk --qslparameters 1 clerkpw\n";
    SetUpServer();
    if (HasFatalFailure()) return {};
    const std::string secrets = dir_.file("clerk.secrets");
    std::ofstream(secrets) << "autopassword=Clerk-Pw-78\n";
    EXPECT_EQ(chmod(secrets.c_str(), 0600), 0);
    std::vector<std::string> args = ClientAsking();
    args.insert(args.end(), {"--secrets-file=" + secrets, "--autouser", "CLERK"});
    return args;
  }
  // Starts the README's server with invoice 7 of today in company 1: three
  // steel bolts at 2.50 for Harbour Supplies.
  void ServerWithInvoice() {
    const std::string shop = dir_.file("demo/shop");
    afterCopy_ = "cat > " + shop + "/qsl/invoice.qsl <<'EOF'\n"
                 "GLOBAL UPDATING PROCEDURE StoreInvoice()\nBEGIN\n  RECORD INVc it;\n  RECORD IVVc iv;\n"
                 "  ROW IVVc ivr;\n  IF SETCOMPANY(1, false) BEGIN\n    RECORDNEW(it);\n    it.Code = \"BOLT\";\n"
                 "    RECORDINSERT(it, false);\n    RECORDNEW(iv);\n    iv.SerNr = 7;\n    iv.CustCode = \"C900\";\n"
                 "    iv.Addr0 = \"Harbour Supplies\";\n    ivr.ArtCode = \"BOLT\";\n    ivr.Spec = \"Steel bolt\";\n"
                 "    ivr.Quant = 3;\n    ivr.Price = 2.5;\n    MATROWPUT(iv, 0, ivr);\n    RECORDINSERT(iv, false);\n"
                 "  END;\nEND;\nEOF\n";
    beforeServer_ = std::string(TARNO_BINARY) + " --workdir " + shop + " --autoqsl StoreInvoice\n";
    SetUpServer();
  }
  // The client's alert that says text, looked for once the text is in its
  // log (written as the alert opens): a try to connect to the server again
  // shows a window of the same title before it. "" when none came.
  std::string AlertSaying(TarnoProcess& client, const std::string& desk, const std::string& text) {
    if (!client.WaitForText(desk + "/tarno.log", text, kExchangeMs)) return std::string();
    return x_.Window(client.Pid(), "^Tarno$", kExchangeMs / 1000);
  }
  // The question a lost server brings, once the client's log holds it for
  // the n-th time; the question's window, "" when it did not come.
  std::string QuitQuestion(TarnoProcess& client, const std::string& desk, size_t n) {
    for (int waited = 0; waited < kExchangeMs && Count(Log(desk), kQuitQuestion) < n; waited += 50) {
      if (!client.Running()) return std::string();
      usleep(50000);
    }
    if (Count(Log(desk), kQuitQuestion) < n) return std::string();
    return x_.Window(client.Pid(), "^Tarno$", kExchangeMs / 1000);
  }
  // The server stopped while the client idles: the question that comes is
  // answered No (Escape), as a person who goes on working answers it.
  bool StopServerAndGoOn(TarnoProcess& client, const std::string& desk) {
    const size_t asked = Count(Log(desk), kQuitQuestion);
    return StopServer() && GoOnWithoutServer(client, desk, asked + 1);
  }
  // The client's n-th question after a lost server answered No.
  bool GoOnWithoutServer(TarnoProcess& client, const std::string& desk, size_t n) {
    const std::string question = QuitQuestion(client, desk, n);
    return !question.empty() && AnswerNo(client.Pid(), question);
  }
  // No to the question in the window (Escape), again while it stays; true
  // once it is gone.
  bool AnswerNo(pid_t pid, const std::string& window) {
    for (int tries = 0; tries < 30; tries++) {
      x_.Xdo("windowfocus --sync " + window + " key Escape");
      if (x_.WaitGone(pid, "^Tarno$", 1)) return true;
    }
    return false;
  }
  // The text of the client's last print, once its log says where its
  // pages went (a PDF in "prints/"); "" when they went nowhere.
  std::string PrintedText(TarnoProcess& client, const std::string& desk) {
    if (!client.WaitForText(desk + "/tarno.log", "the pages went to prints/", kExchangeMs)) return std::string();
    const std::string log = Log(desk);
    const size_t from = log.find("prints/", log.rfind("the pages went to "));
    return CommandOutput("pdftotext -layout '" + desk + "/" + log.substr(from, log.find_first_of("\r\n", from) - from) +
                         "' - | tr -s ' '");
  }
  // The display's environment with no print server: a print goes to a PDF
  // in the client's "prints/".
  std::vector<std::string> EnvWithoutPrinter() const {
    std::vector<std::string> env = x_.Env(dir_.path());
    env.push_back("CUPS_SERVER=" + dir_.file("no-cups"));
    return env;
  }
  // In the client's login window the name goes into the first field, the
  // password after a Tab, then Return; the window's id, "" when none came.
  std::string TypeLogin(pid_t pid, const std::string& name, const std::string& password) {
    const std::string login = x_.Window(pid, "^Login$");
    if (login.empty()) return login;
    x_.Xdo("windowfocus --sync " + login + " type --delay 20 " + name);
    x_.Xdo("key Tab");
    if (!password.empty()) x_.Xdo("type --delay 20 " + password);
    x_.Xdo("key Return");
    return login;
  }

  // The list a key of the master window opens, and then its first record
  // opened from it by Down and Return (again while the list still fills):
  // the record window's id, "" when the list or the record did not come.
  std::string OpenFirstRecord(pid_t pid, const std::string& master, const std::string& key, const std::string& list,
                              const std::string& shown, int listSeconds = 120) {
    x_.Xdo("windowraise " + master + " windowfocus --sync " + master + " key " + key);
    const std::string listWindow = x_.Window(pid, list, listSeconds);
    if (listWindow.empty()) return listWindow;
    // Asked again until the record shows, for as long as an exchange with
    // the server may take on a loaded machine.
    std::string record;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeMs);
    while (record.empty() && std::chrono::steady_clock::now() < end) {
      x_.Xdo("windowraise " + listWindow + " windowfocus --sync " + listWindow + " key Down Return");
      record = x_.Window(pid, shown, 3);
    }
    return record;
  }

  // Kept for the README's server while the test lives, also across its
  // restart: no other test program takes it in the seconds before the
  // server binds it.
  nettest::held_port held_;
  int port_ = 0;
  ReadmeDesktop readme_;
  // Commands of a test run once the starter application is copied, and
  // before the server starts.
  std::string afterCopy_, beforeServer_;
};

// The server's port is kept from other programs for the test: a bind of
// it, as another test program's search for a free port makes, fails. A
// program that listens there all the same leaves the server unable to:
// the server ends, and the set-up ends with it instead of waiting for a
// listening line that never comes.
TEST_F(DesktopClient, TheServersPortIsKeptAndAServerThatCannotListenThereEndsTheSetUp) {
  auto bound = [this](bool listening) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(uint16_t(port_));
    if (listening) (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && (!listening || listen(fd, 4) == 0)) return fd;
    close(fd);
    return -1;
  };
  const int probe = bound(false);
  EXPECT_LT(probe, 0) << "port " << port_ << " was free for another program";
  if (probe >= 0) close(probe);
  const int other = bound(true);
  ASSERT_GE(other, 0) << "port " << port_;
  EXPECT_NE(RunSetUp(), 0) << ReadWholeFile(dir_.file("setup.out"));
  close(other);
  EXPECT_NE(ShopLog().find("Could not bind to port " + std::to_string(port_)), std::string::npos) << ShopLog();
  EXPECT_EQ(ShopLog().find("Listening on port: "), std::string::npos) << ShopLog();
}

// The README's client: it logs in at its server as the command line's
// user, shows its master window, and what its scripts read is the
// server's.
TEST_F(DesktopClient, TheReadmesClientLogsInShowsItsWindowAndReadsTheServersRecords) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  // A periodic task of the client reads the customer only the server has.
  std::ofstream(desk + "/qsl/reader.qsl") << CustomerWatch("read.log", {"C900"});
  TarnoProcess client(dir_.path(), readme_.client, x_.Env(dir_.path()));
  ASSERT_TRUE(client.WaitForText(dir_.file("demo/shop/tarno.log"), "user admin from 127.0.0.1", kExchangeMs))
      << ShopLog() << Log(desk);
  EXPECT_NE(ShopLog().find("Login: slot "), std::string::npos) << ShopLog();
  EXPECT_FALSE(x_.Window(client.Pid(), ": Tarno$").empty()) << Log(desk);
  EXPECT_TRUE(client.WaitForText(desk + "/read.log", "C900 Only on the server", 30000)) << Log(desk);
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err() << Log(desk);
}

// Without a user on the command line the client asks in its login window;
// a wrong password is refused in a window and the login window stays.
TEST_F(DesktopClient, WithoutAUserTheClientAsksInItsLoginWindow) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), ClientAsking(), x_.Env(dir_.path()));
  std::string login = TypeLogin(client.Pid(), "admin", "wrong-one");
  ASSERT_FALSE(login.empty()) << Log(desk);
  const std::string refused = x_.Window(client.Pid(), "^Tarno$", kExchangeMs / 1000);
  ASSERT_FALSE(refused.empty()) << Log(desk) << ShopLog();
  EXPECT_TRUE(client.WaitForText(desk + "/tarno.log", "Unknown user or wrong password")) << Log(desk);
  ASSERT_TRUE(x_.Answer(client.Pid(), refused, "^Tarno$")) << Log(desk);
  login = x_.Window(client.Pid(), "^Login$");
  ASSERT_FALSE(login.empty()) << Log(desk);
  // The window asks for the password again, the wrong one gone.
  x_.Xdo("windowfocus --sync " + login + " type --delay 20 Change-Me-1");
  x_.Xdo("key Return");
  EXPECT_TRUE(client.WaitForText(dir_.file("demo/shop/tarno.log"), "user admin from 127.0.0.1", kExchangeMs))
      << ShopLog();
  EXPECT_FALSE(x_.Window(client.Pid(), ": Tarno$").empty()) << Log(desk);
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err() << Log(desk);
}

// The visible windows of the process whose names match, as the first
// search that ran to its end found them (one broken off by an X error
// tells nothing, none found included).
std::vector<std::string> Windows(const XvfbDisplay& x, pid_t pid, const std::string& pattern) {
  std::vector<std::string> out;
  std::string found;
  for (int tries = 0; tries < 100 && !x.Search(pid, pattern, &found); tries++) usleep(50000);
  std::istringstream ids(found);
  for (std::string id; std::getline(ids, id);)
    if (!id.empty()) out.push_back(id);
  return out;
}

// Ctrl+N in the list, a customer's code and (after Tab) name typed into
// the record window that opens, then OK (Shift+Return); that window's id,
// "" when none came. beforeTyping runs once the window is there (an alert
// that came with it is answered there).
std::string NewCustomer(const XvfbDisplay& x, pid_t pid, const std::string& list, const std::string& code,
                        const std::string& name, const std::function<bool()>& beforeTyping = nullptr) {
  const std::vector<std::string> before = Windows(x, pid, "Customer:");
  x.Xdo("windowraise " + list + " windowfocus --sync " + list + " key ctrl+n");
  std::string window;
  for (int tries = 0; tries < 1200 && window.empty(); tries++) {
    for (const std::string& id : Windows(x, pid, "Customer:"))
      if (std::find(before.begin(), before.end(), id) == before.end()) window = id;
    if (window.empty()) usleep(50000);
  }
  if (window.empty() || (beforeTyping && !beforeTyping())) return "";
  TypeCodeAndName(x, window, code, name);
  x.Xdo("key shift+Return");
  return window;
}

// Two clients of the README's user on this machine and a one-shot run of
// that user: the first client's session stays and its save is stored.
// With the server stopped a change and a save are refused with an alert
// and the record stays in its window; once the server is back, OK
// connects again and the record is stored.
TEST_F(DesktopClient, ASaveIsStoredOrRefusedWithAnAlertAndGoesThroughOnceTheServerIsBack) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  // A periodic task of the first client reads the customers the test
  // stores, at the server.
  std::ofstream(desk + "/qsl/watch.qsl") << CustomerWatch("watch.log", {"K1", "K2"});
  TarnoProcess first(dir_.path(), readme_.client, x_.Env(dir_.path()));
  const std::string master = x_.Window(first.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  TarnoProcess second(dir_.path(), ClientIn(dir_.file("demo/desk2")), x_.Env(dir_.path()));
  ASSERT_FALSE(x_.Window(second.Pid(), ": Tarno$").empty()) << Log(dir_.file("demo/desk2")) << ShopLog();
  const std::string once = dir_.file("demo/once");
  std::vector<std::string> oneShot = ClientIn(once);
  std::ofstream(once + "/qsl/once.qsl") << "GLOBAL PROCEDURE ReadOnce()\nBEGIN\n  RECORD CUVc cu;\n"
                                            "  IF READFIRSTMAIN(cu, 1, false) BEGIN END;\nEND;\n";
  oneShot.insert(oneShot.end(), {"--autoqsl", "ReadOnce"});
  RunResult ran = RunTarno(dir_.path(), oneShot);
  EXPECT_EQ(ran.status, 0) << ran.err << Log(once);
  // Only the one-shot run's own session ended: the server notes the end
  // once it has treated the run's last message, which may be after the run
  // itself has ended.
  EXPECT_TRUE(first.WaitForText(dir_.file("demo/shop/tarno.log"), "Unregister: ", kExchangeMs)) << ShopLog();
  const std::string log = ShopLog();
  EXPECT_EQ(Count(log, "Login: slot "), 3u) << log;
  const size_t at = log.find("Login: slot ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string firstSlot = log.substr(at + 7, log.find(" user", at) - at - 7);
  EXPECT_EQ(log.find("Unregister: " + firstSlot + " "), std::string::npos) << log;
  EXPECT_EQ(Count(log, "Unregister: "), 1u) << log;

  x_.Xdo("windowfocus --sync " + master + " key F1");
  const std::string list = x_.Window(first.Pid(), "Customers:");
  ASSERT_FALSE(list.empty()) << Log(desk);
  const std::string stored = NewCustomer(x_, first.Pid(), list, "K1", "After the second login");
  ASSERT_FALSE(stored.empty()) << Log(desk);
  EXPECT_TRUE(first.WaitForText(desk + "/watch.log", "K1 After the second login", kExchangeMs))
      << Log(desk) << ShopLog();

  // The server stops: each client asks whether to quit and goes on (No);
  // a change typed into the stored record is refused with an alert that
  // says why.
  ASSERT_TRUE(StopServer());
  ASSERT_TRUE(GoOnWithoutServer(first, desk, 1)) << Log(desk);
  ASSERT_TRUE(GoOnWithoutServer(second, dir_.file("demo/desk2"), 1)) << Log(dir_.file("demo/desk2"));
  x_.Xdo("windowraise " + stored + " windowfocus --sync " + stored + " type --delay 20 x");
  const std::string unchanged =
      AlertSaying(first, desk, "The record cannot be changed: the connection to the server was lost.");
  ASSERT_FALSE(unchanged.empty()) << Log(desk);
  ASSERT_TRUE(x_.Answer(first.Pid(), unchanged, "^Tarno$")) << Log(desk);
  // New cannot ask the server for the record's starting values: an alert
  // says so, and the window shows the record blank.
  const std::string record = NewCustomer(x_, first.Pid(), list, "K2", "While the server is away", [&] {
    const std::string told = AlertSaying(first, desk,
                                         "The new record did not get its starting values: the connection to the "
                                         "server was lost. It shows blank; OK connects to the server again and "
                                         "saves it.");
    return !told.empty() && x_.Answer(first.Pid(), told, "^Tarno$");
  });
  ASSERT_FALSE(record.empty()) << Log(desk);
  const std::string alert = AlertSaying(first, desk,
                                        "The record was not saved: the connection to the server was lost. It stays "
                                        "in its window; OK connects to the server again and saves it.");
  ASSERT_FALSE(alert.empty()) << Log(desk);
  ASSERT_TRUE(x_.Answer(first.Pid(), alert, "^Tarno$")) << Log(desk);
  const std::vector<std::string> shown = Windows(x_, first.Pid(), "Customer:");
  EXPECT_NE(std::find(shown.begin(), shown.end(), record), shown.end()) << Log(desk);

  ASSERT_TRUE(RestartServer()) << ShopLog();
  x_.Xdo("windowraise " + record + " windowfocus --sync " + record + " key shift+Return");
  EXPECT_TRUE(first.WaitForText(desk + "/watch.log", "K2 While the server is away", kExchangeMs))
      << Log(desk) << ShopLog();
  EXPECT_NE(Log(desk).find("Reconnected to the server"), std::string::npos) << Log(desk);
  EXPECT_EQ(second.Stop(SIGTERM), 0) << second.Err();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Err();
}

// The server stops while the client is idle: the client asks once
// whether to quit. No keeps its windows, the requests that fail meanwhile
// ask nothing more, and a customer typed then is stored once the server is
// back. At the next loss Yes quits, after the window with a customer not
// yet saved has asked whether to lose it.
TEST_F(DesktopClient, ALostServerAsksOnceWhetherToQuit) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  std::ofstream(desk + "/qsl/watch.qsl") << CustomerWatch("watch.log", {"K3", "K4"});
  TarnoProcess client(dir_.path(), readme_.client, x_.Env(dir_.path()));
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowfocus --sync " + master + " key F1");
  const std::string list = x_.Window(client.Pid(), "Customers:");
  ASSERT_FALSE(list.empty()) << Log(desk);

  ASSERT_TRUE(StopServer());
  const std::string question = QuitQuestion(client, desk, 1);
  ASSERT_FALSE(question.empty()) << Log(desk);
  ASSERT_TRUE(AnswerNo(client.Pid(), question)) << Log(desk);
  EXPECT_EQ(Windows(x_, client.Pid(), ": Tarno$"), std::vector<std::string>{master});
  EXPECT_EQ(Windows(x_, client.Pid(), "Customers:"), std::vector<std::string>{list});
  const std::string record = NewCustomer(x_, client.Pid(), list, "K3", "Typed while the server is away", [&] {
    const std::string told = AlertSaying(client, desk, "The new record did not get its starting values");
    return !told.empty() && x_.Answer(client.Pid(), told, "^Tarno$");
  });
  ASSERT_FALSE(record.empty()) << Log(desk);
  const std::string refused = AlertSaying(client, desk, "The record was not saved: the connection to the server was lost.");
  ASSERT_FALSE(refused.empty()) << Log(desk);
  ASSERT_TRUE(x_.Answer(client.Pid(), refused, "^Tarno$")) << Log(desk);
  ASSERT_TRUE(RestartServer()) << ShopLog();
  x_.Xdo("windowraise " + record + " windowfocus --sync " + record + " key shift+Return");
  EXPECT_TRUE(client.WaitForText(desk + "/watch.log", "K3 Typed while the server is away", kExchangeMs))
      << Log(desk) << ShopLog();
  EXPECT_EQ(Count(Log(desk), kQuitQuestion), 1u) << Log(desk);

  // A new customer typed and not saved; then the server goes again.
  const std::vector<std::string> before = Windows(x_, client.Pid(), "Customer:");
  x_.Xdo("windowraise " + list + " windowfocus --sync " + list + " key ctrl+n");
  std::string unsaved;
  for (int tries = 0; tries < 1200 && unsaved.empty(); tries++) {
    for (const std::string& id : Windows(x_, client.Pid(), "Customer:"))
      if (std::find(before.begin(), before.end(), id) == before.end()) unsaved = id;
    if (unsaved.empty()) usleep(50000);
  }
  ASSERT_FALSE(unsaved.empty()) << Log(desk);
  TypeCodeAndName(x_, unsaved, "K4", "Never saved");
  ASSERT_TRUE(StopServer());
  const std::string again = QuitQuestion(client, desk, 2);
  ASSERT_FALSE(again.empty()) << Log(desk);
  // Yes is the default button: Return, again until the window with the
  // unsaved customer asks.
  for (int tries = 0; tries < 30 && Log(desk).find("Quit and lose all unsaved changes?") == std::string::npos;
       tries++) {
    x_.Xdo("windowfocus --sync " + again + " key Return");
    (void)client.WaitForText(desk + "/tarno.log", "Quit and lose all unsaved changes?", 1000);
  }
  const std::string lose = AlertSaying(client, desk, "Quit and lose all unsaved changes?");
  ASSERT_FALSE(lose.empty()) << Log(desk);
  EXPECT_TRUE(client.Running()) << Log(desk);
  x_.Xdo("windowfocus --sync " + lose + " key Return");
  EXPECT_EQ(client.Wait(kExchangeMs), 0) << client.Err() << Log(desk);
  EXPECT_EQ(Count(Log(desk), kQuitQuestion), 2u) << Log(desk);
}

// The server stops and starts again while the client is idle: the
// client's next request finds its connection dead. A new invoice from the
// master window's key or the list's New still gets its starting values
// from the server (the new record's request connects again, not the OK
// that follows), and its OK the next number of the series. One started
// while the server is away comes with an alert that it got no starting
// values and shows blank; its OK is refused with an alert, and once the
// server is back OK stores it under the next number. No invoice is stored
// without a number.
TEST_F(DesktopClient, ANewInvoiceTakesItsNumberFromTheServerOnceItIsBack) {
  const std::string shop = dir_.file("demo/shop");
  afterCopy_ = "cat > " + shop + "/qsl/list.qsl <<'EOF'\n"
               "GLOBAL PROCEDURE ListInvoices(STRING out)\nBEGIN\n  RECORD IVVc iv;\n  BOOLEAN more;\n"
               "  IF SETCOMPANY(1, false) BEGIN\n    more = true;\n"
               "    WHILE LOOPMAIN(iv, 1, more) BEGIN LogTextToFile(out, \"[\" & iv.SerNr & \"]\"); END;\n"
               "  END;\nEND;\nEOF\n";
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), readme_.client, x_.Env(dir_.path()));
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowfocus --sync " + master + " key F3");
  const std::string list = x_.Window(client.Pid(), "Invoices:");
  ASSERT_FALSE(list.empty()) << Log(desk);
  // The window that shows a new invoice (those before are stored by then).
  auto newInvoice = [&](const std::string& from) {
    x_.Xdo("windowraise " + from + " windowfocus --sync " + from + " key " + (from == list ? "ctrl+n" : "shift+F3"));
    return x_.Window(client.Pid(), "Invoice: New$", kExchangeMs / 1000);
  };
  for (const std::string& from : {master, list}) {
    ASSERT_TRUE(StopServerAndGoOn(client, desk)) << Log(desk);
    ASSERT_TRUE(RestartServer()) << ShopLog();
    const std::string window = newInvoice(from);
    ASSERT_FALSE(window.empty()) << Log(desk) << ShopLog();
    x_.Xdo("windowraise " + window + " windowfocus --sync " + window + " key shift+Return");
    ASSERT_TRUE(x_.WaitGone(client.Pid(), "Invoice: New")) << Log(desk) << ShopLog();
  }
  ASSERT_TRUE(StopServerAndGoOn(client, desk)) << Log(desk);
  // New while the server is away: an alert says the record got no
  // starting values, and its window shows it blank.
  x_.Xdo("windowraise " + master + " windowfocus --sync " + master + " key shift+F3");
  const std::string noStart =
      AlertSaying(client, desk, "The new record did not get its starting values: the connection to the server was lost.");
  ASSERT_FALSE(noStart.empty()) << Log(desk);
  ASSERT_TRUE(x_.Answer(client.Pid(), noStart, "^Tarno$")) << Log(desk);
  const std::string away = x_.Window(client.Pid(), "Invoice: New$", kExchangeMs / 1000);
  ASSERT_FALSE(away.empty()) << Log(desk);
  x_.Xdo("windowraise " + away + " windowfocus --sync " + away + " key shift+Return");
  const std::string alert =
      AlertSaying(client, desk, "The record was not saved: the connection to the server was lost.");
  ASSERT_FALSE(alert.empty()) << Log(desk);
  ASSERT_TRUE(x_.Answer(client.Pid(), alert, "^Tarno$")) << Log(desk);
  ASSERT_TRUE(RestartServer()) << ShopLog();
  x_.Xdo("windowraise " + away + " windowfocus --sync " + away + " key shift+Return");
  ASSERT_TRUE(x_.WaitGone(client.Pid(), "Invoice: New")) << Log(desk) << ShopLog();
  // Each New connected again (the one while the server was away in vain),
  // and so did the refused and the storing OK of the invoice typed while
  // the server was away.
  EXPECT_EQ(Count(Log(desk), "The new record did not get its starting values: connecting to the server again"), 3u)
      << Log(desk);
  EXPECT_EQ(Count(Log(desk), "The record was not saved: connecting to the server again"), 2u) << Log(desk);
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
  const std::string deskLog = Log(desk), served = ShopLog();
  ASSERT_TRUE(StopServer());
  RunResult ran = RunTarno(dir_.path(), {"--workdir", shop, "--autoqsl", "ListInvoices", "--qslparameters", "1",
                                         "invoices.log"});
  ASSERT_EQ(ran.status, 0) << ran.err << ShopLog();
  const std::string stored = ReadWholeFile(shop + "/invoices.log");
  for (const char* number : {"[1]", "[2]", "[3]"}) EXPECT_NE(stored.find(number), std::string::npos) << stored;
  EXPECT_EQ(Count(stored, "["), 3u) << stored << deskLog << served;
}

// A list opened while the server is away: its rows cannot be asked for,
// and an alert says why (the list showed empty, with a log line only).
// Once the server is back, the list opened again connects to it again.
TEST_F(DesktopClient, AListOpenedWithoutItsServerSaysSoAndConnectsAgainWhenOpenedAgain) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), readme_.client, x_.Env(dir_.path()));
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  ASSERT_TRUE(StopServerAndGoOn(client, desk)) << Log(desk);
  x_.Xdo("windowfocus --sync " + master + " key F1");
  const std::string alert = x_.Window(client.Pid(), "^Tarno$", kExchangeMs / 1000);
  ASSERT_FALSE(alert.empty()) << Log(desk);
  EXPECT_NE(Log(desk).find("The list cannot be shown: the connection to the server was lost. Opening it again "
                           "connects to the server again."),
            std::string::npos)
      << Log(desk);
  ASSERT_TRUE(x_.Answer(client.Pid(), alert, "^Tarno$")) << Log(desk);
  const std::string list = x_.Window(client.Pid(), "Customers:");
  ASSERT_FALSE(list.empty()) << Log(desk);
  x_.Xdo("windowfocus --sync " + list + " key Escape");
  ASSERT_TRUE(x_.WaitGone(client.Pid(), "Customers:")) << Log(desk);

  ASSERT_TRUE(RestartServer()) << ShopLog();
  x_.Xdo("windowfocus --sync " + master + " key F1");
  const std::string again = x_.Window(client.Pid(), "Customers:");
  ASSERT_FALSE(again.empty()) << Log(desk);
  EXPECT_TRUE(client.WaitForText(desk + "/tarno.log", "Reconnected to the server", kExchangeMs)) << Log(desk);
  // Return opens its first row once the rows came (rows that come from a
  // server after the list took the focus leave it no focused row, and
  // Return opened nothing); before they came Return has nothing to open.
  std::string opened;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeMs);
       opened.empty() && std::chrono::steady_clock::now() < end;) {
    x_.Xdo("windowfocus --sync " + again + " key Return");
    opened = x_.Window(client.Pid(), "Customer:", 3);
  }
  EXPECT_FALSE(opened.empty()) << Log(desk);
  EXPECT_EQ(Count(Log(desk), "The list cannot be shown"), 1u) << Log(desk);
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
}

// A user whose access group may not see the customers opens their list
// from a client: the server refuses its rows, and an alert says so (the
// list showed empty, as if there were no customers).
TEST_F(DesktopClient, AListTheUserMayNotSeeSaysTheServerRefusedIt) {
  // The server has the clerk, whose group has no access (level 5) to the
  // customers.
  const std::vector<std::string> args = ServerWithClerk("CUVc", 5, "");
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), args, x_.Env(dir_.path()));
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowfocus --sync " + master + " key F1");
  const std::string alert = x_.Window(client.Pid(), "^Tarno$", kExchangeMs / 1000);
  ASSERT_FALSE(alert.empty()) << Log(desk) << ShopLog();
  EXPECT_NE(Log(desk).find("The list cannot be shown: the server refused the request (status 13, not allowed)."),
            std::string::npos)
      << Log(desk);
  EXPECT_NE(ShopLog().find("has no access to register CUVc"), std::string::npos) << ShopLog();
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
}

// A clerk whose group gives the invoices level 2 reads them and changes
// nothing: the master window's new invoice is refused with the message
// that says so, a stored invoice opens but typing into it starts no change
// (the client asks the server for no lock), and the customers, which no
// row names, open as usual.
TEST_F(DesktopClient, InvoicesAtLevelTwoOpenButNothingIsChangedOrAdded) {
  const std::vector<std::string> args =
      ServerWithClerk("IVVc", 2, "    RECORDNEW(iv);\n  iv.Addr0 = \"Stored\";\n  RECORDINSERT(iv, false);\n");
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), args, x_.Env(dir_.path()));
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowfocus --sync " + master + " key F3");
  const std::string list = x_.Window(client.Pid(), "Invoices:", kExchangeMs / 1000);
  ASSERT_FALSE(list.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowfocus --sync " + list + " key --delay 40 Down Return");
  const std::string invoice = x_.Window(client.Pid(), "Invoice:", kExchangeMs / 1000);
  ASSERT_FALSE(invoice.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowfocus --sync " + invoice + " key --delay 40 Tab Tab Tab");
  x_.Xdo("type --delay 30 Changed");
  // The refusal comes after the keys typed into the invoice: once it is
  // said, they were taken up.
  x_.Xdo("windowfocus --sync " + master + " key shift+F3");
  const std::string alert = x_.Window(client.Pid(), "^Tarno$", kExchangeMs / 1000);
  ASSERT_FALSE(alert.empty()) << Log(desk);
  EXPECT_TRUE(client.WaitForText(desk + "/tarno.log", "You have no right to do this: new invoices", kExchangeMs))
      << Log(desk);
  EXPECT_EQ(ShopLog().find("may not"), std::string::npos) << ShopLog();
  ASSERT_TRUE(x_.Answer(client.Pid(), alert, "^Tarno$")) << Log(desk);
  x_.Xdo("windowfocus --sync " + master + " key F1");
  EXPECT_FALSE(x_.Window(client.Pid(), "Customers:", kExchangeMs / 1000).empty()) << Log(desk);
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
}

// A customer shown in a client is changed by another run while the server
// is away. Once the server is back, the first key typed into the window
// connects again, which reads the record again: the window says the
// record was changed and shows it as stored, and no edit begins over the
// old values (the edit began, and OK stored the old name back).
TEST_F(DesktopClient, AChangeBegunAsTheClientConnectsAgainShowsARecordChangedMeanwhile) {
  const std::string shop = dir_.file("demo/shop");
  afterCopy_ = "cat > " + shop + "/qsl/rename.qsl <<'EOF'\n"
               "GLOBAL UPDATING PROCEDURE RenameCustomer(STRING code, STRING name)\nBEGIN\n"
               "  RECORD CUVc cu;\n  RECORD CUVc was;\n  IF SETCOMPANY(1, false) BEGIN\n    cu.Code = code;\n"
               "    IF READFIRSTMAIN(cu, 1, true) BEGIN\n      RECORDCOPY(was, cu);\n      cu.Name = name;\n"
               "      RECORDUPDATE(was, cu, false);\n    END;\n  END;\nEND;\nEOF\n";
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), readme_.client, x_.Env(dir_.path()));
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  const std::string customer = OpenFirstRecord(client.Pid(), master, "F1", "Customers:", "Customer: Unchanged$");
  ASSERT_FALSE(customer.empty()) << Log(desk);
  ASSERT_TRUE(StopServerAndGoOn(client, desk)) << Log(desk);
  RunResult renamed = RunTarno(dir_.path(), {"--workdir", shop, "--autoqsl", "RenameCustomer", "--qslparameters",
                                             "2", "C900", "Renamed meanwhile"});
  ASSERT_EQ(renamed.status, 0) << renamed.err << ShopLog();
  ASSERT_TRUE(RestartServer()) << ShopLog();
  // A key in the name field.
  x_.Xdo("windowraise " + customer + " windowfocus --sync " + customer + " mousemove --window " + customer +
         " 250 107 click 1");
  x_.Xdo("key --delay 40 End type --delay 20 x");
  const std::string alert = x_.Window(client.Pid(), "^Tarno$", kExchangeMs / 1000);
  ASSERT_FALSE(alert.empty()) << Log(desk);
  EXPECT_NE(Log(desk).find("The record was changed by another user; its stored version is shown again"),
            std::string::npos)
      << Log(desk);
  ASSERT_TRUE(x_.Answer(client.Pid(), alert, "^Tarno$")) << Log(desk);
  EXPECT_TRUE(Windows(x_, client.Pid(), "Customer: Changed$").empty()) << Log(desk);
  EXPECT_FALSE(Windows(x_, client.Pid(), "Customer: Unchanged$").empty()) << Log(desk);
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
}

// An unchanged record window whose field the user had entered, read again
// as the client connects again (here for the items' list opened from the
// master window): the field shows the record as another user stored it
// meanwhile, and what is typed into it next goes onto that, not onto the
// text the field showed before.
TEST_F(DesktopClient, AFieldEnteredBeforeTheClientConnectsAgainShowsTheRecordReadAgain) {
  const std::string shop = dir_.file("demo/shop");
  afterCopy_ = "cat > " + shop + "/qsl/rename.qsl <<'EOF'\n"
               "GLOBAL UPDATING PROCEDURE RenameCustomer(STRING code, STRING name)\nBEGIN\n"
               "  RECORD CUVc cu;\n  RECORD CUVc was;\n  IF SETCOMPANY(1, false) BEGIN\n    cu.Code = code;\n"
               "    IF READFIRSTMAIN(cu, 1, true) BEGIN\n      RECORDCOPY(was, cu);\n      cu.Name = name;\n"
               "      RECORDUPDATE(was, cu, false);\n    END;\n  END;\nEND;\nEOF\n";
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  std::ofstream(desk + "/qsl/watch.qsl") << CustomerWatch("watch.log", {"C900"});
  TarnoProcess client(dir_.path(), readme_.client, x_.Env(dir_.path()));
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  const std::string customer = OpenFirstRecord(client.Pid(), master, "F1", "Customers:", "Customer: Unchanged$");
  ASSERT_FALSE(customer.empty()) << Log(desk);
  // The name field entered, nothing typed.
  x_.Xdo("windowraise " + customer + " windowfocus --sync " + customer + " mousemove --window " + customer +
         " 250 107 click 1");
  ASSERT_TRUE(StopServerAndGoOn(client, desk)) << Log(desk);
  RunResult renamed = RunTarno(dir_.path(), {"--workdir", shop, "--autoqsl", "RenameCustomer", "--qslparameters",
                                             "2", "C900", "Renamed meanwhile"});
  ASSERT_EQ(renamed.status, 0) << renamed.err << ShopLog();
  ASSERT_TRUE(RestartServer()) << ShopLog();
  x_.Xdo("windowraise " + master + " windowfocus --sync " + master + " key F2");
  ASSERT_TRUE(client.WaitForText(desk + "/tarno.log", "Reconnected to the server", kExchangeMs)) << Log(desk);
  x_.Xdo("windowraise " + customer + " windowfocus --sync " + customer);
  x_.Xdo("key --delay 40 End type --delay 20 x");
  x_.Xdo("key shift+Return");
  EXPECT_TRUE(client.WaitForText(desk + "/watch.log", "C900 Renamed meanwhilex", kExchangeMs))
      << ReadWholeFile(desk + "/watch.log") << Log(desk);
  EXPECT_EQ(ReadWholeFile(desk + "/watch.log").find("Only on the serverx"), std::string::npos)
      << ReadWholeFile(desk + "/watch.log");
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
}

// A script of the client: once the file "open.now" is there (taken away
// as it acts) it opens a settings window of the company's block; once
// "close.now" is there it closes its customer and settings windows that
// are being changed and logs "closed" into "closed.log"; with a word other
// than "close" in that file it then reads the customer at the server and
// logs "read after" and the word: the server has treated what the close
// sent by then.
const char kCloseChanged[] =
    "WINDOW CYSetWClass BEGIN\n  WINDOWBEGIN(\"Company settings\", CYSetWClass, 8, \"\");\n"
    "  SETWRECT(340, 80, 780, 200);\n  USEVIEW(CYBlock);\n"
    "  EditField(110, 20, 300, \"Name\", 3, CompName, false, \"\");\n  EndWindow;\nEND;\n"
    "EVENT STARTUP BEGIN NEWPERIODICTASK(\"closer\", \"Closer\", \"CloseChanged\", \"\", 1, \"\"); END;\n"
    "GLOBAL FUNCTION BOOLEAN CloseChanged(STRING arg)\nBEGIN\n  INTEGER wn;\n  INTEGER closed;\n"
    "  STRING 20 how;\n  RECORD CUVc cu;\n  RECORD CYBlock cy;\n"
    "  IF FileExists(\"open.now\") BEGIN\n    RENAMEFILE(\"open.now\", \"open.done\");\n"
    "    OPENWINDOW(\"CYSetWClass\", 1, 0, \"\", \"\", cy);\n  END;\n"
    "  IF FileExists(\"close.now\") BEGIN\n    how = ReadFileToString(\"close.now\");\n    closed = 0;\n"
    "    wn = FINDWINDOW(\"CUDClass\");\n"
    "    IF wn > 0 BEGIN IF WINDOWSTATE(wn) = 2 BEGIN CLOSEWINDOW(wn); closed = closed + 1; END; END;\n"
    "    wn = FINDWINDOW(\"CYSetWClass\");\n"
    "    IF wn > 0 BEGIN IF WINDOWSTATE(wn) = 2 BEGIN CLOSEWINDOW(wn); closed = closed + 1; END; END;\n"
    "    IF closed > 0 BEGIN\n      RENAMEFILE(\"close.now\", \"close.done\");\n"
    "      LogTextToFile(\"closed.log\", \"closed\");\n"
    "      IF how <> \"close\" BEGIN\n        cu.Code = \"C900\";\n"
    "        IF READFIRSTMAIN(cu, 1, true) BEGIN LogTextToFile(\"closed.log\", \"read after \" & how); END;\n"
    "      END;\n    END;\n  END;\n  CloseChanged = true;\nEND;\n";

// Two clients at one customer and at the company's settings. The first
// one's windows, closed by its script while they are being changed, give
// their locks back at the server: the second client's changes then begin
// without being told the customer or the settings are in use (the locks
// stayed until the first client's session ended). The second one's
// windows, closed so while the server is away, go at once: the close
// neither waits for the server nor connects to it again.
TEST_F(DesktopClient, WindowsClosedWhileChangedGiveTheirLocksBackAtTheServer) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk"), desk2 = dir_.file("demo/desk2");
  const std::vector<std::string> secondArgs = ClientIn(desk2);
  for (const std::string& folder : {desk, desk2}) std::ofstream(folder + "/qsl/closer.qsl") << kCloseChanged;
  TarnoProcess first(dir_.path(), readme_.client, x_.Env(dir_.path()));
  ASSERT_FALSE(x_.Window(first.Pid(), ": Tarno$").empty()) << Log(desk) << ShopLog();
  TarnoProcess second(dir_.path(), secondArgs, x_.Env(dir_.path()));
  ASSERT_FALSE(x_.Window(second.Pid(), ": Tarno$").empty()) << Log(desk2) << ShopLog();
  // A key typed into the window's first field at (x, y): the change
  // begins with the lock at the server; the window that shows it.
  auto change = [&](TarnoProcess& client, const std::string& folder, const std::string& window, int x, int y,
                    const std::string& changed) {
    x_.Xdo("windowraise " + window + " windowfocus --sync " + window + " mousemove --window " + window + " " +
           std::to_string(x) + " " + std::to_string(y) + " click 1");
    x_.Xdo("key --delay 40 End type --delay 20 x");
    const std::string shown = x_.Window(client.Pid(), changed, kExchangeMs / 1000);
    EXPECT_FALSE(shown.empty()) << Log(folder) << ShopLog();
    return shown;
  };
  // The customer opened from its list and changed.
  auto changeCustomer = [&](TarnoProcess& client, const std::string& folder) {
    const std::string master = x_.Window(client.Pid(), ": Tarno$");
    const std::string customer = OpenFirstRecord(client.Pid(), master, "F1", "Customers:", "Customer: Unchanged$");
    if (customer.empty()) return customer;
    return change(client, folder, customer, 250, 107, "Customer: Changed$");
  };
  // The settings window opened by the script and changed.
  auto changeSettings = [&](TarnoProcess& client, const std::string& folder) {
    std::ofstream(folder + "/open.now") << "open";
    const std::string settings = x_.Window(client.Pid(), "Company settings: Unchanged$", kExchangeMs / 1000);
    if (settings.empty()) return settings;
    return change(client, folder, settings, 250, 57, "Company settings: Changed$");
  };
  // The first client's script closes its window; the server has treated
  // the close once the script's read after it is answered.
  auto closeFirst = [&](const std::string& what) {
    std::ofstream(desk + "/close.now") << what;
    return first.WaitForText(desk + "/closed.log", "read after " + what, kExchangeMs);
  };
  ASSERT_FALSE(changeCustomer(first, desk).empty());
  ASSERT_TRUE(closeFirst("customer")) << Log(desk);
  EXPECT_TRUE(x_.WaitGone(first.Pid(), "Customer: Changed$")) << Log(desk);
  ASSERT_FALSE(changeCustomer(second, desk2).empty());
  EXPECT_EQ(Log(desk2).find("The record is locked by"), std::string::npos) << Log(desk2);

  ASSERT_FALSE(changeSettings(first, desk).empty());
  ASSERT_TRUE(closeFirst("settings")) << Log(desk);
  EXPECT_TRUE(x_.WaitGone(first.Pid(), "Company settings: Changed$")) << Log(desk);
  ASSERT_FALSE(changeSettings(second, desk2).empty());
  EXPECT_EQ(Log(desk2).find("in use by"), std::string::npos) << Log(desk2);

  ASSERT_TRUE(StopServer());
  ASSERT_TRUE(GoOnWithoutServer(first, desk, 1)) << Log(desk);
  ASSERT_TRUE(GoOnWithoutServer(second, desk2, 1)) << Log(desk2);
  std::ofstream(desk2 + "/close.now") << "close";
  EXPECT_TRUE(second.WaitForText(desk2 + "/closed.log", "closed", kExchangeMs)) << Log(desk2);
  EXPECT_TRUE(x_.WaitGone(second.Pid(), "Customer: Changed$")) << Log(desk2);
  EXPECT_TRUE(x_.WaitGone(second.Pid(), "Company settings: Changed$")) << Log(desk2);
  EXPECT_EQ(second.Stop(SIGTERM), 0) << second.Err() << Log(desk2);
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Err() << Log(desk);
}

// A routine of the client quits it once the file "quit.now" is there.
const char kQuitter[] =
    "EVENT STARTUP BEGIN NEWPERIODICTASK(\"quitter\", \"Quitter\", \"QuitNow\", \"\", 1, \"\"); END;\n"
    "GLOBAL FUNCTION BOOLEAN QuitNow(STRING arg)\nBEGIN\n"
    "  IF FileExists(\"quit.now\") BEGIN\n    RENAMEFILE(\"quit.now\", \"quit.done\");\n"
    "    QUITAPPLICATION(0, false);\n  END;\n  QuitNow = true;\nEND;\n";

// A routine quits the client while a customer is being changed: the
// window asks whether to save the change and closes (its change stored,
// or dropped and its lock given back), and only then does the session say
// goodbye at the server, which gives the session's locks back. Neither log
// tells of a refusal (a save or a give-back sent for a session that had
// left), and the other client changes the customer at once.
TEST_F(DesktopClient, AQuitWhileARecordIsChangedSendsNothingAfterTheGoodbye) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk"), desk2 = dir_.file("demo/desk2");
  const std::vector<std::string> secondArgs = ClientIn(desk2);
  std::ofstream(desk + "/qsl/quitter.qsl") << kQuitter;
  // The customer opened from its list, a key typed into its first field:
  // the change begins with the lock at the server.
  auto changeCustomer = [&](TarnoProcess& client, const std::string& folder) {
    const std::string master = x_.Window(client.Pid(), ": Tarno$");
    const std::string customer = OpenFirstRecord(client.Pid(), master, "F1", "Customers:", "Customer: Unchanged$");
    if (customer.empty()) return customer;
    x_.Xdo("windowraise " + customer + " windowfocus --sync " + customer + " mousemove --window " + customer +
           " 250 107 click 1");
    x_.Xdo("key --delay 40 End type --delay 20 x");
    const std::string shown = x_.Window(client.Pid(), "Customer: Changed$", kExchangeMs / 1000);
    EXPECT_FALSE(shown.empty()) << Log(folder) << ShopLog();
    return shown;
  };
  // The change dropped, then the change saved.
  for (const char* answer : {"n", "y"}) {
    SCOPED_TRACE(answer);
    TarnoProcess first(dir_.path(), readme_.client, x_.Env(dir_.path()));
    ASSERT_FALSE(x_.Window(first.Pid(), ": Tarno$").empty()) << Log(desk) << ShopLog();
    TarnoProcess second(dir_.path(), secondArgs, x_.Env(dir_.path()));
    ASSERT_FALSE(x_.Window(second.Pid(), ": Tarno$").empty()) << Log(desk2) << ShopLog();
    ASSERT_FALSE(changeCustomer(first, desk).empty());
    std::ofstream(desk + "/quit.now") << "quit";
    const std::string question = x_.Window(first.Pid(), "^Tarno$", kExchangeMs / 1000);
    ASSERT_FALSE(question.empty()) << Log(desk);
    x_.Xdo("windowfocus --sync " + question + " key " + answer);
    EXPECT_EQ(first.Wait(kExchangeMs), 0) << first.Err() << Log(desk);
    ASSERT_FALSE(changeCustomer(second, desk2).empty());
    EXPECT_EQ(Log(desk2).find("The record is locked by"), std::string::npos) << Log(desk2);
    EXPECT_EQ(Log(desk2).find("changed by another user"), std::string::npos) << Log(desk2);
    EXPECT_EQ(Log(desk).find("status 13"), std::string::npos) << Log(desk);
    EXPECT_EQ(Log(desk).find("not allowed"), std::string::npos) << Log(desk);
    EXPECT_EQ(ShopLog().find("tried to to send"), std::string::npos) << ShopLog();
    EXPECT_EQ(second.Stop(SIGTERM), 0) << second.Err() << Log(desk2);
  }
}

// An invoice stored on the server, opened in a client and printed with its
// window's print tool: the server runs the window's document and the
// client prints its pages, to a PDF of the client's folder without a
// printer (the print asked the server for a document without a name, and
// an alert said "Internal error 1546").
TEST_F(DesktopClient, AnInvoicePrintedFromAClientIsPrintedThere) {
  ServerWithInvoice();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), readme_.client, EnvWithoutPrinter());
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  const std::string invoice = OpenFirstRecord(client.Pid(), master, "F3", "Invoices:", "Invoice: Unchanged$");
  ASSERT_FALSE(invoice.empty()) << Log(desk);
  // The print tool, after the browse buttons.
  x_.Xdo("windowraise " + invoice + " windowfocus --sync " + invoice + " mousemove --window " + invoice +
         " 78 37 click 1");
  const std::string text = PrintedText(client, desk);
  ASSERT_FALSE(text.empty()) << Log(desk);
  const std::string log = Log(desk);
  for (const char* expected : {"Invoice 7", "Customer C900", "Name Harbour Supplies", "BOLT Steel bolt 3.00 2.50 7.50"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(log.find("Internal error 1546"), std::string::npos) << log;
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
}

// The invoices report from a client's master window (F5, then Run): the
// server runs it (a registered run) and the client's report window shows
// the invoice; its print tool prints the same.
TEST_F(DesktopClient, TheInvoicesReportRunsAtTheServerForAClient) {
  ServerWithInvoice();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), readme_.client, EnvWithoutPrinter());
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowfocus --sync " + master + " key F5");
  const std::string spec = x_.Window(client.Pid(), "Invoices report$");
  ASSERT_FALSE(spec.empty()) << Log(desk);
  x_.Xdo("windowfocus --sync " + spec + " key shift+Return");
  const std::string report = x_.Window(client.Pid(), ": Invoices$", kExchangeMs / 1000);
  ASSERT_FALSE(report.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowraise " + report + " windowfocus --sync " + report + " mousemove --window " + report + " 17 37 click 1");
  const std::string text = PrintedText(client, desk);
  ASSERT_FALSE(text.empty()) << Log(desk);
  for (const char* expected : {"7 ", "Harbour Supplies 7.50", "Total 7.50"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(ShopLog().find("not a registered run"), std::string::npos) << ShopLog();
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
}

// The client without a user on its command line: an OK with an empty
// password says why it was refused; once logged in, a log-out (the
// button of command 54 in a window of the test's own, as the toolbar's
// Login button does) shows the login window with the user's name, and the
// next login brings the master window back.
TEST_F(DesktopClient, AnEmptyPasswordIsSaidSoAndALoginAfterALogoutBringsTheMasterWindowBack) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  std::ofstream(desk + "/qsl/leave.qsl")
      << "WINDOW LeaveWClass BEGIN WINDOWBEGIN(\"Leave\", LeaveWClass, 0, \"\"); SETWRECT(600, 40, 800, 120); "
         "PUSHBUTTON(10, 10, 120, 34, 54, \"Log out\"); EndWindow; END;\n"
         "GLOBAL FUNCTION BOOLEAN MasterWClassOnOpenWindow(INTEGER wn)\nBEGIN\n  RECORD RcVc none;\n"
         "  OPENWINDOW(\"LeaveWClass\", 1, 0, \"\", \"\", none);\n  MasterWClassOnOpenWindow = true;\nEND;\n";
  TarnoProcess client(dir_.path(), ClientAsking(), x_.Env(dir_.path()));
  std::string login = TypeLogin(client.Pid(), "admin", "");
  ASSERT_FALSE(login.empty()) << Log(desk);
  const std::string refused = x_.Window(client.Pid(), "^Tarno$", kExchangeMs / 1000);
  ASSERT_FALSE(refused.empty()) << Log(desk);
  EXPECT_NE(Log(desk).find("The login was refused: no password was typed"), std::string::npos) << Log(desk);
  ASSERT_TRUE(x_.Answer(client.Pid(), refused, "^Tarno$")) << Log(desk);
  login = x_.Window(client.Pid(), "^Login$");
  ASSERT_FALSE(login.empty()) << Log(desk);
  x_.Xdo("windowfocus --sync " + login + " type --delay 20 Change-Me-1");
  x_.Xdo("key Return");
  ASSERT_FALSE(x_.Window(client.Pid(), ": Tarno$").empty()) << Log(desk) << ShopLog();
  const std::string leave = x_.Window(client.Pid(), "Leave");
  ASSERT_FALSE(leave.empty()) << Log(desk);
  x_.Xdo("windowraise " + leave + " windowfocus --sync " + leave + " key space");
  ASSERT_TRUE(x_.WaitGone(client.Pid(), ": Tarno$")) << Log(desk);
  // The login window names the user who logged out and asks for the
  // password only; so does the next start's.
  auto passwordOnly = [&](TarnoProcess& p) {
    const std::string window = x_.Window(p.Pid(), "^Login$");
    ASSERT_FALSE(window.empty()) << Log(desk);
    x_.Xdo("windowfocus --sync " + window + " type --delay 20 Change-Me-1");
    x_.Xdo("key Return");
    EXPECT_FALSE(x_.Window(p.Pid(), ": Tarno$").empty()) << Log(desk) << ShopLog();
    EXPECT_EQ(p.Stop(SIGTERM), 0) << p.Err() << Log(desk);
  };
  passwordOnly(client);
  if (HasFatalFailure()) return;
  TarnoProcess again(dir_.path(), ClientAsking(), x_.Env(dir_.path()));
  passwordOnly(again);
}

// The README's user sets a password from the client in the user's
// window (its Password button, the new password twice, OK): the window
// closes, and the next login takes the new password.
TEST_F(DesktopClient, APasswordSetFromTheClientIsTheNextLoginsPassword) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), readme_.client, x_.Env(dir_.path()));
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowfocus --sync " + master + " key F4");
  const std::string list = x_.Window(client.Pid(), "Users:");
  ASSERT_FALSE(list.empty()) << Log(desk);
  x_.Xdo("windowraise " + list + " windowfocus --sync " + list + " key Down Return");
  const std::string user = x_.Window(client.Pid(), "User:");
  ASSERT_FALSE(user.empty()) << Log(desk);
  // The Password button: its place in the window's definition, below the
  // window's menu bar and button bar.
  x_.Xdo("windowraise " + user + " mousemove --window " + user + " 185 145 click 1");
  const std::string password = x_.Window(client.Pid(), "Password");
  ASSERT_FALSE(password.empty()) << Log(desk);
  x_.Xdo("windowraise " + password + " windowfocus --sync " + password + " type --delay 20 New-Pass-2");
  x_.Xdo("key Tab");
  x_.Xdo("type --delay 20 New-Pass-2");
  x_.Xdo("key shift+Return");
  EXPECT_TRUE(x_.WaitGone(client.Pid(), "Password", 60)) << Log(desk) << ShopLog();
  EXPECT_EQ(ShopLog().find("Password change refused"), std::string::npos) << ShopLog();
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err() << Log(desk);
  // A one-shot run of the user with the new password logs in.
  std::ofstream(desk + "/qsl/once.qsl") << "GLOBAL PROCEDURE LoggedIn()\nBEGIN\n"
                                            "  LogTextToFile(\"once.log\", \"logged in\");\nEND;\n";
  const size_t logins = Count(ShopLog(), "Login: slot ");
  const std::string secrets = dir_.file("new.secrets");
  std::ofstream(secrets) << "autopassword=New-Pass-2\n";
  ASSERT_EQ(chmod(secrets.c_str(), 0600), 0);
  std::vector<std::string> args;
  for (const std::string& a : readme_.client)
    args.push_back(a.rfind("--secrets-file=", 0) == 0 ? "--secrets-file=" + secrets : a);
  args.insert(args.end(), {"--autoqsl", "LoggedIn"});
  RunResult ran = RunTarno(dir_.path(), args);
  EXPECT_EQ(ran.status, 0) << ran.err << Log(desk);
  EXPECT_NE(ReadWholeFile(desk + "/once.log").find("logged in"), std::string::npos) << Log(desk) << ShopLog();
  EXPECT_EQ(Count(ShopLog(), "Login: slot "), logins + 1) << ShopLog();
}

// A server that does not answer: the client says so in a window (with its
// address and port) and its log, then offers its company list; it never
// starts on its own database.
TEST_F(DesktopClient, AServerThatCannotBeReachedIsSaidSo) {
  const std::string desk = dir_.file("alone");
  CopyStarterApplication(desk);
  const nettest::closed_port refusing;
  const int closed = refusing.port();
  TarnoProcess client(desk, {"--workdir", desk, "--autoserver", "127.0.0.1", "--autoport", std::to_string(closed)},
                      x_.Env(dir_.path()));
  const std::string alert = x_.Window(client.Pid(), "^Tarno$");
  ASSERT_FALSE(alert.empty()) << Log(desk);
  const std::string log = Log(desk);
  EXPECT_NE(log.find("could not be opened on its server 127.0.0.1:" + std::to_string(closed)), std::string::npos)
      << log;
  EXPECT_NE(log.find("Server software not running"), std::string::npos) << log;
  ASSERT_TRUE(x_.Answer(client.Pid(), alert, "^Tarno$")) << Log(desk);
  EXPECT_FALSE(x_.Window(client.Pid(), "^Companies$").empty()) << Log(desk);
  EXPECT_EQ(Count(Log(desk), "After login"), 0u) << Log(desk);
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err() << Log(desk);
}

// The resource planner at a client (master window's Planner, then the
// week's Resources): its script buttons run their routines as in the
// single-user program. "Planner settings" opens the settings window and
// "Resource list" the list of resources (a press on either read the
// planner's settings from the server first, and the click, coming while
// that read waited, was refused: neither opened anything).
TEST_F(DesktopClient, TheResourcePlannersButtonsOpenTheirWindows) {
  SetUpServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), readme_.client, x_.Env(dir_.path()));
  const pid_t pid = client.Pid();
  // A click at x, y of the window, again until a window named pattern
  // shows (a click that comes while the client waits for its server is
  // refused), for as long as an exchange with the server may take.
  auto clickFor = [&](const std::string& window, int x, int y, const std::string& pattern) {
    std::string shown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeMs);
    while (shown.empty() && std::chrono::steady_clock::now() < end) {
      x_.Xdo("windowraise " + window + " windowfocus --sync " + window + " mousemove --window " + window + " " +
             std::to_string(x) + " " + std::to_string(y) + " click 1");
      shown = x_.Window(pid, pattern, 3);
    }
    return shown;
  };
  const std::string master = x_.Window(pid, ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  const std::string week = clickFor(master, 130, 509, "Planner$");
  ASSERT_FALSE(week.empty()) << Log(desk);
  const std::string resources = clickFor(week, 670, 167, "Resources$");
  ASSERT_FALSE(resources.empty()) << Log(desk);
  EXPECT_FALSE(clickFor(resources, 495, 432, "Planner settings: ").empty()) << Log(desk) << ShopLog();
  EXPECT_FALSE(clickFor(resources, 355, 432, "Resource list: ").empty()) << Log(desk) << ShopLog();
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err() << Log(desk);
}

// A data folder that has a company of its own does not become a client in
// the server's place: the program says so and ends with status 1.
TEST_F(DesktopClient, AFolderWithItsOwnCompanyIsNotTakenForTheServers) {
  const std::string desk = dir_.file("own");
  CopyStarterApplication(desk);
  (void)std::system(("umask 077; printf x > '" + desk + "/pw'").c_str());
  RunResult made = RunTarno(desk, {"--workdir", desk, "--autoqsl", "MakeUser", "--qslparameters", "2", "me", "pw"});
  ASSERT_EQ(made.status, 0) << made.err << Log(desk);
  TarnoProcess client(desk, {"--workdir", desk, "--autoserver", "127.0.0.1", "--autoport", std::to_string(port_)},
                      x_.Env(dir_.path()));
  const std::string alert = x_.Window(client.Pid(), "^Tarno$");
  ASSERT_FALSE(alert.empty()) << Log(desk);
  EXPECT_TRUE(client.WaitForText(desk + "/tarno.log", "has companies of its own")) << Log(desk);
  ASSERT_TRUE(x_.Answer(client.Pid(), alert, "^Tarno$")) << Log(desk);
  EXPECT_EQ(client.Wait(30000), 1) << client.Err() << Log(desk);
}

// The clerk's group reads and changes invoices (level 4) but keeps every
// document and report from him (rows of those kinds with no name, level
// 5); an invoice is stored for him to open.
const char kClerkWithoutDocumentsOrReports[] =
    "    RECORDNEW(acc);\n    acc.Code = \"CLERKS\";\n    IF READFIRSTMAIN(acc, 1, true) BEGIN\n"
    "      accr.AccName = \"\";\n      accr.AccLevel = 5;\n      accr.AccType = 5;\n      MATROWPUT(acc, 1, accr);\n"
    "      accr.AccType = 4;\n      MATROWPUT(acc, 2, accr);\n      RECORDINSERT(acc, true);\n    END;\n"
    "    RECORDNEW(iv);\n    iv.Addr0 = \"Stored\";\n    RECORDINSERT(iv, false);\n";

// The clerk prints an invoice with its window's print tool: the server
// refuses the document, and the alert says he has no right to it (it said
// there was no print form or print routine for the invoice).
TEST_F(DesktopClient, APrintTheServerRefusesSaysTheUserHasNoRightToIt) {
  const std::vector<std::string> args = ServerWithClerk("IVVc", 4, kClerkWithoutDocumentsOrReports);
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  std::vector<std::string> env = EnvWithoutPrinter();
  TarnoProcess client(dir_.path(), args, env);
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  const std::string invoice = OpenFirstRecord(client.Pid(), master, "F3", "Invoices:", "Invoice: Unchanged$", kExchangeMs / 1000);
  ASSERT_FALSE(invoice.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowraise " + invoice + " windowfocus --sync " + invoice + " mousemove --window " + invoice +
         " 78 37 click 1");
  EXPECT_FALSE(AlertSaying(client, desk, "You have no right to do this: ").empty()) << Log(desk) << ShopLog();
  EXPECT_EQ(Log(desk).find("no print form or print routine"), std::string::npos) << Log(desk);
  EXPECT_EQ(Log(desk).find("the pages went to"), std::string::npos) << Log(desk);
  EXPECT_NE(ShopLog().find("no access to"), std::string::npos) << ShopLog();
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
}

// The clerk runs the Invoices report (F5, then Run): the criteria window
// closes and an alert says he has no right to the report (nothing
// followed, not a word).
TEST_F(DesktopClient, AReportClosedToTheUserSaysHeHasNoRightToIt) {
  const std::vector<std::string> args = ServerWithClerk("IVVc", 4, kClerkWithoutDocumentsOrReports);
  ASSERT_FALSE(HasFatalFailure());
  const std::string desk = dir_.file("demo/desk");
  TarnoProcess client(dir_.path(), args, EnvWithoutPrinter());
  const std::string master = x_.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << Log(desk) << ShopLog();
  x_.Xdo("windowfocus --sync " + master + " key F5");
  const std::string spec = x_.Window(client.Pid(), "Invoices report$");
  ASSERT_FALSE(spec.empty()) << Log(desk);
  x_.Xdo("windowfocus --sync " + spec + " key shift+Return");
  EXPECT_FALSE(AlertSaying(client, desk, "You have no right to do this: ").empty()) << Log(desk) << ShopLog();
  EXPECT_TRUE(x_.Window(client.Pid(), ": Invoices$", 1).empty()) << Log(desk);
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
}

}  // namespace
