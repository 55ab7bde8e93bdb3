// Imports in the text-backup form.
//
// Stand-in until the importer is built: no text can be read into a record
// yet, and every call refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Parses one record or block in the text-backup form into its stored
// image; false when it cannot.
bool ReadRecordFromString(const std::string& text, const std::string& name, std::vector<uint8_t>* image);
