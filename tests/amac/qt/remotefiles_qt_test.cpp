// The remote backup files window of the desktop on a real X display (a
// private Xvfb; Qt's offscreen platform where there is none): opened, it
// logs in to the backup server ("tarno --server --backupserver=" on
// 127.0.0.1) with the remote backup settings and lists the customer's
// backups there, each with its size.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The network layer's headers name a member "slots", which Qt's keywords
// would take for a macro: they come first, and the file is compiled on
// its own.
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "net/s4start.h"

#include <QApplication>
#include <QTest>

#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "amain/lists/rlfixture.h"
#include "compiler/q4callin.h"
#include "lists/u4strlist.h"
#include "winmgr/w4open.h"
#include "commands/w4listwins.h"
#include "runfiles.h"
#include "testdisplay.h"
#include "testenv.h"
#include "amain/sync/backupserverdef.h"

namespace {

// The window, the settings a user would enter and the look-up of the
// backup server through the script hook every installation has.
std::string Units(int port) {
  return "WINDOW RemoteBackupsSClass BEGIN WINDOWBEGIN(\"Remote backups\", RemoteBackupsSClass, 0, \"\"); "
         "SETWRECT(20, 40, 420, 300); StringList(10, 10, -10, -10); EndWindow; END;\n"
         "GLOBAL UPDATING PROCEDURE SetUpRemoteBackups() BEGIN\n"
         "  RECORD BackupSettingsBlock b;\n"
         "  BLOCKLOAD(b);\n"
         "  b.RemoteBackupsf = 1;\n  b.RemoteBackupsUser = \"acme\";\n  b.RemoteBackupsPassword = \"Files-Pw-5\";\n"
         "  BLOCKSTORE(b);\n"
         "END;\n"
         "GLOBAL FUNCTION BOOLEAN FindService(STRING service, STRING partner, BOOLEAN a, BOOLEAN b, VAR STRING host,\n"
         "    VAR LONGINT port, VAR LONGINT second, VAR STRING unused, VAR STRING message, BOOLEAN c, BOOLEAN d) "
         "BEGIN\n"
         "  FindService = false;\n"
         "  IF (service == \"REMOTE_BACKUPS\") BEGIN\n"
         "    host = \"127.0.0.1\";\n    port = " + std::to_string(port) + ";\n    FindService = true;\n"
         "  END;\n"
         "END;\n";
}

class QtRemoteFiles : public RlTest {
 protected:
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void DeclareMoreRegisters() override {
    using namespace dictdecl;
    Declare({{BlockBegin, "BackupSettingsBlock"}, {RecordField, "RemoteBackupsf", M4Int},
             {RecordField, "RemoteBackupsUser", M4Str, 60}, {RecordField, "RemoteBackupsPassword", M4Str, 60},
             {EndBlock}});
  }
  void TearDown() override {
    RlTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  static XvfbDisplay* display_;
};
XvfbDisplay* QtRemoteFiles::display_ = nullptr;

TEST_F(QtRemoteFiles, TheWindowListsTheCustomersBackupsOnTheServer) {
  DataFolder server(kBackupServerDataDef);
  WriteFile(server.dir.file("seed.txt"), "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r"
                                         "backupclientvc\t\racme\tFiles-Pw-5\t1\t\r\r\r");
  ASSERT_EQ(server.Run({server.dir.file("seed.txt"), "--exit-after-import"}).status, 0) << server.Log();
  std::filesystem::create_directories(server.dir.file("Storage/acme"));
  WriteFile(server.dir.file("Storage/acme/TB1.TXT"), std::string(300000, 'x'));
  WriteFile(server.dir.file("Storage/acme/TB2.TXT"), "y");
  ASSERT_EQ(truncate(server.dir.file("Storage/acme/TB2.TXT").c_str(), 5 * 1048576 + 1), 0);
  // A port another program took before the server bound it (the client
  // port or the backup one) is given up for fresh ones.
  int port = nettest::free_port();
  procfix::ListeningProcess run = procfix::StartListening(server.dir, &port, [&](int backup) {
    return std::vector<std::string>{"--workdir", server.dir.path(), "--server", "--disable-qobcheck",
                                    "--port", std::to_string(nettest::free_port()),
                                    "--backupserver=" + std::to_string(backup)};
  });
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& backupServer = *run;
  // The display after the server: a program started on it would open
  // its windows there.
  display_ = StartTestDisplay().release();

  LogCapture log;
  LoadUnits(Units(port));
  ASSERT_TRUE(CallQsl("SetUpRemoteBackups"));
  if (!TcpRunning()) InitTCP(false);
  // Opened as the program's window command opens it: the window's set-up
  // asks the server for the list.
  const int w = WOpen("RemoteBackupsSClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(w, 0);
  SetupDlg(w);
  TarnoWindow* native = NativeWindowOf(w);
  ASSERT_NE(native, nullptr);
  native->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(native));
  SetTablesToReload(w);
  QApplication::processEvents();
  TarnoTableView* table = WindowSLTableView(w);
  ASSERT_NE(table, nullptr);
  std::vector<std::string> rows;
  for (int row = 0; row < table->model()->rowCount(); row++)
    rows.push_back(table->model()->data(table->model()->index(row, 1), Qt::DisplayRole).toString().toStdString());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"TB1.TXT 0.2MB", "TB2.TXT 5.1MB"})) << log.text() << server.Log();
  EXPECT_EQ(backupServer.Stop(SIGTERM, 20000), 0);
}

}  // namespace
