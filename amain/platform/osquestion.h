// Native questions of the platform: yes/no and yes/no/cancel alerts.
//
// A question takes its answer from a queue that tests fill; with the queue
// empty, the desktop asks in a window, and without a display (the headless
// layer) the answer is the first button. Each question asked is recorded
// with its text.
#pragma once

#include <string>
#include <vector>

// Answers of the yes/no/cancel question: 1 yes, 2 cancel, 4 no.
enum : int { kAnswerYes = 1, kAnswerCancel = 2, kAnswerNo = 4 };

// Asks a yes/no question; 1 yes, 4 no.
int OSM4YesNo(const char* text);
// Asks a yes/no/cancel question; 1 yes, 2 cancel, 4 no.
int M4YesNoCancel(const char* text);

// The desktop's questions: asks in a window (1 yes, 2 cancel, 4 no). Once
// set, a question with no queued answer goes to it; null gives the
// headless answers back.
using OSQuestionAsker = int (*)(const char* text, bool withCancel);
void OSSetQuestionAsker(OSQuestionAsker asker);

// Headless: queues the answer of the next question.
void HeadlessQueueAnswer(int answer);
// Headless: the texts of the questions asked since the last reset.
const std::vector<std::string>& HeadlessQuestions();
void HeadlessResetQuestions();
