#include "devtools/t4codelist.h"

#include <cstring>
#include <string>

#include "builtins/b4table.h"
#include "devtools/t4devreports.h"
#include "devtools/t4qobwalk.h"
#include "output/r4outops.h"
#include "records/m4record.h"
#include "base/hstring.h"
#include "values/m4val.h"
#include "vm/m4atom.h"
#include "vm/m4opcodes.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"

namespace {

const char* OperatorName(int code) {
  switch (code) {
    case 1: return "*";
    case 2: return "/";
    case 3: return "+";
    case 4: return "-";
    case 5: return "&";
    case 7: return "=";
    case 8: return ">";
    case 9: return ">=";
    case 10: return "<";
    case 11: return "<=";
    case 12: return "<>,!=";
    case 13: return "NOT";
    case 14: return "AND";
    case 15: return "OR";
    case 17: return "u";
    case 18: return "==";
    case 19: return "+=";
    case 20: return "++";
    case 21: return "--";
    case 22: return "-=";
    default: return nullptr;
  }
}

const char* KeywordName(int code) {
  static const char* const kNames[] = {"end",           "convert to integer", "convert to boolean",
                                       "convert to real", "convert to string", "convert to val",
                                       "convert to long", "convert to date",   "convert to time",
                                       "convert to duration"};
  return code >= 1 && code <= 10 ? kNames[code - 1] : "unknown";
}

const char* TypeName(int code) { return code >= 0 && code <= 32 ? kStackTypeNames[code] : "illegal type"; }

// Element type names of "Make Block"; null for types without a name.
const char* ElementName(int code) {
  switch (code) {
    case 1: return "boolean";
    case 2: return "integer";
    case 3: return "real";
    case 4: return "string";
    case 11: return "val";
    case 12: return "longint";
    case 13: return "date";
    case 17: return "time";
    case 19: return "array";
    case 21: return "";
    case 22: return "rect";
    case 23: return "xml";
    case 25: return "uuid";
    case 28: return "duration";
    case 29: return "roundoff";
    case 30: return "ulong64";
    case 32: return "json";
    default: return nullptr;
  }
}

// The instructions the tools name; other instructions of the set are
// walked by their layout and shown by offset and number only.
const char* ToolName(int op) {
  switch (op) {
    case 33: return "Byte";
    case 34: return "Integer";
    case 35: return "Push zero";
    case 64: return "Get Var";
    case 65: return "Get Field";
    case 66: return "Ref Var";
    case 69: return "Ref Field";
    case 73: return "Get Vec. Var";
    case 74: return "Put Vec. Var";
    case 80: return "Put Var";
    case 81: return "Store Var";
    case 82: return "Put Field";
    case 96: return "Make Block";
    case 97: return "Make Var";
    case 102: return "Pop Null";
    case 163: return "Call";
    case 164: return "Call External";
    case 165: return "Goto";
    case 166: return "Call Remote";
    case 167: return "Queue Call";
    case 168: return "Async Call Remote";
    case 169: return "Async Call To Client";
    case 170: return "Thread Call Remote";
    case 171: return "Goto if false";
    case 172: return "Call Service";
    case 173: return "Call Cloud";
    case 174: return "Async Call To All Clients";
    case 175: return "Async Call Remote 2";
    case 176: return "Async Call To Client 2";
    case 177: return "Call Service 2";
    case 178: return "Async Call Remote On Thread";
    case 179: return "Async Call On Thread";
    case 180: return "Call Cloud Async";
    case 181: return "Call Service Async";
    case 182: return "Call Cloud Partner";
    case 183: return "Call Service Async 2";
    case 184: return "Call Cloud URL";
    default: return nullptr;
  }
}

// A bounded cursor over [pos, end) of a body.
struct Cursor {
  const unsigned char* body;
  int32_t pos;
  int32_t end;
  bool bad = false;
  bool need(int64_t n) {
    if (bad || n < 0 || int64_t(pos) + n > end) bad = true;
    return !bad;
  }
  int byte() { return need(1) ? body[pos++] : 0; }
  int32_t be16() {
    if (!need(2)) return 0;
    const int32_t v = QobBE16(body + pos);
    pos += 2;
    return v;
  }
  int32_t be32() {
    if (!need(4)) return 0;
    const int32_t v = int32_t(QobBE32(body + pos));
    pos += 4;
    return v;
  }
  std::string pstr() {
    if (!need(1) || !need(1 + int64_t(body[pos]))) return std::string();
    std::string s(reinterpret_cast<const char*>(body + pos + 1), body[pos]);
    pos += 1 + body[pos];
    return s;
  }
  void skip(int64_t n) {
    if (need(n)) pos += int32_t(n);
  }
};

struct Listing {
  std::vector<CodeRowCells>* rows;  // null: walk only
  std::vector<std::string>* calls;  // "Call External" names, when wanted
  CodeRowCells row;
  void cell(int16_t position, const std::string& text) {
    if (rows) row.push_back({position, text, false});
  }
  void number(int16_t position, int32_t value) {
    if (rows) row.push_back({position, std::to_string(value), true});
  }
  void end() {
    if (rows) rows->push_back(std::move(row));
    row.clear();
  }
};

std::string Quoted(const std::string& text) {
  std::string s = "'" + text + "'";
  return s.size() > 255 ? s.substr(0, 255) : s;
}

// The declaration operands of Make Var (no rows).
void SkipDeclaration(Cursor& c, int type) {
  if (type == STYP_STR) c.skip(2);
  else if (type == STYP_RECORD || type == STYP_ROW) c.pstr();
}

// The element list of Make Block: one row per element.
void MakeBlockElements(Cursor& c, Listing& out) {
  for (;;) {
    const int type = c.byte();
    if (c.bad || type == 0) return;
    const int array = c.byte(), vector = c.byte(), trans = c.byte();
    if (c.bad) return;
    out.end();
    const std::string prefix = vector ? "vector of " : array ? "array of " : "";
    if (trans) {
      const std::string name = c.pstr();
      out.cell(200, "transaction");
      out.cell(300, name);
      out.end();
    }
    switch (type) {
      case STYP_STR: {
        const int32_t length = c.be16();
        out.cell(200, prefix + "string");
        out.number(300, length);
        break;
      }
      case STYP_RECORD: {
        const std::string name = c.pstr();
        out.cell(200, "record");
        out.cell(300, name);
        break;
      }
      case STYP_ROW: c.pstr(); break;
      case STYP_ARR: out.cell(200, "array"); break;
      default:
        if (const char* name = ElementName(type)) {
          out.cell(200, prefix + name);
        } else {
          out.cell(200, prefix + "unknown type:");
          out.number(300, type);
        }
    }
    if (c.bad) return;
  }
}

// Walks the operands of op by the instruction set's layout (for the
// instructions the tools do not decode themselves).
void SkipByLayout(Cursor& c, int op) {
  const char* layout = QslOp(uint8_t(op)).layout;
  for (const char* l = layout ? layout : ""; *l && !c.bad; l++) {
    switch (*l) {
      case 'h': c.skip(2); break;
      case 'j': case 'c': case 'e': c.skip(4); break;
      case 'p': c.pstr(); break;
      case 'l': c.skip(c.be16()); break;
      case 'v': c.skip(16); break;
      case 'm': SkipDeclaration(c, c.byte()); break;
      case 'd': {
        Listing none{nullptr, nullptr, {}};
        MakeBlockElements(c, none);
        break;
      }
      default: c.skip(1);
    }
  }
}

void Instruction(Cursor& c, Listing& out) {
  const int op = c.byte();
  out.number(0, c.pos);
  out.number(100, op);
  const char* name = ToolName(op);
  if (op >= 2 && op <= 11) {
    const int code = c.byte();
    out.cell(200, "Operand");
    const char* opName = OperatorName(code);
    out.cell(300, opName ? opName : std::to_string(code));
  } else if (op == 32) {
    const std::string text = c.pstr();
    out.cell(200, "string");
    out.cell(300, Quoted(text));
  } else if (op == 33) {
    const int v = c.byte();
    out.cell(200, name);
    out.number(300, v);
  } else if (op == 34) {
    const int v = int16_t(c.be16());
    out.cell(200, name);
    out.number(300, v);
  } else if (op == 36) {
    if (c.need(16)) {
      m4val v;
      std::memcpy(&v, c.body + c.pos, sizeof v < 16 ? sizeof v : 16);
      c.pos += 16;
      out.cell(200, "Val");
      out.cell(300, ReportValueText(&v, M4Val));
    }
  } else if (op == 37) {
    const int32_t n = c.be16();
    if (c.need(n)) {
      const std::string text(reinterpret_cast<const char*>(c.body + c.pos), size_t(n > 253 ? 253 : n));
      c.pos += n;
      out.cell(200, "long string");
      out.cell(300, Quoted(text));
    }
  } else if (op == 64 || op == 66 || op == 73 || op == 74 || op == 80 || op == 81) {
    const int type = c.byte(), second = c.byte(), third = int8_t(c.byte());
    out.cell(200, name);
    out.cell(300, TypeName(type));
    out.number(350, second);
    out.number(400, third);
  } else if (op == 65 || op == 69 || op == 82) {
    c.skip(3);
    const int32_t n = c.be16();
    out.cell(200, name);
    out.number(300, n);
  } else if (op == 70 || op == 71) {
    if (c.need(4)) {
      out.cell(200, DisSubscript(c.body + c.pos));
      c.pos += 4;
    }
  } else if (op == 96) {
    const int first = c.byte(), second = c.byte();
    out.cell(200, name);
    out.number(200, first);
    out.number(300, second);
    MakeBlockElements(c, out);
  } else if (op == 97) {
    out.cell(200, name);
    SkipDeclaration(c, c.byte());
  } else if (op >= 128 && op <= 136) {
    const int index = c.byte();
    if (index == 21) out.cell(200, "M4_CURRENTDATE");
    else if (index == 90) out.cell(200, "M4_BLOCKSTORE");
    else if (index == 26) out.cell(200, "M4_BLOCKLOAD");
    else {
      const BuiltinRow* row = FindBuiltinRow(op, index);
      out.cell(200, std::string("builtin function ") + (row ? row->name : "unknown"));
      out.number(300, index);
    }
  } else if (op == 160) {
    out.cell(200, std::string("Keyword ") + KeywordName(c.byte()));
  } else if (op == 165) {
    const int32_t rel = c.be32();
    out.cell(200, name);
    out.number(300, int32_t(int64_t(c.pos) + rel));
  } else if (op == 164) {
    c.skip(3);
    const std::string callee = c.pstr();
    out.cell(200, name);
    if (out.calls && !c.bad) out.calls->push_back(callee);
  } else if (name) {
    out.cell(200, name);
    SkipByLayout(c, op);
  } else {
    SkipByLayout(c, op);
  }
  out.end();
}

bool Walk(const unsigned char* body, int32_t size, int32_t start, int32_t end, Listing& out, int32_t* damageAt) {
  if (!body || start < 0 || end > size || start > end) {
    if (damageAt) *damageAt = start;
    return false;
  }
  Cursor c{body, start, end};
  while (c.pos < c.end) {
    const int32_t at = c.pos;
    Instruction(c, out);
    if (c.bad) {
      if (damageAt) *damageAt = at;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DisSubscript(const unsigned char* o) {
  static const char* const kDate[] = {"year", "month", "day"};
  static const char* const kTime[] = {"hour", "minute", "second", "hundreds"};
  static const char* const kRect[] = {"left", "right", "top", "bottom"};
  static const char* const kRound[] = {"decimals", "step", "mode", "direction"};
  const char* type = "?";
  const char* const* members = nullptr;
  int count = 0;
  switch (o[0]) {
    case 13: type = "date", members = kDate, count = 3; break;
    case 17: type = "time", members = kTime, count = 4; break;
    case 28: type = "duration", members = kTime, count = 4; break;
    case 22: type = "rect", members = kRect, count = 4; break;
    case 29: type = "roundoff", members = kRound, count = 4; break;
    default: break;
  }
  const char* member = members && o[3] < count ? members[o[3]] : "?";
  return std::string("get ") + type + "." + member + " at " + std::to_string(o[1]) + ", " + std::to_string(o[2]);
}

bool ListCode(const unsigned char* body, int32_t size, int32_t start, int32_t end, std::vector<CodeRowCells>* rows,
              int32_t* damageAt) {
  Listing out{rows, nullptr, {}};
  return Walk(body, size, start, end, out, damageAt);
}

bool ExternalCalls(const unsigned char* body, int32_t size, int32_t start, int32_t end,
                   std::vector<std::string>* names, int32_t* damageAt) {
  Listing out{nullptr, names, {}};
  return Walk(body, size, start, end, out, damageAt);
}

namespace {

void DamageRow(int32_t offset, const std::string& source) {
  DevRow row;
  row.Text(0, DevDamageText(offset, source));
}

void WriteRows(const std::vector<CodeRowCells>& rows) {
  for (const CodeRowCells& cells : rows) {
    DevRow row;
    for (const CodeCell& c : cells) {
      // A long integer of -1 prints as a blank; an operand of -1 (the
      // last argument's variable, an integer literal) is shown as such.
      const int32_t value = c.isLong ? int32_t(std::stol(c.text)) : 0;
      if (c.isLong && value != -1) row.Long(c.position, value);
      else row.Text(c.position, c.text);
    }
  }
}

}  // namespace

void CodeReport(record& spec) {
  StartReportJob(0);
  const std::string name = SpecText(spec, "f1");
  HdEnd();
  VmRoutine r{};
  const std::vector<DevPart> parts = DevLoadedParts();
  const DevPart* part = nullptr;
  if (!name.empty() && QslRoutine(name.c_str(), &r, nullptr)) part = DevFindPart(parts, r.codeBase);
  if (part) {
    // The routine and every routine after it in the part, each from its
    // first instruction to the next entry (entry headers are not code).
    DevEntryWalk walk(part->body, DevCodeEnd(*part));
    DevEntry e;
    bool listing = false, ok = true;
    int32_t damage = 0;
    while (ok && walk.Next(&e)) {
      if (e.offset == r.entry) listing = true;
      if (!listing || e.codeStart >= e.codeEnd) continue;
      std::vector<CodeRowCells> rows;
      ok = ListCode(part->body, part->size, e.codeStart, e.codeEnd, &rows, &damage);
      WriteRows(rows);
    }
    if (!ok) DamageRow(damage, part->path);
    else if (walk.damaged()) DamageRow(walk.damageOffset(), part->path);
  }
  End2Job();
}

namespace {

// Object names as loaded: "qob/common.qob", or a path ending in it.
bool NamedObject(const std::string& name, const char* which) {
  const size_t n = std::strlen(which);
  return name.size() >= n && name.compare(name.size() - n, n, which) == 0 &&
         (name.size() == n || name[name.size() - n - 1] == '/');
}
bool CommonObject(const std::string& name) {
  return NamedObject(name, "qob/common.qob") || NamedObject(name, "qob/commonloc.qob");
}
bool ServerObject(const std::string& name) {
  return NamedObject(name, "qob/server.qob") || NamedObject(name, "qob/serverloc.qob");
}

// The loaded object whose parts hold the routine's code.
std::string ObjectOf(const std::vector<DevObject>& objects, const unsigned char* codeBase) {
  for (const DevObject& o : objects)
    for (const DevPart& p : o.parts)
      if (codeBase >= p.body && codeBase < p.body + p.size) return o.name;
  return std::string();
}

}  // namespace

void LinkList(record& spec) {
  QslStartReportNoHeaderJob("Link List");
  const bool leaveCommon = SpecInt(spec, "flags[0]") == 1;
  const bool leaveServer = SpecInt(spec, "flags[5]") == 1;
  const std::vector<DevObject> objects = DevLoadedObjects();
  for (const DevObject& object : objects) {
    bool objectHeaded = false;
    for (const DevPart& part : object.parts) {
      bool partHeaded = false;
      DevEntryWalk walk(part.body, DevCodeEnd(part));
      DevEntry e;
      while (walk.Next(&e)) {
        if (e.kind() != kEntryGlobal && e.kind() != kEntryLocal) continue;
        if (e.codeStart >= e.codeEnd) continue;
        std::vector<std::string> called;
        int32_t damage = 0;
        const bool ok = ExternalCalls(part.body, part.size, e.codeStart, e.codeEnd, &called, &damage);
        bool routineHeaded = false;
        for (const std::string& callee : called) {
          VmRoutine r{};
          std::string where;
          if (QslRoutine(callee.c_str(), &r, nullptr)) where = ObjectOf(objects, r.codeBase);
          if (where == object.name) continue;
          if (leaveCommon && CommonObject(where)) continue;
          if (leaveServer && ServerObject(object.name)) continue;
          if (!routineHeaded) {
            { DevRow empty; }
            if (!objectHeaded) {
              { DevRow row; row.Text(0, object.name); }
              Black_Divider(0, -1);
              objectHeaded = true;
            }
            if (!partHeaded) {
              { DevRow row; row.Text(0, part.path); }
              Gray_Divider(0, -1);
              partHeaded = true;
            }
            { DevRow row; row.Text(0, e.name); row.Text(220, "Depends on"); }
            Gray_Divider(0, -1);
            routineHeaded = true;
          }
          DevRow row;
          row.Text(0, callee);
          row.Text(220, where);
        }
        if (!ok) DamageRow(damage, part.path);
      }
      if (walk.damaged()) DamageRow(walk.damageOffset(), part.path);
    }
    DevRow empty;
  }
  End2Job();
}
