// The open chats ("ChatRn": every chat with its participants;
// "ChatWhosOnRn": who takes part in the chat numbered by "f1") and the
// call and chat history reports over the messages register "SMSVc":
// a user's calls ("SkypeCallHistoryRn"), a user's chats ("ChatHistoryRn"),
// every stored chat ("GlobalChatHistoryRn") and the number of a person's
// chat messages in a period ("SkypeMessageCountRn").
//
// The criteria record gives the period ("sStartDate", "sEndDate"; a
// blank side is open), the numbers or parties to match ("f1", a comma
// separated set; every element must be there, empty matches all) and, for
// the count, the person ("f2"; empty: the current user).
#pragma once

class record;

void SkypeCallHistoryRn(record& criteria);
void ChatHistoryRn(record& criteria);
void GlobalChatHistoryRn(record& criteria);
void SkypeMessageCountRn(record& criteria);

void ChatReport(record& criteria);
void ChatWhosOnReport(record& criteria);
