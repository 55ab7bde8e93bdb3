// The painters of the document layout and document preview windows,
// least forms until the form layer draws documents: the layout window
// gets its background and the line under its top strip, the preview draws
// nothing of its own yet (the report designer's painter is
// forms/g4repgenpaint). Main thread only.
#pragma once

struct glExecType;

// The document layout window wn (class "DocWClass"); exec is the calling
// thread's execution context.
void UpSDoc(glExecType* exec, short wn);
// The page of document preview window wn ("DocPreWClass").
void UpDocPre(short wn);
