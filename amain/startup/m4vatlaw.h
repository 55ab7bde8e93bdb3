// VAT law numbers and the localisation test.
//
// A company works under one VAT law, a number 0..251 kept in the field
// "VATLaw" of its "CYBlock" (-1: not set). The short text of a number (its
// code) is value n of the user-interface string set 534. HasLocalization
// answers whether the current company's law has one of a list of codes,
// through a process-wide cache from "code:company" to the answer.
//
// The cache is guarded by its own mutex, so scripts on other threads may
// test too. It is emptied when a settings block changes, after a login
// attempt and after the start-up scripts have run.
#pragma once

#include <cstdint>

#include "records/m4settext.h"  // the codes: VATLawCode, VATLawForCode

class hstring;

// The current company's VAT law, else the installation's default.
int16_t GetVATLaw();
// True when the current company's law has one of the codes of the list
// (separated by commas). False while the local database is closed, or for
// a client company whose user has not logged in, unless the force flag of
// the global record is set.
bool HasLocalization(const hstring& codes);
bool HasLocalization(const char* codes);
// Drops the cached answers (registered as the records layer's
// block-change hook at start-up).
void ClearLocalizationCache();
// Forgets which companies' blocks this thread has found.
void ClearThreadCompanyBlockFlags();
