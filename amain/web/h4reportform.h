// Report criteria forms on the web: a report's criteria window
// written as an HTML form whose controls sit at their window positions,
// and the posted form read back into a report criteria record ("RcVc").
// Also the small accessors of compiled window definitions that the form
// writer and the XML API's edits use.
//
// Values and labels taken from records and definitions are escaped where
// they enter the markup; the form's own structure is fixed text.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4filelock.h"  // M4Rect

class hstring;
class record;
struct Cdesc;
struct FileDesc2;

// ---- Accessors of a compiled definition block ----
// The sub-table whose offset is stored at the header position; null when
// def is null or the offset is -1.
const uint8_t* WebWdOff(const uint8_t* def, int position);
// The 16-bit count at the header position; 0 for a null def.
int WebWdCnt(const uint8_t* def, int position);
// The control chain and the matrix-column chain.
const uint8_t* WebWdCrcp(const uint8_t* def);
const uint8_t* WebWdMtcp(const uint8_t* def);
// The control's rectangle for the form: top less 12; bottom the new top
// plus the maximum length for a field kind 40, else the old top plus 4.
void WebGetFdRect(const Cdesc* control, M4Rect* rect);

// The form of the report's criteria window (windowClass) as text; empty
// when the class has no definition. sessionMagic goes into the form's
// action as the session number.
std::string WebReportFormText(const std::string& reportName, const std::string& windowClass, int32_t sessionMagic);
// Writes the form onto the reply of the request the thread serves.
void SendWindowDef2(const std::string& reportName, const std::string& windowClass);

// Sets the field of that exact name from the text, converted for its type
// and length; an unknown name changes nothing.
void WebF3Set(const FileDesc2* reg, void* image, const char* name, const hstring& value);
// Fills the criteria record from "name=value&..." (the request's form
// body); records of other registers are left alone.
void WebReportArgsFromText(record& criteria, const std::string& text);
// The same from the request the thread serves.
void WebReportArgs(record& criteria);
