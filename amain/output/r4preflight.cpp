#include "output/r4preflight.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/osreport.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "engine/d4slots.h"
#include "files/f4log.h"
#include "forms/g4style.h"
#include "output/r4replaystate.h"
#include "output/r4jobarea.h"
#include "values/m4val.h"
#include "vm/m4areas.h"
#include "wire/c4memreader.h"

namespace {

// The operands of each item as the writers lay them out, one letter each:
// I 16-bit, B flag, C signed byte, L 32-bit, V value, S string, P record,
// T style, R rectangle, A byte area, K sized block, N a count and that
// many strings, Q the script's variables (only when bytes remain), c the
// cell operands (IISSBIBB). Items without an entry are unknown.
const char* PreflightLayout(int16_t code) {
  switch (code) {
    case 1: case 75: return "SP";
    case 2: case 3: return "IS";
    case 4: return "TcSBIB";
    case 5: case 50: case 52: return "IB";
    case 6: case 55: case 66: case 70: case 83: return "I";
    case 8: case 29: return "III";
    case 9: case 10: case 12: case 18: case 27: case 35: case 49: case 51: case 53: case 69: case 80: case 81:
      return "";
    case 11: case 61: return "B";
    case 13: return "cIIII";
    case 14: return "ISSIIIIL";
    case 15: return "cIVI";
    case 16: return "SI";
    case 17: case 26: case 48: case 62: return "S";
    case 19: return "cIIIIIIII";
    case 20: case 74: return "L";
    case 22: return "RVB";
    case 23: return "RVI";
    case 24: return "NRTIKIIIIISS";
    case 28: return "IISSSBB";
    case 30: return "SSSSIQ";
    case 32: return "IIIB";
    case 36: return "III";
    case 38: return "BK";
    case 39: case 41: case 64: case 71: case 77: return "IK";
    case 40: case 42: case 65: case 72: case 78: return "K";
    case 54: return "IIII";
    case 56: return "IV";
    case 57: return "cCCCCI";
    case 58: return "SS";
    case 59: return "ISB";
    case 60: return "II";
    case 63: case 82: return "LK";
    case 67: return "cICCCI";
    case 68: return "SBA";
    case 73: return "IIIK";
    case 76: return "SSI";
    case 79: return "PIISSSBB";
    default: return nullptr;
  }
}

// Reads a sized block into out (kept only when keep is set).
void PreflightBlock(mem_reader& in, std::string* out) {
  const int32_t n = in.get_long();
  if (n <= 0) return;
  if (n > in.length - in.pos) {
    in.damage("preflight: block longer than the stream");
    in.pos = in.length;
    return;
  }
  if (out) out->append(reinterpret_cast<const char*>(in.data) + in.pos, size_t(n));
  in.pos += n;
  // An odd block is followed by its pad byte: one the stream's end cuts
  // off leaves the block incomplete, not the position past the end.
  if (n & 1) {
    if (in.pos >= in.length) in.past_end = 1;
    else in.pos++;
  }
}

void PreflightOperand(mem_reader& in, char kind, std::string* block) {
  switch (kind) {
    case 'I': case 'B': case 'C': (void)in.get_int(); break;
    case 'L': (void)in.get_long(); break;
    case 'V': {
      m4val v;
      in.get_val(&v);
      break;
    }
    case 'S': {
      hstring s;
      in.get_string(s);
      break;
    }
    case 'P': case 'K': PreflightBlock(in, block); break;
    case 'T': {
      m4style style{};
      in.get_style(&style, 0);
      break;
    }
    case 'R': {
      ValRect r{};
      in.get_val_rect(&r);
      break;
    }
    case 'A': {
      m4area* area = NewM4Area();
      in.get_area(area);
      FreeM4Area(area);
      break;
    }
    case 'N': {
      const int32_t n = in.get_long();
      // Every string takes at least 4 bytes.
      if (n > (in.length - in.pos) / 4) {
        in.damage("preflight: more strings than the stream holds");
        break;
      }
      for (int32_t i = 0; i < n && !in.failed; i++) PreflightOperand(in, 'S', nullptr);
      break;
    }
    case 'Q':
      // The document job end carries the script's variables when the
      // stream goes on: passed over, never read as items.
      if (in.pos < in.length) {
        VarPool* pool = NewVarPool();
        (void)in.get_varpool(pool, 0);
        FreeVarPool(&pool);
      }
      break;
    case 'c':
      for (const char* k = "IISSBIBB"; *k; k++) PreflightOperand(in, *k, nullptr);
      break;
    default: break;
  }
}

int16_t RectSide(const m4val& v) {
  const int32_t n = ValToLong(&v);
  return int16_t(n > 32767 ? 32767 : n < -32768 ? -32768 : n);
}

// The last HTML piece: the joined payload is the HTML text, its rectangle
// and two values not used here.
void RenderHtmlBlock(const std::string& payload) {
  mem_reader pr;
  pr.set(payload.data(), int32_t(payload.size()), 0);
  std::string html;
  PreflightBlock(pr, &html);
  ValRect r{};
  pr.get_val_rect(&r);
  (void)pr.get_int();
  (void)pr.get_int();
  const int rect[4] = {RectSide(r.t), RectSide(r.l), RectSide(r.b), RectSide(r.r)};
  OSDisplayHTMLInRect(-1, html.empty() ? nullptr : html.data(), int(html.size()), rect, true);
}

}  // namespace

void PreflightRenderHTMLOf(const void* data, int size) {
  if (!data || size <= 0) return;
  mem_reader in;
  in.set(data, size, 0);
  std::string collection;
  while (in.pos < in.length) {
    const int32_t at = in.pos;
    const int16_t code = in.get_int();
    const char* layout = PreflightLayout(code);
    if (!layout || in.failed) {
      char line[96];
      std::snprintf(line, sizeof line, "preflight: unknown item %d at offset %d: the walk ends", int(code), int(at));
      LogCText(line, kVerbSilent, nullptr);
      return;
    }
    std::string piece;
    int16_t number = 0;
    for (const char* k = layout; *k && !in.failed; k++) {
      if (*k == 'I' && (code == 77 || code == 83)) {
        number = in.get_int();
        continue;
      }
      PreflightOperand(in, *k, (code == 77 || code == 78) ? &piece : nullptr);
    }
    if (in.failed) {
      char line[96];
      std::snprintf(line, sizeof line, "preflight: item %d at offset %d is out of step: the walk ends", int(code),
                    int(at));
      LogCText(line, kVerbSilent, nullptr);
      return;
    }
    if (code == 83) {
      SetThreadExportWriteMode(int32_t(number));
    } else if (code == 77) {
      if (number == 1) collection.clear();
      collection += piece;
    } else if (code == 78) {
      collection += piece;
      RenderHtmlBlock(collection);
      collection.clear();
    }
  }
}

bool PassOverReportItem(mem_reader& in, int16_t code) {
  const char* layout = PreflightLayout(code);
  if (!layout) return false;
  for (const char* k = layout; *k && !in.failed; k++) PreflightOperand(in, *k, nullptr);
  // An item cut by the stream's end is not passed over: its callers keep
  // the item's bytes up to the position reached.
  return in.complete();
}

void PreflightRenderHTML() {
  m4area* area = ThreadRepObjArea();
  if (!area || M4AreaGetSize(area) == 0) return;
  hstring flat;
  M4AreaToHStr(area, flat);
  PreflightRenderHTMLOf(flat.data(), flat.length());
}
