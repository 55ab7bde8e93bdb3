// Labels, jumps and back-patching.
//
// A jump is an opcode and a signed 32-bit big-endian offset: the target
// minus the position just after the offset. A jump to a label not yet
// placed writes four zero bytes and is recorded; Co_backpatch fills it in
// at the end of the unit.
#pragma once

struct glCompType;
struct glExecType;

// A new unresolved label of the kind (0 routine, 1 IF, 2 WHILE, 4 FOR,
// 5 statement label).
int Co_new_label(int kind, glCompType* comp);
// Places the label at the current code position and block level.
void Co_label_def(int label, glExecType* exec, glCompType* comp);
// Emits opcode and the offset to the label, or records a back-patch.
void Co_label_jump(int label, int opcode, glExecType* exec, glCompType* comp);
// Resolves every recorded jump; an unplaced target is a compile error at
// the jump's line. The emit position is left where it was.
void Co_backpatch(glExecType* exec, glCompType* comp);
