// Native questions of the platform: yes/no and yes/no/cancel alerts.
//
// Without a display (the headless layer) a question takes its answer from
// a queue that tests fill, the first button when the queue is empty; each
// question asked is recorded with its text.
#pragma once

#include <string>
#include <vector>

// Answers of the yes/no/cancel question: 1 yes, 2 cancel, 4 no.
enum : int { kAnswerYes = 1, kAnswerCancel = 2, kAnswerNo = 4 };

// Asks a yes/no question; 1 yes, 4 no.
int OSM4YesNo(const char* text);
// Asks a yes/no/cancel question; 1 yes, 2 cancel, 4 no.
int M4YesNoCancel(const char* text);

// Headless: queues the answer of the next question.
void HeadlessQueueAnswer(int answer);
// Headless: the texts of the questions asked since the last reset.
const std::vector<std::string>& HeadlessQuestions();
void HeadlessResetQuestions();
