// The login windows: their set-up when a login asks for one, and the OK
// of a login window ("LoginClass", "Login2Class", "Login3Class",
// "Login4Class", "POSLoginClass") and of the user selection for a login
// e-mail address shared by several users ("SelectUserForEmailAddrWClass").
// Main thread only.
#pragma once

enum class LoginWindowShown;

// Reads the name and password of window wn and logs the user in to the
// thread's company: on success the window closes (a point-of-sale login
// stays) and the login is finished; on failure the refusal's text shows and
// the window stays for another try; an abandoned login (a closed window,
// a failed fingerprint) closes the window. A login refused because the
// address belongs to several users opens the selection of the user.
// True when the user was logged in.
bool HandleLoginAttempt(short wn);
// The OK of a login window shown while no company is current
// ("Login4Class"): the first company of the table opens and becomes the
// thread's, then the login is tried in it. False when there is no company
// or the login failed.
bool LoginInFirstCompany(short wn);
// The switch of the background tool window that a successful login sets
// (the start-up seams pass the controls layer's; none: not set).
void SetBackgroundWindowSwitch(void (*set)(bool on));
// A login window of the class already open takes the focus on its first
// field (the master password of "Login3Class", else the name); false when
// none is open.
bool FocusOpenLoginWindow(const char* windowClass);
// Opens the login window of the class for the company and fills its
// record (the last user's name, blank password fields) with the focus on
// the field to type next; a fingerprint login abandons it (no reader is
// reached on this platform).
LoginWindowShown ShowLoginWindow(const char* windowClass, int company);
