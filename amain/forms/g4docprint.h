// Printing a record's document (the work behind forms/g4runs.h).
#pragma once

#include <string>

struct FileDesc2;
struct glExecType;

// Sets the thread's document state for a document of the record: the
// preview flags, the job title (the register's display name, a blank and
// the record's code), the record; documentName: the report record's
// "repname".
void PrepareForQslDocument(FileDesc2* reg, void* image, bool preview, std::string* documentName, bool sendPreview);
// The report record's "repname" on this thread.
std::string ThreadDocumentName();
// Lends the printing to forms/g4runs.h's hooks and documents queued to
// the script threads to their runner (start-up).
void InstallDocumentPrinting();

// CREATEANDATTACHPDF's work: the source record's document (the report
// record's "repname") printed to the numbered temporary PDF
// "tmp/temp1.pdf" and attached to the target record (AttachTempPdfs):
// at once when the file was written here and no PDF job is open, else by
// the idle step once none is. Copies of both records are held until
// then. text is not used. False when the document routine did not run.
bool CreateAndAttachPdf(FileDesc2* sourceReg, void* sourceRec, FileDesc2* targetReg, void* targetRec,
                        glExecType* exec, const std::string& text);
// One idle step: a count of N + 1 left by CreateAndAttachPdf and the
// printing attaches the files N, N - 1, ..., 1, one per call, to the held
// target record, each named after the source register's display name, a
// blank and the source record's code (then "-" and the file's number from
// file 2 on) and ".pdf"; with the first file attached (or none to attach)
// the held records are freed and the numbering ends. Nothing while a PDF
// job is open.
void AttachTempPdfs();
