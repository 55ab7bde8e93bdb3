// Desktop services of the platform that the window layer asks for: the
// clipboard, the three-way question, the installed fonts, opening a file
// in a viewer, web views, the spreadsheet application and the font set-up.
//
// This is the headless form: each service keeps what it was given (read
// back by tests through the Headless… functions); the native layers put
// the text on the system clipboard, ask the user and list the system's
// fonts.
#pragma once

#include <string>
#include <vector>

// Puts bytes on the clipboard.
void OSSetClipboardText(const std::string& bytes);
// Asks a question with Yes, No and Cancel: 1 Yes, 2 No, 0 Cancel.
int M4YesNoCancel(const std::string& question);
// Asks a question with Yes and No (defaultYes chooses the default).
bool M4YesNo(const std::string& question, bool defaultYes);
// The font families installed.
std::vector<std::string> OSFontFamilies();
// Opens path with the viewer program (an argument vector, never a shell).
void OSOpenWithViewer(const char* viewer, const char* path);
// The URL of the web view at control index, and a script run in it.
void OSSetWebPageURL(int wn, int control, const std::string& url);
void OSCallJavascriptOnWebView(int wn, int control, const std::string& script);
// Whether a spreadsheet application is installed.
bool OSSystemHasExcel();
// Sets up the program's and the reports' fonts again.
void SetupProgramFonts();
void SetupDBFonts();
// The desktop folder of the user.
std::string GetCurDesktopFolder();

// Reading back the headless forms.
std::string HeadlessClipboard();
// The answer M4YesNoCancel and M4YesNo give (Cancel / No by default) and
// the questions asked so far.
void HeadlessSetAnswer(int answer);
int HeadlessQuestions();
// The viewer launches ("viewer path"), web-view calls ("url wn control
// text", "js wn control text") and font set-ups ("fonts", "dbfonts").
const std::vector<std::string>& HeadlessDesktopCalls();
void HeadlessDesktopReset();
