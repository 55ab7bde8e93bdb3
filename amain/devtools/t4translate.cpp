#include "devtools/t4translate.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4log.h"
#include "devtools/t4codestring.h"
#include "devtools/v4langcodes.h"
#include "engine/d4types.h"
#include "output/r4outops.h"
#include "records/m4dbread.h"
#include "records/m4record.h"

namespace {

constexpr const char* kSameTranslation = "//!!SAMETRANSLATION";
constexpr const char* kTranslate = "//!!TRANSLATE";

// One marking or comparison of translation trees at a time: the running
// comparison's second file is process-wide.
std::recursive_mutex g_runLock;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool HasLetter(const std::string& text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 128 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool IsException(const std::string& code, const std::string& literal) {
  static const char* const kSwedish[] = {"Alarm", "OK",    "Status", "Person", "Text",    "Period", "Fax",    "Cc",
                                         "Bcc",   "Start", "Normal", "Partner", "Budget", "Symbol", "Bank",   "Port"};
  static const char* const kPolish[] = {
      "Alarm", "Agent", "Asterisk", "Bank", "IBAN", "IP",   "Fujitsu B-Pad", "Limit",    "Mar. %", "Menu",
      "Model", "Port",  "Program",  "Region", "SMS", "Status", "Start",       "Symbol",   "TREO",   "OCRl",
      "OK",    "Email", "URL",      "BI",   "Partner", "HTML", "GLN",         "IEST",     "Host",   "Skype",
      "Link",  "RUZ",   "CRM",      "EDI",  "Hotel", "MRP",  "Rest API",    "System"};
  if (code == "SWE") return std::find(std::begin(kSwedish), std::end(kSwedish), literal) != std::end(kSwedish);
  if (code == "POL") return std::find(std::begin(kPolish), std::end(kPolish), literal) != std::end(kPolish);
  return false;
}

// The number of text literals of an English line, scanned up to its first
// "/": a quote right after a quote or a backslash is an ordinary character.
int CountTextLiterals(const std::string& line) {
  std::string scanned;
  bool inLiteral = false, code = false;
  int count = 0;
  char prev = 0;
  for (size_t i = 0; i < line.size(); i++) {
    const char c = line[i];
    if (c == '/') break;
    if (c == '"' && prev != '"' && prev != '\\') {
      scanned += c;
      if (!inLiteral) {
        inLiteral = true;
        code = is_this_a_codestring(scanned, std::string_view(line).substr(i + 1));
      } else {
        inLiteral = false;
        if (!code) count++;
      }
    } else if (!inLiteral || code) {
      scanned += c;
    }
    prev = c;
  }
  return count;
}

bool ReadWhole(int fd, std::string* out) {
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, size_t(n));
  return n == 0;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsPlainFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry names of a folder ("." and ".." left out), sorted so that
// every run lists a tree the same way. False when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

std::string ReplaceCode(const std::string& name, const std::string& code1, const std::string& code2) {
  hstring h, f, r;
  h.copy_data(name.data(), int(name.size()));
  f.copyc(code1.c_str());
  r.copyc(code2.c_str());
  h.ureplace(f, r);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// Both walks: compare (findings null) or mark each pair of sources.
bool Walk(const std::string& folder1, const std::string& code1, const std::string& folder2, const std::string& code2,
          bool recurse, bool marking, bool write, std::vector<diff_rep_line>* findings) {
  const std::string long1 = language_c_long_name(code1), long2 = language_c_long_name(code2);
  bool same = true;
  if (!IsFolder(folder1)) {
    same = diff_files(folder1, folder2, code1, long1, code2, long2);
    if (marking) same = true;
  }
  std::vector<std::string> names;
  if (!IsFolder(folder1) || !ListFolder(folder1, &names)) return same;
  for (const std::string& name : names) {
    if (name[0] == '.' || EndsWith(name, "kv-ca-mul.qsl")) continue;
    const std::string first = Join(folder1, name);
    if (IsFolder(first)) {
      if (!recurse) continue;
      const std::string second = Join(folder2, name);
      if (!IsFolder(second)) {
        std::printf("destination folder %s missing\n", second.c_str());
        std::fflush(stdout);
        continue;
      }
      if (!Walk(first, code1, second, code2, recurse, marking, write, findings)) same = false;
      continue;
    }
    if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".qsl") != 0) continue;
    const std::string second = Join(folder2, ReplaceCode(name, code1, code2));
    if (!IsPlainFile(first)) {
      std::printf("original file %s missing\n", first.c_str());
      std::fflush(stdout);
      continue;
    }
    if (!IsPlainFile(second)) continue;
    if (marking) {
      treat_untranslated_file(first, second, code1, long1, code2, long2, write, findings);
    } else if (!diff_files(first, second, code1, long1, code2, long2)) {
      same = false;
    }
  }
  return same;
}

// The translated text rewritten beside the file and renamed over it, so
// that a failure leaves the file as it was.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temp = path + ".marking";
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool ok = close(fd) == 0 && done == text.size() && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

void Row(int16_t column, const std::string& text, bool right = false) { OpM42s(column, nullptr, &text, right); }

}  // namespace

bool TranslationVersionAllowed(const std::string& version) {
  if (version.find("..") != std::string::npos) return false;
  for (const char c : version) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  }
  return true;
}

std::string get_string_constant2(const std::string& line, int n) {
  std::string scanned, out;
  bool inLiteral = false, code = false;
  int index = -1;
  for (size_t i = 0; i < line.size(); i++) {
    const char c = line[i];
    if (c == '"' && (i == 0 || line[i - 1] != '\\')) {
      scanned += c;
      if (!inLiteral) {
        inLiteral = true;
        code = is_this_a_codestring(scanned, std::string_view(line).substr(i + 1));
        if (!code) index++;
      } else {
        inLiteral = false;
        if (!code && index == n) return out;
      }
      continue;
    }
    if (!inLiteral || code) {
      scanned += c;
    } else if (index == n) {
      out += c;
    }
  }
  return out;
}

void check_untranslated_strings(const std::vector<std::string>& srcA, int aStart,
                                const std::vector<std::string>& srcB, int bStart, int count, diff_marking* marking) {
  if (!marking || !marking->map || count <= 0) return;
  int k = 0;
  for (int t = 0; t < count; t++) {
    const int index = bStart + t;
    if (index < 0 || size_t(index) >= srcB.size()) break;
    const std::string& translated = srcB[size_t(index)];
    if (Contains(translated, "//##ii")) continue;
    const int englishIndex = aStart + k;
    k++;
    if (Contains(translated, "wtag(") || englishIndex < 0 || size_t(englishIndex) >= srcA.size()) continue;
    const std::string& english = srcA[size_t(englishIndex)];
    const int literals = CountTextLiterals(english);
    bool reported = false;
    for (int j = 0; j < literals && !reported; j++) {
      const std::string e = get_string_constant2(english, j);
      if (e != get_string_constant2(translated, j) || !HasLetter(e) || EndsWith(e, ".png") || EndsWith(e, ".qsl") ||
          e[0] == '$' || IsException(marking->code2, e) || Contains(english, "procstr ="))
        continue;
      if (marking->findings)
        marking->findings->push_back(diff_rep_line{"", marking->path2, index, e, translated, true});
      (*marking->map)[index] = e;
      reported = true;
    }
    if (reported) continue;
    const size_t p = translated.find(kTranslate);
    if (p != std::string::npos && p > 0 && marking->findings)
      marking->findings->push_back(diff_rep_line{"", marking->path2, index, "", translated, false});
  }
}

void treat_untranslated_file(const std::string& english, const std::string& translated, const std::string& code1,
                             const std::string& long1, const std::string& code2, const std::string& long2,
                             bool write, std::vector<diff_rep_line>* findings) {
  std::lock_guard<std::recursive_mutex> hold(g_runLock);
  std::string first, second;
  const int fdA = open(english.c_str(), O_RDONLY | O_CLOEXEC);
  const int fdB = open(translated.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  const bool read = fdA >= 0 && fdB >= 0 && ReadWhole(fdA, &first) && ReadWhole(fdB, &second) && fstat(fdB, &st) == 0;
  if (fdA >= 0) close(fdA);
  if (fdB >= 0) close(fdB);
  if (!read) {
    LogCText(("Translation check: cannot read " + english + " or " + translated).c_str(), kVerbSilent, nullptr);
    return;
  }
  SetDiffSecondPath(translated);
  std::map<int, std::string> map;
  diff_marking marking{code2, translated, &map, findings};
  const std::vector<std::string> srcA = SplitStringInLines(first), srcB = SplitStringInLines(second);
  std::vector<std::string> cleanA = srcA, cleanB = srcB;
  for (std::string& l : cleanA) clean_line_for_diff(l, code1, long1, code2, long2);
  for (std::string& l : cleanB) clean_line_for_diff(l, code1, long1, code2, long2);
  diff(srcA, cleanA, 0, int(srcA.size()) - 1, srcB, cleanB, 0, int(srcB.size()) - 1, 31, &marking);
  if (write) {
    std::string text;
    text.reserve(second.size() + map.size() * 21);
    for (size_t i = 0; i < srcB.size(); i++) {
      text += srcB[i];
      if (map.count(int(i)) && !Contains(srcB[i], kSameTranslation) && !Contains(srcB[i], kTranslate)) {
        text += ' ';
        text += kSameTranslation;
      }
      text += '\n';
    }
    if (text != second && !ReplaceFile(translated, text, st.st_mode))
      LogCText(("Translation check: could not rewrite " + translated).c_str(), kVerbSilent, nullptr);
  }
  SetDiffSecondPath(std::string());
}

bool diff_with_diffspec(const std::string& folder1, const std::string& code1, const std::string& folder2,
                        const std::string& code2, bool recurse) {
  std::lock_guard<std::recursive_mutex> hold(g_runLock);
  return Walk(folder1, code1, folder2, code2, recurse, false, false, nullptr);
}

void do_treat_ut_with_diffspec(const std::string& folder1, const std::string& code1, const std::string& folder2,
                               const std::string& code2, bool recurse, bool write,
                               std::vector<diff_rep_line>* findings) {
  std::lock_guard<std::recursive_mutex> hold(g_runLock);
  Walk(folder1, code1, folder2, code2, recurse, true, write, findings);
}

void get_translation_counts(const std::string& english, const std::string& code1, const std::string& folder,
                            const std::string& code2, long* total, long* unmarked, long* marked) {
  std::vector<diff_rep_line> findings;
  do_treat_ut_with_diffspec(english, code1, folder, code2, true, false, &findings);
  *total = *unmarked = *marked = 0;
  for (const diff_rep_line& f : findings) {
    const size_t at = f.sourceLine.find(kTranslate);
    const long p = at == std::string::npos ? -1 : long(at);
    if (f.untranslated || p > 0) ++*total;
    if (f.untranslated && p <= 0) ++*unmarked;
    if (p > 0) ++*marked;
  }
}

void CheckUTRnIn(const std::string& root, const record& spec) {
  StartReportTJob("Translation Progress Check", true);
  HdEnd();
  hstring versionText, languagesText;
  spec.get_string("f1", versionText);
  spec.get_string("f3", languagesText);
  const std::string version(versionText.data() ? versionText.data() : "", size_t(versionText.length()));
  const std::string languages(languagesText.data() ? languagesText.data() : "", size_t(languagesText.length()));
  const std::string folder = root + version + "/";
  std::vector<std::string> names;
  if (!TranslationVersionAllowed(version) || !ListFolder(folder, &names)) {
    if (!TranslationVersionAllowed(version))
      LogCText(("Translation Progress Check: refused version text " + version).c_str(), kVerbSilent, nullptr);
    StartFormat(15);
    Row(20, "The version does not exist");
    End2Format();
    End2Job();
    return;
  }
  const std::string english = folder + "english";
  StartFormat(15);
  Row(20, "Language");
  Row(80, "Total", true);
  Row(140, "Unmarked english", true);
  Row(200, "Marked translate", true);
  End2Format();
  Gray_Divider(0, 1);
  std::vector<std::string> wanted;
  for (size_t at = 0; at <= languages.size();) {
    size_t end = languages.find(',', at);
    if (end == std::string::npos) end = languages.size();
    wanted.push_back(languages.substr(at, end - at));
    at = end + 1;
  }
  record language("TranslatedLanguageVc");
  if (!language.get_fnr()) {
    // Without the register no folder has a language code: the report says
    // so rather than ending with its headings alone.
    StartFormat(15);
    Row(20, "The register TranslatedLanguageVc is not defined: no language was checked");
    End2Format();
    End2Job();
    return;
  }
  for (const std::string& name : names) {
    if (languages != "*" && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
    hstring key, code;
    key.copyc(name.c_str());
    language.clear();
    language.set_string("Language", key);
    if (!m4_ReadFirstLPMain(language.get_fnr(), language.get_dpr(), 1, kIxExact, nullptr, nullptr)) continue;
    language.get_string("LangCode", code);
    const std::string langCode(code.data() ? code.data() : "", size_t(code.length()));
    StartFormat(15);
    Row(20, name);
    if (diff_with_diffspec(english, "ENG", folder + name, langCode, true)) {
      long total = 0, unmarked = 0, marked = 0;
      get_translation_counts(english, "ENG", folder + name, langCode, &total, &unmarked, &marked);
      const int32_t values[] = {int32_t(total), int32_t(unmarked), int32_t(marked)};
      OpM42(80, nullptr, &values[0], M4Long, true);
      OpM42(140, nullptr, &values[1], M4Long, true);
      OpM42(200, nullptr, &values[2], M4Long, true);
    } else {
      Row(80, "Translation has differences");
    }
    End2Format();
  }
  End2Job();
}

void CheckUTRn(const record& spec) { CheckUTRnIn("/Translations/c", spec); }
