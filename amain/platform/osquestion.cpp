#include "platform/osquestion.h"

#include <deque>

namespace {

std::deque<int> g_answers;             // main thread only
std::vector<std::string> g_questions;  // main thread only
OSQuestionAsker g_asker = nullptr;

int Ask(const char* text, bool withCancel) {
  g_questions.emplace_back(text ? text : "");
  if (g_answers.empty()) return g_asker ? g_asker(text ? text : "", withCancel) : kAnswerYes;
  const int answer = g_answers.front();
  g_answers.pop_front();
  return answer;
}

}  // namespace

int OSM4YesNo(const char* text) { return Ask(text, false) == kAnswerYes ? kAnswerYes : kAnswerNo; }
int M4YesNoCancel(const char* text) { return Ask(text, true); }

void OSSetQuestionAsker(OSQuestionAsker asker) { g_asker = asker; }

void HeadlessQueueAnswer(int answer) { g_answers.push_back(answer); }
const std::vector<std::string>& HeadlessQuestions() { return g_questions; }
void HeadlessResetQuestions() {
  g_answers.clear();
  g_questions.clear();
}
