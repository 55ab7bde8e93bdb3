// The mail tags that mails can carry: the records of "MailTagVc" with a
// code, a tag text and a colour, in main-key order.
//
// The list is loaded once per run, on its first use: from the local
// register, or in a client of a server by asking the server (request
// 2014, answered later on the main thread). Until the answer arrives the
// list is empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/m4setvalues.h"  // MailTag

struct mem_reader;
struct m4message;

// A copy of the list; the first call of a run starts loading it.
std::vector<MailTag> GetMailTags();
// Fills the list from the local register (appended in main-key order).
void Do_GetMailTags();
// Asks the server for the list without waiting; false when the request
// could not be sent.
bool Send_GetMailTags();
// Fills the list from the server's answer: the count (32 bits), then the
// records. 0; a count the answer does not hold is logged and ends the
// reading.
int GetMailTagsCallback(m4message* answer);
bool ReadMailTagsAnswer(mem_reader& in);
// Sets the list as loaded (the shell, tests); ForgetMailTags lets the next
// use load it again.
void SetMailTags(const std::vector<MailTag>& tags);
void ForgetMailTags();
