// The XML API under "/api/<company>/<register or block>[/<key>]": GET lists
// a register's records (fields, filters, sort and range, offset and
// limit, changes and deletions since a sequence number) or reads a block;
// POST inserts a record and PATCH updates one from "set_field.<name>" and
// "set_row_field.<row>.<name>" arguments. The caller needs a web login;
// reads and writes follow the login's access to the register or block.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"

using socket_ref = int32_t;
struct AnalysedRequest;
struct FileDesc2;
class record;

// Answers the request (path without its leading "/").
void ServeWebApi(socket_ref socket, AnalysedRequest& request, m4_slot_id slot, uint8_t* keepAlive);

// The XML body and the status of an API request, run on the calling
// thread for the slot (its user and access), the method and the request's
// arguments (query and form text).
struct WebApiSettings {
  bool allowBasic = false;  // "ModuleBlock" "AllowBasicHttpAuth" = 1: refusals ask for a login (401)
  bool restApi = false;     // "ModuleBlock" "RestAPI" not 0: the API is on
  // The request carries a body of another type than a form's
  // (application/x-www-form-urlencoded): its values cannot be read as
  // edits, so a write is refused rather than saved without them.
  bool foreignBody = false;
  // Set (when given) once the login of the request's slot no longer holds
  // against its user's record: a Basic login recorded with the request's
  // session is then to be made afresh by the next request.
  bool* loginGone = nullptr;
};
int WebApi(const std::string& path, const std::string& method, const std::string& arguments, m4_slot_id slot,
           const WebApiSettings& settings, std::string* body);

// The highest row number an edit may name.
constexpr int kWebApiMaxRow = 100000;
// The first edit argument whose value does not fit its field: a field the
// register does not have, a row number outside 0..kWebApiMaxRow, a number
// field's text that is not a number of its range, a date that is not an
// existing year-month-day, a time that is not hours:minutes[:seconds], a
// text longer than its field, a value of a field the API does not write.
// An empty value always fits (it clears the field). Empty reason: all fit.
struct WebApiEditFault {
  std::string field;   // its name as the argument gave it
  int row = -1;        // the row of a row field, else -1
  std::string reason;  // empty: every value fits
};
WebApiEditFault WebApiCheckEdits(FileDesc2* reg, const std::string& arguments);
// Applies the edit arguments to the record; unchanged values are skipped.
// The caller checks them first (WebApiCheckEdits): names that are not
// edits are left alone.
void WebApiApplyEdits(record& rec, const std::string& arguments);

// The fields whose values no reply of the web server carries: password
// hashes, salts and passwords, keys and other stored secrets. A field is
// one by its name, without regard to letter case: a name holding
// "passw" (also "password", "passwd" and the POP3 accounts' "Passw"),
// "pwhash", "pwsalt", "secret", "privatekey" or "apikey". The API leaves them out of records, rows and blocks and
// neither filters nor sorts by them; script pages leave them out of the
// page records they write.
bool WebSecretField(const std::string& name);

// Whether name is one item of the comma-separated list (items as they
// stand, compared without regard to letter case); an empty list selects
// every name.
bool FieldInList(const std::string& fields, const std::string& name);
