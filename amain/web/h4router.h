// Answering one classified HTTP request: the route table, template pages,
// files and downloads.
#pragma once

#include <string>

#include "base/m4thread.h"
#include "web/h4analyse.h"

// Serves the request (kind: its classification) into the slot's reply
// area and sends it; every request that reaches the router gets an answer
// (a header is written at the exit when no handler wrote one).
void GetGETHtml(socket_ref socket, int kind, AnalysedRequest& request);

// Template pages: the page with its "$" markers filled (variables of the
// mail view, the session number, script routines).
void ServeTemplatePage(socket_ref socket, AnalysedRequest& request);

// Files: from start offset on; true when a reply header was written.
bool SendBinFile2(socket_ref socket, const std::string& path, int kind, uint8_t* keepAlive, int64_t start);
void SendBinFile(socket_ref socket, const std::string& path, int kind, uint8_t* keepAlive);

// Runs a script routine (no arguments) for the request on a script
// thread; its web output goes into the request's reply area, its cookies,
// content type, redirect and status into the request's reply. False when
// no such routine exists. slot: the session slot the routine works for
// (-1: the script thread's own).
// area: when given, the routine gets a new area holding these bytes as its
// one argument.
bool RunWebRoutine(const std::string& name, const AnalysedRequest& request, m4_slot_id slot = -1,
                   const std::string* area = nullptr);

