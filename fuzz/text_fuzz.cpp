// Fuzz target of the text, area, codec, JSON and XML built-ins: the input
// is a list of calls, each naming a member and giving its arguments as
// random positions, lengths, numbers and bytes, run on two areas, a JSON
// and an XML tree that the calls share. Every call must end without a
// crash, a read or write outside its buffers, or a leak of a tree.
//
// Input: byte 0..1 the length of a text that seeds the areas and the trees
// (the next bytes), then calls: one byte choosing the member, then for each
// argument letter of its declaration: 'A' one byte (which area), 'L' and '7'
// four bytes, '2' '3' two bytes, '0' one byte, 'P' eight bytes, '1' a length
// byte and that many bytes, 'J' 'X' nothing (the shared tree), '&L' four
// bytes (a by-reference long integer).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "base/m4area.h"
#include "builtins/b4dispatch.h"
#include "builtins/b4table.h"
#include "fuzz_init.h"
#include "values/instream.h"
#include "values/m4json.h"
#include "values/m4val.h"
#include "values/m4xml.h"
#include "vm/m4atom.h"
#include "vm/m4execarea.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

glExecType* g_text_exec = nullptr;

// Members that only compute over their arguments (no files, processes,
// sleeps, program-wide settings or outgoing requests).
constexpr uint8_t kMembers[][2] = {
    {0x83, 32},  {0x83, 50},  {0x83, 56},  {0x83, 63},  {0x83, 67},  {0x83, 68},  {0x83, 69},  {0x83, 70},
    {0x83, 73},  {0x83, 81},  {0x83, 88},  {0x83, 89},  {0x83, 95},  {0x83, 96},  {0x83, 138}, {0x84, 23},
    {0x84, 40},  {0x84, 67},  {0x84, 68},  {0x84, 69},  {0x84, 70},  {0x84, 71},  {0x84, 74},  {0x84, 75},
    {0x84, 76},  {0x84, 79},  {0x84, 144}, {0x84, 159}, {0x84, 169}, {0x84, 170}, {0x84, 180},
    {0x84, 184}, {0x84, 185}, {0x84, 186}, {0x84, 187}, {0x84, 188}, {0x84, 189}, {0x84, 190}, {0x84, 192},
    {0x84, 194}, {0x84, 195}, {0x84, 201}, {0x84, 202}, {0x84, 203}, {0x84, 204}, {0x84, 209}, {0x84, 210},
    {0x84, 211}, {0x84, 212}, {0x84, 213}, {0x84, 214}, {0x84, 215}, {0x84, 225}, {0x84, 235}, {0x84, 236},
    {0x84, 239}, {0x84, 240}, {0x85, 3},   {0x85, 6},   {0x85, 7},   {0x85, 17},  {0x85, 26},  {0x85, 34},
    {0x85, 35},  {0x85, 57},  {0x85, 64},  {0x85, 77},  {0x85, 88},  {0x85, 104}, {0x85, 133}, {0x85, 141},
    {0x85, 153}, {0x85, 165}, {0x85, 166}, {0x85, 178}, {0x85, 179}, {0x85, 199}, {0x85, 210}, {0x85, 211},
    {0x86, 62},  {0x86, 77},  {0x86, 78},  {0x86, 86},  {0x86, 87},  {0x86, 95},  {0x86, 96},  {0x86, 97},
    {0x86, 98},  {0x86, 99},  {0x86, 100}, {0x86, 101}, {0x86, 104}, {0x86, 107}, {0x86, 118}, {0x86, 119},
    {0x86, 144}, {0x86, 181}, {0x86, 182}, {0x86, 192}, {0x86, 220}, {0x86, 250}, {0x86, 251}, {0x88, 13},
    {0x88, 27},  {0x88, 43},  {0x88, 55},  {0x88, 64},  {0x88, 80},  {0x88, 86},  {0x88, 138}, {0x88, 154},
    {0x88, 155}, {0x88, 156}, {0x88, 166}, {0x88, 170}, {0x88, 175}, {0x88, 176}, {0x88, 177}, {0x88, 178},
    {0x88, 179}, {0x88, 195}, {0x88, 255},
};

// Areas above this size are emptied between calls, so that calls that
// append an area to itself cannot double it without end.
constexpr uint32_t kAreaCap = 1 << 20;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint64_t take(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | (at < size ? data[at++] : 0);
    return v;
  }
  std::string text() {
    size_t n = size_t(take(1));
    if (n > size - at) n = size - at;
    std::string s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  }
};

kBuiltinFamily FamilyOf(uint8_t opcode) {
  switch (opcode) {
    case 0x83: return kFamilyM4Function;
    case 0x84: return kFamilyM4Function2;
    case 0x85: return kFamilyM4Function3;
    case 0x86: return kFamilyM4Function4;
    default: return kFamilyM4Function5;
  }
}

// Pops what the call left above the stack depth, releasing trees.
void PopTo(int depth) {
  while (g_text_exec->stackSz > depth) {
    stack_atom* top = g_text_exec->top;
    if (top->type == STYP_XML) {
      if (xml* node = Pop_xml(g_text_exec)) node->release();
    } else if (top->type == STYP_JSON) {
      if (json* node = Pop_json(g_text_exec)) node->release();
    } else {
      Pop_nul(g_text_exec);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  g_text_exec = NewExecp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  Reader in{data, size};
  size_t seedLength = size_t(in.take(2));
  if (seedLength > size - in.at) seedLength = size - in.at;
  const std::string seed(reinterpret_cast<const char*>(data + in.at), seedLength);
  in.at += seedLength;

  stack_atom areas[2]{};
  for (stack_atom& cell : areas) {
    cell.type = STYP_AREA;
    cell.area = NewM4Area();
    AddToM4Area(cell.area, seed.data(), int(seed.size()));
  }
  stack_atom number{};
  number.type = STYP_LONGINT;
  xml* tree = new xml();
  json* object = new json();
  if (!seed.empty()) {
    instream xs(seed.data(), int(seed.size()));
    tree->parse(xs, kXmlFormatXML);
    instream js(seed.data(), int(seed.size()));
    object->parse(js);
  }

  const int depth = g_text_exec->stackSz;
  for (int calls = 0; in.more() && calls < 64; calls++) {
    const uint8_t* member = kMembers[in.take(1) % std::size(kMembers)];
    const BuiltinRow* row = FindBuiltinRow(member[0], member[1]);
    if (!row) continue;
    for (const char* letter = row->letters; *letter; letter++) {
      switch (*letter) {
        case 'A': Push_stackref(&areas[in.take(1) & 1], g_text_exec); break;
        case 'L': Push_long(int32_t(uint32_t(in.take(4))), g_text_exec); break;
        case '2':
        case '3': Push_int(int16_t(uint16_t(in.take(2))), g_text_exec); break;
        case '0': Push_bool(short(in.take(1) & 1), g_text_exec); break;
        case 'P': Push_ulong64(in.take(8), g_text_exec); break;
        case '7': {
          m4val v;
          SetM4Int64Val(&v, int32_t(uint32_t(in.take(4))));
          Push_val(v, g_text_exec);
          break;
        }
        case '1': {
          const std::string text = in.text();
          Push_bytes(text.data(), int(text.size()), g_text_exec);
          break;
        }
        case 'J': Push_json(object, g_text_exec); break;
        case 'X': Push_xml(tree, g_text_exec); break;
        case '&':
          letter++;
          number.lval = int32_t(uint32_t(in.take(4)));
          Push_stackref(&number, g_text_exec);
          break;
        default: break;
      }
    }
    DispatchBuiltin(FamilyOf(member[0]), member[1], g_text_exec, nullptr);
    g_text_exec->runError = 0;
    PopTo(depth);
    for (stack_atom& cell : areas)
      if (M4AreaGetSize(cell.area) > kAreaCap) M4AreaSetSize(cell.area, 0);
  }
  PopTo(depth);
  for (stack_atom& cell : areas) FreeM4Area(cell.area);
  tree->release();
  object->release();
  return 0;
}
