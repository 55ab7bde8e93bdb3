// Small services of the window shell for scripts and the native layer:
// the n-th selected record of a list, the program types with a welcome
// screen, the fingerprint settings. Main thread only.
#pragma once

#include <cstdint>

// Record id of the n-th (from 1) selected row of window wn's record list;
// -1 when nothing is selected or n is out of range.
int32_t QSLRLGetSelectionID(short wn, int n);
// Program types whose server-address lists leave out some rows.
bool iOSHasWelcomeScreen();
// Refills the server list of login window wn: the configured server of
// "ProgramStatusBlock", then the servers found on the network; 0.
int DisplayDynamicServers(int wn);
// Shows a newly found server in the open login window ("ServerAddressTClass",
// else "QuiloExistingInstallWClass"); nothing when neither is open.
void ShowFoundServers();
// There is no fingerprint interface on this platform: enrolment answers
// the "BiometricDevice" setting of "LocalLoginOptBlock", verification
// reads it and answers 0.
int ShowFingerprintEnrollmentUI();
int ShowFingerprintVerificationUI();

class hstring;
struct to_do_item;
// The item of to-do window wn that holds list row `row`, with the row's
// place inside it in *subRow (0 its own row, k its k-th sub-row). False
// without a buffer or for a negative row; true with an empty list (the
// item left as it was) and when the row was found. A damaged buffer ends
// the search at the damage (false).
bool GetToDoItem(short wn, to_do_item& item, int row, int* subRow);
// Reads the activity ("ActVc" image) of the to-do window's selected item;
// false when no item with a number is selected or the activity is gone.
bool ToDoFirstMarkRec(short wn, void* activity);
// Hands a single-sign-on token to "GetVtlIDLoginStatusforLiveSync" when
// the current company is a live-sync copy or mixed-mode sync is on, and
// the live-sync single-sign-on switch is set. The token is never logged.
void GetVtlIDStatusForLiveSync(hstring& token);
// The contact of the current record window to the desktop's address book.
void CopyToLocalAddressBook();
