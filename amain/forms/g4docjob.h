// The device side of a form document's print job: the medium is chosen
// from the job's port name or medium number, the device is prepared, and
// pages and the job start and end on it (PDF file, PC text printer,
// receipt printer, the printer through the desktop's print layer, the
// screen preview: the job's report objects recorded and handed to a
// preview window at the end).
#pragma once

#include <cstdint>
#include <string>

#include "base/m4datetypes.h"

struct glExecType;
struct handle_dummy_struct;

// Starts the job; false when it could not start. title: display text;
// media -1 for local calls.
bool DoDocStartJob(int16_t jobKind, const std::string& title, const std::string& port, const std::string& codePage,
                   bool preview, int16_t media, bool landscape);
void DoDocEndJob(int16_t = 0);
void DoDocStartPage(const std::string& pageName);
void DoDocEndPage();
// The new document editor window is never in use: false.
bool NewDocEditWindow();
// Faxing a queued document is not available here: false, and the queue
// keeps the fax.
bool FaxOneFromQueue(glExecType* exec, handle_dummy_struct* data, const std::string& number, const m4date& date,
                     const M4TimeRec& time);

