#include "output/r4repobj.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4datetypes.h"
#include "base/m4thread.h"
#include "engine/d4slots.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "forms/g4style.h"
#include "impex/i4runs.h"
#include "impex/i4textout.h"
#include "output/r4exmedium.h"
#include "output/r4expfiles.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "records/m4record.h"
#include "server/s4transfer_int.h"
#include "values/m4val.h"
#include "wire/c4memreader.h"
#include "wire/c4reportobj.h"

namespace {

std::atomic<int64_t> g_chunks{0};
std::atomic<int64_t> g_bytes{0};
thread_local int32_t t_version = 0;

std::string Str(mem_reader& in) {
  hstring h;
  in.get_string(h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// A file name from the stream: a plain name, put under "Export/".
bool StreamFileName(const std::string& name, std::string* path) {
  if (!transfer::AttachmentNameOk(name) || name.find("..") != std::string::npos) {
    LogCText(("report objects: file name refused: " + name.substr(0, 60)).c_str(), kVerbSilent, nullptr);
    return false;
  }
  *path = std::string(kExportFolder) + name;
  return true;
}

// The cell operands of item 4 and the value head of the value items.
OutCell Head(mem_reader& in) {
  OutCell cell;
  cell.column = in.get_int();
  cell.column2 = in.get_int();
  cell.action = Str(in);
  cell.actionArg = Str(in);
  cell.right = in.get_bool() != 0;
  cell.overstrike = in.get_int();
  cell.wrap = in.get_bool() != 0;
  cell.fixed = in.get_bool() != 0;
  return cell;
}

int16_t Mirror(mem_reader& in) { return t_version >= 1 ? in.get_int() : int16_t(-1); }

// A value item: the value head, the value the reader takes, the mirror
// column; the value goes out as DoOpM42o puts it.
template <class T, class Read>
bool ValueItem(mem_reader& in, M4Type type, Read read) {
  OutCell cell = Head(in);
  T value{};
  read(value);
  cell.mirror = Mirror(in);
  if (!in.complete()) return false;
  DoOpM42o(cell, &value, type);
  return true;
}

// Skips a K operand.
void SkipBlock(mem_reader& in) {
  const int32_t n = in.get_long();
  if (n < 0 || n > in.length - in.pos) {
    in.damage("report objects: block longer than the stream");
    return;
  }
  in.pos += n + (n & 1);
}

// One item; false when it cannot be carried out (the rest is refused).
bool Item(int16_t code, mem_reader& in) {
  switch (code) {
    case kROHdLeft:
    case kROHdRight: {
      const int16_t line = in.get_int();
      const std::string text = Str(in);
      if (!in.complete()) return false;
      (code == kROHdLeft ? DoHdLeft : DoHdRight)(line, text);
      return true;
    }
    case kROOutStr: {
      m4style style{};
      in.get_style(&style, 0);
      OutCell cell = Head(in);
      const std::string text = Str(in);
      (void)in.get_bool();
      cell.unpack = true;
      cell.mirror = Mirror(in);
      cell.spare = t_version >= 2 ? in.get_bool() != 0 : true;
      const bool ok = in.complete();
      if (ok) DoOutStr(cell, text);
      return ok;
    }
    case kROStartFormat: {
      const int16_t height = in.get_int();
      bool flag = false;
      if (t_version >= 2) {
        flag = in.get_bool() != 0;
      } else if (in.pos + 2 <= in.length) {
        // Older streams carry the row flag only sometimes: a next item
        // that reads as an item code (1 to 76) is the next item.
        const auto* p = static_cast<const unsigned char*>(in.data) + in.pos;
        const int16_t next = int16_t(uint16_t(p[0]) << 8 | p[1]);
        if (next < 1 || next > 76) flag = in.get_bool() != 0;
      }
      if (!in.complete()) return false;
      DoStartFormat(height, flag);
      return true;
    }
    case kRONewLine: {
      const int16_t n = in.get_int();
      if (!in.complete()) return false;
      DoNewLin2(n);
      return true;
    }
    case kRODivider: {
      const int16_t a = in.get_int(), b = in.get_int(), p = in.get_int();
      if (!in.complete()) return false;
      DoDividr2(a, b, p);
      return true;
    }
    case kROHdStart: DoHdStart(); return true;
    case kROHdEnd: DoHdEnd(); return true;
    case kROEndPage: {
      const bool last = in.get_bool() != 0;
      if (!in.complete()) return false;
      DoEndM4Page(last);
      return true;
    }
    case kROEndJob:
    case kROEndDestructiveJob:
      if (code == kROEndJob) DoEndJob();
      SetThreadJobMarker(-1);
      return true;
    case kRODate:
      return ValueItem<m4date>(in, M4Date, [&](m4date& d) {
        d.day = in.get_int();
        d.month = in.get_int();
        d.year = in.get_int();
      });
    case kROTextNumber: {
      const int16_t column = in.get_int();
      const std::string action = Str(in);
      (void)Str(in);
      const bool right = in.get_int() != 0;
      in.get_int(), in.get_int(), in.get_int();
      const int32_t number = in.get_long();
      if (!in.complete()) return false;
      OpM42i(column, action.c_str(), number, right);
      return true;
    }
    case kROVal: {
      OutCell cell = Head(in);
      const int16_t type = in.get_int();
      m4val v;
      in.get_val(&v);
      cell.mirror = Mirror(in);
      if (!in.complete()) return false;
      DoOpM42o(cell, &v, M4Type(type));
      return true;
    }
    case kROTrace: {
      const std::string text = Str(in);
      (void)in.get_int();
      if (!in.complete()) return false;
      LogCText(text.c_str(), kVerbSilent, nullptr);
      return true;
    }
    case kROWriteStr: {
      const std::string text = Str(in);
      if (!in.complete()) return false;
      M4WriteStr(text);
      return true;
    }
    case kROExpFormat: DoExpFormat(0); return true;
    case kRODateTime:
      return ValueItem<DateM4TimeRec>(in, M4DateTime, [&](DateM4TimeRec& v) {
        int16_t words[7];
        for (int16_t& w : words) w = in.get_int();
        std::memcpy(&v, words, sizeof words);
      });
    case kRONewLineDOS: DoNewLin2(1); return true;
    case kROSetRepCol: {
      const int16_t n = in.get_int(), position = in.get_int();
      const int16_t mirrored = t_version >= 1 ? in.get_int() : int16_t(-1);
      if (!in.complete()) return false;
      Do_SetRepCol(n, position, mirrored);
      return true;
    }
    case kROCreateFile:
    case kROOpenExportFile: {
      if (code == kROOpenExportFile) (void)in.get_int();
      const std::string name = Str(in);
      const bool append = code == kROOpenExportFile ? in.get_bool() != 0 : false;
      if (!in.complete()) return false;
      std::string path;
      if (!StreamFileName(name, &path)) return false;
      if (code == kROCreateFile)
        CreateQSLFile(path);
      else
        (void)OpenExportQSLFile(path, append);
      return true;
    }
    case kROCloseFile: CloseQSLFile(); return true;
    case kROStartFooter:
    case kROStartHeader2: {
      const int16_t height = in.get_int();
      const bool flag = in.get_bool() != 0;
      if (!in.complete()) return false;
      (code == kROStartFooter ? StartFooter : StartHeader2)(height, flag);
      return true;
    }
    case kROEndFooter: EndFooter(); return true;
    case kROEndHeader2: EndHeader2(); return true;
    case kROOutAccumulator: {
      const int16_t column = in.get_int(), n = in.get_int(), type = in.get_int(), right = in.get_int();
      if (!in.complete()) return false;
      OutAccumulator(column, n, M4Type(type), right != 0);
      return true;
    }
    case kROClearAccumulator: {
      const int16_t n = in.get_int();
      if (!in.complete()) return false;
      ClearAccumulator(n);
      return true;
    }
    case kROAddToAccumulator: {
      const int16_t n = in.get_int();
      m4val v;
      in.get_val(&v);
      if (!in.complete()) return false;
      AddToAccumulator(n, v);
      return true;
    }
    case kROTime:
      return ValueItem<M4TimeRec>(in, M4Time, [&](M4TimeRec& t) {
        t.hour = in.get_byte_item();
        t.minute = in.get_byte_item();
        t.second = in.get_byte_item();
        t.hundredths = in.get_byte_item();
      });
    case kROQslTrace: {
      const std::string message = Str(in), value = Str(in);
      if (!in.complete()) return false;
      LogCText((message + " " + value).c_str(), kVerbSilent, nullptr);
      return true;
    }
    case kROCopyAccumulator: {
      const int16_t source = in.get_int(), destination = in.get_int();
      if (!in.complete()) return false;
      CopyAccumulator(destination, source);
      return true;
    }
    case 61: {
      const bool mode = in.get_bool() != 0;
      if (!in.complete()) return false;
      SetExportMode(mode);
      return true;
    }
    case 62: (void)Str(in); return in.complete();
    case kROHandle:
    case kROHandleB64: {
      (void)in.get_long();
      handle_dummy_struct* h = nullptr;
      int32_t size = 0;
      in.get_handle(&h, &size);
      const bool ok = in.complete();
      if (ok && h) (code == kROHandle ? ExM4Handle : ExM4HandleB64)(h, size, nullptr);
      if (h) m4free(h);
      return ok;
    }
    case 66: (void)in.get_int(); return in.complete();
    case kRODuration:
      return ValueItem<M4DurationRec>(in, M4Duration, [&](M4DurationRec& d) {
        d.hours = in.get_int();
        d.minutes = in.get_byte_item();
        d.seconds = in.get_byte_item();
        d.hundredths = in.get_byte_item();
      });
    case kROWriteAreaToFile: {
      const std::string name = Str(in);
      (void)in.get_bool();
      m4area* content = NewM4Area();
      in.get_area(content);
      std::string path;
      const bool ok = in.complete() && StreamFileName(name, &path);
      if (ok) {
        hstring bytes;
        M4AreaToHStr(content, bytes);
        CreateQSLFile(path);
        M4WriteStr(std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length())));
        CloseQSLFile();
      }
      FreeM4Area(content);
      return ok;
    }
    case kROVersion: {
      const int32_t v = in.get_long();
      if (!in.complete()) return false;
      t_version = v;
      return true;
    }
    case kROStartJob: {
      const std::string title = Str(in);
      SkipBlock(in);  // the report record: the replaying side keeps its own
      if (!in.complete()) return false;
      t_version = 0;
      DoStartReportTJob(title);
      return true;
    }
    default:
      // A code this program does not replay (none it writes, or document
      // and picture items, which are the document output's): what follows
      // cannot be read as items, so the rest is refused.
      return false;
  }
}

}  // namespace

int32_t ReplayStreamVersion() { return t_version; }

void DoRepObj(const void* data, int size, int, unsigned char* cancelled, int*) {
  g_chunks++;
  g_bytes += size > 0 ? size : 0;
  if (cancelled) *cancelled = 0;
  if (!data || size <= 0) return;
  mem_reader in;
  in.set(data, size, 0);
  // The replay runs here: the operations do their local work.
  const bool wasHere = ReportRunsHere();
  SetReportRunsHere(true);
  while (in.pos < in.length && !GetThreadRepCancel()) {
    const int32_t at = in.pos;
    const int16_t code = in.get_int();
    if (!in.complete() || !Item(code, in) || !in.complete()) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "report objects: item %d at offset %d refused", int(code), int(at));
      LogCText(reason, kVerbSilent, nullptr);
      SetRepCancel(reason);
      break;
    }
  }
  SetReportRunsHere(wasHere);
  if (cancelled) *cancelled = GetThreadRepCancel() ? 1 : 0;
}

int64_t RepObjChunksTaken() { return g_chunks.load(); }
int64_t RepObjBytesTaken() { return g_bytes.load(); }

void ReportObjectsToFile(handle_dummy_struct* objects, unsigned char last) {
  std::string repname = ThreadReportRecord().repname;
  if (const record* rc = ThreadReportCriteria(); rc && rc->field_offset("repname") >= 0) {
    char name[256];
    rc->get_cstring("repname", name);
    repname = name;
  }
  const int size = objects ? int(HandleSize(objects)) : 0;
  (void)ReportObjToFile(".", repname.c_str(), objects, size, last != 0);
  if (objects) m4free(objects);
}
