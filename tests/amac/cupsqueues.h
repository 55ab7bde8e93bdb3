// A CUPS scheduler of the test's own (its folder, its socket, no root)
// with PDF queues whose jobs go through a copying filter into a file of
// the test's folder: the first queue named is the default. The program
// reaches it through libcups' CUPS_SERVER (Socket()).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testenv.h"

class CupsQueues {
 public:
  // False when the scheduler or a queue did not come up (no CUPS here).
  bool Start(const std::vector<std::string>& queues) {
    if (access("/usr/sbin/cupsd", X_OK) != 0 || access("/usr/sbin/lpadmin", X_OK) != 0 || queues.empty())
      return false;
    char folder[] = "/tmp/tarno-cups-XXXXXX";
    if (!mkdtemp(folder)) return false;
    root_ = folder;
    chmod(folder, 0755);
    for (const char* sub : {"spool", "cache", "state", "log", "bin", "out"}) mkdir((root_ + "/" + sub).c_str(), 0755);
    chmod((root_ + "/out").c_str(), 01777);
    std::ofstream(root_ + "/cupsd.conf") << "Listen " << Socket() << "\nLogLevel warn\nWebInterface No\n"
                                         << "Browsing No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";
    std::ofstream(root_ + "/cups-files.conf")
        << "ServerRoot " << root_ << "\nRequestRoot " << root_ << "/spool\nCacheDir " << root_ << "/cache\nStateDir "
        << root_ << "/state\nTempDir " << root_ << "/spool\nErrorLog " << root_ << "/log/error_log\nAccessLog "
        << root_ << "/log/access_log\nPageLog " << root_ << "/log/page_log\nFileDevice Yes\nSandboxing Relaxed\n"
        << "User lp\nGroup lp\n";
    const std::string filter = root_ + "/bin/pdfcopy";
    std::ofstream(filter) << "#!/bin/sh\nif [ -n \"$6\" ]; then exec cat \"$6\"; else exec cat; fi\n";
    chmod(filter.c_str(), 0755);
    std::ofstream(root_ + "/pdf.ppd")
        << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
        << "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TESTPDF.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(PDF)\"\n"
        << "*ModelName: \"Test PDF\"\n*ShortNickName: \"Test PDF\"\n*NickName: \"Test PDF\"\n"
        << "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
        << "*FileSystem: False\n*Throughput: \"1\"\n*cupsFilter: \"application/pdf 0 " << filter << "\"\n"
        << "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n*PageSize A4/A4: \"\"\n*CloseUI: *PageSize\n"
        << "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n*DefaultPaperDimension: A4\n"
        << "*PaperDimension A4/A4: \"595 842\"\n";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (root_ + "/cupsd.conf").c_str(), "-s",
            (root_ + "/cups-files.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The scheduler is up once it answers.
    const std::string lpadmin = "/usr/sbin/lpadmin -h " + Socket();
    bool up = false;
    for (int i = 0; i < 200 && !up; i++) {
      up = CommandOutput("/usr/bin/lpstat -h " + Socket() + " -r 2>&1").find("is running") != std::string::npos;
      if (!up) usleep(50000);
    }
    for (const std::string& q : queues)
      if (up)
        up = system((lpadmin + " -p " + q + " -E -v file://" + root_ + "/out/" + q + ".pdf -P " + root_ +
                     "/pdf.ppd >/dev/null 2>&1")
                        .c_str()) == 0;
    return up && system((lpadmin + " -d " + queues[0] + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~CupsQueues() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  std::string Socket() const { return root_ + "/cups.sock"; }
  // The queue's file once a job has gone through it whole (empty: none
  // came within 20 seconds).
  std::string Landed(const std::string& queue) const {
    const std::string file = root_ + "/out/" + queue + ".pdf";
    for (int i = 0; i < 400; i++) {
      std::error_code ec;
      if (std::filesystem::file_size(file, ec) > 0 && !ec &&
          CommandOutput("pdfinfo " + file + " 2>/dev/null").find("Pages:") != std::string::npos)
        return file;
      usleep(50000);
    }
    return {};
  }

 private:
  std::string root_;
  pid_t pid_ = -1;
};
