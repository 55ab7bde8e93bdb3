// The layout guard: reads the #include lines of amain/ (its platform/ among them), amac/
// and aclient/ and the layer column of amain/README.md, and fails when
//   - a file of base/ includes a header of another folder of the core
//     (base/ is the ground floor: only the headers of platform/) and the
//     include is not on the allow-list,
//   - an include names a folder of a higher layer and is not on the
//     allow-list (tests/layout/upward.txt), or the allow-list names an
//     include that is no longer there or no longer upward (so the list only
//     shrinks), or it holds more than 30 includes,
//   - a platform service (platform/) includes a folder other than base/,
//     files/ and platform/ itself, or a file of the core includes the
//     desktop front end (amac/) (no allow-list for either),
//   - the largest circle of includes between units (a .cpp with its header)
//     that spans more than one folder holds more of the units than the
//     allow-list's "@circle" line allows (30% when it has none; the line
//     may only go down, to 30).
// It prints the figures, so a change that grows them shows in review.
//
//   layout_check <repository root>          check
//   layout_check <repository root> --list   print the upward includes in
//                                           the allow-list's form
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultCirclePercent = 30;
// The allow-list holds at most this many includes.
constexpr size_t kMaxAllowedLines = 30;

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string StripTicks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '`'), s.end());
  return Trim(s);
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cur;
  bool inTicks = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == '`') inTicks = !inTicks;
    if (c == '|' && !inTicks) {
      cells.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  cells.push_back(Trim(cur));
  // A table line starts and ends with '|': drop the empty outer cells.
  if (!cells.empty() && cells.front().empty()) cells.erase(cells.begin());
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

// The layers of the README's table: folder name to layer, and for folders
// whose files sit on different layers (impex/, builtins/) the exceptions by
// file name.
struct Layers {
  std::map<std::string, int> folder;
  std::map<std::string, std::map<std::string, int>> byStem;  // folder -> stem -> layer
};

bool ReadLayers(const fs::path& readme, Layers& layers, std::string& err) {
  std::ifstream in(readme);
  if (!in) {
    err = "cannot read " + readme.string();
    return false;
  }
  std::string line;
  int folderCol = -1, layerCol = -1;
  while (std::getline(in, line)) {
    if (line.rfind("|", 0) != 0) continue;
    std::vector<std::string> cells = Cells(line);
    if (folderCol < 0) {
      for (size_t i = 0; i < cells.size(); i++) {
        if (cells[i] == "folder") folderCol = static_cast<int>(i);
        if (cells[i] == "layer") layerCol = static_cast<int>(i);
      }
      if (folderCol >= 0 && layerCol < 0) {
        err = "the table of amain/README.md has no \"layer\" column";
        return false;
      }
      continue;
    }
    if (static_cast<int>(cells.size()) <= std::max(folderCol, layerCol)) continue;
    std::string name = StripTicks(cells[folderCol]);
    if (name.empty() || name[0] == '-') continue;  // the separator line
    if (name.rfind("../", 0) == 0) name = name.substr(3);
    while (!name.empty() && name.back() == '/') name.pop_back();
    // "N" or "N; `a`, `b`: M; `c`: K" (files a and b of the folder on
    // layer M, file c on layer K).
    std::string cell = StripTicks(cells[layerCol]);
    int layer = std::atoi(cell.c_str());
    if (layer <= 0) {
      err = "folder " + name + " has no layer number in amain/README.md";
      return false;
    }
    auto it = layers.folder.find(name);
    if (it == layers.folder.end() || layer < it->second) layers.folder[name] = layer;
    std::stringstream groups(cell);
    std::string group;
    std::getline(groups, group, ';');  // the folder's own layer, read above
    while (std::getline(groups, group, ';')) {
      size_t colon = group.rfind(':');
      if (colon == std::string::npos) {
        err = "layer cell of " + name + " lists files without \": layer\"";
        return false;
      }
      int other = std::atoi(group.substr(colon + 1).c_str());
      std::stringstream names(group.substr(0, colon));
      std::string stem;
      while (std::getline(names, stem, ',')) {
        stem = Trim(stem);
        if (!stem.empty()) layers.byStem[name][stem] = other;
      }
    }
  }
  if (folderCol < 0) {
    err = "no folder table in amain/README.md";
    return false;
  }
  return true;
}

struct Include {
  std::string from;     // source file, relative to the root
  std::string written;  // the include's text
  std::string target;   // the header's file, relative to the root
};

std::string UnitOf(const std::string& path) {
  fs::path p(path);
  return (p.parent_path() / p.stem()).generic_string();
}

std::string FolderOf(const std::string& path) {
  // amain/<folder>/... (amain/platform/ too), amac/..., aclient/...
  size_t slash = path.find('/');
  std::string top = path.substr(0, slash);
  if (top != "amain") return top;
  size_t next = path.find('/', slash + 1);
  return path.substr(slash + 1, next - slash - 1);
}

struct Unit {
  std::string folder;
  int layer = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: layout_check <repository root> [--list]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const bool list = argc > 2 && std::string(argv[2]) == "--list";

  Layers layers;
  std::string err;
  if (!ReadLayers(root / "amain" / "README.md", layers, err)) {
    std::fprintf(stderr, "layout: %s\n", err.c_str());
    return 1;
  }

  // Every source file of the four trees.
  std::vector<std::string> files;
  std::set<std::string> fileSet;
  for (const char* top : {"amain", "amac", "aclient"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      if (!e.is_regular_file()) continue;
      std::string ext = e.path().extension().string();
      if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
      std::string rel = fs::relative(e.path(), root).generic_string();
      files.push_back(rel);
      fileSet.insert(rel);
    }
  }
  std::sort(files.begin(), files.end());

  std::map<std::string, Unit> units;
  int failures = 0;
  auto layerOf = [&](const std::string& path, int& layer) {
    std::string folder = FolderOf(path);
    auto f = layers.folder.find(folder);
    if (f == layers.folder.end()) return false;
    layer = f->second;
    auto ex = layers.byStem.find(folder);
    if (ex != layers.byStem.end()) {
      auto s = ex->second.find(fs::path(path).stem().string());
      if (s != ex->second.end()) layer = s->second;
    }
    return true;
  };
  std::set<std::string> folderless;
  for (const std::string& f : files) {
    Unit u;
    u.folder = FolderOf(f);
    if (!layerOf(f, u.layer)) {
      folderless.insert(u.folder);
      continue;
    }
    units[UnitOf(f)] = u;
  }
  for (const std::string& folder : folderless) {
    std::fprintf(stderr, "layout: folder %s has no row with a layer in amain/README.md\n",
                 folder.c_str());
    failures++;
  }

  // The include lines that name a file of the trees.
  std::vector<Include> includes;
  for (const std::string& f : files) {
    std::ifstream in(root / f);
    std::string line;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
      std::string t = Trim(line);
      if (t.rfind("#", 0) != 0) continue;
      t = Trim(t.substr(1));
      if (t.rfind("include", 0) != 0) continue;
      size_t q1 = t.find('"');
      if (q1 == std::string::npos) continue;
      size_t q2 = t.find('"', q1 + 1);
      if (q2 == std::string::npos) continue;
      std::string written = t.substr(q1 + 1, q2 - q1 - 1);
      std::string target;
      for (const fs::path& cand : {fs::path("amain") / written, fs::path(written),
                                   fs::path(f).parent_path() / written}) {
        std::string c = cand.lexically_normal().generic_string();
        if (fileSet.count(c)) {
          target = c;
          break;
        }
      }
      if (target.empty() || !seen.insert(written).second) continue;
      includes.push_back({f, written, target});
    }
  }

  // Upward includes and base/'s includes. The platform services
  // (platform/) below the core include only base/, files/ and each other;
  // the desktop front end (amac/) on top is included by no file of the
  // core. Neither rule takes exceptions.
  std::set<std::pair<std::string, std::string>> upward, baseIncludes, platformUp, frontEnd;
  int baseLines = 0;
  auto isPlatform = [](const Unit& u) { return u.folder == "platform"; };
  auto isFrontEnd = [](const Unit& u) { return u.folder == "amac"; };
  for (const Include& inc : includes) {
    auto su = units.find(UnitOf(inc.from));
    auto tu = units.find(UnitOf(inc.target));
    if (su == units.end() || tu == units.end()) continue;
    if (isPlatform(su->second)) {
      if (isPlatform(tu->second) || tu->second.folder == "base" || tu->second.folder == "files") continue;
      platformUp.insert({inc.from, inc.written});
      continue;
    }
    if (isFrontEnd(tu->second) && su->second.folder != "amac") {
      frontEnd.insert({inc.from, inc.written});
      continue;
    }
    if (su->second.folder == tu->second.folder) continue;
    if (su->second.folder == "base" && !isPlatform(tu->second)) {
      baseLines++;
      baseIncludes.insert({inc.from, inc.written});
      upward.insert({inc.from, inc.written});
      continue;
    }
    if (tu->second.layer > su->second.layer) upward.insert({inc.from, inc.written});
  }

  if (list) {
    for (const auto& [from, written] : upward) std::printf("%s %s\n", from.c_str(), written.c_str());
    return 0;
  }

  // The allow-list: "<file> <include as written>", '#' starts a comment.
  std::set<std::pair<std::string, std::string>> allowed;
  int maxCirclePercent = kDefaultCirclePercent;
  {
    std::ifstream in(root / "tests" / "layout" / "upward.txt");
    std::string line;
    while (std::getline(in, line)) {
      size_t hash = line.find('#');
      if (hash != std::string::npos) line = line.substr(0, hash);
      std::stringstream ss(line);
      std::string from, written;
      if (!(ss >> from >> written)) continue;
      if (from == "@circle")
        maxCirclePercent = std::atoi(written.c_str());
      else
        allowed.insert({from, written});
    }
  }
  for (const auto& u : upward) {
    if (allowed.count(u)) continue;
    if (baseIncludes.count(u)) {
      std::fprintf(stderr, "layout: base/ is the ground floor: %s includes \"%s\"\n", u.first.c_str(),
                   u.second.c_str());
      failures++;
      continue;
    }
    std::fprintf(stderr,
                 "layout: %s includes \"%s\", a folder of a higher layer: reach it through a "
                 "hook the higher folder registers at start-up\n",
                 u.first.c_str(), u.second.c_str());
    failures++;
  }
  if (allowed.size() > kMaxAllowedLines) {
    std::fprintf(stderr, "layout: tests/layout/upward.txt lists %zu includes, more than %zu\n", allowed.size(),
                 kMaxAllowedLines);
    failures++;
  }
  for (const auto& u : platformUp) {
    std::fprintf(stderr,
                 "layout: %s includes \"%s\": the platform services of platform/ include only base/, "
                 "files/ and each other; reach the core through a hook it registers at start-up\n",
                 u.first.c_str(), u.second.c_str());
    failures++;
  }
  for (const auto& u : frontEnd) {
    std::fprintf(stderr,
                 "layout: %s includes \"%s\", a file of the desktop front end: the core never includes "
                 "the front end\n",
                 u.first.c_str(), u.second.c_str());
    failures++;
  }
  for (const auto& a : allowed) {
    if (upward.count(a)) continue;
    std::fprintf(stderr,
                 "layout: tests/layout/upward.txt lists %s \"%s\", which is no longer an upward "
                 "include: take it off the list\n",
                 a.first.c_str(), a.second.c_str());
    failures++;
  }

  // The largest circle of includes between units of different folders
  // (Tarjan's strongly connected components, iteratively).
  std::vector<std::string> names;
  std::map<std::string, int> index;
  for (const auto& [name, u] : units) {
    index[name] = static_cast<int>(names.size());
    names.push_back(name);
  }
  std::vector<std::vector<int>> edges(names.size());
  for (const Include& inc : includes) {
    auto s = index.find(UnitOf(inc.from));
    auto t = index.find(UnitOf(inc.target));
    if (s == index.end() || t == index.end() || s->second == t->second) continue;
    edges[s->second].push_back(t->second);
  }
  const int n = static_cast<int>(names.size());
  std::vector<int> order(n, -1), low(n, 0), stack;
  std::vector<bool> onStack(n, false);
  int counter = 0;
  size_t largest = 0;
  std::set<std::string> largestFolders;
  for (int start = 0; start < n; start++) {
    if (order[start] >= 0) continue;
    std::vector<std::pair<int, size_t>> work{{start, 0}};
    order[start] = low[start] = counter++;
    stack.push_back(start);
    onStack[start] = true;
    while (!work.empty()) {
      auto& [v, next] = work.back();
      if (next < edges[v].size()) {
        int w = edges[v][next++];
        if (order[w] < 0) {
          order[w] = low[w] = counter++;
          stack.push_back(w);
          onStack[w] = true;
          work.push_back({w, 0});
        } else if (onStack[w]) {
          low[v] = std::min(low[v], order[w]);
        }
        continue;
      }
      int done = v;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
      if (low[done] != order[done]) continue;
      std::vector<int> comp;
      int w;
      do {
        w = stack.back();
        stack.pop_back();
        onStack[w] = false;
        comp.push_back(w);
      } while (w != done);
      std::set<std::string> folders;
      for (int c : comp) folders.insert(units[names[c]].folder);
      if (folders.size() > 1 && comp.size() > largest) {
        largest = comp.size();
        largestFolders = folders;
      }
    }
  }

  const double percent = n ? 100.0 * static_cast<double>(largest) / n : 0;
  std::printf(
      "layout: %d units, largest include circle %zu units (%.0f%%, %zu folders), %zu upward "
      "include lines (%zu on the allow-list), %d base/ include lines into other folders\n",
      n, largest, percent, largestFolders.size(), upward.size(), allowed.size(), baseLines);
  if (static_cast<long>(largest) * 100 > static_cast<long>(maxCirclePercent) * n) {
    std::string fl;
    for (const auto& f : largestFolders) fl += (fl.empty() ? "" : ", ") + f;
    std::fprintf(stderr, "layout: the largest include circle holds more than %d%% of the units: %s\n",
                 maxCirclePercent, fl.c_str());
    failures++;
  }
  return failures ? 1 : 0;
}
