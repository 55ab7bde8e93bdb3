// The two list windows of the desktop phone: the SIP proxies window
// ("SIPProxiesTClass", the phone's accounts with their default and
// registered marks) and the SIP queues window ("SIPQueuesTClass", the
// exchange queues the server lists for the accounts' hosts), with logging
// in and out of the selected queue or account. Main thread only; without
// the phone's library the lists stay empty.
#pragma once

#include <string>

// Refills every open SIP proxies window and repaints the phone windows
// (registered as the phone's state hook at start-up).
void RefreshSipWindows();
// Refills the SIP proxies list of wn.
void DisplaySIPProxies(int wn);
// The SIP proxies window's actions: a double click (10) on a row makes its
// account the default; 0 then, 1 (not handled) for every other action.
int apSIPProxies(int wn, int code, void* p1, void* p2, void* p3, void* p4);
// Refills the sound-device list of wn with the phone library's devices
// that can capture (capture) or play back, in the library's order; nothing
// without the phone.
void DisplayTelephonySoundDevices(int wn, bool capture);
// Refills the SIP queues list of wn: only a client of a remote server asks
// its server for the queues of the hosts.
void DisplaySIPQueues(int wn);
// The hosts a SIP queues window asks for: the window's parameter text up to
// its first blank, else the phone's accounts without "sip:", joined by ",".
std::string SipQueueHosts(int wn);
// A queue row's key "host,number": the host and the number (each at most
// 255 bytes); false when either is missing.
bool SplitSipQueueKey(const std::string& key, std::string* host, std::string* number);
// Logs in to (login) or out of the queue selected in a SIP queues window
// (a call to the queue's number with "1" or "0" appended, through the
// account of its host), or switches the registration of the account
// selected in a SIP proxies window as the user's choice; nothing without
// the phone or a selected row, or in any other window.
void SipLoginLogout(int wn, bool login);
