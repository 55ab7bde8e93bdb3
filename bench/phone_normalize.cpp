// Phone-number normalisation: 1,000,000 numbers of a British exchange in
// mixed forms (international with "+" or "00", national with the trunk
// "0", blanks, dashes and slashes between the digits) through
// NormalizePhoneNumberWithSettings (international prefix "00", country 44,
// area 20, trunk digit "0"), against libphonenumber parsing each for the
// region GB and formatting it as E.164. Where both give a number, they
// must give the same one ("00" read as "+"). Goal: libphonenumber's time /
// ours at least 1.0. Prints the shared ratio table.
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "benchratio.h"
#include "phone/p4callerid.h"

namespace {

constexpr int kNumbers = 1000000;

std::vector<std::string> Numbers() {
  std::vector<std::string> out;
  out.reserve(kNumbers);
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  static const char* const kAreas[] = {"20", "121", "161", "113", "131", "7700", "7911"};
  static const char kSeparators[] = {' ', '-', '/', ' '};
  for (int i = 0; i < kNumbers; i++) {
    const uint64_t r = next();
    const std::string area = kAreas[r % 7];
    // Subscriber numbers that keep the whole number at ten digits after
    // the trunk digit.
    std::string subscriber = std::to_string(100000000 + (r >> 8) % 900000000).substr(0, 10 - area.size());
    const char sep = kSeparators[(r >> 40) % 4];
    const std::string split = subscriber.substr(0, 4) + sep + subscriber.substr(4);
    switch ((r >> 44) % 3) {
      case 0:
        out.push_back("+44 " + area + " " + split);
        break;
      case 1:
        out.push_back("0044" + std::string(1, sep) + area + sep + split);
        break;
      default:
        out.push_back("0" + area + sep + split);
        break;
    }
  }
  return out;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  using i18n::phonenumbers::PhoneNumber;
  using i18n::phonenumbers::PhoneNumberUtil;
  const std::vector<std::string> numbers = Numbers();
  const DialSettings settings{"00", "44", "20", "0"};
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  benchratio::Table table("Phone-number normalisation (1,000,000 numbers in mixed forms)");
  table.SetGoal("", 1.0);
  for (int round = 0; round < benchratio::kRounds; round++) {
    std::vector<std::string> ours(numbers.size()), theirs(numbers.size());
    std::vector<char> oursOk(numbers.size()), theirsOk(numbers.size());
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < numbers.size(); i++) oursOk[i] = NormalizePhoneNumberWithSettings(numbers[i], &ours[i], settings);
    const double oursTime = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < numbers.size(); i++) {
      PhoneNumber parsed;
      theirsOk[i] = util.Parse(numbers[i], "GB", &parsed) == PhoneNumberUtil::NO_PARSING_ERROR;
      if (theirsOk[i]) util.Format(parsed, PhoneNumberUtil::E164, &theirs[i]);
    }
    const double theirsTime = Seconds(start);
    size_t both = 0, same = 0;
    for (size_t i = 0; i < numbers.size(); i++) {
      if (!oursOk[i] || !theirsOk[i] || ours[i].empty()) continue;
      both++;
      if (ours[i].compare(0, 2, "00") == 0 && "+" + ours[i].substr(2) == theirs[i]) same++;
      else if (both - same <= 3) std::printf("differs: %s -> %s, %s\n", numbers[i].c_str(), ours[i].c_str(), theirs[i].c_str());
    }
    benchratio::Check(both == numbers.size(), "both normalised every number");
    benchratio::Check(same == both, "both gave the same numbers");
    table.AddPair("1M numbers normalised", "libphonenumber", oursTime, theirsTime);
  }
  table.Print();
  return 0;
}
