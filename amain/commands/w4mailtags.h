// The mail tags that set fields offer: the records of "MailTagVc" with a
// code and a tag text, in list order.
//
// Least form until the window shell loads them from the register: a list
// for the program that SetMailTags fills (the shell, tests).
#pragma once

#include <string>
#include <vector>

struct MailTag {
  std::string code;
  std::string text;  // may be empty: the code stands for it
};

// A copy of the list.
std::vector<MailTag> GetMailTags();
void SetMailTags(const std::vector<MailTag>& tags);
