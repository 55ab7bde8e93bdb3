// The device side of a form document's print job: the medium is chosen
// from the job's port name or medium number, the device is prepared, and
// pages and the job start and end on it (PDF file, PC text printer,
// receipt printer). The printer and the screen preview wait for the print
// layer.
#pragma once

#include <cstdint>
#include <string>

// Starts the job; false when it could not start. title: display text;
// media -1 for local calls.
bool DoDocStartJob(int16_t jobKind, const std::string& title, const std::string& port, const std::string& codePage,
                   bool preview, int16_t media, bool landscape);
void DoDocEndJob(int16_t = 0);
void DoDocStartPage(const std::string& pageName);
void DoDocEndPage();
