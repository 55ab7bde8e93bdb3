// Telling the recipients' sessions of a new or changed mail record.
//
// Stand-in until the mail queue and sessions exist: nothing to tell.
#pragma once

void OnInsertMail(const void* mailImage);
