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

// ---- Job status rows ----
// The rows of a job-status window: one per background job, from the local
// job list or, in a client, from the server (request 115; its reply
// carries no status number, so a client's rows have status 0). The rows
// are kept per window here until the window closes (ForgetStatusRows).
#include <cstdint>

#include "values/m4val.h"

struct status_row {
  int32_t type = 0;
  int32_t serial = 0;
  int32_t status = 0;
  unsigned char fileName[256] = {};    // length-byte text
  unsigned char statusText[256] = {};  // length-byte text
  m4val percent{};
};
// Rebuilds the rows of window wn; nothing without an open database. A
// failed request leaves the window without rows.
void UpdateStatusRows(int wn);
int CountStatusRows(int wn);
// Row n into out; false (out untouched) out of range.
bool GetStatusRow(int wn, int n, status_row* out);
void ForgetStatusRows(int wn);
