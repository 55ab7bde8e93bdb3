#include "devtools/t4codestring.h"

#include <regex.h>

#include <cstring>
#include <mutex>
#include <string>

#include "base/m4log.h"

namespace {

// One entry of the list: the expression, a text every match must contain
// (a quick test that spares the expression on most lines; it never changes
// an answer) and whether the entry also looks at the literal's contents.
struct CodePattern {
  const char* expr;
  const char* needs;
  bool conditional;
};

// The order decides: the first entry that decides true ends the search.
constexpr CodePattern kPatterns[] = {
    {R"(SpecialMenu\("[^"]*",'.',[0-9]+,"$)", "SpecialMenu(", false},
    {R"(wtag\("$)", "wtag(\"", false},
    {R"(wtag\("product","$)", "wtag(\"product\",\"", false},
    {R"(wtag\("productcode","$)", "wtag(\"productcode\",\"", false},
    {R"(wtag\("device","$)", "wtag(\"device\",\"", false},
    {R"(wtag\("language","$)", "wtag(\"language\",\"", false},
    {R"(QslPushButton\([^,]+,[^,]+,[^,]+,[^,]+,"$)", "QslPushButton(", false},
    {R"(UserDefined\("$)", "UserDefined(\"", false},
    {R"(ColourPushButton\([^,]+,[^,]+,[^,]+,[^,]+,"$)", "ColourPushButton(", false},
    {R"(ActiveFieldOnNew\("$)", "ActiveFieldOnNew(\"", false},
    {R"(SetBuildProductCode\("$)", "SetBuildProductCode(\"", false},
    {R"(CalculatedColumn\([^,]+,[^,]+,[^,]+,"$)", "CalculatedColumn(", false},
    {R"(ControlLabel\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "ControlLabel(", false},
    {R"(PictureButton\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "PictureButton(", false},
    {R"(WebPage\([^,]+,[^,]+,[^,]+,[^,]+,[^,]*"$)", "WebPage(", false},
    {R"(WindowStyle\("$)", "WindowStyle(\"", false},
    {R"(RecordList2\([^,]+,[^,]+,[^,]+,[^,]+,"$)", "RecordList2(", false},
    {R"(UserCanAction\("$)", "UserCanAction(\"", false},
    {R"(DropDownMenu\([^,]+,[^,]+,[^,]+,"$)", "DropDownMenu(", false},
    {R"(ActiveFieldOnOK\("$)", "ActiveFieldOnOK(\"", false},
    {R"(ItemButtons\("$)", "ItemButtons(\"", false},
    {R"(CalculatedColumnTL\([^,]+,[^,]+,"","$)", "CalculatedColumnTL(", false},
    {R"(GetWindowString\([^,]+,"$)", "GetWindowString(", false},
    {R"(ProgressBar\([^,]+,[^,]+,[^,]+,[^,]+,"$)", "ProgressBar(", false},
    {R"(ProgressBar\([^,]+,[^,]+,[^,]+,[^,]+,"[^"]*","$)", "ProgressBar(", false},
    {R"(EnterSkip\("$)", "EnterSkip(\"", false},
    {R"(case ")", "case \"", false},
    {R"(UserCanReport\("$)", "UserCanReport(\"", false},
    {R"(UserCanReport\([^,]+,"$)", "UserCanReport(", false},
    {R"(HasLocalization\("$)", "HasLocalization(\"", false},
    {R"(Compile_File\("$)", "Compile_File(\"", false},
    {R"(UserDefined\([^,]+,"$)", "UserDefined(", false},
    {R"(VTab\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "VTab(", false},
    {R"(=="$)", "==\"", false},
    {R"(=!"$)", "=!\"", false},
    {R"(DataList\([^,]+,[^,]+,[^,]+,[^,]+,"$)", "DataList(", false},
    {R"(DataListColumn\([^,]+,[^,]+,[^,]+,[^,]+,"$)", "DataListColumn(", false},
    {R"(SoftEditField\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "SoftEditField(", false},
    {R"(RowMenuItem\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "RowMenuItem(", false},
    {R"(RadioButton2\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "RadioButton2(", false},
    {R"(PushButton\([^,]+,[^,]+,[^,]+,[^,]+,ToolHomepage,"$)", "ToolHomepage,\"", false},
    {R"(QslPushButtonWithIcon\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "QslPushButtonWithIcon(", false},
    {R"(SpecialMenuWithIcon\([^,]+,[^,]+,[^,]+,[^,]+,"$)", "SpecialMenuWithIcon(", false},
    {R"(ColourPushButtonTag\([^,]+,[^,]+,[^,]+,[^,]+,"$)", "ColourPushButtonTag(", false},
    {R"(GetGlobalLongInt\("$)", "GetGlobalLongInt(\"", false},
    {R"(SetGlobalBoolean\("$)", "SetGlobalBoolean(\"", false},
    {R"([^r]SetText\([^,]+,"$)", "SetText(", true},
    {R"(Tile\([^,]+,[^,]+,[^,]+,"$)", "Tile(", false},
    {R"(POSButtonWithPicture2\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "POSButtonWithPicture2(",
     false},
    {R"(ColourPushButton\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "ColourPushButton(", true},
    {R"( procstr = .*"$)", " procstr = ", false},
    {R"(AddTouchScreenPasteButtonWithPicture\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)",
     "AddTouchScreenPasteButtonWithPicture(", false},
    {R"( tagstr = .*"$)", " tagstr = ", false},
    {R"(DrawPOSButtons_[A-Z][A-Z][A-Z][0-9]\([^,]+,"$)", "DrawPOSButtons_", false},
    {R"(SString\(29[0-9][023456789][034589],"$)", "SString(29", false},
    {R"(SString\(29[0-9][13579]1,"$)", "SString(29", false},
    {R"(SString\(1[0-9][0-9][0-9][023456789][034589],"$)", "SString(1", false},
    {R"(SString\(1[0-9][0-9][0-9][1-9]1,"$)", "SString(1", false},
    {R"(DropDownMenu2\([^,]+,[^,]+,[^,]+,"$)", "DropDownMenu2(", false},
    {R"(DropDownMenu2\([^,]+,[^,]+,[^,]+,[^,]+,[^,]+,"$)", "DropDownMenu2(", false},
};
constexpr int kPatternCount = int(sizeof kPatterns / sizeof kPatterns[0]);
static_assert(kPatternCount == 60);

constexpr const char* kContentPattern = "^[0-9,.!#%&/()=?+;:_-]+$";
constexpr int kContentSlot = kPatternCount;

// The compiled slots: filled under the lock, read after; a slot once
// compiled is never changed, so a match runs without the lock.
struct Slot {
  regex_t re;
  bool compiled = false;
};
Slot g_slots[kPatternCount + 1];
std::mutex g_compileLock;

const regex_t* Compiled(const char* pattern, int slot, bool capture) {
  std::lock_guard<std::mutex> hold(g_compileLock);
  Slot& s = g_slots[slot];
  if (s.compiled) return &s.re;
  const int err = regcomp(&s.re, pattern, REG_EXTENDED | (capture ? 0 : REG_NOSUB));
  if (err != 0) {
    char why[255];
    regerror(err, &s.re, why, sizeof why);
    regfree(&s.re);
    const std::string line = std::string("regcomp(\"") + pattern + "\") error: " + why;
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return nullptr;
  }
  s.compiled = true;
  return &s.re;
}

}  // namespace

bool look_for(const std::string& text, const char* pattern, int slot, bool capture, std::string* match) {
  if (slot < 0 || slot > kPatternCount) return false;
  const regex_t* re = Compiled(pattern, slot, capture);
  if (!re) return false;
  regmatch_t whole[1];
  if (regexec(re, text.c_str(), capture ? 1 : 0, capture ? whole : nullptr, 0) != 0) return false;
  if (capture && match) match->assign(text, size_t(whole[0].rm_so), size_t(whole[0].rm_eo - whole[0].rm_so));
  return true;
}

bool is_this_a_codestring(const std::string& before, std::string_view rest) {
  for (int i = 0; i < kPatternCount; i++) {
    const CodePattern& p = kPatterns[i];
    if (before.find(p.needs) == std::string::npos) continue;
    if (!look_for(before, p.expr, i, false, nullptr)) continue;
    if (!p.conditional) return true;
    // The literal's own contents: empty, or digits and punctuation only.
    const size_t end = rest.find('"');
    const std::string contents(rest.substr(0, end == std::string_view::npos ? rest.size() : end));
    std::string unused;
    if (contents.empty() || look_for(contents, kContentPattern, kContentSlot, true, &unused)) return true;
  }
  return false;
}
