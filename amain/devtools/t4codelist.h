// The compiled-code listing ("CodeRn": one row per instruction of a
// routine and the routines after it in its part) and the link list
// ("LinkListRn": which routine of which object calls routines of which
// other object). Both decode byte code read from loaded objects with
// every read bounded by the part's size: a bad offset, a length past the
// end or a "Make Block" list without its closing 0 ends that part with the
// row "damaged code at offset N in <source>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class record;
struct glExecType;

void CodeReport(record& spec);
void LinkList(record& spec);

// The text of a subscript instruction (opcodes 70 and 71) from its four
// operand bytes: "get date.year at 1, 2".
std::string DisSubscript(const unsigned char* operands);

// One decoded row of the listing: the cells at their positions.
struct CodeCell {
  int16_t position;
  std::string text;
  bool isLong = false;  // a long integer column (offsets)
};
using CodeRowCells = std::vector<CodeCell>;
// Lists the instructions of body from start to end (offsets from the body
// start) into rows; false when the code is damaged, with the damage
// offset. Used by the listing and by the fuzz target.
bool ListCode(const unsigned char* body, int32_t size, int32_t start, int32_t end, std::vector<CodeRowCells>* rows,
              int32_t* damageAt);

// The routine names called by "Call External" in body[start, end); false
// at damage (the names found so far kept).
bool ExternalCalls(const unsigned char* body, int32_t size, int32_t start, int32_t end,
                   std::vector<std::string>* names, int32_t* damageAt);
