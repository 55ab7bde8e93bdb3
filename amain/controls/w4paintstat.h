// The class painters of windows that show fixed information: the About
// window, the server and backup-saver status, the journal, quit, transfer
// and import progress, the account line, the live-sync indicators, the
// phone client's state and a running report's progress. Main thread only.
#pragma once

#include <string>

void PaintAbout(short wn);
void PaintServerStatus(short wn);
void PaintSaverStatus(short wn);
void PaintAccountLine(short wn);
void PaintJournalStatus(short wn);
void PaintQuitMessage(short wn);
void PaintTransferProgress(short wn);
void PaintImportProgress(short wn);
void PaintLiveSyncIndicator(short wn);
void PaintLiveSyncBox(short wn, bool giftReceipt);
void PaintPhoneState(short wn);
void PaintReportProgress(short wn);

// A transfer figure: kilobytes (whole) up to 1048576 bytes of total size,
// else units of 10240 bytes with two decimals.
std::string TransferFigure(long long bytes, long long total);
// "queued data: " and the bytes / 10000 with two decimals and "MB"; empty
// for 10000 bytes or fewer.
std::string QueuedDataLine(long long bytes);
// The active-user figure of the server status: -1 plus one for every slot
// with a client identity.
int ActiveUserCount();
