#include "output/r4expfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "base/utf8.h"
#include "engine/d4fatal.h"
#include "files/f4areafile.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "impex/i4importfiles.h"
#include "impex/i4impinput.h"
#include "impex/i4qslfiles.h"
#include "impex/i4textout.h"
#include "output/r4exmedium.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4convert.h"
#include "records/m4record.h"
#include "wire/c4writers.h"

namespace {

m4area* Area() { return ThreadRepObjArea(); }

// A string operand (its length, its bytes, a pad byte), written from the
// text's own bytes.
void SendStr(const std::string& text) { ROSendSzBlock(Area(), text.data(), int32_t(text.size())); }

void WriteLocal(const std::string& text) {
  if (CurrentExpFile()) {
    ExpRawBytes(text.data(), text.size());
  } else if (GetThreadExportFile() >= 0) {
    (void)DoM4WriteStr(HstrOf(text));
  }
}

void WriteStr(const std::string& text) {
  if (!FileOpsLocal()) {
    ROSendROCmd(Area(), kROWriteStr);
    SendStr(text);
    ROItemEnd(kROWriteStr);
  } else {
    WriteLocal(text);
  }
}

const uint8_t* CodePage() { return static_cast<const uint8_t*>(ExportCodePage()); }

}  // namespace

bool FileOpsLocal() { return !SendRepObjs() || GetThreadFileOnServer(); }

void DoCreateQSLFile(const std::string& name) {
  // Creating the file leaves the medium as it was (a tab-text job writes
  // its export fields into the tab text).
  const short medium = CurrentMedia();
  const bool opened = DoOpenExportQSLFile(HstrOf(name), false);
  SetMedia(medium);
  if (!opened) {
    SetRepCancel("DoCreateQslFile(): F4Create() failed");
    return;
  }
  if (ftruncate(GetThreadExportFile(), 0) != 0 || lseek(GetThreadExportFile(), 0, SEEK_SET) < 0)
    SetRepCancel("DoCreateQslFile(): F4SetEof() failed");
}

void CreateQSLFile(const std::string& name) {
  if (name.empty()) return;
  if (!FileOpsLocal()) {
    if (GetThreadRepCancel()) return;
    ROSendROCmd(Area(), kROCreateFile);
    SendStr(name);
    ROItemEnd(kROCreateFile);
    return;
  }
  DoCreateQSLFile(name);
}

void DoCloseQSLFile() {
  if (GetThreadExportFile() >= 0) {
    (void)CloseExportQSLFile();
  } else if (GetThreadImportFile() >= 0) {
    if (record* criteria = ThreadReportCriteria()) {
      CloseImportFile(*criteria);
    } else if (FileDesc2* rc = NameToVc(gdefsp, "RcVc")) {
      record blank(rc);
      CloseImportFile(blank);
    }
  }
  SetThreadExportFile(-1);
  // A medium kept by an import open comes back (0: none was kept).
  if (ScriptImportSavedMedium() > 0) SetMedia(ScriptImportSavedMedium());
}

void CloseQSLFile() {
  if (!FileOpsLocal()) {
    if (GetThreadRepCancel()) return;
    ROSendROCmd(Area(), kROCloseFile);
    ROItemEnd(kROCloseFile);
    return;
  }
  DoCloseQSLFile();
}

bool OpenExportQSLFile(const std::string& name, bool append) {
  if (!FileOpsLocal()) {
    if (GetThreadRepCancel()) return false;
    ROSendROCmd(Area(), kROOpenExportFile);
    ROSendInt(Area(), 0);
    SendStr(name);
    ROSendBool(Area(), append ? 1 : 0);
    ROItemEnd(kROOpenExportFile);
    return false;
  }
  return DoOpenExportQSLFile(HstrOf(name), append);
}

bool OpenImportQSLFile(const std::string& name) {
  if (record* criteria = ThreadReportCriteria()) {
    const bool ok = DoOpenImportQSLFile(*criteria, HstrOf(name));
    if (ok && criteria->field_offset("Media") >= 0) SetMedia(criteria->get_integer("Media"));
    return ok;
  }
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc) {
    LogCText(("OPENFILE " + name + ": there is no report-criteria register").c_str(), kVerbSilent, nullptr);
    return false;
  }
  record blank(rc);
  if (blank.field_offset("Media") >= 0) blank.set_integer("Media", CurrentMedia());
  return DoOpenImportQSLFile(blank, HstrOf(name));
}

void M4WriteStr(const std::string& text) { WriteStr(text); }

std::string M4WritePadText(const std::string& given, int width, char fill, bool padLeft) {
  std::string text = given;
  if (const uint8_t* map = CodePage()) {
    hstring h = HstrOf(text);
    hstrfromuc(h, map);
    text.assign(h.data() ? h.data() : "", size_t(h.length()));
  }
  if (width < 0) width = 0;
  std::string out;
  const size_t w = size_t(width);
  if (padLeft) {
    out.assign(text.size() < w ? w - text.size() : 0, fill);
    out += text;
  } else {
    out = text;
    if (out.size() < w) out.append(w - out.size(), fill);
  }
  if (out.size() > w) out.resize(w);
  return out;
}

void M4WritePad(const std::string& text, int width, char fill, bool padLeft) {
  WriteStr(M4WritePadText(text, width, fill, padLeft));
}

void M4WriteArea(const m4area* area) {
  if (!area) return;
  hstring whole;
  M4AreaToHStr(area, whole);
  const char* p = whole.data();
  const int n = whole.length();
  const uint8_t* map = CodePage();
  for (int at = 0; at < n;) {
    int len = 0;
    for (int chars = 0; at + len < n && chars < 255;) {
      int step = utf8_steplen(p + at + len, 1, n - at - len);
      if (step <= 0) step = 1;
      if (len + step > 255) break;
      len += step;
      chars++;
    }
    if (len == 0) len = 1;
    std::string piece(p + at, size_t(len));
    if (map) {
      char out[256];
      const int m = Utf8ToCp(piece.data(), int(piece.size()), out, 255, map);
      piece.assign(out, size_t(m > 0 ? m : 0));
    }
    WriteStr(piece);
    at += len;
  }
}

void ExM4(const void* value, M4Type type, int) { ExM42(value, type); }

void ExM42(const void* value, M4Type type) {
  if (!value) return;
  if (!SendRepObjs() && CurrentMedia() == kMediaExportFile) {
    // The export file takes the value's text straight, with no cell.
    if (GetThreadRepCancel()) return;
    unsigned char text[256];
    ExpField(ValueTextView(value, type, text));
    return;
  }
  OutCell cell;
  cell.unpack = false;
  if (SendRepObjs())
    SendOpM42o(cell, value, type);
  else
    DoOpM42o(cell, value, type);
}

// ---- Traces, DOS line ends, areas to files ----

void TraceStr(const std::string& text, int16_t n) {
  if (SendRepObjs()) {
    if (GetThreadRepCancel()) return;
    m4area* a = ThreadRepObjArea();
    ROSendROCmd(a, kROTrace);
    hstring h;
    h.cat_data(text.data(), int(text.size() > 255 ? 255 : text.size()));
    ROSendStrm(a, h);
    ROSendInt(a, n);
    ROItemEnd(kROTrace);
    return;
  }
  DoTraceStr(text.substr(0, 255).c_str(), n);
}

void SendQSLM4Trace(const char* message, const std::string& value) {
  if (GetThreadRepCancel()) return;
  m4area* a = ThreadRepObjArea();
  ROSendROCmd(a, kROQslTrace);
  hstring m, v;
  m.copyc(message ? message : "");
  v.cat_data(value.data(), int(value.size() > 255 ? 255 : value.size()));
  ROSendStrm(a, m);
  ROSendStrm(a, v);
  ROItemEnd(kROQslTrace);
}

void QSLM4Trace(const char* message, const std::string& value) {
  if ((!message || !*message) && value.empty()) return;
  unsigned char p[256];
  p[0] = static_cast<unsigned char>(value.size() > 255 ? 255 : value.size());
  std::memcpy(p + 1, value.data(), p[0]);
  DoQSLM4Trace(message ? message : "", p);
}

void NewLinDOS() {
  if (SendRepObjs()) {
    ROSendROCmd(ThreadRepObjArea(), kRONewLineDOS);
    ROItemEnd(kRONewLineDOS);
    return;
  }
  DoNewLinDOS();
}

bool M4WriteAreaToFile(const m4area* area, const std::string& name, bool append) {
  if (FileOpsLocal()) return WriteAreaToFile(area, HstrOf(name), append);
  if (GetThreadRepCancel()) return false;
  m4area* a = ThreadRepObjArea();
  ROSendROCmd(a, kROWriteAreaToFile);
  ROSendStrm(a, HstrOf(name));
  ROSendBool(a, append ? 1 : 0);
  ROSendArea(a, area);
  // The content goes at once, in a piece of its own that is not the last.
  ROFlush(a, 0);
  return true;
}
