// The address-book and calendar files: round trips, the bounds of outside
// input, identities and replacing writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testenv.h"
#include "platform/osvcard.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char kVcardId[] = "0123ABCD-4567EF01-89ABCDEF-00112233-44556677";

CardEntry Contact(const std::string& name) {
  CardEntry c{"VCARD", {}};
  c.set("FN", name);
  c.set(kCardUUIDProperty, kVcardId);
  c.set("TEL", "+46 8 123 45", "work");
  c.set("EMAIL", "ann@example.org", "work");
  c.set("ADR", ";;Storgatan 1\\, uppg. B;Lund;;22100;SE", "work");
  c.set("NOTE", "Line one\nLine two; with, marks \\ and " + std::string(200, 'x') + "\xc3\xa5\xc3\xa5");
  return c;
}

TEST(VCard, RoundTripsThroughTheFileWithFoldingAndEscapes) {
  TempFolder dir;
  const std::string path = dir.file("Korvelheim.vcf");
  std::string error;
  ASSERT_TRUE(UpsertCard(path, Contact("Ann Lee"), error)) << error;
  const std::string text = Read(path);
  EXPECT_EQ(text.rfind("BEGIN:VCARD\r\nVERSION:4.0\r\n", 0), 0u);
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) EXPECT_LE(end - at, 75u);
  std::vector<CardEntry> cards;
  ASSERT_TRUE(ReadCardFile(path, "VCARD", cards, error)) << error;
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].text("FN"), "Ann Lee");
  EXPECT_EQ(cards[0].text("NOTE"), Contact("").text("NOTE"));
  EXPECT_EQ(cards[0].find("TEL")->param("TYPE"), "work");

  // The same identity replaces the card; a card without a valid one is added.
  ASSERT_TRUE(UpsertCard(path, Contact("Ann Lee-Berg"), error));
  CardEntry stranger = Contact("Bo");
  stranger.set(kCardUUIDProperty, "0123abcd-4567ef01-89abcdef-00112233-44556677");  // lower case: not one
  ASSERT_TRUE(UpsertCard(path, stranger, error));
  ASSERT_TRUE(UpsertCard(path, stranger, error));
  ASSERT_TRUE(ReadCardFile(path, "VCARD", cards, error));
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].text("FN"), "Ann Lee-Berg");
}

TEST(VCard, IdentitiesAreFortyUpperCaseHexDigitsInDashedGroups) {
  for (const char* good : {kVcardId, "00000000-00000000-00000000-00000000-00000000"}) EXPECT_TRUE(ValidCardUUID(good));
  for (const char* bad : {"", "0123ABCD4567EF0189ABCDEF0011223344556677", "0123ABCD-4567EF01-89ABCDEF-00112233-4455667",
                          "0123ABCD-4567EF01-89ABCDEF-00112233-44556677-", "0123ABCG-4567EF01-89ABCDEF-00112233-44556677",
                          "0123ABCD-4567EF01-89ABCDEF-00112233 44556677"}) {
    EXPECT_FALSE(ValidCardUUID(bad)) << bad;
  }
}

TEST(VCard, OutsideFilesBeyondTheBoundsOrUnclosedAreRefused) {
  std::vector<CardEntry> cards;
  std::string error;
  struct Case {
    std::string text;
    bool ok;
    size_t cards;
  } cases[] = {
      {"BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n", true, 1},
      {"junk\nBEGIN:VCARD\nFN:A\n folded\nEND:VCARD\nBEGIN:VCARD\nEND:VCARD", true, 2},
      {"BEGIN:VCARD\r\nFN:A\r\n", false, 0},
      {"BEGIN:VCARD\r\nEND:VEVENT\r\n", false, 0},
      {"BEGIN:VCARD\r\nNOTE:" + std::string(kMaxCardLineBytes, 'a') + "\r\nEND:VCARD\r\n", false, 0},
      {"BEGIN:VCARD\r\nNOTE:a\r\n" + std::string(kMaxCardLineBytes / 2, ' ') + "\r\n" +
           std::string(kMaxCardLineBytes / 2 + 10, ' ') + "\r\nEND:VCARD\r\n",
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(ParseCards(c.text, "VCARD", cards, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(cards.size(), c.cards);
    }
  }
  std::string many = "BEGIN:VCARD\r\n";
  for (size_t i = 0; i <= kMaxCardProperties; i++) many += "X-N:1\r\n";
  many += "END:VCARD\r\n";
  EXPECT_FALSE(ParseCards(many, "VCARD", cards, error));
  EXPECT_EQ(error, "more than 10,000 properties");

  TempFolder dir;
  const std::string big = dir.file("big.vcf");
  {
    std::ofstream out(big, std::ios::binary);
    out << std::string(kMaxCardFileBytes + 1, '\n');
  }
  EXPECT_FALSE(ReadCardFile(big, "VCARD", cards, error));
  // A failed update leaves the file as it was.
  const std::string before = Read(big);
  EXPECT_FALSE(UpsertCard(big, Contact("X"), error));
  EXPECT_EQ(Read(big).size(), before.size());
}

TEST(Calendar, EventsRoundTripAndReplaceByUid) {
  TempFolder dir;
  const std::string path = dir.file("Korvelheim.ics");
  CardEntry event{"VEVENT", {}};
  event.set("DTSTART", "20261215T090000");
  event.set("DTEND", "20261215T100000");
  event.set("SUMMARY", "Call Ann; about the offer, part 2");
  std::string uid, error;
  ASSERT_TRUE(UpsertEvent(path, event, uid, error)) << error;
  EXPECT_EQ(uid.size(), 32u + 11u);
  event.set("UID", uid);
  event.set("SUMMARY", "Moved");
  std::string again;
  ASSERT_TRUE(UpsertEvent(path, event, again, error));
  EXPECT_EQ(again, uid);
  const std::string text = Read(path);
  EXPECT_EQ(text.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  std::vector<CardEntry> events;
  ASSERT_TRUE(ReadCardFile(path, "VEVENT", events, error));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text("SUMMARY"), "Moved");
  EXPECT_EQ(events[0].text("DTSTART"), "20261215T090000");
}

}  // namespace
