// Whether the company writes mail and letters as HTML: the 16-bit switch
// at byte 114 of "MailSettingsBlock" (mail; also on in a single-user
// program with background mail sync) and at byte 16 of "GlobalCRMBlock"
// (letters), each above 0. A client asks its server once per run (132,
// 144) and keeps the answer; a failed request counts as no.
#pragma once

bool SystemSupportsHTMLMail();
bool SystemSupportsHTMLLetters();
// The client's questions to the server (one bool each).
bool SendSystemSupportsHTMLMail();
bool SendSystemSupportsHTMLLetters();
// Forgets the remembered answers (tests).
void ForgetHTMLSwitches();
