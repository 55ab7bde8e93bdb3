// Small services of the operating system: its name and version, the
// appearance, free disk space, dates and the conversions between the
// system's strings and the platform's (here UTF-8 std::string).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class hstring;
struct m4date;
struct M4TimeRec;

// The version the program's version gates see: they take the modern
// branch here (10.15.0 as major*65536 + minor*256 + patch).
constexpr uint32_t kOSVersionGate = 0x0A0F00;
// Stores the version (and resets nothing else on this platform).
void InitMachine();
uint32_t OSVersionNumber();
// Appends "Linux " and the kernel release to out (a C string of room
// bytes).
void OSOperatingSystem(char* out, int room);

// The appearance: "DarkMode" not 0 gives the dark palette.
void OSSetDarkMode(int darkMode);
void UpdateDarkModeSetting();
bool OSDarkModeOn();
// After the local database opened: the badge marker file "EnBadge" gets
// the badge text given at start-up (the badge itself has no place here).
void OSPostOpenLocalDB();

// No app nap, sync activity, spec log name, socket notification or extra
// start-up on this platform.
inline void* OSDisableAppNap() { return nullptr; }
inline void OsInitSync() {}
inline void SetOSSpecLogName(const char*) {}
inline void PollNotify(int) {}
inline void OSInitSivaro() {}
inline void GetMachineID(char* out) { out[0] = 0; }
inline bool OSNetworkAvailableTest(bool) { return true; }
// Not offered: a missing-operation report; answers 1.
int DoKeyDowns();

// The default countries, comma-separated, without empty items.
void OSGetDefaultCountries(std::string& out);
// Free kilobytes of the volume of the current folder; 0 when unknown.
int64_t LocalFreeDiskSpace();

// The system's date (and optional time) as seconds since 1970 in the
// local time zone, and back.
time_t M4DateToNSDate(const m4date& date, const M4TimeRec* time);
void NSDateToM4Date(time_t when, m4date* date, M4TimeRec* time);

// String conversions: a text that is not valid UTF-8 becomes
// "*** corrupt utf-8 data ***" (logged with a dump of its bytes).
std::string getnsstrc(const char* text);
std::string getcfstrc(const char* text);
std::string getcfstrp(const unsigned char* text);
void StringFromCFStr(const std::string* text, hstring& out);
// At most 254 bytes, cut before a split character.
void CFStrToPStr(const std::string* text, unsigned char* out);
// A copy of the bytes in a new block of the system allocator (the caller
// frees it with free()).
void* HandToM4Hand(const void* bytes, size_t size);
bool OSValidUtf8(const std::string& text);
// The desktop shell's appearance step (Fusion with a dark palette or the
// default one).
void OSSetAppearanceApplier(void (*apply)(bool dark));

// User-interface string n as a platform string.
std::string CFSetStr(int n);
// The job number of the first selected row of the window's job-status
// list when that row is an upload or a download (kinds 1 and 2); -1
// otherwise, also with no row selected.
int GetSelectedJob(int window);
