// Raw-data, journal, register-sequence and history exports, and the fixed
// locale-independent format the recovery and journal exports write in.
//
// The exports that need a backup mark ("RawDataEn", "JournalEn") are run
// by the text-backup runner (accounting/a4dbtextbackup.h); the ones here
// write into the thread's current export file.
#pragma once

#include <cstdint>

#include "base/m4langstate.h"

class hstring;
struct glExecType;
struct handle_dummy_struct;
class record;
struct BlockDesc;

// The thread's format as InitSystemForRawData found it.
struct fmtsettings {
  char decimal = '.';
  char dateSep = '-';
  uint8_t century = 1;
  char systemExport = 0;
  uint32_t dateOrder = 0;
  uint32_t amountRule = 0;    // the companies' amount rounding rule
  uint32_t currencyRule = 0;  // the companies' currency-amount rounding rule
  bool ownState = false;      // the thread had no format: one was lent for the run
};

// Saves the thread's decimal character, date order, date separator,
// leading-century setting, system-export flag and the companies' rounding
// rules, then sets "." as decimal character, the date order given, "-" as
// separator, four-digit years, seven decimals without step for amounts and
// system-export mode.
void InitSystemForRawData(fmtsettings* saved, uint32_t order, int company);
// Puts back what InitSystemForRawData saved, the rounding of every company
// included (one rule serves them all).
void RestoreFmtSettings(const fmtsettings* saved, int company);

// The export settings kept around a run that writes in the fixed export
// format: the medium, the thread's screen-text handle (its cell), the
// number-and-date format, the thread's company, the raw-data formats.
struct ExportState {
  short media = 0;
  handle_dummy_struct** screenText = nullptr;
  m4LangState format{};
  int32_t company = 0;
  fmtsettings raw{};
};
// Saves them into state, makes company 1 the thread's when it has none,
// and sets the fixed export format and the raw-data formats (date order
// 2) for that company. The caller then chooses the medium and the output
// handle itself.
void InitAndSaveExportState(glExecType* exec, ExportState* state);
// Puts back what InitAndSaveExportState saved: the raw-data formats, the
// export format, the company, the screen-text handle and the medium.
void RestoreExportState(glExecType* exec, ExportState* state);

// "SyncRegEn": a "regseqnr" line with the database's current sequence
// number (64 bits) and an empty line, the header rows and two line ends,
// then every record of the register named (or, when the name is empty,
// the one the criteria's "f1" names). False (logged) when there is none.
bool DoSyncRegExport(record& criteria, const hstring& registerName);
// "RHistEn": a line for each history row in main-key order: serial number,
// date, time, user, kind of change and the readable description of the
// record it names. No tag line, no mark; stops when the report is
// cancelled.
bool ExpRHist(record& criteria);
// The level in which the raw-data exports write a settings block: -1 for
// none, 4 for "SysFormatBlock" and "ClientFormatBlock", 1 for any other.
int16_t BlockImpExpLevel(const BlockDesc* block);
