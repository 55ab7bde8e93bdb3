// The developer reports run by name: the table of their names and
// procedures, and the small row writer they share over the report output
// interface.
#pragma once

#include <cstdint>
#include <string>

class record;
struct FileDesc2;

// One developer report: the name a report run gives and its procedure,
// which reads its options from the criteria record.
struct DevReport {
  const char* name;
  void (*run)(record& spec);
};
// The report of that name (exact); null when none.
const DevReport* BuiltinDevReport(const char* name);
// Runs the report of that name; false when there is none.
bool RunDevReport(const char* name, record& spec);
// The same on a criteria image (the report runs' native runner).
bool RunDevReportImage(const char* name, FileDesc2* reg, void* image);

// An integer option of a criteria record ("flags[0]", "long1"); 0
// when the record has no such field.
int32_t SpecInt(const record& spec, const char* field);
// A text option ("f1"); empty when there is no such field.
std::string SpecText(const record& spec, const char* field);

// One report row: started when made (height 15 unless given), ended when
// it goes out of scope.
class DevRow {
 public:
  explicit DevRow(int16_t height = 15);
  ~DevRow();
  DevRow(const DevRow&) = delete;
  DevRow& operator=(const DevRow&) = delete;
  void Text(int16_t position, const std::string& text, const char* action = nullptr);
  void Long(int16_t position, int32_t value);
  // Ends this row and starts the next one.
  void Next();

 private:
  int16_t height_;
};
