// Desktop services of the platform that the window layer asks for: the
// clipboard, the installed fonts, opening a file in a viewer, web views,
// the spreadsheet application and the font set-up.
//
// This is the headless form: each service keeps what it was given (read
// back by tests through the Headless… functions); the native layers put
// the text on the system clipboard and list the system's fonts. The
// questions are in platform/osquestion.h.
#pragma once

#include <string>
#include <vector>

// Puts bytes on the clipboard.
void OSSetClipboardText(const std::string& bytes);
// The font families installed.
std::vector<std::string> OSFontFamilies();
// Opens path with the viewer program (an argument vector, never a shell).
void OSOpenWithViewer(const char* viewer, const char* path);
// The URL of the web view at control index, and a script run in it.
void OSSetWebPageURL(int wn, int control, const std::string& url);
void OSCallJavascriptOnWebView(int wn, int control, const std::string& script);
// The HTML text shown by the web view at control index (loaded after the
// current event; the page may call QSL routines through the bridge).
void OSSetWebPageData(int wn, int control, const std::string& html);
// The desktop shell's web views: the three calls above reach them through
// these (null: only recorded).
struct OSWebShell {
  void (*pageURL)(int wn, int control, const std::string& url) = nullptr;
  void (*javascript)(int wn, int control, const std::string& script) = nullptr;
  void (*pageData)(int wn, int control, const std::string& html) = nullptr;
};
extern OSWebShell gOSWebShell;
// Whether a spreadsheet application is installed.
bool OSSystemHasExcel();
// Hands a record's event to the ODBC mirror of the database: there is no
// ODBC mirror on this platform, so nothing is done.
struct FileDesc2;
void SendODBCMessage(FileDesc2* reg, const void* image, const char* event, int flag);
// The desktop folder of the user.
std::string GetCurDesktopFolder();
// The page set-up of the named report or document (the headless layer,
// which cannot print, records "pagesetup name").
void DoPageSetup(const char* name);

// Reading back the headless forms.
std::string HeadlessClipboard();
// The viewer launches ("viewer path"), web-view calls ("url wn control
// text", "js wn control text", "html wn control text"), and page set-ups ("pagesetup name").
const std::vector<std::string>& HeadlessDesktopCalls();
void HeadlessDesktopReset();

// Services of the desktop: web links, handing a message to the mail
// program, opening files and other applications, the record-picture
// panel and the microphone.
//
// Addresses and mail texts come from scripts and records: a link opens
// only with the schemes http, https and mailto (others are refused and
// logged), and an address with its suffix over 767 bytes is refused, never
// cut. Outside programs get each text as an argument of its own, never
// through a shell.
// Opens address + suffix (suffix may be null) in the user's browser; the
// flag is not used. False when refused or nothing could open it.
bool OpenURL(const char* address, int flag, const char* suffix);
// Whether OpenURL accepts the joined address (exposed for tests).
bool OpenURLAllowed(const std::string& url);
// Hands a message to the mail program (xdg-email): recipient, an
// attachment (a regular readable file, else the message goes without it
// and a line is logged), subject and body. False when no mail program
// could be started.
bool OSSendEmailWithAttachment(const char* address, const char* attachment, const char* subject, const char* body);
// The argument vector OSSendEmailWithAttachment starts (exposed for
// tests).
std::vector<std::string> MailCommand(const char* address, const char* attachment, const char* subject,
                                     const char* body);
// Opens a file with its default application ("*** corrupt utf-8 data ***"
// stands for a path that is not UTF-8); folders are not opened. A file that
// is not there, or that no program opens (the desktop's opener failed or
// found none for its type), is told to the person from the main thread's
// run loop, once the opener has ended.
void OpenFile(const char* path);
// The address the desktop's opener is given for a file: "file://" and the
// path, every byte but letters, digits, "/-._~" as %XX.
std::string FileURL(const std::string& path);
// The text told when path did not open: status kNoOpener (no program for
// its type, as xdg-open exits), else (kOpenerFailed, a missing file or any
// other exit of the opener) that it could not be opened.
constexpr int kNoOpener = 3;
constexpr int kOpenerFailed = 4;
std::string OpenFileFailureText(const std::string& path, int status);
// Starts another application (a program path) with one argument, without
// waiting.
void OSLaunchApplication(const char* path, const char* argument);
// Quits when no event loop may run; returns only when a window refused to
// close.
void QuitNoEventLoop();

// Where desktop opens go: the desktop shell's (the toolkit's URL service),
// else xdg-open. Tests put their own here; null restores the default.
using OSOpenerFn = bool (*)(const std::string& target);
void OSSetURLOpener(OSOpenerFn opener);
void OSSetProgramStarter(bool (*starter)(const std::vector<std::string>& argv));

// The record-picture panel of window wn: lets the user choose an image
// file, handed to the window's picture handler (null: nothing is done).
// The flag is not used.
void DoImagePicker(int wn, int flag);
extern void (*gOSPictureChosen)(int wn, const std::string& path);
// The place of a camera view finder: nothing on this platform.
inline void OSDisplayViewFinder(void*, const void*) {}
// Microphone access: granted on this platform.
inline bool OSInitAudio() { return true; }
