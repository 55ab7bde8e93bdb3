// The planner views' data from the scripts: calendars, to-do lists,
// resource planners and the pipeline overview. Each operation calls a
// script routine by name with areas for its results (server/s4planner.h
// has the server-side routines and the shared call); a routine the loaded
// objects do not define leaves every output as it was.
//
// To-do requests (client to server; frozen): 103, 104, 169, 2017 with the
// window record of "RcVc" (ROSendPost) and the items as a handle; the
// reply carries the record and the items back.
#pragma once

#include <cstdint>

struct FileDesc2;
struct handle_dummy_struct;
struct m4date;

// "ActsInDayClient"(text, date, n, VAR h[0..5], flag1, flag2, d, e, f, g);
// text is a length-byte text.
void ActsInDay(const unsigned char* text, const m4date& date, int32_t n, handle_dummy_struct** h, bool flag1,
               bool flag2, int32_t d, int32_t e, int32_t f, int16_t g);
// "FillToDoClient"(a copy of the record, VAR area): the area into *handle
// (an old handle there is freed).
void FillToDo(FileDesc2* reg, const void* record, handle_dummy_struct** handle);
// "FillToDoClientAsync"(a new area, a copy of the record, n): the routine
// delivers its result itself.
void FillToDoAsync(FileDesc2* reg, const void* record, int32_t n);
// "FillResourceMonthClient" and "FillResourceTypeClient", as the server's
// "FillResourceMonth" and "FillResourceType".
void ReservationsInDay(FileDesc2* reg, void* record, handle_dummy_struct** h1, handle_dummy_struct** h2);
void RTInDay(FileDesc2* reg, void* record, const unsigned char* const* texts, const m4date& date, int32_t a,
             int16_t b, int32_t c, handle_dummy_struct** h1, handle_dummy_struct** h2);
// "FillPipelineOverviewClient"(a copy of the record, VAR area): the area
// into *handle and true. Else "FillPipelineOverviewClientAsync"(record,
// n as 16 bits), which delivers its result itself: false, *handle
// unchanged. False without either routine.
bool FillPipelineOverview(FileDesc2* reg, const void* record, handle_dummy_struct** handle, int16_t n);

// The to-do actions of a to-do window on its selected items: locally the
// server-side routine (Do_ToDoWOK and its sisters); in a client the
// request, whose reply replaces the window record and the items. A request
// that fails changes neither.
void ToDoWOKDo(FileDesc2* reg, void* record, handle_dummy_struct** items);
void ToDoWApproveDo(FileDesc2* reg, void* record, handle_dummy_struct** items);
void ToDoWDeleteDo(FileDesc2* reg, void* record, handle_dummy_struct** items);
void ToDoWSetDateDo(FileDesc2* reg, void* record, handle_dummy_struct** items);

// "AddActToThp"(a copy of the activity, VAR area holding a copy of
// *items): the area as the routine leaves it replaces *items.
void AddActToThp(FileDesc2* actReg, const void* activity, handle_dummy_struct** items);
// "FilterToDoW"(window record, activity) -> bool, both passed without
// copying; false without the routine.
bool FilterToDoW(FileDesc2* reg, void* record, FileDesc2* actReg, void* activity);

// The width of one day column of the resource planner: 8 x "DayWidth" of
// the settings block "ResPlanBlock" + 16.
int ResColWidth();
// The row height of the resource planner: 8 x "DayHeight" + 16.
int ResRowHeight();
// The picture of calendar symbol n: 1 -> 1381, 2 -> 1383, 3 -> 1384, else 0.
int GetSymbPictNr(int n);
