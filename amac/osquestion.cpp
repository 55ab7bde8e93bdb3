#include "amac/osquestion.h"

#include <deque>

namespace {

std::deque<int> g_answers;             // main thread only
std::vector<std::string> g_questions;  // main thread only

int Ask(const char* text) {
  g_questions.emplace_back(text ? text : "");
  if (g_answers.empty()) return kAnswerYes;
  const int answer = g_answers.front();
  g_answers.pop_front();
  return answer;
}

}  // namespace

int OSM4YesNo(const char* text) { return Ask(text) == kAnswerYes ? kAnswerYes : kAnswerNo; }
int M4YesNoCancel(const char* text) { return Ask(text); }

void HeadlessQueueAnswer(int answer) { g_answers.push_back(answer); }
const std::vector<std::string>& HeadlessQuestions() { return g_questions; }
void HeadlessResetQuestions() {
  g_answers.clear();
  g_questions.clear();
}
