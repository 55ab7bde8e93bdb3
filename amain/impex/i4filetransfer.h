// File transfers between client and server that run in steps from the
// idle loop. Until the transfers exist there is nothing to advance.
#pragma once

namespace FileTransfer {
// Advances the running file transfers by one step.
void PollOnIdle();
}  // namespace FileTransfer
