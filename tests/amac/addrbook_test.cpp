// Contacts and activities exchanged with the address-book and calendar
// files against a real database: a contact copied out and back, persons
// imported into contacts with their sync records, and activities put into
// the calendar unless unchanged since their last export.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/osaddrbook.h"
#include "platform/osvcard.h"
#include "amain/records/dbfixture.h"
#include "base/m4machine.h"
#include "base/m4time.h"
#include "phone/p4contactsync.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/u4curuser.h"
#include "users/u4pwhash.h"
#include "values/m4date.h"
#include "values/m4textsearch.h"

namespace {

using namespace dbfixture;

const char kId[] = "0123ABCD-4567EF01-89ABCDEF-00112233-44556677";

class AddressBookTest : public DbTest {
 protected:
  std::string folder;

  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "CUVc"}, {RecordField, "UUID", M4UUID}, {RecordField, "Name", M4Str, 60},
             {RecordField, "Phone", M4Str, 20}, {RecordField, "Mobile", M4Str, 20}, {RecordField, "Fax", M4Str, 20},
             {RecordField, "AltPhone", M4Str, 20}, {RecordField, "BirthDate", M4Date},
             {RecordField, "wwwAddr", M4Str, 60}, {RecordField, "eMail", M4Str, 60},
             {RecordField, "InvAddr0", M4Str, 60}, {RecordField, "InvAddr2", M4Str, 60},
             {RecordField, "InvAddr3", M4Str, 60}, {RecordField, "InvAddr4", M4Str, 60},
             {RecordField, "AddressBooks", M4Str, 200}, {MainKeyBegin, "UUID"}, {KeySegment, "UUID"}, {EndRecord}});
    Declare({{RecordBegin, "ContactSyncVc"}, {RecordField, "Cust", M4Str, 60}, {RecordField, "AddrBookId", M4Str, 60},
             {RecordField, "UserCode", M4Str, 10}, {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
             {ArrayField, "Label", M4Str, 200}, {ArrayField, "Value", M4Str, 200}, {ArrayField, "Mapping", M4Str, 30},
             {EndArray}, {MainKeyBegin, "CustCode"}, {KeySegment, "Cust"}, {KeySegment, "AddrBookId"},
             {EndRecord}});
    Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "MainPersons", M4Str, 10},
             {RecordField, "TransDate", M4Date}, {RecordField, "StartTime", M4Time}, {RecordField, "EndDate", M4Date},
             {RecordField, "EndTime", M4Time}, {RecordField, "Comment", M4Str, 60}, {RecordField, "TodoFlag", M4Int},
             {RecordField, "CalTimeFlag", M4Int}, {RecordField, "LastChangedDate", M4Date}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {KeyBegin, "UserMain"}, {KeySegment, "MainPersons"}, {KeySegment, "TransDate"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ActExportVc"}, {RecordField, "ActSerNr", M4Long}, {RecordField, "Person", M4Str, 10},
             {RecordField, "LastExportDate", M4Date}, {RecordField, "iCalUID", M4Str, 100},
             {MainKeyBegin, "Main"}, {KeySegment, "ActSerNr"}, {KeySegment, "Person"}, {EndRecord}});
  }

  void SetUp() override {
    DbTest::SetUp();
    folder = tmp.path() + "/addressbook/";
    OSSetAddressBookFolder(folder);
    OSResetAddressBook();
    SetCurrentUserSign("AB");
  }
  void TearDown() override {
    OSSetAddressBookFolder("");
    SetCurrentUserSign("");
    DbTest::TearDown();
  }

  std::vector<CardEntry> Cards() {
    std::vector<CardEntry> cards;
    std::string error;
    EXPECT_TRUE(ReadCardFile(folder + "Korvelheim.vcf", "VCARD", cards, error)) << error;
    return cards;
  }
  void WriteCards(const std::vector<CardEntry>& cards) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteFileReplacing(folder + "Korvelheim.vcf", WriteCardFile(cards)));
  }
  std::vector<CardEntry> Events() {
    std::vector<CardEntry> events;
    std::string error;
    EXPECT_TRUE(ReadCardFile(folder + "Korvelheim.ics", "VEVENT", events, error)) << error;
    return events;
  }

  record Contact(const std::string& name) {
    record c(NameToVc(ggp, "CUVc"));
    RecordNew(c);
    hstring id;
    id.copyc(kId);
    m4_uuid_t uuid{};
    id.parse_uuid(&uuid);
    c.set_uuid("UUID", &uuid);
    SetFieldText(c, "Name", name);
    SetFieldText(c, "Phone", "+46 8 1");
    SetFieldText(c, "Mobile", "+46 70 2");
    SetFieldText(c, "Fax", "+46 8 3");
    SetFieldText(c, "wwwAddr", "https://lee.example");
    SetFieldText(c, "eMail", "ann@lee.example");
    SetFieldText(c, "InvAddr0", "Storgatan 1");
    SetFieldText(c, "InvAddr2", "Lund");
    SetFieldText(c, "InvAddr4", "22100");
    c.set_date("BirthDate", m4date{3, 2, 1990, 0});
    return c;
  }

  int Count(const char* reg) {
    FileDesc2* r = NameToVc(ggp, reg);
    record rec(r);
    int32_t pos = -1;
    int n = 0;
    while (m4_LoopMain(r, rec.get_dpr(), 0, true, &pos)) n++;
    return n;
  }
  record First(const char* reg) {
    FileDesc2* r = NameToVc(ggp, reg);
    record rec(r);
    int32_t pos = -1;
    EXPECT_TRUE(m4_LoopMain(r, rec.get_dpr(), 0, true, &pos));
    return rec;
  }
  static std::vector<std::string> Rows(const record& sync) {
    std::vector<std::string> out;
    for (int i = 0; i < sync.count_rows(); i++) {
      row r(sync.get_fnr());
      sync.get_row(i, r);
      hstring label, value, mapping;
      r.get_string("Label", label);
      r.get_string("Value", value);
      r.get_string("Mapping", mapping);
      out.push_back(ToStd(label) + "=" + ToStd(value) + ">" + ToStd(mapping));
    }
    return out;
  }
};

TEST_F(AddressBookTest, ANewContactBecomesAPersonAndAnExportedOneIsUpdated) {
  record c = Contact("Ann Lee");
  AddContactRecordToAddressBook(c);
  auto cards = Cards();
  ASSERT_EQ(cards.size(), 1u);
  const CardEntry& card = cards[0];
  EXPECT_EQ(card.text(kCardUUIDProperty), kId);
  EXPECT_EQ(card.text("N"), "Ann Lee;;;;");  // last name = Name, no first name
  EXPECT_EQ(card.text("BDAY"), "1990-02-03");
  EXPECT_EQ(card.text("URL"), "https://lee.example");
  EXPECT_EQ(card.text("EMAIL"), "ann@lee.example");
  EXPECT_EQ(card.find("EMAIL")->param("TYPE"), "work");
  EXPECT_EQ(card.text("ADR"), ";;Storgatan 1;Lund;;22100;");
  std::vector<std::string> phones;
  for (const CardProperty& p : card.props)
    if (p.name == "TEL") phones.push_back(p.param("TYPE") + " " + p.value);
  EXPECT_EQ(phones, (std::vector<std::string>{"voice +46 8 1", "cell +46 70 2", "work,fax +46 8 3"}));

  // The person is found by its identity: updated, not added again; a
  // property the exchange does not know stays on the card.
  cards[0].set("NOTE", "kept");
  cards.push_back(CardEntry{"VCARD", {}});
  cards.back().set("FN", "Someone else");
  WriteCards(cards);
  SetFieldText(c, "Name", "Ann Lee-Berg");
  SetFieldText(c, "eMail", "");
  AddContactRecordToAddressBook(c);
  cards = Cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].text("N"), "Ann Lee-Berg;;;;");
  EXPECT_EQ(cards[0].text("NOTE"), "kept");
  EXPECT_EQ(cards[0].text("EMAIL"), "ann@lee.example");  // an empty field leaves the value
  EXPECT_EQ(cards[1].text("FN"), "Someone else");
}

TEST_F(AddressBookTest, ImportMakesOneContactAndSyncRecordPerPersonAndExportFollowsTheRows) {
  CardEntry card{"VCARD", {}};
  card.set("FN", "Ann Lee");
  card.set("N", "Lee;Ann;;;");
  card.set("TEL", "+46 70 9", "cell");
  card.set("ADR", ";;Storgatan 1;Lund;;;", "work");
  card.set("BDAY", "19900203");
  card.set("NOTE", "met at the fair");
  WriteCards({card});

  ImportAddressBook();
  ImportAddressBook();  // the second finds the contact by its identity
  ASSERT_EQ(Count("CUVc"), 1);
  ASSERT_EQ(Count("ContactSyncVc"), 1);
  record contact = First("CUVc");
  EXPECT_EQ(FieldText(contact, "Name"), "Ann Lee");
  EXPECT_EQ(FieldText(contact, "Mobile"), "+46 70 9");
  EXPECT_EQ(FieldText(contact, "InvAddr0"), "Storgatan 1");
  EXPECT_EQ(FieldText(contact, "InvAddr2"), "Lund");
  EXPECT_EQ(FieldText(contact, "AddressBooks"), "AB");
  m4date birth{};
  contact.get_date("BirthDate", birth);
  EXPECT_EQ(birth.year * 10000 + birth.month * 100 + birth.day, 19900203);
  // The person got the new contact's identity.
  hstring uuid;
  contact.get_as_string("UUID", uuid);
  const auto cards = Cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].text(kCardUUIDProperty), ToStd(uuid));
  EXPECT_TRUE(ValidCardUUID(ToStd(uuid)));

  record sync = First("ContactSyncVc");
  hstring machine;
  OSGetSystemUniqueID(machine);
  EXPECT_EQ(FieldText(sync, "AddrBookId"), ToStd(machine));
  EXPECT_EQ(FieldText(sync, "Cust"), ToStd(uuid));
  EXPECT_EQ(FieldText(sync, "UserCode"), "AB");
  const auto rows = Rows(sync);
  auto has = [&](const std::string& r) { return std::count(rows.begin(), rows.end(), r) == 1; };
  EXPECT_TRUE(has("Last=Lee>Name")) << ::testing::PrintToString(rows);
  EXPECT_TRUE(has("First=Ann Lee>Name"));
  EXPECT_TRUE(has("Phone:mobile=+46 70 9>Mobile"));
  EXPECT_TRUE(has("Address:work:Street=Storgatan 1>InvAddr0"));  // one row per dictionary key
  EXPECT_TRUE(has("Address:work:City=Lund>InvAddr2"));
  EXPECT_TRUE(has("Birthday=1990-02-03 00:00:00 +0000>BirthDate"));
  EXPECT_TRUE(has("NOTE=met at the fair>"));

  // Back out: the rows decide, a mapped row taking the field's content.
  SetFieldText(contact, "Mobile", "+46 70 1");
  AddContactRecordToAddressBook(contact);
  const auto back = Cards();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].text("N"), "Lee;Ann;;;");  // the name's two parts as they came
  EXPECT_EQ(back[0].text("TEL"), "+46 70 1");
  EXPECT_EQ(back[0].find("TEL")->param("TYPE"), "cell");
  EXPECT_EQ(back[0].text("NOTE"), "met at the fair");
  EXPECT_EQ(back[0].text("BDAY"), "1990-02-03");
}

// The two name parts make "first last" in either order; other fields are
// set as they come and each label keeps one row.
TEST_F(AddressBookTest, NamePartsJoinInEitherOrder) {
  for (bool firstFirst : {true, false}) {
    record contact(NameToVc(ggp, "CUVc"));
    record sync(NameToVc(ggp, "ContactSyncVc"));
    bool seen = false;
    if (firstFirst) AddContactProperty(kABFirstName, "Ann", sync, contact, &seen);
    AddContactProperty(kABLastName, "Lee", sync, contact, &seen);
    if (!firstFirst) AddContactProperty(kABFirstName, "Ann", sync, contact, &seen);
    EXPECT_EQ(FieldText(contact, "Name"), "Ann Lee") << firstFirst;
    AddContactProperty("Email:home", "a@x", sync, contact, &seen);
    AddContactProperty("Email:home", "b@x", sync, contact, &seen);
    AddContactProperty("Phone:pager", "", sync, contact, &seen);  // no value: nothing
    EXPECT_EQ(FieldText(contact, "eMail"), "b@x");
    EXPECT_EQ(Rows(sync).size(), 3u);
    EXPECT_EQ(Rows(sync).back(), "Email:home=b@x>eMail");
  }
}

TEST_F(AddressBookTest, ActivitiesGoToTheCalendarUnlessUnchangedSinceTheirExport) {
  FileDesc2* acts = NameToVc(ggp, "ActVc");
  m4date today;
  GetCurDate(&today);
  auto day = [&](int n) {
    m4date d;
    AddDate(&today, n, &d);
    return d;
  };
  auto add = [&](int32_t serNr, int in, int todo, int calTime, const char* comment) {
    record a(acts);
    RecordNew(a);
    a.set_long("SerNr", serNr);
    SetFieldText(a, "MainPersons", "AB");
    a.set_date("TransDate", day(in));
    a.set_date("EndDate", day(in));
    a.set_time("StartTime", M4TimeRec{9, 30, 0, 0});
    a.set_time("EndTime", M4TimeRec{10, 15, 0, 0});
    SetFieldText(a, "Comment", comment);
    a.set_integer("TodoFlag", int16_t(todo));
    a.set_integer("CalTimeFlag", int16_t(calTime));
    a.set_date("LastChangedDate", today);
    ASSERT_TRUE(RecordStore(acts, a.get_dpr(), true));
  };
  add(1, 0, 0, 1, "Today");
  add(2, 30, 0, 1, "In thirty days");
  add(3, 31, 0, 1, "In thirty-one days");
  add(4, 2, 1, 1, "A to-do");
  add(5, 2, 0, 0, "No calendar time");
  add(6, -1, 0, 1, "Yesterday");
  OSSyncActivitiesOneMonth();
  auto events = Events();
  std::vector<std::string> titles;
  for (const CardEntry& e : events) titles.push_back(e.text("SUMMARY"));
  EXPECT_EQ(titles, (std::vector<std::string>{"Today", "In thirty days"}));
  ASSERT_EQ(events.size(), 2u);
  char start[32];
  std::snprintf(start, sizeof start, "%04d%02d%02dT093000", today.year, today.month, today.day);
  EXPECT_EQ(events[0].text("DTSTART"), start);
  EXPECT_EQ(Count("ActExportVc"), 2);
  record exp = First("ActExportVc");
  EXPECT_EQ(FieldText(exp, "iCalUID"), events[0].text("UID"));

  // Changed on the day of its last export: exported again (the same
  // event); changed the day before: left alone.
  record a(acts);
  a.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(acts, a.get_dpr(), 1, kIxExact, nullptr, nullptr));
  SetFieldText(a, "Comment", "Today, moved");
  OSExportActivity(a);
  events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text("SUMMARY"), "Today, moved");
  SetFieldText(a, "Comment", "Today, changed yesterday");
  a.set_date("LastChangedDate", day(-1));
  OSExportActivity(a);
  EXPECT_EQ(Events()[0].text("SUMMARY"), "Today, moved");
}

TEST_F(AddressBookTest, TheOwnCardGivesTheDefaultEmail) {
  std::string mail = "x";
  OSSystemDefaultEmail(mail);
  EXPECT_EQ(mail, "");  // no address book file yet
  CardEntry other{"VCARD", {}}, me{"VCARD", {}};
  other.set("EMAIL", "other@x");
  me.set("EMAIL", "me@x", "work");
  me.set("EMAIL", "me2@x", "home");
  me.set("X-KORVELHEIM-ME", "1");
  WriteCards({other, me});
  OSSystemDefaultEmail(mail);
  EXPECT_EQ(mail, "me@x");
}

// The sync row operation the handset exchange shares: one row per label,
// the first of two carriers removed.
TEST_F(AddressBookTest, SyncRowsKeepOneRowPerLabel) {
  record sync(NameToVc(ggp, "ContactSyncVc"));
  AddContactProperty("A", "1", "", sync);
  AddContactProperty("B", "2", "Phone", sync);
  AddContactProperty("A", "3", "", sync);
  AddContactProperty("", "4", "", sync);
  EXPECT_EQ(Rows(sync), (std::vector<std::string>{"B=2>Phone", "A=3>"}));
}

}  // namespace
