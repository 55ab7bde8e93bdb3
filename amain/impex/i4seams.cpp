#include "impex/i4seams.h"
#include "impex/i4impexhooks.h"

#include <functional>
#include <string>

#include "impex/i4attach.h"
#include "impex/i4ilreader.h"
#include "impex/i4import.h"
#include "impex/i4regread.h"
#include "impex/i4tbimport.h"
#include "impex/i4textout.h"
#include "records/m4record.h"
#include "records/m4rechooks.h"

namespace {

// The records of a text in the import form, blank lines between them
// passed over; the first record that cannot be read ends the text.
void EachRecordOfText(FileDesc2* reg, const std::string& text, const std::function<void(record&)>& each) {
  M4ImportText in = M4ILStart(text.data(), text.size());
  for (;;) {
    while (!M4ILAtEnd(in) && (in.bytes[in.at] == '\r' || in.bytes[in.at] == '\n')) M4SkipToEOL(in);
    record r(reg);
    if (!RegisterRead(reg, r.get_dpr(), in)) break;
    each(r);
  }
}

}  // namespace

ImpexHooks gImpexHooks;

void InitImpexSeams() {
  gRecordsHooks.do2Import = Do2Import;
  gRecordsHooks.importedBackupSequence = [](int64_t* seq) {
    *seq = int64_t(ImportedBackupSequence());
    return ImportedBackupSequenceKnown();
  };
  gRecordsHooks.findInstallationFile = FindInstallationFile;
  gRecordsHooks.eachRecordOfText = EachRecordOfText;
  gRecordsHooks.newExpFile = NewExpFile;
  gRecordsHooks.disposeExpFile = DisposeExpFile;
  gRecordsHooks.selectExpFile = SelectExpFile;
  gRecordsHooks.currentExpFile = CurrentExpFile;
  gRecordsHooks.registerOut = RegisterOut;
  gRecordsHooks.outXRegister = OutXRegister;
  gRecordsHooks.outSeqNr = OutSeqNr;
  gRecordsHooks.outFideTag = OutFideTag;
  gRecordsHooks.outCompNr = OutCompNr;
  gRecordsHooks.expLineEnd = ExpLineEnd;
  gRecordsHooks.localAttachToHandle = LocalAttachToHandle;
  gRecordsHooks.localMemToAttach = LocalMemToAttach;
  gRecordsHooks.updateAttachment = UpdateAttachment;
  gRecordsHooks.getAttachName = GetAttachName;
  gRecordsHooks.findAttachmentFile = FindAttachmentFile;
}
