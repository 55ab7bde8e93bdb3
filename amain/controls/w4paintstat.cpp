#include "controls/w4paintstat.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "records/m4companies.h"
#include "controls/w4painthooks.h"
#include "controls/w4paintimg.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "files/f4folder.h"
#include "files/f4name.h"
#include "accounting/a4runs.h"
#include "links/l4reports.h"
#include "phone/p4pbx.h"
#include "phone/p4sip.h"
#include "planner/p4planner.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4progtype.h"
#include "sync/y4livesync.h"
#include "users/m4session.h"
#include "users/u4userslist.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

// The custom product's logo, "icons/1044.png" of the program folder, else
// of the resource folder: loaded once into the window's image handle.
void LoadCustomLogo(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || d->imageHandle) return;
  const std::string name = "icons/" + std::to_string(1044) + ".png";
  handle_dummy_struct* image = nullptr;
  if (F4FileExistsC(name.c_str())) LoadFileAsHandle(hstring().copyc(name.c_str()), &image, 0);
  const std::string resource = OSGetResourceFolder() + "/" + name;
  if (!image && F4FileExistsC(resource.c_str())) LoadFileAsHandle(hstring().copyc(resource.c_str()), &image, 0);
  d->imageHandle = image;
}

std::string Cut255(std::string s) {
  if (s.size() > 255) s.resize(255);
  return s;
}

void Label(short wn, int x, int y, const std::string& text, int align = 0) {
  DrawM4LabelString(wn, x, y, Cut255(text).c_str(), align);
}

int MirrorX(short wn, int x) {
  M4Rect o{};
  OSWindowRect(wn, &o);
  return o.left + o.right - x;
}

std::string TwoDecimals(long long n, long long unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", n / unit, (n % unit) * 100 / unit);
  return buf;
}

std::string Machine() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  return u.machine;
}

bool ProductFamily() { return ProductCode().compare(0, 8, "Vantorel") == 0; }

// The box of the live-sync mode: filled, framed in pattern 2, flushed.
void ModeBox(short wn, const M4Rect& box, int pattern) {
  FillM4Rect(box, pattern);
  FrameM4RectPat(box, 2);
  AddM4FlushRect(wn, box);
}

}  // namespace

std::string TransferFigure(long long bytes, long long total) {
  if (total <= 1048576) return std::to_string(bytes / 1024) + UiText(1479);
  return TwoDecimals(bytes, 10240) + UiText(1481);
}

std::string QueuedDataLine(long long bytes) {
  if (bytes <= 10000) return std::string();
  // The byte count / 10000 with two decimals (1234567 bytes: 1.23).
  return "queued data: " + TwoDecimals(bytes / 100, 10000) + "MB";
}

int ActiveUserCount() {
  int count = -1;
  hash_iterator it;
  m4_slot_id slot = FirstSlotId(&it);
  while (slot != -1) {
    if (!GetClientID(slot, nullptr).empty()) count++;
    (void)NextSlotId(slot, &it);
  }
  return count;
}

void PaintAbout(short wn) {
  const int previous = PaintPortNoFlush(wn);
  const int ct = WindowCompileType(wn);
  const int pt = ProgramType();
  const std::string product = ProductCode();
  const std::string custom = PaintCustomProductName();
  const bool notice = custom.empty() || product == "VantorelQuiloBrisk";
  // 1. Logo.
  const std::string logoText = UiText(911);
  int logo = std::atoi(logoText.c_str());
  if (logoText.empty() || logo == 0) logo = 141;
  if (ct == 10 || ct == 13) {
    DrawM4Pix(wn, 15042, 1, 22);
  } else if ((ProductFamily() && product != "VantorelQuiloBrisk") || pt == 3 || pt == 20 ||
             (pt >= 23 && pt <= 27) || pt == 42) {
    DrawM4Pix(wn, int16_t(logo), 260, 1);
  } else if (pt != 35) {
    if (custom.empty()) {
      DrawM4Pix(wn, int16_t(logo), 0, 1);
    } else {
      M4Rect r{11, 11, 57, 168};
      LoadCustomLogo(wn);
      DoPaintAttachDisplay(wn, &r, 0, 0);
    }
  }
  // 2. Text position.
  int x = 25, y = 90, h = 13;
  if (ct == 10 || ct == 13) x = 110, y = 130, h = 20;
  if (ct == 12 || ct == 7) x = 25, y = 20, h = 18;
  if (IsQuilo() || pt == 35) y = 40;
  if (ct == 2 || ct == 8 || ct == 9 || ct == 4 || ct == 6) y = 16, x = 20;
  const bool mirrored = WindowIsMirrored(wn);
  if (mirrored) x = MirrorX(wn, 30);
  const int align = mirrored ? 1 : 0;
  auto text = [&](int tx, int ty, const std::string& s) {
    DrawM4AboutString(wn, tx, ty, Cut255(s).c_str(), align, 0, 0, 2, 0);
  };
  // 4. Name and version.
  std::string name = UiText(913);
  if (name.empty()) name = PaintProgramName();
  const std::string version = UiText(901);
  if (ct == 12 || ct == 7) {
    text(x, y, name);
    y += h;
    text(x, y, version);
  } else {
    text(x, y, name + " " + version);
  }
  // 5. Platform and build.
  if (ct == 10 || ct == 13) y += 22;
  if (ct == 12 || ct == 7) y += h;
  y += h;
  text(x, y, Machine() + "/Linux");
  y += h;
  text(x, y, UiText(26328) + "85321027");
  // 6. The product family's licence lines.
  if (ProductFamily()) {
    y += h;
    if (PaintSingleUser()) {
      text(x, y, UiText(27620));
    } else {
      text(x, y, UiText(1412));
      y += h;
      text(x, y, UiText(38424) + " " + PaintHostingPartner());
    }
  }
  // 7.
  if (PaintHasLocalization("SWE") && pt == 69) {
    y += h;
    text(x, y, UiText(38815));
  }
  // 8. The credit line.
  const int x2 = ct == 4 ? 20 : ct == 6 ? 140 : x;
  int y2 = (ct == 4 || ct == 6) ? 16 : y;
  if (ct == 10 || ct == 13) y2 += 22;
  if (ct == 12 || ct == 7) y2 += h;
  if (notice) {
    text(x2, y2 + 25, UiText(965) + " " + UiText(966));
    y2 += 25;
  }
  PaintResetPort(previous);
  // 9. The space figures.
  long long size = 0, free = 0;
  PaintSpaceFigures(&size, &free);
  const int x3 = ct == 6 ? 268 : x2;
  const int y3 = ct == 6 ? 40 : y2 + 24;
  text(x3, y3, MakeSpaceInfoText(1093, int32_t(std::min<long long>(size / 1024, INT32_MAX))));
  text(x3, y3 + h, MakeSpaceInfoText(1095, int32_t(std::min<long long>(free / 1024, INT32_MAX))));
  // 10. The maker's notice.
  if (notice) {
    int ny = y3 + h + 24;
    if (ct == 10 || ct == 13) ny += 22;
    if (ct == 12 || ct == 7) ny += h;
    text(x3, ny, "Copyright (c) the makers of this program.");
    text(x3, ny + h, "All rights reserved.");
  }
}

void PaintServerStatus(short wn) {
  if (!gdefsp->localDBOpen || WNameFind("ServStatClass", CurCompileType()) <= 0) return;
  M4Rect w{};
  OSWindowRect(wn, &w);
  const bool mirrored = WindowIsMirrored(wn);
  const int pt = ProgramType();
  const int labelX = mirrored ? w.right - 235 : 20;
  const int valueX = mirrored ? w.right - 130 : 120;
  const int firstX = mirrored ? (pt == 16 ? w.right - 230 : w.right - 130) : (pt == 16 ? 50 : 120);
  SetM4TextNormal();
  const int previous = PaintPortNoFlush(wn);
  SetLabelFont(wn);
  const std::string blanks = "     ";
  Label(wn, firstX, 50, PaintProgramName() + blanks);
  hstring company;
  M4BlockGetText(0, "CYBlock", "CompName", company);
  Label(wn, valueX, 70, Str(company) + blanks);
  std::string module;
  if (PaintExternalGateway()) {
    module = "External Gateway";
  } else {
    char m[256] = {0};
    gModuleName(m);
    module.assign(m + 1, static_cast<unsigned char>(m[0]));
    const size_t amp = module.find('&');
    if (amp != std::string::npos) module.resize(amp);
  }
  Label(wn, valueX, 90, module + blanks);
  if (pt >= 43 && pt <= 45) {
    Label(wn, labelX, 110, "Active Users:");
    Label(wn, valueX, 110, std::to_string(ActiveUserCount()) + "       ");
  } else {
    Label(wn, labelX, 110, "DB Free sectors:");
    Label(wn, valueX, 110, std::to_string(PaintFreeSectors()) + "       ");
  }
  PaintResetPort(previous);
}

void PaintSaverStatus(short wn) {
  if (!gdefsp->localDBOpen || WNameFind("SaverStatClass", CurCompileType()) <= 0) return;
  M4Rect w{};
  OSWindowRect(wn, &w);
  const int x = WindowIsMirrored(wn) ? w.right - 230 : 50;
  hstring company;
  M4BlockGetText(0, "CYBlock", "CompName", company);
  Label(wn, x, 50, PaintProgramName() + "     ");
  Label(wn, x, 70, Str(company) + "     ");
  Label(wn, x, 90, UiText(20700) + "     ");
}

void PaintAccountLine(short wn) {
  FileDesc2* rc = NameToVc(nullptr, "RcVc");
  hstring acc;
  if (rc && GetRa(wn)) F4GetStr(rc, GetRa(wn), "AccStr", acc);
  Label(wn, 130, 16, Str(acc));
  M4Rect w{};
  OSWindowRect(wn, &w);
  PenM4Pat(3);
  MoveM4To(10, 23);
  LineM4To(w.right - 10, 23);
}

void PaintJournalStatus(short wn) {
  const int previous = PaintPortFlush(wn);
  SetLabelFont(wn);
  Label(wn, 20, 40, UiText(GetWnLong(wn, "journal_status") == 1 ? 34520 : 34521));
  PaintResetPort(previous);
}

void PaintQuitMessage(short wn) {
  const int previous = PaintPortFlush(wn);
  M4Rect w{};
  OSWindowRect(wn, &w);
  EraseM4Rect(w);
  SetLabelFont(wn);
  const int x = (w.right - w.left) / 2 - 90, y = (w.bottom - w.top) / 2;
  Label(wn, x, y, PaintQuitMessageText());
  const std::string queued = QueuedDataLine(PaintQueuedBytes());
  if (!queued.empty()) Label(wn, x, y + 20, queued);
  PaintResetPort(previous);
}

void PaintTransferProgress(short wn) {
  const int previous = PaintPortFlush(wn);
  // A transfer not started yet has no position or size (-1): shown as 0.
  const long long p = std::max(0, GetWnLong(wn, "TransferPos")), s = std::max(0, GetWnLong(wn, "TransferSz"));
  M4Rect w{};
  OSWindowRect(wn, &w);
  EraseM4Rect(w);
  const std::string line1 = UiText(23754) + TransferFigure(p, s) + UiText(23755) + TransferFigure(s, s);
  Label(wn, 22, w.bottom - 16, line1);
  int title = 23752, prefix = 23750;
  if (GetWnLong(wn, "TransferType") == 1) {
    prefix = 23756;
  } else if (GetWnLong(wn, "TransferDir") == 1) {
    title = 23753;
    prefix = 23751;
  }
  const std::string t = Cut255(UiText(title));
  unsigned char pt[256];
  pt[0] = uint8_t(t.size());
  std::memcpy(pt + 1, t.data(), t.size());
  SetM4WTitle(wn, pt);
  Label(wn, 22, 20, UiText(prefix) + Str(GetWnStr(wn, "FileName")));
  PaintResetPort(previous);
}

void PaintImportProgress(short wn) {
  const int previous = PaintPortFlush(wn);
  M4Rect w{};
  OSWindowRect(wn, &w);
  EraseM4Rect(w);
  const bool mirrored = WindowIsMirrored(wn);
  const int x = mirrored ? w.right - 80 : 80, align = mirrored ? 1 : 0;
  Label(wn, x, 200, Str(GetWnStr(wn, "ImportStr1")), align);
  Label(wn, x, 40, Str(GetWnStr(wn, "ImportStr2")), align);
  SetEditFont(wn);
  for (auto [name, y] : {std::pair<const char*, int>{"ImportStr3", 80}, {"ImportStr4", 60}}) {
    const std::string v = Cut255(Str(GetWnStr(wn, name)));
    unsigned char pv[256];
    pv[0] = uint8_t(v.size());
    std::memcpy(pv + 1, v.data(), v.size());
    DrawM4EditString(wn, x, y, pv, align);
  }
  PaintResetPort(previous);
}

void PaintLiveSyncIndicator(short wn) {
  std::string text;
  int pattern = 2;
  LiveSyncCurModeString(text, &pattern);
  DrawSyncIndicator(wn, hstring().copyc(text.c_str()), pattern);
}

void PaintLiveSyncBox(short wn, bool giftReceipt) {
  std::string text;
  int pattern = 2;
  LiveSyncCurModeString(text, &pattern);
  const int previous = PaintPortNoFlush(wn);
  M4Rect t{};
  GetTileRect(wn, -3, &t);
  if (giftReceipt) {
    const M4Rect box{int16_t(t.bottom - 16), int16_t(t.left + 6), int16_t(t.bottom - 6), int16_t(t.left + 16)};
    ModeBox(wn, box, pattern);
    SetLabelFont(wn);
    Label(wn, box.right + 8, box.bottom + 1, text);
  } else {
    const int left = t.left + (ProductFamily() ? 240 : 6);
    const M4Rect box{int16_t(t.bottom - 18), int16_t(left), int16_t(t.bottom - 8), int16_t(left + 10)};
    ModeBox(wn, box, pattern);
    if (!WindowIsMirrored(wn)) Label(wn, box.right + 8, box.bottom, text);
  }
  PaintResetPort(previous);
  FlushPendingWindows();
}

void PaintPhoneState(short wn) {
  int pattern = 0;
  if (!GetPBXClientState(&pattern)) return;
  const int previous = PaintPortNoFlush(wn);
  M4Rect t{};
  GetTileRect(wn, -3, &t);
  M4Rect box{int16_t(t.top + 10), int16_t(t.right - 37), int16_t(t.top + 26), int16_t(t.right - 21)};
  FillM4Rect(box, pattern);
  box.top = int16_t(box.top - 1);
  box.left = int16_t(box.left - 1);
  FrameM4RectPat(box, 2);
  AddM4FlushRect(wn, box);
  PaintResetPort(previous);
  FlushPendingWindows();
}

void PaintReportProgress(short wn) {
  UiRunningReport report;
  if (!FindUiRunningReportForWindow(wn, &report)) return;
  M4Rect w{};
  OSWindowRect(wn, &w);
  unsigned char buf[256];
  const std::string s = Cut255(std::to_string(report.position) + "/" + std::to_string(report.total) + "     " +
                               report.text);
  buf[0] = uint8_t(s.size());
  std::memcpy(buf + 1, s.data(), s.size());
  DrawM4String(wn, w.left + 20, w.top + 44, buf);
}
