// Chat and conference windows: the window of a conversation ("ChatWClass",
// subset the conversation number), invitations from "ListChatUsersClass",
// saving and the who's-on report of a conversation, and the presentation
// of a conference ("ConfPresVc" in "ConfPresDClass"). The lines themselves
// are written by output/r4screenlines.h. Main thread only.
#pragma once

#include <cstdint>

// The chat window of the conversation, opened (its screen report started)
// when none is open in the current compile type.
int FindChatWindow(int32_t conversation);
// Tells the server the user left the window's conversation (client only).
void LeaveChat(int wn);
// Invites the user of the selected row of a "ListChatUsersClass" window to
// its conversation (client only; nothing without a selected row).
void InviteLCU(int wn);
// Opens the invitation list of the chat window's conversation.
void DoChatInvite(int wn);
// Writes the conversation to a text file; the path, empty when none.
void SaveChatAsFile(int wn);
// Runs the who's-on report ("ChatWhosOnRn") of the conversation.
void ChatWho(int wn);
// Opens the presentation of conference n, a new one with "SerNr" n when
// it has none; the window takes the conference's "AddrName" as its title.
int OpenPresentation(int32_t conference);
// The presentation of the conference selected in the window's icon list.
void DoPresentation(int wn);
// Plugs the chat window and the pushed chat lines into the layers below.
void InstallChatWindowHooks();
