// Access records as script records: a user's merged access written into
// an "AccessVc" record image, and the access that one access-group record
// gives on its own (without its parent groups).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "users/m4session.h"

class record;
class row;
struct m4area;
struct mem_reader;

// The access of one "AccessVc" record as it stands: its code, default
// level, closed-modules switch and rows. Null when the record is not of
// "AccessVc".
std::shared_ptr<SlotAccessRec> AccessFromGroupRecord(const record& group);

// The default level and the closed-modules switch of an access-group
// record into access; a field the register lacks leaves its value as is.
void ReadAccessHead(const record& group, SlotAccessRec& access);

// The type, name and level of one row of an access-group record.
SlotAccessRow AccessRowOf(const row& r);

// Writes access into out, an "AccessVc" record: cleared, then the code,
// the default level, the closed-modules switch and one row per access
// row. False (out untouched) when out is not of "AccessVc".
bool FillAccessRecord(const SlotAccessRec& access, record& out);

// Finds the user with the code among the users (global users first), and
// writes the user's merged access into out (an "AccessVc" record) and the
// user's start level into level. False for an unknown or closed user, or
// when out is not of "AccessVc"; out and level are then untouched.
bool AccessForUser(const std::string& code, record& out, int16_t* level);

// The level the access gives for a name of a type; an empty name asks
// for the rows naming second instead.
int16_t AccessLevelFor(const SlotAccessRec* access, int16_t type, const std::string& name, const std::string& second,
                       int16_t defaultLevel);

// The access view in a login reply: an "AccessVc" record (blank for no
// view, or when the register is not defined here).
void SendAccessRecord(m4area* out, const SlotAccessRec* access);
// Reads the record SendAccessRecord wrote: *access becomes its view, null
// for a blank record. False when the reply does not read.
bool ReadAccessRecord(mem_reader& in, std::shared_ptr<SlotAccessRec>* access);
