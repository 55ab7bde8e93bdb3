// The painters of the document layout window: it draws its page and
// objects (the report designer's painter is forms/g4repgenpaint, the
// document preview's forms/g4docpre). Main thread only.
#pragma once

struct glExecType;
struct M4Rect;

// The document layout window wn (class "DocWClass"): the background, the
// page (600 by 910 units at the layout scale), the grid, the objects back
// to front, the handles of the marked ones and the outline of a drag; exec
// is the calling thread's execution context.
void UpSDoc(glExecType* exec, short wn);
// Erases area of the layout and draws it again at once.
void DocRedraw(short wn, const M4Rect& area);
// The page, grid, objects and handles of the window's form inside area.
// Inside a client/server send it only asks for a repaint.
void ScreenIntDoc(short wn, const M4Rect& area);
