// The painters of the document layout, document preview and report
// designer windows, least forms until the form layer draws documents and
// report definitions: the layout window gets its background and the line
// under its top strip, the preview and the designer draw nothing of their
// own yet. Main thread only.
#pragma once

struct glExecType;

// The document layout window wn (class "DocWClass"); exec is the calling
// thread's execution context.
void UpSDoc(glExecType* exec, short wn);
// The visible panes of report designer window wn ("RepGenDClass").
void UpdateRepGenD(short wn);
