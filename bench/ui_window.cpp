// Opening a core window of 200 views under the desktop shell (Qt's
// offscreen platform): the tarno program runs a routine that opens a
// window of one definition (100 group boxes, 60 tab pages with their
// tiles, 40 progress bars) twenty times and logs how long each open took
// until the window was shown with its views laid out; against a plain Qt
// program building the same 200 widgets with setGeometry and showing
// them. Median of 20 each; ratio = Qt's time / ours (goal 0.8: the core's
// open steps and the mask arithmetic come on top of the widgets).
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGroupBox>
#include <QProgressBar>
#include <QTabBar>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchratio.h"

namespace {

constexpr int kOpens = 20;

std::string definition() {
  std::ostringstream q;
  q << "WINDOW BenchWClass BEGIN WINDOWBEGIN(\"Bench\", BenchWClass, 0, \"\"); SETWRECT(20, 40, 820, 640);\n"
       "  SIZEABLE(400, 300, 0, 0);\n";
  for (int i = 0; i < 100; i++)
    q << "  ButtonFrame(" << 10 + (i % 10) * 75 << ", " << 15 + (i / 10) * 9 << ", 60, 0, \"B" << i << "\");\n";
  for (int i = 0; i < 40; i++)
    q << "  PROGRESSBAR(" << 10 + (i % 4) * 190 << ", " << 110 + (i / 4) * 2 << ", " << 190 + (i % 4) * 190 << ", "
      << 111 + (i / 4) * 2 << ", \"\", \"\");\n";
  for (int t = 1; t <= 60; t++) q << "  TILE(" << t << ", 140, 0, \"\", \"-\"); TILEBUTTON(" << t << ", \"P" << t << "\");\n";
  q << "  EndWindow; END;\n"
       "GLOBAL PROCEDURE Bench(STRING logname) BEGIN\n"
       "  RECORD BenchVc r; INTEGER i, w; LONGINT t0, t1;\n"
       "  i = 0;\n"
       "  WHILE i <= "
    << kOpens
    << " BEGIN\n"
       "    t0 = GetCurTick; w = OPENWINDOW(\"BenchWClass\", 1, 0, \"\", \"\", r); t1 = GetCurTick;\n"
       "    CLOSEWINDOW(w);\n"
       "    IF i > 0 THEN BEGIN LogTextToFile(logname, \"open \" & (t1 - t0)); END;\n"
       "    i = i + 1;\n"
       "  END;\n"
       "END;\n";
  return q.str();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The program's opens in seconds, read from its log.
std::vector<double> ours() {
  char folder[] = "/tmp/bench-ui-window-XXXXXX";
  if (!mkdtemp(folder)) return {};
  const std::string dir = folder;
  mkdir((dir + "/qsl").c_str(), 0755);
  mkdir((dir + "/qslcust").c_str(), 0755);
  std::ofstream(dir + "/qslcust/datadef.qsl")
      << "SOURCEFILE(\"qsl\", 0);\nRecordBegin(BenchVc, -, benchvc); RecordField(Code, 1, 20, \"\");\n"
         "MainKeyBegin(\"Code\", 0); KeySegment(\"Code\"); EndRecord;\n";
  std::ofstream(dir + "/qsl/bench.qsl") << definition();
  const std::string command = "cd " + dir + " && QT_QPA_PLATFORM=offscreen " TARNO_PROGRAM " --workdir " + dir +
                              " --no-tcp --noemail --autoqsl Bench --qslparameters 1 opens.log >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the program's run failed (%s)\n", dir.c_str());
  std::vector<double> times;
  std::ifstream log(dir + "/opens.log");
  std::string line;
  while (std::getline(log, line)) {
    const size_t at = line.find("open ");
    if (at != std::string::npos) times.push_back(std::atof(line.c_str() + at + 5) / 1000.0);
  }
  std::system(("rm -rf " + dir).c_str());
  return times;
}

// The same 200 widgets in a plain Qt window.
double qt_once() {
  const double start = benchratio::Now();
  auto* window = new QWidget;
  window->resize(800, 600);
  for (int i = 0; i < 100; i++) {
    auto* box = new QGroupBox(QStringLiteral("B%1").arg(i), window);
    box->setGeometry(3 + (i % 10) * 75, 6 + (i / 10) * 9, 74, 16);
  }
  for (int i = 0; i < 40; i++) {
    auto* bar = new QProgressBar(window);
    bar->setGeometry(10 + (i % 4) * 190, 110 + (i / 4) * 2, 180, 2);
  }
  auto* tabs = new QTabBar(window);
  tabs->setGeometry(10, 118, 780, 22);
  for (int t = 1; t <= 60; t++) {
    tabs->addTab(QStringLiteral("P%1").arg(t));
    auto* page = new QWidget(window);
    page->setGeometry(10, 140, 780, 460);
    page->setVisible(t == 1);
  }
  window->show();
  const double seconds = benchratio::Now() - start;
  delete window;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchratio::Table table("opening a window of 200 views under the desktop shell, median of 20 opens");
  table.SetGoal("window", 0.8);
  for (int round = 0; round < benchratio::kRounds; round++) {
    const std::vector<double> o = ours();
    std::vector<double> q;
    for (int i = 0; i <= kOpens; i++) {
      const double s = qt_once();
      if (i > 0) q.push_back(s);
    }
    if (o.empty()) {
      std::fprintf(stderr, "no opens were logged\n");
      return 1;
    }
    table.AddPair("window", "plain Qt", median(o), median(q));
  }
  table.Print();
  return 0;
}
