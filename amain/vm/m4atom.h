// Value cells: every value a script handles at run time is a stack_atom,
// a 48-byte cell with a type tag and five payload words. Cells make up the
// data stack of an execution context (where variables live too), the
// values of vectors and the values passed to and from remote calls.
//
// Cell layout (48 bytes, host order, in memory only):
//   0  int16  type (stack_type)
//   2  uint16 flag: strings only, 1 = text inline, 0 = text in a block
//                 (W1: an allocator block of exactly the text's length,
//                 its size word the length: the block form of hstring, so
//                 a text moves between cells, strings and record fields
//                 without a copy)
//   4  4 bytes unused
//   8  W1 .. W5, five 8-byte payload words, used per type (below)
// The first 16 bits of W1 are the value word: booleans and 16-bit integers
// keep their value there, and several instructions read it whatever the
// cell's type.
//
// Ownership: a cell owns an allocated text block (flag 0), a record
// image, an array's element buffer, an area, a vector's map, a rectangle
// and one reference on an xml or json node. References (STYP_REF,
// STYP_RECPTR, STYP_ROWPTR) and bound variables own nothing.
#pragma once

#include <cstdint>
#include <cstring>

#include "values/m4date.h"
#include "values/m4val.h"

struct glExecType;
struct FileDesc2;
struct BlockDesc;
struct m4area;
struct xml;
struct json;
class stringhash;
struct handle_dummy_struct;

// Value types; the numbers are frozen (the code listing prints the names
// in this order and remote calls carry them).
enum stack_type : int16_t {
  STYP_UNK = 0,
  STYP_BOOL = 1,
  STYP_INT = 2,
  STYP_REAL = 3,
  STYP_STR = 4,
  STYP_DV = 5,         // block marker: W1 u16 argument count, W2 previous marker
  STYP_LIST = 6,
  STYP_RECORD = 7,     // W1 register, W2 block, W3 image, W4 owned image, W5 int32
  STYP_RECPTR = 8,     // W1 record cell, W2 int32
  STYP_ROW = 9,
  STYP_ROWPTR = 10,
  STYP_VAL = 11,       // W1, W2: m4val
  STYP_LONGINT = 12,   // int32, -1 blank
  STYP_DATE = 13,
  STYP_REF = 14,       // W1 another cell
  STYP_EXPORTSYMBOL = 15,
  STYP_REFFIELD = 16,
  STYP_TIME = 17,
  STYP_CODEP = 18,
  STYP_ARR = 19,       // W1 u16 element type, u16 string length; W2 element buffer
  STYP_RECORDFIELD = 20,
  STYP_AREA = 21,      // W1 owned m4area
  STYP_RECT = 22,      // W1 = W2 = owned 64-byte ValRect
  STYP_XML = 23,
  STYP_TRANSVAR = 24,
  STYP_UUID = 25,      // 20 bytes
  STYP_PERIOD = 26,
  STYP_VECTOR = 27,    // W1 int32 element type, W2 owned stringhash
  STYP_DURATION = 28,
  STYP_ROUNDOFF = 29,
  STYP_ULONG64 = 30,
  STYP_ROWFIELD = 31,
  STYP_JSON = 32,
};
constexpr int kStackTypeCount = 33;

// The names of the types in number order, for listings and messages.
extern const char* const kStackTypeNames[kStackTypeCount];

// A long string as an element of a string array: exactly len bytes, no
// terminator.
struct StrBlock {
  int32_t len;
  char* text;
};

// The longest string kept inline.
constexpr int kInlineStrMax = 27;

struct stack_atom {
  int16_t type;
  uint16_t flag;
  uint32_t unused;
  union {
    uint64_t w[5];
    int16_t ival;  // the value word
    int32_t lval;
    uint64_t u64;
    double real;
    m4val val;
    m4date date;
    M4TimeRec time;
    M4DurationRec duration;
    uint32_t roundoff;
    uint8_t uuid[20];
    uint8_t inl[40];  // inline string: length byte, then the text
    char* text;  // a long string's block (flag 0)
    stack_atom* ref;
    ValRect* rect;
    m4area* area;
    xml* xnode;
    json* jnode;
    struct {
      uint16_t argCount;
      // 1 when the block was made by a native call-in that found every
      // argument of a plain integer type it checks (vm/m4interp.cpp): its
      // return need not look at them again; 0 otherwise.
      uint16_t argsPlain;
      // The marker of a block a fused script call of the verified loop
      // made: the dispatch word where its caller goes on after the return
      // (vm/m4interp.cpp); 0 for other markers.
      uint32_t resume;
      stack_atom* prev;
      // The context's count of markers made when this one was (never 0):
      // a call knows the marker its routine's block makes by it.
      uint64_t serial;
    } dv;
    struct {
      FileDesc2* file;
      BlockDesc* block;
      void* image;
      void* owned;
      int32_t mark;    // the loop position (-1 before the first record)
      int32_t loopId;  // the id of the record the loop read last, plus one; 0 unknown
    } rec;
    struct {
      uint16_t elemType;
      uint16_t strLen;
      uint32_t pad;
      void* buffer;
      FileDesc2* file;    // register of record elements
      BlockDesc* block;   // block of record elements
    } arr;
    struct {
      int32_t elemType;
      int32_t pad;
      stringhash* map;
    } vec;
  };
};
static_assert(sizeof(stack_atom) == 48, "a cell is 48 bytes: the stack limits count bytes");

// Zeroes the cell, sets the type and gives it the type's fresh value
// (empty inline string, blank val, long -1, blank date, time and duration,
// a new area, rectangle, xml or json node).
void init_stack_atom(stack_atom* cell, stack_type type);
// Copies src into the existing cell dst of the same type, after following
// references and record pointers on both sides. Different types or a type
// without a copy rule: a non-fatal message, nothing copied.
void copy_stack_atom(const stack_atom* src, stack_atom* dst);
// Releases what the cell owns; the type stays. A code pointer cleared
// where another type is expected shows "No good clear_stack_atom".
void clear_stack_atom(stack_atom* cell, stack_type expected);
// Clears a heap cell and frees it; the vector map's dispose callback.
void dispose_stack_atom(void* cell);
// A new heap cell holding a copy of the source; the vector map's
// duplicate callback.
void* dup_stack_atom(void* cell);
// Zeroes the 40 value bytes in five word stores: a memset of them may be
// made a string store, whose start costs more than the stores.
inline void clear_inline(stack_atom* cell) {
  cell->w[0] = 0;
  cell->w[1] = 0;
  cell->w[2] = 0;
  cell->w[3] = 0;
  cell->w[4] = 0;
}
// Sets the inline bytes of a string cell to the length, the len
// (0..kInlineStrMax) bytes of text and zeros after them; the head (type,
// flag) is the caller's. The text is read into registers first (in
// two overlapping pieces: no call, no loop), so it may lie in the inline
// bytes themselves.
inline void PutInlineStr(const unsigned char* text, int len, stack_atom* cell) {
  const size_t n = size_t(len);
  uint8_t* dst = cell->inl + 1;
  if (n >= 16) {
    uint8_t lo[16], hi[16];
    std::memcpy(lo, text, 16);
    std::memcpy(hi, text + n - 16, 16);
    clear_inline(cell);
    std::memcpy(dst, lo, 16);
    std::memcpy(dst + n - 16, hi, 16);
  } else if (n >= 8) {
    uint64_t lo, hi;
    std::memcpy(&lo, text, 8);
    std::memcpy(&hi, text + n - 8, 8);
    clear_inline(cell);
    std::memcpy(dst, &lo, 8);
    std::memcpy(dst + n - 8, &hi, 8);
  } else if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, text, 4);
    std::memcpy(&hi, text + n - 4, 4);
    clear_inline(cell);
    std::memcpy(dst, &lo, 4);
    std::memcpy(dst + n - 4, &hi, 4);
  } else {
    const uint8_t first = n ? text[0] : 0, middle = n ? text[n / 2] : 0, last = n ? text[n - 1] : 0;
    clear_inline(cell);
    if (n) {
      dst[0] = first;
      dst[n / 2] = middle;
      dst[n - 1] = last;
    }
  }
  cell->inl[0] = uint8_t(len);
}

// Stores len bytes into the string cell: inline up to 27 bytes, else in
// the cell's block (re-sized in place when it has one). The text may lie
// inside the cell's own block. A negative length logs and stores nothing.
void Put_str(const unsigned char* text, int len, stack_atom* cell);
// The text of a string cell (any cell: empty for other types).
const char* StrText(const stack_atom* cell, int* len);
// Hands a long string's text block over to the caller (an allocator block
// whose size word is its length, as hstring::adopt_block takes it) and
// leaves the cell an empty inline string; null, with the cell unchanged,
// for an inline string or another type.
char* TakeStrBlock(stack_atom* cell);
// Stores such a block, longer than kInlineStrMax, into the string cell,
// which owns it from then on; the cell's own text is freed.
void GiveStrBlock(stack_atom* cell, char* block);
// Follows STYP_REF links (and record pointers when records is set) to the
// final cell; stops after a bounded number of steps on a cycle.
stack_atom* ResolveRef(stack_atom* cell, bool records);

// The element count of an array cell (its buffer's bytes divided by the
// element size); the remainder goes to *rest when given. An element type
// without a size is a run-time error and counts 0.
int ArraySize(stack_atom* arr, int* rest);
// Disposes an array cell's element buffer and sets it null; not an array:
// a non-fatal message.
void ClearArray(stack_atom* arr);
// Frees an element buffer and what its elements own; *buffer becomes null.
// A null or all-ones buffer is not owned and is left alone.
void Dispose_arrvar(int elemType, void** buffer);
// The byte size of one element of an array of the type; 0 for a type
// that has no arrays.
int ArrayElementSize(int type);
// Empties the vector the top cell refers to, then pops the top cell.
void ClearVectorAtTos(glExecType* exec);
