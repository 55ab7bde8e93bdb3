// Printing a record's document (the work behind forms/g4runs.h).
#pragma once

#include <string>

struct FileDesc2;

// Sets the thread's document state for a document of the record: the
// preview flags, the job title (the register's display name, a blank and
// the record's code), the record; documentName: the report record's
// "repname".
void PrepareForQslDocument(FileDesc2* reg, void* image, bool preview, std::string* documentName, bool sendPreview);
// The report record's "repname" on this thread.
std::string ThreadDocumentName();
// Lends the printing to forms/g4runs.h's hooks (start-up).
void InstallDocumentPrinting();
