#include "winmgr/w4title.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "vm/m4areas.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "defs/d8windef.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kStateTexts[8] = {1014, 1015, 1016, 1017, 1022, 1018, 1020, 1080};

// A length-byte title of at most 255 bytes.
struct Title {
  unsigned char* p;
  void Set(const std::string& s) {
    if (s.size() > 255) return;
    p[0] = static_cast<unsigned char>(s.size());
    std::memcpy(p + 1, s.data(), s.size());
  }
  void Append(const std::string& s) {
    // An append that would make the title reach 256 bytes is dropped whole.
    if (size_t(p[0]) + s.size() > 255) return;
    std::memcpy(p + 1 + p[0], s.data(), s.size());
    p[0] = static_cast<unsigned char>(p[0] + s.size());
  }
  std::string Str() const { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
};

std::string S(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

void DoEditFieldAccessMode() { Wst().editFieldAccessMode = !Wst().editFieldAccessMode; }

void AppWinTitle(short wn, char* text) {
  text[0] = 0;
  (void)wn;  // planner and restaurant supplements come with their windows
}

void GetWindowTitleParts(short wn, char* ptitle, hstring& third, hstring& classPart, hstring& companyPart,
                         hstring& statePart, hstring& sampleDataPart, hstring& definitionTitlePart,
                         hstring& nameArgumentPart) {
  // 1.
  WindDesc* d = WindowDesc(wn);
  if (wn == 0 || !d) return;
  Title title{reinterpret_cast<unsigned char*>(ptitle)};
  // 2.
  // Read only when set: reading a window variable makes it.
  const hstring override =
      FindVpVar(d->vars, hstring().copyc("WindowOverrideTitle")) ? GetWnStr(wn, "WindowOverrideTitle") : hstring();
  if (override.length() > 0) {
    title.Set(S(override).substr(0, 255));
    classPart = override;
    third = hstring();
    return;
  }
  const WcdType* wcd = WindowWcdp(wn, 1);
  const int rs = d->rs;
  // 3.
  std::string state;
  if (wcd && rs >= 0 && rs < 8 && wcd->modeValues[rs] > 0) state = UiText(wcd->modeValues[rs]);
  else if (Wst().editFieldAccessMode) state = UiText(1080);
  else if (rs >= 0 && rs < 8) state = UiText(kStateTexts[rs]);
  const int ct = WindowCompileType(wn);
  const int type = WindowType(wn);
  const std::string cls = d->wclass;
  auto appendState = [&] {
    title.Append(": ");
    title.Append(state);
    if (rs == 1 || rs == 2) statePart = hstring().copyc(state.c_str());
  };
  bool companyStep = true;
  // 4.
  if (ct == 2 || ct == 8 || ct == 9) {
    if (type == 3) {
      title.Set("KV - " + state);
      if (rs == 1 || rs == 2) statePart = hstring().copyc(state.c_str());
    } else {
      title.Set("Korvelheim");
    }
    companyStep = false;
  } else {
    // 5.
    classPart = hstring().copyc(cls.c_str());
    nameArgumentPart = d->namearg;
    char supplement[256];
    AppWinTitle(wn, supplement);
    const std::string supp(supplement + 1, static_cast<unsigned char>(supplement[0]));
    const std::string defTitle = d->r4 ? WindowDefTitle(d->r4) : std::string();
    title.Set(defTitle);
    definitionTitlePart = hstring().copyc(defTitle.c_str());
    if (ct == 6) {
      companyStep = false;
    } else {
      // 7.
      const int cur = CurCompileType();
      if (type == 1 || type == 3 || type == 11 || type == 14) {
        if (!supp.empty()) title.Append(" " + supp);
        if (d->subset.length() > 0 &&
            ((cur != 10 && cur != 7) || (cls != "MailDClass" && cls != "HtmlMailDClass")) && cls != "IVDClass" &&
            cls != "QTDClass" && cls != "ORDClass" && d->namearg.length() > 0)
          title.Set(S(d->namearg));
        if (cls == "ConfPresDClass") title.Append(" " + S(d->namearg));
        if (ct != 7 && ct != 12) {
          appendState();
          if (d->subset.length() > 0 && cls == "KVMessageClass") {
            title.Set(S(d->subset));
            definitionTitlePart = d->subset;
          }
        }
      } else if (type == 8 || type == 9) {
        if (ct != 7 && cls != "ServerAddressTClass" && cls != "DemoServerAddressTClass" &&
            cls != "Server2AddressTClass")
          appendState();
      } else if ((type == 4 || cls == "RepWClass") && cls != "ChatWClass") {
        // A report window is titled with its report's title.
        const std::string key(reinterpret_cast<const char*>(d->browseKey + 1), d->browseKey[0]);
        title.Set(key);
        definitionTitlePart = hstring().copyc(key.c_str());
      }
      // 10.
      if (cls == "MasterWClass") {
        if (d->namearg.length() > 0) title.Set(S(d->namearg) + " - " + title.Str());
        if (CompanyProgMode(GetThreadCompno(), 0) == 3 && Wst().adminClient) title.Append(" Admin Client");
        if (cur != 10 && cur != 7 && Wst().sampleDatabase) {
          const std::string sample = UiText(962);
          sampleDataPart = hstring().copyc(sample.c_str());
          title.Append(" (" + sample + ")");
        }
      }
      // 11.
      if (cls == "QSLEditorWClass") title.Append(" - " + S(d->subset));
    }
  }
  // 12. The company prefix.
  if (companyStep && ct != 3 && ct != 4 && ct != 5 && ct != 11 && cls != "SIPDialPadTClass" &&
      GetThreadCompno() != -1 && gdefsp->localDBOpen && !WindowIsLoginWindow(wn)) {
    FileDesc2* reg = WindowFile(wn);
    BlockDesc* block = reg ? nullptr : WindowBlock(wn);
    const bool global = (reg && (reg->flags & (kRegForAllCompanies | kRegAlwaysGlobal))) ||
                        (block && (block->blockFlags & 0x10));
    if (!global) {
      std::string name, shortName;
      GetCompanyName(GetThreadCompno(), &name, &shortName);
      companyPart = hstring().copyc(name.c_str());
      if (d->company > 0 && NumberOfCompanies() > 0) {
        GetCompanyName(d->company, &name, &shortName);
        const std::string company = cls == "MasterWClass" ? name : shortName;
        if (d->hostwn == 0 && !company.empty()) title.Set(company + ": " + title.Str());
      }
    }
  }
}

void GetWindowTitle(short wn, char* title, hstring&, hstring&) {
  WindDesc* d = WindowDesc(wn);
  const int cur = CurCompileType();
  if (d && (cur == 7 || cur == 10 || cur == 12 || cur == 13 || cur == 14) &&
      (Is(d->wclass, "MasterWClass") || Is(d->wclass, "Master2WClass"))) {
    title[0] = 0;
    return;
  }
  hstring a, b, c, e, f, g, h;
  GetWindowTitleParts(wn, title, a, b, c, e, f, g, h);
}

void GetWindowTitle(short wn, char* title) {
  hstring a, b;
  GetWindowTitle(wn, title, a, b);
}

void SetWindowTitle(short wn) {
  if (wn == 0) return;
  unsigned char title[256] = {0};
  GetWindowTitle(wn, reinterpret_cast<char*>(title));
  SetM4WTitle(wn, title);
}

void UpdateAllWinTitles() {
  for (int w = 1; w <= kLastWindow; w++) {
    WindDesc* d = WindowDesc(w);
    if (!d || !d->r4) continue;
    const int type = WindowType(w);
    if ((type == 0 || type == 5 || type == 12 || type == 13 || type > 14) && d->company != GetThreadCompno()) {
      d->company = int16_t(GetThreadCompno());
      SetUpdate(w);
    }
    SetWindowTitle(short(w));
  }
}
