// Language objects: the user-interface texts of a language other than
// English come from "cl" + code + ".qob" and "su" + code + ".qob" in the
// QOB folder, and in a client from one "cl" and one "su" object for each
// start-up component of its server ("su" + code + "-" + component +
// ".qob"). GetLanguage fetches the missing ones before a language is set.
//
// Objects are fetched into "qob/" + name through a ".tmp" file that is
// renamed only when complete. Component names sent by the server that
// could leave the QOB folder are refused.
#pragma once

#include <string>
#include <vector>

struct glExecAreasType;

// When fetch is set, the code is not "ENG", the client is not reconnecting
// and no user-interface reload runs, GetLanguage runs first and a false
// result leaves everything as it was (false). Then the code goes into the
// area's language state (the thread's when area is null), cut to length
// characters unless length is -1. True when the code was set.
bool SetCurrentLanguage(glExecAreasType* area, const char* code, int length, bool fetch);
// Makes sure the language's objects are present. False for a code shorter
// than three characters or one recorded as not to fetch; otherwise true,
// also when a download failed (logged, no reload).
bool GetLanguage(glExecAreasType* area, const char* code, int length);
// The objects GetLanguage would fetch for the three-letter code (lower
// case), each as "qob/" + name, in fetch order.
std::vector<std::string> MissingLanguageObjects(const std::string& code, bool client);

// The server's component list, as the component request returned it;
// fetched once per run in a client. Names other than letters, digits, "-"
// and "_" are refused (logged).
void SetServerComponentList(const std::vector<std::string>& names);
// Forgets the component list and the codes not to fetch.
void ResetLanguageState();
// How long one wait for a busy server lasts (5 s by default), in ms.
void SetLanguageBusyPause(int ms);
