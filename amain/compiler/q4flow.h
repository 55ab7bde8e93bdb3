// Block and control-flow statements: BEGIN, END, IF/ELSE, WHILE, WQUIT.
//
// The statement loop is flat: an opening statement emits its head, pushes
// its open labels on the label stack and the block's kind on the block
// stack; END pops them and resolves the labels. Blocks without variables
// open no frame and do not change the block level.
#pragma once

struct glCompType;
struct glExecType;
struct m4envtype;

// Compiles the statement of keyword (the token after it is current). False
// when the keyword is not a control-flow keyword; nothing was read then.
bool Co_flow(m4envtype* env, int keyword, glExecType* exec, glCompType* comp);
// Opens the body of a routine whose arguments (args of them) were declared
// at the current block level: the frame (96, level, args, declarations, 0)
// and the block; its END returns. The block label and the scope were pushed
// by the caller.
void Co_open_body(int args, glExecType* exec, glCompType* comp);
