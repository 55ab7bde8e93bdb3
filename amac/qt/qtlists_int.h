// Helpers the list tables' files share (qtlistmodel.cpp, qtlists.cpp,
// qtmatrixtables.cpp, qtlistcreate.cpp). Only those files include it.
#pragma once

#include <QColor>

#include "amac/shelllists.h"

class TarnoTableView;

// The core's colour as Qt's.
QColor rgb(const OsRGB& c);
// Whether window wn is of the window class name.
bool is_class(int wn, const char* name);
// The native table of control cn (its secondary view).
TarnoTableView* table_of(int wn, int cn);
// The last and the first control of the kind in the definition's order;
// -1 none.
int last_control(int wn, int kind);
int first_control(int wn, int kind);
// data() of a model is running (it may fetch rows).
extern int g_in_data;
// The reload held for the window, done now (before its tables are used).
void release_held_reload(int wn);
