// Variable pools on the wire (the layout: wire/c4pools.cpp). The
// readers are mem_reader's get_vp_var and get_varpool (wire/c4memreader.h),
// defined beside the writer; DupVarPool (vm/m4areas.h) copies a pool
// through this form.
#pragma once

struct m4area;
struct VarPool;

// Every variable with a wire form, then the end entry; a variable of
// another type is left out, logged with its name and type.
void ROSendVarpool(m4area* area, const VarPool* pool);
