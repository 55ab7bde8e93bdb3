// User-interface texts by number and the switch of a thread's character
// tables to a language mode.
#pragma once

#include <string>

class hstring;
struct LangStructType;

// s becomes user-interface text number n of the calling thread's language
// structure, else of the main language structure, else its built-in
// English text (BuiltInUIText); empty when none has text n, and for n = 0
// without looking anything up.
void HSetStr(hstring& s, int n);
// The same text as a std::string.
std::string UiText(int n);
// The same text as a zero-terminated string in out (room for 256 bytes):
// at most 255 bytes, cut before a character that would not fit whole.
void CSetStr(char* out, int n);
// out = user-interface text `number`; the fallback while no language
// tables are loaded or the tables have no such text.
void UIText(hstring& out, int number, const char* fallback);

// The built-in English text of user-interface message n, for the messages
// that can be needed before the language tables are loaded and those the
// record windows, their fields, locks and stores raise; null for any other
// number.
const char* BuiltInUIText(int n);

// Switches the calling thread's language tables to the entry of language
// mode `mode` in the language table file (the first entry when none has
// that number) and records the mode in the thread's language state.
// Nothing when no language table file is loaded or the thread already has
// the tables of that mode. A negative mode is traced and taken as 0
// (English); a thread without a language state is logged and left alone.
void SetQCTs(int mode);

// The collation override word of the calling thread: -1 none, else the
// language mode whose collation a script asked for during its run. Kept
// per thread, as every script run sets and restores it.
// Read inline, from a constant-initialised cell: every script run reads it
// before and after, and a call each would cost a native call-in more than
// the loads.
namespace collation_override_detail {
extern constinit thread_local int t_collation_override;
}  // namespace collation_override_detail
inline int GetThreadCollationOverride() { return collation_override_detail::t_collation_override; }
void SetThreadCollationOverride(int mode);
