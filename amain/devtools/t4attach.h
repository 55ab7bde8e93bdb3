// Two developer reports: "Attachments" (AttachInfoRn), the attachment
// folder audited against the attachment register, and "QSL Primitives"
// (QslSpecRn), every built-in function scripts can call with its
// declaration.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class record;

void AttachInfoRn(record& spec);
void QslSpecRn(record& spec);

// Both inputs sorted: elements only in first go to onlyFirst, only in
// second to onlySecond (appended); equal elements pair off one by one.
template <typename T, typename Less>
void complement_sorted_arrays(const std::vector<T>& first, const std::vector<T>& second, std::vector<T>* onlyFirst,
                              std::vector<T>* onlySecond, Less less) {
  size_t i = 0, j = 0;
  while (i < first.size() && j < second.size()) {
    if (less(first[i], second[j])) onlyFirst->push_back(first[i++]);
    else if (less(second[j], first[i])) onlySecond->push_back(second[j++]);
    else i++, j++;
  }
  while (i < first.size()) onlyFirst->push_back(first[i++]);
  while (j < second.size()) onlySecond->push_back(second[j++]);
}

// The audit of one attachment folder against the identifiers the
// register's records carry (identifier texts, upper or lower case).
struct AttachAudit {
  std::vector<std::string> otherFiles;  // names that are no identifier, links included
  std::vector<std::string> subfolders;
  std::vector<std::string> extraFiles;    // identifiers no record carries
  std::vector<std::string> missingFiles;  // identifiers whose file is missing
};
// False when the folder cannot be listed.
bool AuditAttachFolder(const std::string& folder, const std::vector<std::string>& recordIds, AttachAudit* out);
// Whether name is the text of an identifier: 44 characters, five groups
// of eight hexadecimal digits joined by "-".
bool IsAttachmentName(const std::string& name);
