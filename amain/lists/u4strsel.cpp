#include "lists/u4strsel.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4selectstr.h"
#include "defs/d8windef.h"
#include "controls/w4control.h"
#include "lists/u4rlist.h"
#include "vm/m4atom.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

std::string WindowVar(int wn, const char* name) {
  hstring out, n;
  n.copyc(name);
  GetWnVar(short(wn), n, out, GetThreadExec(), STYP_STR);
  return std::string(out.data(), size_t(out.length()));
}

}  // namespace

bool WindowHasStringList(int wn) {
  const WcdType* w = WindowDesc(wn) ? WindowWcdp(wn, 1) : nullptr;
  return w && (w->dataListControl >= 0 || WindowCnOfType(wn, 61) >= 0);
}

std::string GetWindowSelectString(int wn, int flag) {
  std::string out;
  if (wn < 1 || !WindowDesc(wn)) return out;
  if (!flag) {
    for (const char* c : {"IN2SClass", "ForSaleIN2SClass", "Obj2SClass", "Acc2SClass"})
      if (WindowIsNamedClass(short(wn), c)) return out;
  }
  if (PasteSpecialShowsOpenText(wn)) return out;
  if (FindSearchField(wn) >= 0 || WindowType(wn) == kWinSelection || WindowHasStringList(wn))
    out = WindowVar(wn, "WinSearchField");
  if (out.empty() && WindowIsClientBrowseFiltered(wn)) out = WindowVar(wn, "BrowseFilterString");
  if (!out.empty()) {
    if (out.back() == ',')
      out.clear();
    else if (const size_t comma = out.rfind(','); comma != std::string::npos)
      out = out.substr(comma + 1);
  }
  return out;
}

void GetWindowSelectString(int wn, unsigned char* out, int flag) {
  std::string s = GetWindowSelectString(wn, flag);
  size_t n = s.size() > 255 ? 255 : s.size();
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  out[0] = uint8_t(n);
  std::memcpy(out + 1, s.data(), n);
}
