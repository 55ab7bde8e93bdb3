// Window hooks into scripts: at each hook point the window layer looks for
// a routine named by the window's class (and the field's name) followed by
// the hook's name, runs it with a fixed list of arguments and reads its
// result; without a routine most hook points fall back to the window's
// built-in behaviour (WnAction).
//
// A name longer than 255 bytes names no routine (the fallback runs). A
// routine that ends in a run-time error leaves the script stack as it was
// before its result cell and counts as "returned false".
#pragma once

#include <functional>

struct glExecType;

#include <cstdint>

class hstring;

// Builds class + field + hook; false (out emptied) when it would exceed
// 255 bytes.
bool HookRoutineName(int wn, const char* field, const char* hook, hstring& out);
// Runs the script routine name when the loaded objects define it: push
// puts its arguments on the stack, pop (when the run succeeded) takes its
// results; the stack is left as it was. False when there is no routine.
bool RunScriptHook(const hstring& name, const std::function<void(glExecType*)>& push,
                   const std::function<void(glExecType*)>& pop);
// The field part of a field hook's routine name for field fn ("ButtonAction"
// drops "[" and "]"); false when none can be found. row: the cell's row or -1.
bool HookFieldName(int wn, int fn, const char* hook, hstring& out, int* row);

// General entries: pushes false, a, b (16-bit; 32-bit for CallQslWAL);
// true when the routine exists, its boolean in *result.
bool CallQslWA(const char* hook, int wn, int a, int b, unsigned char* result);
bool CallQslWAL(const char* hook, int wn, int a, int b, unsigned char* result);
// CallQslWA as the window layer's resize and close steps name it.
inline bool CallZezWA(const char* hook, int wn, int a, int b, unsigned char* result) {
  return CallQslWA(hook, wn, a, b, result);
}

void DoSwitchRow(int wn, int row);
bool DoWADelRowTest(int wn, int row);
bool DoWAInsRowTest(int wn, int row);
bool DoWAOvstTest(int wn, int row);
void DoWAOnOvst(int wn, int row);
bool DoButtonAction(int wn, int cn, int value, int v);
bool CallQslEFButAfter(int wn, int cn, bool flag);
bool DoEFButAfter(int wn, int cn, bool flag, void* p);
bool DoUpdateTest(int wn);
bool DoEditFieldBefore(int wn, int fn);
bool DoEditFieldEnterSpec(int wn, int* fn);
// The hook part of the activation test: the routine's result, else
// WnAction 9.
bool ActiveEditFieldHook(int wn, int fn, int state, int flag);
void DoRcWDefVals(int wn);
// The class's closing hook ("OnCloseWindow", the window number pushed);
// its boolean, false when the class has none.
bool CallQslWAOnCloseWindow(int wn);
// The same as the window layer's close step names it.
inline bool CallZezWAOnCloseWindow(int wn) { return CallQslWAOnCloseWindow(wn); }
void CallQslOnWindowRecordChange(int wn);
bool CallQslWASetupDlg(int wn);
void DoWASetupDlg(int wn);
bool DoWAOKSpec(int wn, int v, int okType);
bool CheckWinCanPrint(int wn);
// The subset hook: the routine may change the subset text (by reference);
// its boolean, false without a routine.
bool CallQslUpdateWindowSubset(int wn, hstring& subset);
// The New command's hook ("CommandNew"), then the opening hook again.
bool DoNewQsl(int wn);
// The print command of a window: preview sets the screen medium; printing
// where the platform cannot print is error 1984; "Print", else WnAction 7.
void DoWAHCopy(void* context, int wn, bool preview);
// The window the calling thread's print command previews (0 none).
int PreviewWindow();
void OnOpenFromBrowseAction(int wn);
// windowClass + "OnOpenPaste"; false without a routine.
bool QSLPsOpen(int wn, const char* windowClass, const char* text);
// The class's paste name for the window: the routine's text replaces name
// (a 256-byte buffer, at most 255 characters); true when the routine exists.
bool QSLAppSpecPasteName(int wn, char* name);
// name + "PasteSpecialWindowClass": the window class to paste from.
bool QSLPasteSpecialName(char* name);
// Telephony: the connected-call routines may change value; the value after
// both (the given one when neither exists).
int CallQslOnPhoneCall(int wn, const char* number, const char* name, const char* third, int direction, int value,
                       int extra, int idKind);
// Reports the end of a call to the newest activity window of the company
// showing the serial number (-1 when none).
void OnPhoneCallEnded(int serial, int company);
bool WindowHasQslFunctionKeyHandler(int wn);
// The class's function-key routine for the key's code (F1 is 14): it gets
// the code less 13 (F1 1, F2 2, ...).
void WindowFunctionKey(int wn, int key, bool b1, bool b2);

// The end-editing flag (set while a row switch runs).
bool EndEditing();
