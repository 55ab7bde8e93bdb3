#include "builtins/b4declare.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "builtins/b4builtinsenv.h"
#include "base/m4lang.h"
#include "vm/b4letters.h"
#include "builtins/b4table.h"
#include "compiler/q4comp.h"
#include "files/f4file.h"
#include "files/f4filesenv.h"
#include "files/f4path.h"
#include "defs/d8errors.h"

constexpr KeywordRow kKeywordRows[] = {
    {"LOCAL", 2},          {"FOR", 3},
    {"THEN", 4},           {"ELSE", 5},
    {"WHILE", 6},          {"WQUIT", 7},
    {"INTEGER", 8},        {"BEGIN", 9},
    {"END", 10},           {"REAL", 11},
    {"STRING", 12},        {"BOOLEAN", 13},
    {"FUNCTION", 14},      {"GOTO", 15},
    {"FORWARD", 16},       {"ENUM", 17},
    {"EXTERNAL", 18},      {"RECORD", 19},
    {"PROCEDURE", 20},     {"GLOBAL", 21},
    {"ROW", 22},           {"VAL", 23},
    {"IF", 24},            {"LONGINT", 25},
    {"DATE", 26},          {"TIME", 27},
    {"VAR", 28},           {"EVENT", 29},
    {"STARTUP", 30},       {"DEFINEWINDOWS", 31},
    {"ONLOAD", 32},        {"ARRAY", 33},
    {"REMOTE", 34},        {"SWITCH", 35},
    {"CASE", 36},          {"OTHERWISE", 37},
    {"UPDATING", 38},      {"TRANSACTION", 39},
    {"AREA", 40},          {"RECT", 41},
    {"INNER", 42},         {"OUTER", 43},
    {"FINAL", 44},         {"XML", 45},
    {"FILE", 46},          {"QUEUED", 47},
    {"QUPDATING", 48},     {"STRUCT", 49},
    {"WINDOW", 50},        {"UUID", 52},
    {"VECTOR", 53},        {"DURATION", 54},
    {"ROUNDMODE", 55},     {"ULONG64", 56},
    {"ASYNCREMOTE", 57},   {"WEBPUBLIC", 58},
    {"REGISTERALIAS", 59}, {"CLIENTREMOTEASYNC", 60},
    {"THREADREMOTE", 61},  {"WTAG", 62},
    {"REMOTESERVICE", 63}, {"CALLSERVICE", 64},
    {"CALLSERVICEASYNC", 65}, {"CALLCLOUD", 66},
    {"CALLCLOUDPARTNER", 67}, {"CALLCLOUDASYNC", 68},
    {"ALLCLIENTSREMOTEASYNC", 69}, {"JSON", 70},
    {"ASYNCREMOTE2", 71},  {"CLIENTREMOTEASYNC2", 72},
    {"CODEBUGBREAK", 73},  {"CALLSERVICE2", 74},
    {"THREADREMOTEASYNC", 75}, {"THREADASYNC", 76},
    {"CALLSERVICEASYNC2", 77}, {"CALLCLOUDURL", 78},
    {"WEBOUTBEGIN", 79},   {"ENDWEBOUT", 80},
};
const int kKeywordRowCount = int(sizeof kKeywordRows / sizeof kKeywordRows[0]);

// symbol, code, precedence, operands, class (1 arithmetic, 2 concatenation,
// 3 comparison, 4 logical). A higher precedence binds tighter; operands 4
// marks the increment and decrement operators.
constexpr OperatorDecl kOperatorDecls[] = {
    {"*", 1, 20, 2, 1},   {"/", 2, 20, 2, 1},   {"+", 3, 18, 2, 1},   {"-", 4, 18, 2, 1},
    {"&", 5, 17, 2, 2},   {"=", 7, 8, 2, 1},    {">", 8, 16, 2, 3},   {">=", 9, 16, 2, 3},
    {"<", 10, 16, 2, 3},  {"<=", 11, 16, 2, 3}, {"<>", 12, 16, 2, 3}, {"!=", 12, 16, 2, 3},
    {"NOT", 13, 14, 1, 4}, {"AND", 14, 12, 2, 4}, {"OR", 15, 10, 2, 4}, {"u", 17, 35, 1, 1},
    {"==", 18, 16, 2, 3}, {"+=", 19, 8, 2, 1},  {"++", 20, 35, 4, 1}, {"--", 21, 35, 4, 1},
    {"-=", 22, 8, 2, 1},
};
const int kOperatorDeclCount = int(sizeof kOperatorDecls / sizeof kOperatorDecls[0]);

namespace {

constexpr int kMaxDeclName = 70;
constexpr int kInternalPrimitives = 32;

// Symbol_2find with its steps in one pass: the set-up enters some 6,000
// names and signatures, and the upper-case table is fetched once a name
// rather than once a character. The same symbol as Symbol_2find gives.
int find_symbol(glCompType* comp, const char* name, int len, bool create) {
  const langtables_t* tables = ThreadLangTables();
  const uint8_t* upper = tables ? tables->upper : nullptr;
  char up[kMaxNameLen + 1];
  if (len > kMaxNameLen) len = kMaxNameLen;
  int32_t hash = 0;
  for (int i = 0; i < len; i++) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const unsigned char u = upper ? upper[c] : (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
    up[i] = char(u);
    hash = SymbolHashStep(hash, u);
  }
  up[len] = 0;
  return FindSymbol(nullptr, up, len, SymbolBucket(hash), nullptr, comp, create);
}

int new_symbol(const char* name, int len, int cls, int value, glCompType* comp) {
  int s = find_symbol(comp, name, len, true);
  if (s < 0) return -1;
  comp->symbols[size_t(s)].cls = int16_t(cls);
  comp->symbols[size_t(s)].value = int16_t(value);
  return s;
}

// A signature string (types or flags) as an interned symbol of class 22.
int intern_signature(const unsigned char* bytes, int len, glCompType* comp) {
  return new_symbol(reinterpret_cast<const char*>(bytes), len, SY_TYPESTR, 0, comp);
}

void declare_row(m4builtinsenv* env, const BuiltinRow& row, glCompType* comp) {
  Define_C_Function(env, row.name, row.result, row.letters, row.index, row.family, comp);
  // These two were declared twice with the same descriptor; the second
  // entry is the one their name reaches.
  if ((row.name[0] == 'V' && std::strcmp(row.name, "VirtualRegister") == 0) ||
      (row.name[0] == 'k' && std::strcmp(row.name, "kProtocolVersion") == 0))
    Define_C_Function(env, row.name, row.result, row.letters, row.index, row.family, comp);
}

bool declared_by_setup(const BuiltinRow& row) {
  return row.family == 0x80 || (row.family == 0x84 && (row.index == 220 || row.index == 221));
}

// The first rows of family 0x88, which SetupInternalPrimitives declares.
bool internal_primitive(int row) {
  static const int first88 = [] {
    for (int i = 0; i < kBuiltinRowCount; i++)
      if (kBuiltinRows[i].family == 0x88) return i;
    return kBuiltinRowCount;
  }();
  return row >= first88 && row < first88 + kInternalPrimitives;
}

void enter_operators(glCompType* comp) {
  for (int i = 0; i < kOperatorDeclCount; i++) {
    const OperatorDecl& op = kOperatorDecls[i];
    int s = new_symbol(op.symbol, int(std::strlen(op.symbol)), SY_OP, op.code, comp);
    comp->ops[op.code] = OperatorRow{op.precedence, op.operands, op.cls, op.code, int16_t(s)};
  }
}

}  // namespace

void ReadDefsFile(m4builtinsenv*, glCompType* comp) {
  if (!gbasep) return;
  hstring name = gfilesp->qobFolder + "qsldefs.qob";
  if (name.length() > kF4MaxPath) return;
  unsigned char path[256];
  HToLocalP(name, path);
  int file;
  if (F4OpenLocal(path, &file, F4FILE_READ) != 0) return;
  hstring bytes;
  int64_t size = F4GetEof(file);
  bool read = size > 0 && size < (int64_t(1) << 30) && F4Read(file, int(size), bytes) == 0;
  F4Close(file);
  if (!read) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = p + bytes.length();
  while (p < end && *p != 0) {
    int len = *p;
    if (end - p < 1 + len + 4) break;
    const char* text = reinterpret_cast<const char*>(p + 1);
    const unsigned char* v = p + 1 + len;
    int32_t value = int32_t(uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3]);
    p += 1 + len + 4;
    if (std::memchr(text, 0, size_t(len))) continue;  // no name holds a zero byte
    if (new_symbol(text, len, SY_ENUM, value, comp) < 0) break;
  }
}

namespace {

// The definitions source: lines "#define NAME value" with a decimal,
// octal or hexadecimal integer value (a sign and enclosing parentheses
// allowed); each enters NAME as a named constant. Other lines, comments and
// defines of anything but one integer are skipped.
//   line := "#" ws* "define" ws+ name ws+ ["("] ["-"|"+"] integer [")"] [comment]
void compile_definitions_source(glCompType* comp) {
  std::ifstream in("amaster/qsldefs.h");
  std::string line;
  bool inComment = false;
  while (std::getline(in, line)) {
    if (inComment) {
      const size_t end = line.find("*/");
      if (end == std::string::npos) continue;
      line.erase(0, end + 2);
      inComment = false;
    }
    if (const size_t start = line.find("/*"); start != std::string::npos) {
      if (line.find("*/", start + 2) == std::string::npos) inComment = true;
      line.erase(start);
    }
    if (const size_t start = line.find("//"); start != std::string::npos) line.erase(start);
    std::istringstream words(line);
    std::string hash, name, value;
    if (!(words >> hash)) continue;
    if (hash == "#") words >> hash, hash = "#" + hash;
    if (hash != "#define" || !(words >> name >> value)) continue;
    std::string rest;
    if (words >> rest) continue;
    if (value.size() > 2 && value.front() == '(' && value.back() == ')') value = value.substr(1, value.size() - 2);
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(value.c_str(), &end, 0);
    if (end == value.c_str() || *end != 0 || errno != 0 || number < INT32_MIN || number > INT32_MAX) continue;
    if (name.empty() || name.size() > 255) continue;
    if (new_symbol(name.c_str(), int(name.size()), SY_ENUM, int32_t(number), comp) < 0) break;
  }
}

// ---- The declarations computed while the program is compiled ----
//
// Declaring the built-ins one by one upper-cases, hashes and looks up
// about 6,000 names and signatures at every start. The same declarations
// are made here once by the compiler, into a snapshot of the symbol
// table, the built-in table and the operator rows; Bs2_setup copies it.
// The snapshot upper-cases with ASCII and types the argument letters with
// CharToType: it is used only when the thread's case table agrees with
// ASCII for every byte it holds, and otherwise the declarations are made
// one by one. A test compares the two.

constexpr BuiltinRow kSnapRows[] = {
#include "builtins/b4table.inc"
};
constexpr int kSnapRowCount = int(sizeof kSnapRows / sizeof kSnapRows[0]);
constexpr int kSnapSymbols = 4096;
constexpr int kSnapPool = 40000;

struct Snapshot {
  bool ok = true;            // false: a declaration the one-by-one path would refuse
  bool byteUsed[256] = {};   // bytes of the names and signatures, before upper-casing
  int16_t heads[kHashBuckets] = {};
  SymbolEntry symbols[kSnapSymbols] = {};
  int32_t symbolCount = 0;
  char pool[kSnapPool] = {};
  int32_t poolSize = 0;
  BuiltinDecl builtins[kMaxBuiltins] = {};
  int32_t builtinCount = -1;
  OperatorRow ops[kOperatorRows] = {};

  constexpr static unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

  // FindSymbol after Symbol_2find's upper-casing.
  constexpr int Find(const char* name, int len, bool create) {
    if (len > kMaxNameLen) len = kMaxNameLen;
    char up[kMaxNameLen + 1] = {};
    int32_t hash = 0;
    for (int i = 0; i < len; i++) {
      byteUsed[static_cast<unsigned char>(name[i])] = true;
      up[i] = char(Upper(static_cast<unsigned char>(name[i])));
      hash = SymbolHashStep(hash, static_cast<unsigned char>(up[i]));
    }
    const int bucket = SymbolBucket(hash);
    int last = -1;
    for (int s = heads[bucket]; s >= 0; s = symbols[s].next) {
      const char* n = pool + symbols[s].nameOff;
      int n_len = 0;
      while (n[n_len]) n_len++;
      bool same = n_len == len;
      for (int i = 0; same && i < len; i++) same = n[i] == up[i];
      if (same) return s;
      last = s;
    }
    if (!create) return -1;
    if (symbolCount >= kSnapSymbols || poolSize + len + 1 > kSnapPool) {
      ok = false;
      return -1;
    }
    SymbolEntry& e = symbols[symbolCount];
    e.next = -1;
    e.cls = SY_UNKNOWN;
    e.nameOff = poolSize;
    for (int i = 0; i < len; i++) pool[poolSize++] = up[i];
    pool[poolSize++] = 0;
    const int number = symbolCount++;
    if (last < 0) {
      heads[bucket] = int16_t(number);
    } else {
      symbols[last].next = int16_t(number);
    }
    return number;
  }

  constexpr int NewSymbol(const char* name, int len, int cls, int value) {
    const int s = Find(name, len, true);
    if (s < 0) return -1;
    symbols[s].cls = int16_t(cls);
    symbols[s].value = int16_t(value);
    return s;
  }

  constexpr static int Length(const char* text) {
    int n = 0;
    while (text[n]) n++;
    return n;
  }

  // Define_C_Function.
  constexpr void Define(const BuiltinRow& row) {
    const int nameLen = Length(row.name);
    const int entry = ++builtinCount;
    if (nameLen > kMaxDeclName || entry >= kMaxBuiltins) {
      ok = false;
      return;
    }
    const int nameSym = NewSymbol(row.name, nameLen, SY_FUN, entry);
    if (nameSym < 0) return;
    char types[256] = {}, flags[256] = {};
    int count = 0;
    bool anyPrefix = false;
    uint8_t flag = kArgPlain;
    for (const char* p = row.letters; *p; p++) {
      if (*p == '&') flag |= kArgVar;
      else if (*p == '#') flag |= kArgArray;
      else if (*p == '$') flag |= kArgVector;
      else {
        if (count < 255) {
          types[count] = char(uint8_t(CharToType(*p)));
          flags[count] = char(flag);
          anyPrefix |= flag != kArgPlain;
        }
        count++;
        flag = kArgPlain;
      }
    }
    if (count > 255) count = 255;
    BuiltinDecl& d = builtins[entry];
    d = BuiltinDecl{};
    d.family = int16_t(row.family);
    d.index = int16_t(row.index);
    d.argTypes = int16_t(NewSymbol(types, count, SY_TYPESTR, 0));
    d.argFlags = anyPrefix ? int16_t(NewSymbol(flags, count, SY_TYPESTR, 0)) : int16_t(-1);
    d.nameSym = int16_t(nameSym);
    d.updating = 0;
    d.result = row.result;
    for (int i = 0; i < nameLen; i++) d.name[i] = row.name[i];
  }

  constexpr static bool Same(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
  }

  // declare_row.
  constexpr void DeclareRow(const BuiltinRow& row) {
    Define(row);
    if (Same(row.name, "VirtualRegister") || Same(row.name, "kProtocolVersion")) Define(row);
  }

  // Updating_C_Function.
  constexpr void MarkUpdating(const char* name) {
    const int s = Find(name, Length(name), false);
    if (s < 0 || symbols[s].cls != SY_FUN || symbols[s].value < 0 || symbols[s].value >= kMaxBuiltins) {
      ok = false;
      return;
    }
    builtins[symbols[s].value].updating = 1;
  }
};

constexpr bool SnapDeclaredBySetup(const BuiltinRow& row) {
  return row.family == 0x80 || (row.family == 0x84 && (row.index == 220 || row.index == 221));
}

// Bs2_setup's declarations in its order (Bs_keyw_l, SetupInternalPrimitives,
// enter_operators), without the named constants.
constexpr Snapshot MakeSnapshot() {
  Snapshot s;
  for (int16_t& h : s.heads) h = -1;
  for (const BuiltinRow& row : kSnapRows)
    if (row.family == 0x80) s.DeclareRow(row);
  for (const BuiltinRow& row : kSnapRows)
    if (row.family == 0x84 && SnapDeclaredBySetup(row)) s.DeclareRow(row);
  for (const KeywordRow& k : kKeywordRows) s.NewSymbol(k.name, Snapshot::Length(k.name), SY_KEYW, k.code);
  int first88 = kSnapRowCount;
  for (int i = 0; i < kSnapRowCount && first88 == kSnapRowCount; i++)
    if (kSnapRows[i].family == 0x88) first88 = i;
  auto primitive = [first88](int i) { return i >= first88 && i < first88 + kInternalPrimitives; };
  for (int i = 0; i < kSnapRowCount; i++) {
    const BuiltinRow& row = kSnapRows[i];
    if (SnapDeclaredBySetup(row)) continue;
    if (primitive(i)) {
      if (!primitive(i - 1))
        for (int j = 0; j < kSnapRowCount; j++)
          if (primitive(j)) s.DeclareRow(kSnapRows[j]);
      continue;
    }
    s.DeclareRow(row);
  }
  for (const BuiltinRow& row : kSnapRows)
    if (row.updating) s.MarkUpdating(row.name);
  for (const OperatorDecl& op : kOperatorDecls) {
    const int sym = s.NewSymbol(op.symbol, Snapshot::Length(op.symbol), SY_OP, op.code);
    s.ops[op.code] = OperatorRow{op.precedence, op.operands, op.cls, op.code, int16_t(sym)};
  }
  return s;
}

constexpr Snapshot kSnapshot = MakeSnapshot();
static_assert(kSnapshot.ok, "a built-in declaration that the set-up refuses");

// Whether the snapshot is what declaring one by one gives on this thread:
// the case table upper-cases every byte it holds as ASCII does.
bool SnapshotFits() {
  const langtables_t* tables = ThreadLangTables();
  const uint8_t* upper = tables ? tables->upper : nullptr;
  if (upper)
    for (int c = 0; c < 256; c++)
      if (kSnapshot.byteUsed[c] && upper[c] != Snapshot::Upper(static_cast<unsigned char>(c))) return false;
  return true;
}

// Fills the tables from the snapshot (Symtab_create done).
void CopySnapshot(glCompType* comp) {
  std::memcpy(comp->heads, kSnapshot.heads, sizeof comp->heads);
  comp->symbols.assign(kSnapshot.symbols, kSnapshot.symbols + kSnapshot.symbolCount);
  comp->symbolCount = kSnapshot.symbolCount;
  comp->namePool.assign(kSnapshot.pool, kSnapshot.pool + kSnapshot.poolSize);
  std::copy(kSnapshot.builtins, kSnapshot.builtins + kSnapshot.builtinCount + 1, comp->builtins.begin());
  comp->builtinCount = kSnapshot.builtinCount;
  std::memcpy(comp->ops, kSnapshot.ops, sizeof comp->ops);
}

void DeclareOneByOne(m4builtinsenv* env, glCompType* comp) {
  for (int i = 0; i < kBuiltinRowCount; i++)
    if (kBuiltinRows[i].family == 0x80) declare_row(env, kBuiltinRows[i], comp);
  for (int i = 0; i < kBuiltinRowCount; i++)
    if (kBuiltinRows[i].family == 0x84 && declared_by_setup(kBuiltinRows[i])) declare_row(env, kBuiltinRows[i], comp);
  Bs_keyw_l(env, comp);
  enter_operators(comp);
}

void Setup(bool fromObject, glCompType* comp, bool oneByOne) {
  if (!comp) comp = GetThreadComp();
  m4builtinsenv* env = gbuiltinsp;
  // Every call starts from empty tables and a count of -1, so a second
  // set-up declares everything again instead of running past the limit.
  Symtab_create(comp, kInitialSymbols, kInitialNamePool);
  if (!oneByOne && !comp->autoProto && SnapshotFits()) {
    CopySnapshot(comp);
  } else {
    DeclareOneByOne(env, comp);
  }
  if (fromObject) ReadDefsFile(env, comp);
  else compile_definitions_source(comp);
}

}  // namespace

int Bs_new_symbol(m4builtinsenv*, const char* name, int cls, int value, glCompType* comp) {
  return new_symbol(name, int(std::strlen(name)), cls, value, comp);
}

bool Define_C_Function(m4builtinsenv*, const char* name, int resultType, const char* letters, int index, int family,
                       glCompType* comp) {
  size_t nameLen = std::strlen(name);
  if (nameLen > kMaxDeclName) {
    ErrorC("Define_C_Function too long name");
    return false;
  }
  int entry = ++comp->builtinCount;
  if (entry >= kMaxBuiltins || entry >= int(comp->builtins.size())) {
    comp->builtinCount = kMaxBuiltins;  // stays past the limit, however often called
    ErrorC("Define_C_Function gp->gMaxf outside range");
    return false;
  }
  if (index < 0 || index > 255) {
    ErrorC("Define_C_Function Subc outside 0-255");
    return false;
  }
  int nameSym = new_symbol(name, int(nameLen), SY_FUN, entry, comp);
  if (nameSym < 0) return false;

  LetterArg args[256];
  int count = ReadLetterSignature(letters, args, 255);
  if (count > 255) count = 255;
  unsigned char types[256], flags[256];
  bool anyPrefix = false;
  for (int i = 0; i < count; i++) {
    types[i] = uint8_t(CharToType(args[i].letter));
    flags[i] = args[i].flags;
    anyPrefix |= args[i].flags != kArgPlain;
  }
  types[count] = 0;

  BuiltinDecl& d = comp->builtins[size_t(entry)];
  d = BuiltinDecl{};
  d.family = int16_t(family);
  d.index = int16_t(index);
  d.argTypes = int16_t(intern_signature(types, count, comp));
  d.argFlags = anyPrefix ? int16_t(intern_signature(flags, count, comp)) : int16_t(-1);
  d.nameSym = int16_t(nameSym);
  d.updating = 0;
  d.result = resultType;
  std::memcpy(d.name, name, nameLen);
  d.name[nameLen] = 0;
  return true;
}

bool Updating_C_Function(m4builtinsenv*, const char* name, glCompType* comp) {
  int s = find_symbol(comp, name, int(std::strlen(name)), false);
  if (s < 0) {
    ErrorC("Updating_C_Function with unknown funname");
    return false;
  }
  const SymbolEntry& e = comp->symbols[size_t(s)];
  if (e.cls != SY_FUN || e.value < 0 || e.value >= int(comp->builtins.size())) {
    hstring text;
    text.catc("Updating_C_Function \"").catc(name).catc("\" with sym class not SY_FUN");
    ErrorS(text);
    return false;
  }
  comp->builtins[size_t(e.value)].updating = 1;
  return true;
}

void SetupInternalPrimitives(m4builtinsenv* env, glCompType* comp) {
  for (int i = 0; i < kBuiltinRowCount; i++)
    if (internal_primitive(i)) declare_row(env, kBuiltinRows[i], comp);
}

void Bs_keyw_l(m4builtinsenv* env, glCompType* comp) {
  for (int i = 0; i < kKeywordRowCount; i++)
    Bs_new_symbol(env, kKeywordRows[i].name, SY_KEYW, kKeywordRows[i].code, comp);
  for (int i = 0; i < kBuiltinRowCount; i++) {
    const BuiltinRow& row = kBuiltinRows[i];
    if (declared_by_setup(row)) continue;
    if (internal_primitive(i)) {
      if (!internal_primitive(i - 1)) SetupInternalPrimitives(env, comp);
      continue;
    }
    declare_row(env, row, comp);
  }
  for (int i = 0; i < kBuiltinRowCount; i++)
    if (kBuiltinRows[i].updating) Updating_C_Function(env, kBuiltinRows[i].name, comp);
}

void Bs2_setup(bool fromObject, glCompType* comp) { Setup(fromObject, comp, false); }

void Bs2_setupOneByOne(bool fromObject, glCompType* comp) { Setup(fromObject, comp, true); }
