// Buttons and control clicks: the guards that refuse a click, the script
// hook that may take it over, and the follow-up of a push button.
// WindowIsClientOnly is declared in commands/w4fieldmoves.h.
#pragma once

#include <cstdint>

struct Cdesc;

// A click on control cn of window wn (segmented controls, the selection
// OK, the macro player).
void ControlOK(int wn, int cn, bool shift);
// Whether a button click is accepted (runs its "ButtonAction" hook).
bool ButtonActive(int wn, int cn);
// The follow-up of a push button whose action code is code.
void PushButAfter(int wn, int cn, int code, bool changed, const Cdesc* cd, bool shift);
// The "ButtonAfter" hook of a check box or radio button (the field offset
// is not used).
bool ButAfter(int wn, int cn, int fieldOffset, bool changed);

// How the program ends with a core file (the quit window's button 125);
// tests put a recorder in its place. Null restores the default.
using CoreDumpFn = void (*)();
void SetCoreDumpFn(CoreDumpFn fn);

// Carries out tool action code (1..235) for window wn, or for the window
// shown inside it when wn is a device frame (value: the button's value;
// shift: the Shift key of the event). Refused silently while another
// window's modal dialog runs and, except for Stop Sync, inside a
// client/server send; codes without an operation do nothing.
void ToolAction(int wn, int code, int value, bool shift);
// With value 0 and no shift.
void ToolAction(int16_t wn, int16_t code);

struct m4_uuid_t;
// Where the current app goes (the start-up layer's, set at start-up); the
// app command does nothing without it.
void SetCurrentAppSink(void (*sink)(const m4_uuid_t& app));
// The app command: when window wn shows a record of the app register
// "VelmoraVc", its "UUID" becomes the current app.
void SetApp(short wn);
