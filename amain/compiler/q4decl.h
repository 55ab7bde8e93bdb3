// Declarations of local variables at the start of a block.
//
// declarations: { [TRANSACTION] [ARRAY [VECTOR] | VECTOR] type
//                 [length | register] name {"," name} ";" }
// The first declaration opens the block's local frame unless it is open
// already. The frame instruction (96, frame slot, argument count, one entry
// per variable, 0) is executed as Make Block; an entry is
//   type, array flag, vector flag, transaction flag,
//   then for a transaction variable its name (length byte, bytes),
//   then for RECORD and ROW the register or block name (length byte,
//   bytes), for STRING the declared length (16-bit big-endian).
// These bytes are stored in object files and are frozen.
#pragma once

#include <string>

struct glCompType;
struct glExecType;
struct FileDesc2;
struct BlockDesc;

// Compiles the declarations at the current token. With force the frame is
// opened at once. A routine body (args >= 0) opens its frame at the level
// its arguments were declared at with that argument count; any other
// block raises the block level when it opens its frame. Returns whether
// the block has a frame.
bool Co_begin(bool force, int args, glExecType* exec, glCompType* comp);
// [ARRAY [VECTOR] | VECTOR]: reads the collection words of a declaration or
// argument at the current token.
void Co_collection_prefix(bool* array, bool* vector, glExecType* exec, glCompType* comp);
// Emits name as a length byte and its bytes; more than 255 bytes is the
// error "Too long string constant (4)".
void Co_emit_name(const std::string& name, glExecType* exec, glCompType* comp);
// Whether the current token starts a declaration.
bool Co_starts_declaration(glCompType* comp);
// The register or block named by the current token for a RECORD or ROW
// declaration or argument, read past. A ROW needs one with a matrix. A
// missing name reports missingName; *name receives the name as written.
// A name of more than 50 characters halts the unit. False when the name
// is missing or names nothing usable.
bool Co_record_name(int type, const char* missingName, FileDesc2** reg, BlockDesc** block, char* name,
                    glExecType* exec, glCompType* comp);
