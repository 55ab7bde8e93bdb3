// Labels, jumps and back-patching.
//
// A jump is an opcode and a signed 32-bit big-endian offset: the target
// minus the position just after the offset. A jump to a label not yet
// placed writes four zero bytes and is recorded; Co_backpatch fills it in
// at the end of the unit.
#pragma once

struct glCompType;
struct glExecType;

// Pushes label on the label stack of the open blocks (a negative one, the
// answer of a pop that found nothing, is left out); past its depth the
// unit fails.
void Co_label_push(int label, glCompType* comp);
// A new unresolved label of the kind (0 routine, 1 IF, 2 WHILE, 4 FOR,
// 5 statement label).
int Co_new_label(int kind, glCompType* comp);
// Places the label at the current code position and block level.
void Co_label_def(int label, glExecType* exec, glCompType* comp);
// Emits opcode and the offset to the label, or records a back-patch. A
// jump other than a call (163) must stay in the frame block the label is
// placed in: the same level is not enough for sibling blocks.
void Co_label_jump(int label, int opcode, glExecType* exec, glCompType* comp);
// Resolves every recorded jump; an unplaced target is a compile error at
// the jump's line. The emit position is left where it was.
void Co_backpatch(glExecType* exec, glCompType* comp);
// The label of a statement-label name: a new label (kind 5) for a name not
// declared yet, the name's label when it is one; -1 when the name is
// something else or the unit has its most labels.
int Co_user_label(int symbol, glCompType* comp);
// label-definition: name ":"
// The current token is the name. Reads the next token; false when it is
// not ":" (the token read stays current). Places the label here.
bool Co_userlabeldef(glExecType* exec, glCompType* comp);
