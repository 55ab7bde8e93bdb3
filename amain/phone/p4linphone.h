// The desktop client's own SIP telephone: liblinphone opened at run time
// (M4DynLoad, soname liblinphone.so.10; TARNO_LIB_LINPHONE names another
// file), one library core per process, the calls the library reports, the
// user's SIP accounts (one proxy configuration each), and the reaction to
// the library's call and registration callbacks: log lines, desktop
// notifications, repaint of the phone window.
//
// The phone exists only when the library loads with every function this
// file uses (LinPhoneLibraryPresent); without it nothing here runs and the
// rest of the program works on. A message on the core's SIP socket with a
// From or To display name long enough to crash the library is dropped
// before the library reads it. Main thread only: the library calls back
// from inside the calls made here and from LinPhoneIdle's iteration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class hstring;

// Loads the library once; false (logged once) when it or one of its
// functions is missing.
bool LinPhoneLibraryPresent();

// Starts the phone for the session's user: the account data from the
// server (a client of a remote server) or from the local registers; no
// core without account data, a free SIP port or the library.
void InitLinPhone();
struct m4message;
// The completion of the account-data request a client of a remote server
// sends at the phone's start: a true verdict starts the phone with the
// password, identities and default identity of the answer.
int Send_GetUserSIPData_Callback(m4message* request);
// Creates and configures the core: one account per identity of the comma-
// separated list, all with the one password; the default identity's
// account becomes the default. The password is handed only to the
// library's credentials and wiped afterwards. Identities with a line end
// or NUL are refused (logged). False when no core was made.
bool InitLinPhoneLower(std::string& password, const std::string& identities, const std::string& defaultIdentity);
// Where the core's SIP port comes from: null (the default) is the search
// from 5060 for the first port free for TCP and UDP; a process that runs
// phones side by side with other processes' phones (the tests) hands over
// a chooser of ports the system gives. A chooser's -1: no core.
void SetLinPhoneSipPortChooser(int (*choose)());

// The idle step: iterates the core, finishes a re-registration that waits
// for the old one to clear, and repeats the re-registration of peers the
// server reported unreachable every 60 s.
void LinPhoneIdle();
// Ends the live calls and destroys the core (orderly exit).
void ShutdownLinPhone();

bool LinPhoneCallWithServer(const std::string& number, const std::string& server);
// Registration change of the index-th account (0 = first) or of the first
// account whose domain is the text; user: asked for by the user in the SIP
// proxies window (an account the user switched off is never re-registered
// automatically).
void LinPhoneRegisterWithProxy(int index, bool on, bool user);
void LinPhoneRegisterWithProxy(const std::string& domain, bool on, bool user);
bool LinPhoneHangup();
bool LinPhoneReject();
bool Make_LinPhoneAnswerCall();
// Answers the call (a library call object) when it is listed and ringing.
void LinPhoneAnswerCall(void* call);
bool LinPhoneHold();
bool LinPhoneTransferCall(const std::string& number);
void LinPhoneSendDTMF(const std::string& digits);
void LinPhoneToggleMute(int wn);
bool LinPhoneCanQuit();
int LinPhoneCountProxies();
void LinPhoneGetProxyName(int index, std::string* name, bool* registered, bool* isDefault, int32_t* serverState);
void LinPhoneSetDefaultProxy(int index);
// Applies "SoundInDevice", "SoundOutDevice" and "RingerDevice" of
// "UserRingtoneBlock" when set and different from the library's choice.
void SetSoundDevicesFromDB();
// The ring and call volumes ("RingVolume", "CallVolume") and the sound
// devices of the settings given to the running phone; false without one.
bool LinPhoneApplySoundSettings();

// The core (a LinphoneCore*), null without one; the library's handle for
// callers that drive the library themselves.
void* LinPhoneCoreObject();
// The library call state of each listed call, newest first ("Incoming",
// "Connected", ... as the library names them, without its prefix).
std::string LinPhoneCallStates();
// Whether the core's microphone is off.
bool LinPhoneMicOff();
// The length in bytes of the longest display name of the From and To
// headers (long or compact form, folded or not) in the bytes of a SIP
// datagram: in every message it holds, bodies included, since the
// library reads on past a message's end; 0 when there is none. A quoted
// name counts the bytes between its quotes, a token name those before its
// "<".
size_t SipLongestDisplayName(const char* data, size_t size);
// Why the phone drops the SIP datagram in the bytes before the library
// reads it, as its log line says it; empty when the library may read it.
// The library crashes on a display name of about a kilobyte, and it keeps
// a message a datagram leaves unfinished and reads the next datagram on
// after it, so a datagram is dropped for a display name longer than 255
// bytes, for a message that does not end within it (headers without their
// empty line, a body shorter than its Content-Length), and for a first
// line longer than 255 bytes (which may go on a name the library holds).
std::string SipDatagramFault(const char* data, size_t size);
// The library's sound devices that can capture (or play back), in the
// library's order, each cut to 255 bytes.
std::vector<std::string> LinPhoneSoundDevices(bool capture);
