// Telephone calls as activity work on the server: a connected call finds
// the user behind the extension and the contact behind the number, lets
// the scripts make the call's activity ("ServerMakeActOutgoingPhoneCall",
// "ServerOnPhoneCallConnected5") and tells the sessions of both parties; an
// ended call tells them again and lets "ServerMakeActEndedPhoneCall3"
// close the activity. Both run in the CRM company of the settings
// ("UserContactCompany", else "MainCRMCompany" of "GlobalCRMBlock") and
// switch back on every way out. The user, the contact and the company
// serve the scripts only: where none of a step's scripts is defined, the
// parties are told and nothing is looked up.
//
// Also here: the fingerprint check of the login options (none on this
// platform) and the table layout of the restaurant table view.
#pragma once

#include <cstdint>
#include <string>

class hstring;
struct FileDesc2;
struct handle_dummy_struct;
struct m4area;

// A call was connected: the serial number of its activity (-1 none); value
// becomes what the connect script returned in its result cell.
int32_t PhoneCallDetected3(const std::string& a, const std::string& b, const std::string& number, int16_t idType,
                           int16_t* value, int16_t type, const std::string& extra, const std::string& channel,
                           const std::string& exchange);
int32_t PhoneCallDetected2(const std::string& a, const std::string& b, const std::string& number, int16_t idType,
                           int16_t* value, int16_t type);
// A call ended.
void PhoneCallEnded(const std::string& a, const std::string& b, const std::string& number, int32_t serial,
                    int16_t value, int16_t status, int16_t type, const std::string& text);
// Tells the session of party about the call; the session told (-1: none,
// or the call was reported in this program for its own user). skip is a
// session already told.
int32_t NotifyClientAboutPhoneCall(const std::string& party, const std::string& other, int32_t skip,
                                   const std::string& number, bool inbound, int32_t serial, int16_t value,
                                   int16_t status, int16_t type);

// Whether a record matches a quick-search filter (a length-byte text the
// caller has turned to upper case; empty matches every record). The first
// field that matches decides: text fields contain the filter (case
// ignored), 32-bit integers hold it among their decimal digits, strings at
// least as long as the filter text hold it in their upper-case form. With
// wildcards the filter's parts between "*" must occur in a string in their
// order (first occurrences); only strings are tested then. With the
// item-code switch, items ("INVc") match through the beginning of "Code"
// only (their integers never; their texts still). The second form takes
// the filter as an hstring (cut to 255 bytes).
class record;
bool RecordInFilter(FileDesc2* reg, const void* image, const unsigned char* filter, bool wildcards);
bool RecordInFilter(const record& rec, const hstring& filter, bool wildcards);

// Reads "BiometricDevice" of "LocalLoginOptBlock" and answers false: no
// fingerprint check here.
bool VerifyFingerprint(m4area* first, m4area* second, int32_t value);

// One table of the restaurant table view: five numbers and four texts
// (length-byte, 255 bytes at most), as the script gives them.
struct TableLayout {
  int16_t values[5] = {};
  unsigned char texts[4][256] = {};
};
// Appends the table: five big-endian 16-bit values, then each text as its
// length byte and its bytes.
void AddTableLayoutToArea(m4area* area, const TableLayout& table);
// "FillTableLayout"(a new area, record, VAR area): the area's content into
// *layout (an old handle there is freed); unchanged without the routine.
void FillTableLayout(FileDesc2* reg, void* record, handle_dummy_struct** layout);
