#include "impex/i4filetransfer.h"

namespace FileTransfer {
void PollOnIdle() {}
}  // namespace FileTransfer
