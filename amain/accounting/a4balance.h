// Balances: running totals of business figures by month, kept in the
// balance registers ("CSVc" customers, "STVc" items, "VSVc" vendors,
// "USVc" users, "IUSVc" items per user, "ICSVc" items per customer,
// "ObjBalVc" accounts per object), each record holding the key of what it
// totals and one balance matrix.
//
// Balance matrix: the value of the register's M4StatMat field, a handle:
//   bytes 0-1   start month: signed 16-bit month number of the first month
//               the matrix covers (host order in an image; stored
//               big-endian like every 16-bit value)
//   bytes 2-3   reserved, zero
//   bytes 4..   cells of 16 bytes (m4val); cell count (size - 4) / 16
// With n values per month, slot s of month m is cell n * (m - start) + s.
// Every cell holds the slot's running total up to and including its
// month. A slot's non-blank cells run unbroken from the start month to
// the last month posted for it; a blank or absent later cell reads as the
// last non-blank one. The cell index is a signed 16-bit number: a posting
// that would need an index outside 0..32766 is refused and logged.
//
// Month number: year * 12 + month - 23761 (January 1980 is 0); a blank
// date is 0.
#pragma once

#include <cstdint>
#include <string>

#include "values/m4date.h"
#include "values/m4val.h"

struct FileDesc2;
class hstring;
struct handle_dummy_struct;
struct m4area;
struct mem_reader;

constexpr int kStatMatHead = 4;
constexpr int kStatMatCell = 16;

int16_t BalanceMonth(const m4date& date);

// Adds amount to the slot's running totals from month on, creating or
// widening the matrix as needed (*matrix may move). False (nothing
// changed) when the cell index would leave the 16-bit range or the
// matrix cannot grow.
bool AddBalance(handle_dummy_struct** matrix, int perMonth, int slot, int16_t month, const m4val& amount);
// The slot's running total at the month; zero for an absent matrix or a
// month before its start.
m4val BalanceAt(const handle_dummy_struct* matrix, int perMonth, int slot, int16_t month);
// The movement of the slot from month from to month to, both included:
// the total at to minus the total at from - 1.
m4val GetTurnover(const handle_dummy_struct* matrix, int perMonth, int slot, int16_t from, int16_t to);

// One figure of a posting: a name and an amount.
struct BalancePair {
  std::string name;
  m4val amount{};
};

// Posts up to six figures at the date into the balance records the
// record of reg leads to (a customer, an item or a balance record). A
// blank date, the "--no-add-balance" switch, a register without a route,
// unknown names and zero amounts post nothing. The record is only read.
// Each balance register's records are read and saved under its posting
// lock, so postings from several sessions add up; a client sends the
// whole posting to its server (request 2032), which posts it the same way.
void QSLAddBalance(FileDesc2* reg, const void* image, const m4date& date, const BalancePair (&pairs)[6]);

// The server's side of a client's posting (request 2032): the source
// register's name (C string), the source record, the date and six pairs
// of a name (C string) and an amount. Answers true (a boolean) once
// posted; a register unknown or refused to the session, or a body that
// does not decode, refuses the request and posts nothing.
int16_t ServeAddBalance(mem_reader& in, m4area* out);

// Sets "AccNumber" and "Object" in the "ObjBalVc" image and reads the
// record with that account and object: true when found (the image holds
// it); otherwise the image is a new record with those two set and an
// empty matrix.
bool GetObjBal(const hstring& account, const hstring& object, void* image);

// The running total of the named figure at the month of the date, and the
// movement from the month of from to the month of to; zero when no
// balance record or figure answers.
m4val FindBalance(FileDesc2* reg, const void* image, const std::string& name, const m4date& date);
m4val FindTurnover(FileDesc2* reg, const void* image, const std::string& name, const m4date& from, const m4date& to);
