#include "devtools/t4diff.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/hstring.h"
#include "base/m4log.h"
#include "devtools/t4codestring.h"
#include "files/f4tools.h"
#include "devtools/t4translate.h"
#include "devtools/v4langcodes.h"

namespace {

constexpr const char* kWildcardLine = "//##cc";
constexpr const char* kIgnoreLine = "//##ii";
constexpr const char* kMarker = "=^124^=";

bool IsSpace(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ' '; }
bool IsOperator(unsigned char c) { return c != 0 && std::strchr("!()+,-;<=>", c) != nullptr; }

// The second file of the comparison running, for the translation check's
// findings.
std::mutex g_pathLock;
std::string g_secondPath;

void SetSecondPath(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_pathLock);
  g_secondPath = path;
}

// Case-insensitive (ASCII) containment: a cheap test whether any language
// replacement can change a line.
bool ContainsNoCase(const std::string& text, const std::string& word) {
  if (word.empty() || word.size() > text.size()) return false;
  const size_t last = text.size() - word.size();
  for (size_t i = 0; i <= last; i++)
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
  return false;
}

const char* BaseLanguage(const std::string& code) {
  static const struct {
    const char* codes;
    const char* base;
  } kBases[] = {
      {"DZA BHR EGY JOR KWT LBN QAT", "ARB"},
      {"AGO BRA", "POR"},
      {"ARG BOL CHL COL CRI GTM HND MEX NIC PAN SLV USS", "ESP"},
      {"AUS CAN KEE NZE SGP USA ZWE SAF", "ENG"},
      {"FRC", "FRA"},
  };
  if (code.size() != 3) return nullptr;
  for (const auto& row : kBases) {
    for (const char* p = row.codes; *p; p += (p[3] ? 4 : 3))
      if (std::strncmp(p, code.c_str(), 3) == 0) return row.base;
  }
  return nullptr;
}

void UnifyLanguages(std::string& line, const std::string& code1, const std::string& long1, const std::string& code2,
                    const std::string& long2) {
  const char* base = BaseLanguage(code2);
  const bool withBase = base && std::strcmp(base, "ENG") != 0;
  const std::string baseCode = withBase ? base : "";
  const std::string baseLong = withBase ? language_c_long_name(baseCode) : "";
  if (!ContainsNoCase(line, long2) && !ContainsNoCase(line, long1) && !ContainsNoCase(line, code1) &&
      !ContainsNoCase(line, kMarker) && !(withBase && (ContainsNoCase(line, baseLong) || ContainsNoCase(line, baseCode))))
    return;
  hstring h, marker, l1, l2, c1, c2;
  h.copy_data(line.data(), int(line.size()));
  marker.copyc(kMarker);
  l1.copyc(long1.c_str());
  l2.copyc(long2.c_str());
  c1.copyc(code1.c_str());
  c2.copyc(code2.c_str());
  if (withBase) {
    hstring bl, bc;
    bl.copyc(baseLong.c_str());
    bc.copyc(baseCode.c_str());
    h.ureplace(l2, marker);
    h.ureplace(bl, l2);
    h.ureplace(bc, c2);
    h.ureplace(marker, l2);
  }
  h.ureplace(l1, l2);
  h.ureplace(l2, marker);
  h.casereplace2(c1, c2);
  h.ureplace(marker, l2);
  line.assign(h.data() ? h.data() : "", size_t(h.length()));
}

std::string JoinLines(const std::vector<std::string>& src, int first, int count) {
  size_t size = 0;
  for (int i = 0; i < count; i++) size += src[size_t(first + i)].size() + 1;
  std::string text;
  text.reserve(size);
  for (int i = 0; i < count; i++) {
    text += src[size_t(first + i)];
    text += '\n';
  }
  return text;
}

// The range comparison, worked from an explicit stack.
class RangeDiff {
 public:
  RangeDiff(const std::vector<std::string>& srcA, const std::vector<std::string>& cleanA,
            const std::vector<std::string>& srcB, const std::vector<std::string>& cleanB, diff_marking* marking)
      : srcA_(srcA), srcB_(srcB), cleanB_(cleanB), marking_(marking) {
    // One number per distinct cleaned line: equal numbers, equal lines.
    std::unordered_map<std::string_view, int> ids;
    ids.reserve(cleanA.size() + cleanB.size() + 2);
    auto number = [&ids](std::string_view line) {
      auto [it, added] = ids.emplace(line, int(ids.size()));
      return it->second;
    };
    wild_ = number(kWildcardLine);
    ignore_ = number(kIgnoreLine);
    idA_.reserve(cleanA.size());
    for (const std::string& l : cleanA) idA_.push_back(number(l));
    idB_.reserve(cleanB.size());
    for (const std::string& l : cleanB) idB_.push_back(number(l));
  }

  delta_list Run(int a1, int a2, int b1, int b2, int limit) {
    work_.push_back(Item{Item::kCompare, a1, a2, b1, b2, limit, {}, 0, 0, 0});
    while (!work_.empty()) {
      Item item = std::move(work_.back());
      work_.pop_back();
      if (item.kind == Item::kEmit) {
        Mark(item.markA, item.markB, item.markN);
        out_.push_back(std::move(item.block));
      } else {
        Compare(item.a1, item.a2, item.b1, item.b2, item.limit);
      }
    }
    return std::move(out_);
  }

 private:
  struct Item {
    enum Kind { kCompare, kEmit } kind;
    int a1, a2, b1, b2, limit;
    delta block;
    int markA, markB, markN;  // the marking done when the block is emitted
  };

  bool Loose(int i, int j) const { return idA_[size_t(i)] == idB_[size_t(j)] || idA_[size_t(i)] == wild_ || idB_[size_t(j)] == wild_; }
  bool IgnoreB(int j) const { return idB_[size_t(j)] == ignore_; }

  void Mark(int aStart, int bStart, int count) {
    if (marking_ && count > 0) check_untranslated_strings(srcA_, aStart, srcB_, bStart, count, marking_);
  }
  delta Unchanged(int b1, int count) const { return delta{delta::kUnchanged, JoinLines(srcB_, b1, count)}; }
  delta Removed(int a1, int count) const { return delta{delta::kRemoved, JoinLines(srcA_, a1, count)}; }
  void EmitNow(delta block) { out_.push_back(std::move(block)); }
  void Push(delta block, int markA = 0, int markB = 0, int markN = 0) {
    work_.push_back(Item{Item::kEmit, 0, 0, 0, 0, 0, std::move(block), markA, markB, markN});
  }

  void Compare(int a1, int a2, int b1, int b2, int limit) {
    const int nA = a2 - a1 + 1, nB = b2 - b1 + 1;
    if (nA <= 0 && nB <= 0) return;
    if (nA <= 0) {
      for (delta& d : delta_op_from_stringarr(srcB_, cleanB_, b1, nB, delta::kAdded)) EmitNow(std::move(d));
      return;
    }
    if (nB <= 0) {
      EmitNow(Removed(a1, nA));
      return;
    }
    if (nA == nB) {
      int k = 0;
      while (k < nA && Loose(a1 + k, b1 + k)) k++;
      if (k == nA) {
        Mark(a1, b1, nB);
        EmitNow(Unchanged(b1, nB));
        return;
      }
    }
    // Common head, stepping over ignore lines of the second file.
    int i = a1, j = b1;
    for (;;) {
      while (j <= b2 && IgnoreB(j)) j++;
      if (i > a2 || j > b2 || !Loose(i, j)) break;
      i++;
      j++;
    }
    if (j > b1) {
      Mark(a1, b1, j - b1);
      EmitNow(Unchanged(b1, j - b1));
    }
    // Common tail, the same backwards over what is left.
    int x = a2, y = b2, q = 0;
    for (;;) {
      while (y >= j && IgnoreB(y)) y--;
      if (x < i || y < j || !Loose(x, y)) break;
      x--;
      y--;
      q++;
    }
    const int r = b2 - y;
    if (r > 0) {
      Mark(a2 - q + 1, b2 - r + 1, r);
      Push(Unchanged(y + 1, r));
    }
    // The middle: the longest run of strictly equal lines.
    const int p1 = i, p2 = x, q1 = j, q2 = y;
    const int mA = p2 - p1 + 1, mB = q2 - q1 + 1;
    const int span = std::max(p2 - p1, q2 - q1);
    int best = 0, bestE = 0, bestF = 0, bestExtent = 0;
    bool stop = budget_ <= 0;
    for (int d = 0; d < span && !stop; d++) {
      for (int e = std::min(d, mA - best - 1); e >= 0; e--) {
        const int f = d - e;
        if (mA - e <= best) continue;
        if (mB - f <= best) break;  // f only grows as e falls
        int ia = p1 + e, jb = q1 + f, k = 0;
        for (;;) {
          while (jb <= q2 && IgnoreB(jb)) jb++;
          if (ia > p2 || jb > q2) break;
          budget_--;
          if (idA_[size_t(ia)] != idB_[size_t(jb)]) break;
          ia++;
          jb++;
          k++;
        }
        budget_--;
        if (k > best) {
          best = k;
          bestE = e;
          bestF = f;
          bestExtent = jb - (q1 + f);
        }
        if (best >= limit || budget_ <= 0) {
          stop = true;
          break;
        }
      }
    }
    if (budget_ <= 0 && !budgetLogged_) {
      budgetLogged_ = true;
      LogCText("Source diff: the comparison limit was reached, the best common runs found so far are used",
               kVerbSilent, nullptr);
    }
    if (best == 0) {
      delta_list added = delta_op_from_stringarr(srcB_, cleanB_, q1, std::max(mB, 0), delta::kAdded);
      for (auto it = added.rbegin(); it != added.rend(); ++it) Push(std::move(*it));
      Push(Removed(p1, std::max(mA, 0)));
      return;
    }
    const int runA = p1 + bestE, runB = q1 + bestF;
    const int below = std::min(limit, best);
    work_.push_back(Item{Item::kCompare, runA + best, p2, runB + bestExtent, q2, below, {}, 0, 0, 0});
    Push(Unchanged(runB, bestExtent), runA, runB, bestExtent);
    work_.push_back(Item{Item::kCompare, p1, runA - 1, q1, runB - 1, below, {}, 0, 0, 0});
  }

  const std::vector<std::string>& srcA_;
  const std::vector<std::string>& srcB_;
  const std::vector<std::string>& cleanB_;
  diff_marking* marking_;
  std::vector<int> idA_, idB_;
  int wild_ = -1, ignore_ = -1;
  int64_t budget_ = kDiffSearchBudget;
  bool budgetLogged_ = false;
  std::vector<Item> work_;
  delta_list out_;
};


}  // namespace

std::vector<std::string> SplitStringInLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t n = text.size();
  while (start < n) {
    size_t end = start;
    while (end < n && text[end] != '\r' && text[end] != '\n') end++;
    lines.emplace_back(text.substr(start, end - start));
    if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') end++;
    start = end + 1;
  }
  return lines;
}

void remove_comments(const std::string& in, std::string& out) {
  std::string line = in;
  size_t i = 0;
  while (i + 1 < line.size()) {
    if (line[i] == '/' && line[i + 1] == '/') {
      line.resize(i);
      break;
    }
    if (line[i] == '/' && line[i + 1] == '*') {
      const size_t close = line.find("*/", i + 2);
      if (close != std::string::npos) {
        line.erase(i, close + 2 - i);
        continue;
      }
      line.erase(i + 1, 1);
    }
    i++;
  }
  out = std::move(line);
}

void clean_line_for_diff(std::string& line, const std::string& code1, const std::string& long1,
                         const std::string& code2, const std::string& long2) {
  if (line.empty()) return;
  if (line.find(kWildcardLine) != std::string::npos) {
    line = kWildcardLine;
    return;
  }
  if (line.find(kIgnoreLine) != std::string::npos) {
    line = kIgnoreLine;
    return;
  }
  // Whitespace: leading runs go, runs shrink to their first character and
  // none stays beside an operator character.
  std::string spaced;
  spaced.reserve(line.size());
  unsigned char prev = 0;
  for (const char ch : line) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsOperator(c)) {
      if (IsSpace(prev) && !spaced.empty()) spaced.pop_back();
      spaced += ch;
      prev = c;
    } else if (IsSpace(c)) {
      if (IsSpace(prev) || IsOperator(prev)) continue;
      spaced += ch;
      prev = c;
    } else {
      spaced += ch;
      prev = c;
    }
  }
  // Most lines hold no comment and no string literal: those passes are
  // skipped for them.
  std::string bare;
  if (spaced.find('/') != std::string::npos) remove_comments(spaced, bare);
  else bare = std::move(spaced);
  // Strings: code strings keep their contents, text strings lose them.
  std::string result;
  if (bare.find('"') == std::string::npos) {
    result = std::move(bare);
  } else {
    result.reserve(bare.size());
    bool inString = false, keep = false, afterPair = false;
    for (size_t i = 0; i < bare.size(); i++) {
      const char c = bare[i];
      const bool escaped = !afterPair && i > 0 && bare[i - 1] == '\\';
      afterPair = false;
      if (c == '"' && !escaped) {
        if (!inString) {
          result += c;
          inString = true;
          keep = is_this_a_codestring(result, std::string_view(bare).substr(i + 1));
          continue;
        }
        if (i + 1 < bare.size() && bare[i + 1] == '"') {
          i++;
          afterPair = true;
          continue;
        }
        result += c;
        inString = false;
        continue;
      }
      if (!inString || keep) result += c;
    }
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  size_t lead = 0;
  while (lead < result.size() && result[lead] == ' ') lead++;
  result.erase(0, lead);
  if (result.compare(0, 11, "SetLangMode") == 0) result.clear();
  if (!code1.empty() && !code2.empty()) UnifyLanguages(result, code1, long1, code2, long2);
  line = std::move(result);
}

delta_list delta_op_from_stringarr(const std::vector<std::string>& src, const std::vector<std::string>& clean,
                                   int first, int count, delta::delta_cmd_t cmd) {
  delta_list blocks;
  if (count <= 0) {
    blocks.push_back(delta{cmd, std::string()});
    return blocks;
  }
  if (cmd != delta::kAdded) {
    blocks.push_back(delta{cmd, JoinLines(src, first, count)});
    return blocks;
  }
  int start = first;
  for (int i = first; i <= first + count; i++) {
    const bool end = i == first + count;
    const bool ignore = !end && clean[size_t(i)] == kIgnoreLine;
    const bool startIgnore = clean[size_t(start)] == kIgnoreLine;
    if (i > start && (end || ignore != startIgnore)) {
      blocks.push_back(delta{startIgnore ? delta::kUnchanged : delta::kAdded, JoinLines(src, start, i - start)});
      start = i;
    }
  }
  return blocks;
}

delta_list diff(const std::vector<std::string>& srcA, const std::vector<std::string>& cleanA, int a1, int a2,
                const std::vector<std::string>& srcB, const std::vector<std::string>& cleanB, int b1, int b2,
                int limit, diff_marking* marking) {
  RangeDiff ranges(srcA, cleanA, srcB, cleanB, marking);
  return ranges.Run(a1, a2, b1, b2, limit);
}

delta_list diff(std::string_view first, std::string_view second, const std::string& code1, const std::string& long1,
                const std::string& code2, const std::string& long2) {
  const std::vector<std::string> srcA = SplitStringInLines(first), srcB = SplitStringInLines(second);
  std::vector<std::string> cleanA = srcA, cleanB = srcB;
  for (std::string& l : cleanA) clean_line_for_diff(l, code1, long1, code2, long2);
  for (std::string& l : cleanB) clean_line_for_diff(l, code1, long1, code2, long2);
  return diff(srcA, cleanA, 0, int(srcA.size()) - 1, srcB, cleanB, 0, int(srcB.size()) - 1, 31, nullptr);
}

void optimize_diff(delta_list& list) {
  delta_list kept;
  kept.reserve(list.size());
  for (delta& d : list) {
    if (d.cmd != delta::kUnchanged && d.text.empty()) continue;
    if (d.cmd == delta::kUnchanged && !kept.empty() && kept.back().cmd == delta::kUnchanged) {
      kept.back().text += d.text;
      continue;
    }
    kept.push_back(std::move(d));
  }
  list = std::move(kept);
}

patch_list delta_to_patch(const delta_list& list) {
  patch_list patch;
  int count = 0, pos1 = 0, pos2 = 0, lastChanged = 0;
  bool chunk = false, anyChanged = false;
  std::string window;
  int winPos1 = -1, winPos2 = -1;
  for (size_t b = 0; b < list.size(); b++) {
    const delta& block = list[b];
    const bool lastBlock = b + 1 == list.size();
    const std::vector<std::string> lines = SplitStringInLines(block.text);
    const int n = int(lines.size());
    for (int li = 0; li < n; li++, count++) {
      const std::string& line = lines[size_t(li)];
      bool take = false;
      if (block.cmd == delta::kUnchanged) {
        if (line.compare(0, 7, "window ") == 0) {
          size_t s = 7;
          while (s < line.size() && IsSpace(static_cast<unsigned char>(line[s]))) s++;
          size_t e = s;
          while (e < line.size() && !IsSpace(static_cast<unsigned char>(line[e]))) e++;
          window = line.substr(s, e - s);
          winPos1 = pos1;
          winPos2 = pos2;
        }
        if (li >= n - 3 && !lastBlock) {
          take = true;
          chunk = true;
        } else if (chunk && anyChanged && count - lastChanged <= 3) {
          take = true;
        } else {
          chunk = false;
        }
      } else {
        take = true;
        chunk = true;
        anyChanged = true;
        lastChanged = count;
      }
      if (take) patch.push_back(patch_line{block.cmd - 1, line, pos2, pos1, window, winPos2, winPos1});
      if (block.cmd == delta::kUnchanged) {
        pos1++;
        pos2++;
      } else if (block.cmd == delta::kAdded) {
        pos2++;
      } else {
        pos1++;
      }
    }
  }
  return patch;
}

std::string patch_chunks_text(const patch_list& patch, const std::string& path1, const std::string& path2) {
  std::string out;
  if (patch.empty()) return out;
  out += "--- " + path1 + "\n\n";
  out += "+++ " + path2 + "\n\n";
  const bool windows = path2.find("allwindows") != std::string::npos;
  size_t start = 0;
  while (start < patch.size()) {
    size_t end = start + 1;
    while (end < patch.size() && patch[end].pos1 <= patch[end - 1].pos1 + 1 &&
           patch[end].pos2 <= patch[end - 1].pos2 + 1)
      end++;
    int c1 = 0, c2 = 0;
    std::string text;
    for (size_t k = start; k < end; k++) {
      const patch_line& l = patch[k];
      if (l.kind != 1) c1++;
      if (l.kind != 2) c2++;
      text += l.kind == 0 ? " " : l.kind == 1 ? "+" : "-";
      text += l.text;
      text += '\n';
    }
    const patch_line& first = patch[start];
    const int s1 = first.pos1 + 1, s2 = first.pos2 + 1;
    char header[96];
    std::snprintf(header, sizeof header, "@@ -%i,%i +%i,%i @@\n", s1, c1, s2, c2);
    out += header;
    if (windows) {
      char where[64];
      std::snprintf(where, sizeof where, " -%i,%i +%i,%i\n", s1 - first.winPos1, c1, s2 - first.winPos2, c2);
      out += " -- window: " + first.window + where;
    }
    out += "\n" + text + "\n";
    start = end;
  }
  return out;
}

bool diff_files(const std::string& path1, const std::string& path2, const std::string& code1,
                const std::string& long1, const std::string& code2, const std::string& long2) {
  std::string first, second;
  if (!ReadFileBytes(path1, &first, false) || !ReadFileBytes(path2, &second, false)) {
    LogCText(("Source diff: cannot read " + path1 + " or " + path2).c_str(), kVerbSilent, nullptr);
    return false;
  }
  SetSecondPath(path2);
  delta_list blocks = diff(first, second, code1, long1, code2, long2);
  optimize_diff(blocks);
  const patch_list patch = delta_to_patch(blocks);
  const std::string chunks = patch_chunks_text(patch, path1, path2);
  if (!chunks.empty()) {
    std::fwrite(chunks.data(), 1, chunks.size(), stdout);
    std::fflush(stdout);
  }
  SetSecondPath(std::string());
  return patch.empty();
}

std::string DiffSecondPath() {
  std::lock_guard<std::mutex> hold(g_pathLock);
  return g_secondPath;
}

void SetDiffSecondPath(const std::string& path) { SetSecondPath(path); }
