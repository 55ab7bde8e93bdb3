// Runs a fuzz target without libFuzzer: calls its LLVMFuzzerInitialize
// once, then its LLVMFuzzerTestOneInput with every file of the folders (or
// the files) named on the command line, in name order, and with inputs
// derived from each file by a fixed rule: prefixes cut at eight points, and
// copies with a few bytes changed, inserted or removed at places chosen by
// a generator seeded from the file's name and the copy's number. The inputs
// are the same on every run, so a failure repeats where it was seen; the
// test build runs each target this way through CTest (and the sanitizer
// build, whose core is instrumented, finds overruns in them too). Long
// searches for new inputs are libFuzzer's job (fuzz/run.sh).
// One program holds every target (fuzz/replay.cmake renames each target's
// two entry points and lists them in kReplayTargets); the first argument
// names the target to run:
//   fuzz_replay --target <name> [--copies N] <folder or file>...
// Exits 0 when every input returned; a failing input's name and copy are
// written to standard error before the program ends.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "replay_targets.h"

namespace {

// The target being run.
int (*g_test_one_input)(const uint8_t* data, size_t size) = nullptr;

// The input being run, written out when the program ends before its end.
char g_current[512] = "";
bool g_done = false;

void WriteCurrent() {
  if (g_done || !g_current[0]) return;
  const char prefix[] = "replay: failed on ";
  ssize_t ignored = write(2, prefix, sizeof prefix - 1);
  ignored = write(2, g_current, strlen(g_current));
  ignored = write(2, "\n", 1);
  (void)ignored;
}

void OnFatalSignal(int sig) {
  WriteCurrent();
  // SA_RESETHAND put the default action back: the signal ends the program
  // as it would have without this handler.
  raise(sig);
}

void CatchFatalSignals() {
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT}) sigaction(sig, &action, nullptr);
  atexit(WriteCurrent);  // a fatal stop that exits instead of signalling
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  out.clear();
  uint8_t block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0) out.insert(out.end(), block, block + got);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

// The files named, a folder standing for its regular files in name order.
bool CollectInputs(const char* arg, std::vector<std::string>& out) {
  struct stat info {};
  if (stat(arg, &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    out.push_back(arg);
    return true;
  }
  DIR* dir = opendir(arg);
  if (!dir) return false;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string path = std::string(arg) + "/" + entry->d_name;
    if (entry->d_name[0] != '.' && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(path);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  out.insert(out.end(), names.begin(), names.end());
  return true;
}

// splitmix64: a small generator whose sequence depends only on its seed.
struct Generator {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t bound) { return bound ? size_t(Next() % bound) : 0; }
};

uint64_t NameSeed(const std::string& path) {
  // The file's own name (not its folder), so that the copies do not depend
  // on where the tree was checked out.
  size_t slash = path.rfind('/');
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); i++)
    hash = (hash ^ uint8_t(path[i])) * 1099511628211ull;
  return hash;
}

// Bytes that readers of text and of packed records treat specially.
const uint8_t kSpecial[] = {0, 1, 0x7F, 0x80, 0xFF, '"', '\\', '{', '}', '[', ']', '<', '>', '&', ';',
                            ':', ',', '\n', '\r', ' ', '0', '9', '-', '.', 'e', '='};

// Copy number `copy` of a seed: one to four changes, each a changed byte,
// a special byte, an inserted or a removed byte, or a copied run.
std::vector<uint8_t> Derive(const std::vector<uint8_t>& seed, Generator& gen) {
  std::vector<uint8_t> out = seed;
  int changes = 1 + int(gen.Below(4));
  for (int i = 0; i < changes; i++) {
    size_t at = gen.Below(out.size() + 1);
    switch (gen.Below(6)) {
      case 0:
        if (at < out.size()) out[at] ^= uint8_t(1u << gen.Below(8));
        break;
      case 1:
        if (at < out.size()) out[at] = kSpecial[gen.Below(sizeof kSpecial)];
        break;
      case 2:
        out.insert(out.begin() + long(at), kSpecial[gen.Below(sizeof kSpecial)]);
        break;
      case 3:
        if (at < out.size()) out.erase(out.begin() + long(at));
        break;
      case 4:
        if (at < out.size()) out[at] = uint8_t(gen.Next());
        break;
      default: {
        // A run of the input repeated in place: lengths and counts that
        // no longer agree with what follows.
        if (out.empty()) break;
        size_t from = gen.Below(out.size());
        size_t length = std::min<size_t>(1 + gen.Below(16), out.size() - from);
        std::vector<uint8_t> run(out.begin() + long(from), out.begin() + long(from + length));
        out.insert(out.begin() + long(at), run.begin(), run.end());
        break;
      }
    }
  }
  return out;
}

void Run(const std::vector<uint8_t>& input) {
  // A copy of exactly the input's size, as libFuzzer passes it: a read
  // past the end then reaches the heap's guard, not the rest of a vector.
  uint8_t* data = static_cast<uint8_t*>(malloc(input.empty() ? 1 : input.size()));
  if (!input.empty()) memcpy(data, input.data(), input.size());
  g_test_one_input(data, input.size());
  free(data);
}

}  // namespace

int main(int argc, char** argv) {
  int copies = 2000;
  std::vector<std::string> inputs;
  const ReplayTarget* target = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
      const char* name = argv[++i];
      for (const ReplayTarget* t = kReplayTargets; t->name && !target; t++)
        if (strcmp(t->name, name) == 0) target = t;
      if (!target) {
        fprintf(stderr, "replay: no fuzz target %s\n", name);
        return 2;
      }
    } else if (strcmp(argv[i], "--copies") == 0 && i + 1 < argc) {
      copies = atoi(argv[++i]);
    } else if (!CollectInputs(argv[i], inputs)) {
      fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty() || !target) {
    fprintf(stderr, "usage: %s --target <name> [--copies N] <folder or file>...\n", argv[0]);
    return 2;
  }
  CatchFatalSignals();
  g_test_one_input = target->test_one_input;
  target->initialize(&argc, &argv);
  long runs = 0;
  for (const std::string& path : inputs) {
    std::vector<uint8_t> seed;
    if (!ReadFile(path, seed)) {
      fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 2;
    }
    snprintf(g_current, sizeof g_current, "%s", path.c_str());
    Run(seed);
    for (int cut = 0; cut < 8 && !seed.empty(); cut++) {
      std::vector<uint8_t> prefix(seed.begin(), seed.begin() + long(seed.size() * size_t(cut) / 8));
      snprintf(g_current, sizeof g_current, "%s cut to %zu bytes", path.c_str(), prefix.size());
      Run(prefix);
    }
    Generator gen{NameSeed(path)};
    for (int copy = 0; copy < copies; copy++) {
      snprintf(g_current, sizeof g_current, "%s copy %d (--copies %d)", path.c_str(), copy, copy + 1);
      Run(Derive(seed, gen));
    }
    runs += 1 + 8 + copies;
  }
  g_done = true;
  printf("replay: %zu files, %ld inputs\n", inputs.size(), runs);
  return 0;
}
