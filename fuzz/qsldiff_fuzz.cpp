// Fuzz target of the translation-blind source diff: the input, split at
// its first NUL byte, is two source texts; both are cleaned and compared
// (with and without language unification), the blocks tidied and turned
// into patch chunks, and the translation check runs over every unchanged
// run. Nothing may crash, leak or read outside the input.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devtools/t4diff.h"
#include "devtools/t4translate.h"
#include "fuzz_init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t cut = bytes.find('\0');
  const std::string first = bytes.substr(0, cut);
  const std::string second = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);
  for (int unify = 0; unify < 2; unify++) {
    delta_list blocks = unify ? diff(first, second, "ENG", "english", "SWE", "swedish") : diff(first, second, "", "", "", "");
    optimize_diff(blocks);
    (void)patch_chunks_text(delta_to_patch(blocks), "a", "allwindows");
  }
  const std::vector<std::string> a = SplitStringInLines(first), b = SplitStringInLines(second);
  std::vector<std::string> ca = a, cb = b;
  for (std::string& l : ca) clean_line_for_diff(l, "ENG", "english", "POL", "polish");
  for (std::string& l : cb) clean_line_for_diff(l, "ENG", "english", "POL", "polish");
  std::map<int, std::string> map;
  std::vector<diff_rep_line> findings;
  diff_marking marking{"POL", "t.qsl", &map, &findings};
  (void)diff(a, ca, 0, int(a.size()) - 1, b, cb, 0, int(b.size()) - 1, 31, &marking);
  for (int n = 0; n < 3; n++) (void)get_string_constant2(first, n);
  return 0;
}
