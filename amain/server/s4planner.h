// The script routines behind the planner views, called from native code:
// the server answers the planner requests with them, and a program that
// keeps its own database calls them directly. Each pushes one new area
// per result (below the arguments), passes references to them, runs the
// routine on the thread's execution context and turns each area into a
// handle. A routine the loaded objects do not define changes nothing: the
// outputs keep their values. A handle that is replaced is freed.
#pragma once

#include <cstdint>

class hstring;
struct FileDesc2;
struct handle_dummy_struct;
struct m4date;

// "FillConfWNew"(name, n, kind, VAR area) returning a 32-bit count: the
// new-items page of a conference window, with count set from the
// routine's result. Null (count untouched) without the routine.
handle_dummy_struct* Do_ConfWNewHandle(const hstring& name, int32_t n, int16_t kind, int32_t* count);

// "ActsInDay"(text, date, n, VAR h[0..5], flag1, flag2, d, e, f, g); text
// is a length-byte text. CallActsInDay does the same for another routine
// of that signature (the client's).
void Do_ActsInDay(const unsigned char* text, const m4date& date, int32_t n, handle_dummy_struct** h, bool flag1,
                  bool flag2, int32_t d, int32_t e, int32_t f, int16_t g);
void CallActsInDay(const char* routine, const unsigned char* text, const m4date& date, int32_t n,
                   handle_dummy_struct** h, bool flag1, bool flag2, int32_t d, int32_t e, int32_t f, int16_t g);

// "FillResourceMonth"(record, VAR h1, VAR h2).
void Do_ReservationsInDay(FileDesc2* reg, void* record, handle_dummy_struct** h1, handle_dummy_struct** h2);
void CallReservations(const char* routine, FileDesc2* reg, void* record, handle_dummy_struct** h1,
                      handle_dummy_struct** h2);

// "FillResourceType"(record, four texts, date, a, b, c, VAR h1, VAR h2);
// texts are four length-byte texts.
void Do_RTInDay(FileDesc2* reg, void* record, const unsigned char* const* texts, const m4date& date, int32_t a,
                int16_t b, int32_t c, handle_dummy_struct** h1, handle_dummy_struct** h2);
void CallResourceType(const char* routine, FileDesc2* reg, void* record, const unsigned char* const* texts,
                      const m4date& date, int32_t a, int16_t b, int32_t c, handle_dummy_struct** h1,
                      handle_dummy_struct** h2);

// The to-do actions on the selected items: the routine gets the window
// record and a reference to an area holding a copy of *items; the area as
// the routine leaves it becomes *items.
void ToDoRoutineOnItems(const char* routine, FileDesc2* reg, void* record, handle_dummy_struct** items);
void Do_ToDoWOK(FileDesc2* reg, void* record, handle_dummy_struct** items);        // "ToDoMarkDoneWsm"
void Do_ToDoWApprove(FileDesc2* reg, void* record, handle_dummy_struct** items);   // "ToDoWApproveActivities"
void Do_ToDoWDelete(FileDesc2* reg, void* record, handle_dummy_struct** items);    // "ToDoWDeleteActivities"
void Do_ToDoWSetDate(FileDesc2* reg, void* record, handle_dummy_struct** items);   // "ToDoSetDateWsm"
