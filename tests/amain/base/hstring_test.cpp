#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "testtext.h"

namespace {

std::string HstrPstr(const char* dst) { return std::string(dst + 1, size_t(uint8_t(dst[0]))); }

// A text of n bytes that shows where each byte came from.
std::string HstrPattern(size_t n) {
  std::string text(n, ' ');
  for (size_t i = 0; i < n; i++) text[i] = char('a' + i % 26);
  return text;
}

TEST(Hstring, NewStringIsEmptyWithoutBuffer) {
  hstring s;
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_EQ(s.last_char(), 0);
  EXPECT_EQ(s.char_at(0), 0);
  EXPECT_TRUE(s.is_numeric());
  EXPECT_EQ(s.get_utf8_len(), 0);
  EXPECT_EQ(s.utf8_char_at(0), -1);
  hstring copy(s);
  EXPECT_EQ(copy.data(), nullptr);
}

TEST(Hstring, CopiesOwnTheirBytes) {
  hstring a = H("abc");
  hstring b(a);
  EXPECT_NE(b.data(), a.data());
  b.set_char_at(0, 'X');
  EXPECT_EQ(S(a), "abc");
  EXPECT_EQ(S(b), "Xbc");

  hstring roomy = H(std::string(100, 'r'));
  char* block = roomy.data();
  roomy = a;
  EXPECT_EQ(roomy.data(), block);  // the 3 bytes fit in the old block
  EXPECT_EQ(S(roomy), "abc");
  hstring small = H("s");
  small = H(std::string(2000, 'z'));
  EXPECT_EQ(S(small), std::string(2000, 'z'));
  roomy = roomy;
  EXPECT_EQ(S(roomy), "abc");

  hstring ab = H("ab"), cd = H("cd");
  EXPECT_EQ(S(ab + cd), "abcd");
  EXPECT_EQ(S(ab + "ef"), "abef");
  EXPECT_EQ(S(ab + static_cast<const char*>(nullptr)), "ab");
  EXPECT_EQ(S(ab), "ab");
  EXPECT_EQ(S(cd), "cd");
}

TEST(Hstring, AppendingAndReplacing) {
  hstring s = H("x");
  s.catp("\3abc").catchr('!').catc(nullptr).cat_data("zz", -1).catc("de");
  EXPECT_EQ(S(s), "xabc!de");
  s.cat(H(std::string("\0\1", 2)));
  EXPECT_EQ(S(s), std::string("xabc!de\0\1", 9));

  hstring r = H("abc, past the inline bytes");
  char* block = r.data();
  r.copyc(nullptr);
  EXPECT_EQ(r.length(), 0);
  EXPECT_EQ(r.data(), block);  // an empty string that keeps its block
  EXPECT_EQ(S(r.copyp("\2hi")), "hi");
  EXPECT_EQ(S(r.copyc("text", get_mm_ctx())), "text");
  EXPECT_EQ(S(r.copy_data("bytes", 3)), "byt");
  EXPECT_EQ(S(r.copy_data("bytes", -3)), "");

  handle_dummy_struct* h = M4HandleFromMem("handle", 6);
  EXPECT_EQ(S(r.copy(h)), "handle");
  EXPECT_EQ(S(r.copy(nullptr)), "");
  m4free(h);
}

// Appends one byte and short pieces at a time past several block sizes:
// the in-place steps and the moves to a larger block keep every byte.
TEST(Hstring, AppendsAcrossBlockSizesKeepEveryByte) {
  hstring s;
  std::string want;
  for (int i = 0; i < 5000; i++) {
    char c = char('a' + i % 26);
    s.catchr(c);
    want += c;
    if (i % 7 == 0) {
      s.cat_data("xyz", 1 + i % 3);
      want.append("xyz", size_t(1 + i % 3));
    }
    if (i % 500 == 499) {
      // A source inside the buffer while it still has room.
      s.cat_data(s.data(), 3);
      want.append(want, 0, 3);
    }
  }
  EXPECT_EQ(S(s), want);
  EXPECT_EQ(s.length(), int(want.size()));
}

// Every way a string comes to hold a block (made, copied, assigned into a
// kept block larger or smaller than needed, shrunk, adopted, moved) leaves
// appends knowing that block's room: appending to well past it keeps the
// size word equal to the length and within the room, and every byte.
TEST(Hstring, AppendsKnowTheRoomOfTheBlockHeldHoweverItCame) {
  const std::string long_text = HstrPattern(300), short_text = HstrPattern(20);
  const std::vector<std::pair<const char*, std::function<hstring()>>> cases = {
      {"made", [&] { hstring a; a.copyc(short_text.c_str()); return a; }},
      {"copied", [&] { hstring a; a.copyc(long_text.c_str()); return hstring(a); }},
      {"assigned into a larger block",
       [&] {
         hstring a, b;
         a.copyc(short_text.c_str());
         b.copyc(long_text.c_str());
         b = a;
         return b;
       }},
      {"assigned past a smaller block",
       [&] {
         hstring a, b;
         a.copyc(long_text.c_str());
         b.copyc(short_text.c_str());
         b = a;
         return b;
       }},
      {"shrunk", [&] { hstring a; a.copyc(long_text.c_str()); a.cut_right(290); return a; }},
      {"adopted small after a large one",
       [&] {
         hstring a;
         a.copyc(long_text.c_str());
         char* block = static_cast<char*>(m4malloc(13));
         std::memcpy(block, long_text.data(), 13);
         a.adopt_block(block);
         return a;
       }},
      {"adopted large",
       [&] {
         hstring a;
         a.copyc(short_text.c_str());
         char* block = static_cast<char*>(m4malloc(3000));
         block = static_cast<char*>(m4realloc(block, 17));
         std::memcpy(block, long_text.data(), 17);
         a.adopt_block(block);
         return a;
       }},
  };
  for (const auto& [name, make] : cases) {
    hstring s = make();
    std::string want = S(s);
    for (int i = 0; i < 2100; i++) {
      if (i % 3) {
        s.catchr(char('A' + i % 26));
        want += char('A' + i % 26);
      } else {
        s.cat_data("0123456789", 1 + i % 10);
        want.append("0123456789", size_t(1 + i % 10));
      }
      ASSERT_EQ(m4blocksize(s.data()), s.length()) << name << " at " << i;
      ASSERT_LE(s.length(), m4blockroom(s.data())) << name << " at " << i;
    }
    EXPECT_EQ(S(s), want) << name;
  }
}

// The source of an append or a copy inside the string's own buffer, with
// lengths that make the buffer move to a larger block (the old block is
// freed before the bytes would be read).
TEST(Hstring, SourceInsideOwnBufferSurvivesTheMove) {
  const std::string start = HstrPattern(700);
  hstring s = H(start);
  char* before = s.data();
  s.cat(s);
  EXPECT_NE(s.data(), before);
  EXPECT_EQ(S(s), start + start);

  hstring part = H(start);
  part.cat_data(part.data() + 200, 500);
  EXPECT_EQ(S(part), start + start.substr(200, 500));

  hstring tail = H(std::string("ab\0cdef\0", 8));
  tail.copyc(tail.data() + 3);
  EXPECT_EQ(S(tail), "cdef");
  tail.copy_data(tail.data() + 1, 2);
  EXPECT_EQ(S(tail), "de");
  hstring pstr = H("\2xyz");
  pstr.copyp(pstr.data());
  EXPECT_EQ(S(pstr), "xy");
}

// Short texts stay inside the object, longer ones move to a block: every
// operation must give the same bytes on both sides of the inline room and
// when a change crosses it (a source inside the inline bytes included).
TEST(Hstring, InlineAndBlockFormsAgreeAtEveryLength) {
  for (int n = 0; n <= 3 * hstring::kInline; n++) {
    SCOPED_TRACE(n);
    const std::string want = HstrPattern(size_t(n));
    hstring a;
    for (char c : want) a.catchr(c);
    EXPECT_EQ(S(a), want);
    hstring copy(a);
    EXPECT_EQ(S(copy), want);
    if (n > 0 && n <= hstring::kInline) {
      // A short copy takes no block: its bytes lie in the object.
      const char* at = copy.data();
      EXPECT_TRUE(at >= reinterpret_cast<const char*>(&copy) && at < reinterpret_cast<const char*>(&copy + 1));
    }
    hstring small = H("x"), block = H(HstrPattern(40));
    small = a;
    block = a;
    EXPECT_EQ(S(small), want);
    EXPECT_EQ(S(block), want);
    hstring moved(std::move(copy));
    EXPECT_EQ(S(moved), want);
    EXPECT_EQ(copy.length(), 0);
    small = std::move(moved);
    EXPECT_EQ(S(small), want);
    hstring twice(a);
    twice.cat(twice);
    EXPECT_EQ(S(twice), want + want);
    hstring tail(a);
    tail.copy_data(tail.data() ? tail.data() + n / 2 : nullptr, n - n / 2);
    EXPECT_EQ(S(tail), want.substr(size_t(n / 2)));
    tail.catc("0123456789").cut_left(1);
    EXPECT_EQ(S(tail), (want.substr(size_t(n / 2)) + "0123456789").substr(1));
  }
}

// An image holding strings in place is cleared with memset, moved with
// memcpy, and copied raw before each copy is made to own its bytes: none
// of these may leave a string pointing into the old place.
TEST(Hstring, RawImageClearMoveAndCopy) {
  constexpr int kFields = 3;
  alignas(hstring) unsigned char first[kFields * sizeof(hstring)];
  alignas(hstring) unsigned char second[sizeof first];
  alignas(hstring) unsigned char third[sizeof first];
  auto field = [](unsigned char* image, int i) { return reinterpret_cast<hstring*>(image + i * sizeof(hstring)); };
  std::memset(first, 0, sizeof first);
  const std::string texts[kFields] = {"short", HstrPattern(11), HstrPattern(60)};
  for (int i = 0; i < kFields; i++) {
    EXPECT_EQ(field(first, i)->length(), 0);
    field(first, i)->copyc(texts[i].c_str());
  }
  std::memcpy(second, first, sizeof first);  // moved: first is now garbage
  std::memset(first, 0xAB, sizeof first);
  std::memcpy(third, second, sizeof second);  // a raw copy, then owned
  for (int i = 0; i < kFields; i++) {
    alignas(hstring) unsigned char raw[sizeof(hstring)];
    std::memcpy(raw, field(third, i), sizeof raw);
    new (field(third, i)) hstring(*reinterpret_cast<const hstring*>(raw));
  }
  for (int i = 0; i < kFields; i++) {
    field(third, i)->set_char_at(0, '#');
    EXPECT_EQ(S(*field(second, i)), texts[i]) << i;
    EXPECT_EQ(S(*field(third, i)), std::string("#").append(texts[i], 1)) << i;
    field(second, i)->~hstring();
    field(third, i)->~hstring();
  }
}

TEST(Hstring, OutputMayBeTheStringItself) {
  struct Case {
    const char* name;
    std::function<void(hstring&)> op;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"left", [](hstring& s) { s.left(2, s); }, "a,"},
      {"right", [](hstring& s) { s.right(2, s); }, "ef"},
      {"mid", [](hstring& s) { s.mid(1, 3, s); }, ",cd"},
      {"split left", [](hstring& s) { hstring r; s.split(1, s, r); }, "a"},
      {"split right", [](hstring& s) { hstring l; s.split(1, l, s); }, "cd,ef"},
      {"get_field", [](hstring& s) { s.get_field(1, ',', s); }, "cd"},
      {"utf8_left", [](hstring& s) { s.utf8_left(3, s); }, "a,c"},
  };
  for (const Case& c : cases) {
    hstring s = H("a,cd,ef");
    c.op(s);
    EXPECT_EQ(S(s), c.expected) << c.name;
  }
}

TEST(Hstring, CutOnCharacterBoundary) {
  struct Case {
    std::string bytes;
    int limit;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 1, "a"},
      {"a\xC3\xA9", 0, ""},
      {"a\xC3\xA9", -1, ""},
      {"\xA9\xA9\xA9", 1, ""},  // no lead byte to stop at
      {"ab\xE2\x82\xAC", 4, "ab"},
      {"abc", 255, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes + " / " + std::to_string(c.limit));
    hstring s = H(c.bytes);
    char pstr[256];
    s.topstr(pstr, c.limit);
    EXPECT_EQ(HstrPstr(pstr), c.kept);
    char cstr[256] = "garbage";
    s.tocstr(cstr, c.limit);
    EXPECT_EQ(std::string(cstr), c.kept);
  }
  char pstr[300];
  H(std::string(300, 'w')).topstr(pstr, 400);
  EXPECT_EQ(HstrPstr(pstr), std::string(255, 'w'));
  hstring none;
  pstr[0] = 9;
  none.topstr(pstr, 255);
  EXPECT_EQ(pstr[0], 0);
}

TEST(Hstring, ToHandles) {
  hstring abc = H("abc"), empty;
  handle_dummy_struct* h = nullptr;
  empty.tohandle(&h);
  EXPECT_EQ(h, nullptr);
  abc.tohandle(&h);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), size_t(m4blocksize(h))), "abc");
  empty.tohandle(&h);  // an existing handle is kept, with length 0
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(m4blocksize(h), 0);
  m4free(h);

  h = reinterpret_cast<handle_dummy_struct*>(~uintptr_t(0));  // not loaded
  abc.tohandle(&h);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), size_t(m4blocksize(h))), "abc");
  m4free(h);

  handle_dummy_struct* withZero = nullptr;
  EXPECT_EQ(abc.tochandle(&withZero), withZero);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(withZero), size_t(m4blocksize(withZero))), std::string("abc\0", 4));
  m4free(withZero);
}

TEST(Hstring, ByteAndCharacterAccess) {
  hstring s = H("a\xC3\xA9z");
  EXPECT_EQ(s.char_at(1), 0xC3);
  EXPECT_EQ(s.char_at(-1), 0);
  EXPECT_EQ(s.char_at(4), 0);
  EXPECT_EQ(s.last_char(), 'z');
  EXPECT_EQ(s.get_utf8_len(), 3);
  EXPECT_EQ(s.utf8_char_at(-5), 'a');
  EXPECT_EQ(s.utf8_char_at(1), 0xE9);
  EXPECT_EQ(s.utf8_char_at(2), 'z');
  EXPECT_EQ(s.utf8_char_at(3), -1);
  s.set_char_at(0, 0x142).set_char_at(9, 'q').set_char_at(-1, 'q');
  EXPECT_EQ(S(s), "B\xC3\xA9z");
}

TEST(Hstring, Extraction) {
  const hstring abc = H("abc");
  struct Case {
    const char* name;
    std::function<hstring()> extract;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"left(-3)", [&] { return abc.left(-3); }, ""},
      {"left(2)", [&] { return abc.left(2); }, "ab"},
      {"left(99)", [&] { return abc.left(99); }, "abc"},
      {"right(-3)", [&] { return abc.right(-3); }, ""},
      {"right(2)", [&] { return abc.right(2); }, "bc"},
      {"right(99)", [&] { return abc.right(99); }, "abc"},
      {"mid(1, 99)", [&] { hstring o = H("old"); abc.mid(1, 99, o); return o; }, "bc"},
      {"mid(-2, 2)", [&] { hstring o; abc.mid(-2, 2, o); return o; }, "ab"},
      {"mid(5, 2)", [&] { hstring o = H("old"); abc.mid(5, 2, o); return o; }, ""},
      {"mid(1, 0)", [&] { hstring o = H("old"); abc.mid(1, 0, o); return o; }, ""},
      {"utf8_left(1)", [] { hstring o; H("\xC3\xA9" "a").utf8_left(1, o); return o; }, "\xC3\xA9"},
      {"utf8_left(9)", [] { hstring o; H("\xC3\xA9" "a").utf8_left(9, o); return o; }, "\xC3\xA9" "a"},
      {"utf8_left(0)", [] { hstring o = H("old"); H("ab").utf8_left(0, o); return o; }, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(c.extract()), c.expected) << c.name;

  char pstr[256];
  EXPECT_EQ(H("\xC3\xA9" "ab").utf8_left_p(2, pstr, 255), 3);
  EXPECT_EQ(HstrPstr(pstr), "\xC3\xA9" "a");
  EXPECT_EQ(H("\xC3\xA9" "ab").utf8_left_p(2, pstr, 1), 1);
  EXPECT_EQ(HstrPstr(pstr), "\xC3");
  EXPECT_EQ(hstring().utf8_left_p(2, pstr, 255), 0);
  EXPECT_EQ(pstr[0], 0);
}

TEST(Hstring, Split) {
  struct Case {
    std::string text;
    int pos;
    std::string l, r;
  };
  const std::vector<Case> cases = {
      {"abc", 1, "a", "c"},
      {"abc", 0, "", "bc"},
      {"abc", 2, "ab", ""},
      {"abc", 9, "ab", ""},  // beyond the end: at the last byte
      {"abc", -4, "", "bc"},
      {"", 0, "", ""},
      {"", 3, "", ""},
  };
  for (const Case& c : cases) {
    hstring l = H("old"), r = H("old");
    H(c.text).split(c.pos, l, r);
    EXPECT_EQ(S(l), c.l) << c.text << " " << c.pos;
    EXPECT_EQ(S(r), c.r) << c.text << " " << c.pos;
  }

  hstring l = H("keep"), r = H("keep");
  EXPECT_TRUE(H("k=v=w").split_at_char('=', l, r));
  EXPECT_EQ(S(l), "k");
  EXPECT_EQ(S(r), "v=w");
  EXPECT_TRUE(H("x\xE9y").split_at_char(0xE9, l, r));
  EXPECT_EQ(S(l) + "|" + S(r), "x|y");
  l = H("keep");
  r = H("keep");
  EXPECT_FALSE(H("kv").split_at_char('=', l, r));
  EXPECT_FALSE(hstring().split_at_char('=', l, r));
  EXPECT_EQ(S(l) + S(r), "keepkeep");
}

TEST(Hstring, GetField) {
  struct Case {
    std::string text;
    int n;
    bool exists;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"a,b,c", 0, true, "a"},
      {"a,b,c", 1, true, "b"},
      {"a,b,c", 2, true, "c"},
      {"a,b,c", 3, false, ""},
      {"a,", 1, true, ""},
      {"a", 1, false, ""},
      {"", 0, false, ""},
      {",x", 0, true, ""},
      {"a,,c", 1, true, ""},
      {"a,b", -1, false, ""},
  };
  for (const Case& c : cases) {
    hstring out = H("old");
    EXPECT_EQ(H(c.text).get_field(c.n, ',', out), c.exists) << c.text << " " << c.n;
    EXPECT_EQ(S(out), c.field) << c.text << " " << c.n;
  }
  hstring out;
  EXPECT_TRUE(H("a\xB7" "b").get_field(1, 0xB7, out));
  EXPECT_EQ(S(out), "b");
}

TEST(Hstring, EditingInPlace) {
  struct Case {
    const char* name;
    std::string input;
    std::function<void(hstring&)> edit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"cut_left(1)", "abc", [](hstring& s) { s.cut_left(1); }, "bc"},
      {"cut_left(-1)", "abc", [](hstring& s) { s.cut_left(-1); }, "abc"},
      {"cut_left(9)", "abc", [](hstring& s) { s.cut_left(9); }, ""},
      {"cut_left on a character", "\xC3\xA9" "a", [](hstring& s) { s.cut_left(1); }, "\xA9" "a"},
      {"cut_right(1)", "abc", [](hstring& s) { s.cut_right(1); }, "ab"},
      {"cut_right(9)", "abc", [](hstring& s) { s.cut_right(9); }, ""},
      {"cut_right(0)", "abc", [](hstring& s) { s.cut_right(0); }, "abc"},
      {"utf8_cut_left(1)", "\xC3\xA9" "a", [](hstring& s) { s.utf8_cut_left(1); }, "a"},
      {"utf8_cut_left stray first", "\xA9\xA9" "ab", [](hstring& s) { s.utf8_cut_left(1); }, "b"},
      {"utf8_cut_left(9)", "a\xE2\x82\xAC", [](hstring& s) { s.utf8_cut_left(9); }, ""},
      {"utf8_cut_left(0)", "ab", [](hstring& s) { s.utf8_cut_left(0); }, "ab"},
      {"utf8_cut_left no start", "\xA9\xA9", [](hstring& s) { s.utf8_cut_left(1); }, "\xA9\xA9"},
      {"utf8_cut_right(1)", "a\xC3\xA9", [](hstring& s) { s.utf8_cut_right(1); }, "a"},
      {"utf8_cut_right(2)", "ab\xE2\x82\xAC", [](hstring& s) { s.utf8_cut_right(2); }, "a"},
      {"utf8_cut_right(9)", "a\xC3\xA9", [](hstring& s) { s.utf8_cut_right(9); }, ""},
      {"utf8_cut_right(-1)", "ab", [](hstring& s) { s.utf8_cut_right(-1); }, "ab"},
      {"trim", std::string("  \tab \r\n\0", 9), [](hstring& s) { s.trim(); }, "ab"},
      {"trim keeps inner blanks", "\v a b \v", [](hstring& s) { s.trim(); }, "a b"},
      {"trim form feed", "\f", [](hstring& s) { s.trim(); }, "\f"},
      {"trim blanks only", "  ", [](hstring& s) { s.trim(); }, ""},
      {"reverse", "abc", [](hstring& s) { s.reverse(); }, "cba"},
      {"reverse bytes", "a\xC3\xA9", [](hstring& s) { s.reverse(); }, "\xA9\xC3" "a"},
      {"ascii_to_upper", "az\xC3\xA9@[`{AZ", [](hstring& s) { s.ascii_to_upper(); }, "AZ\xC3\xA9@[`{AZ"},
      {"ascii_to_lower", "AZ\xC3\x89@[`{az", [](hstring& s) { s.ascii_to_lower(); }, "az\xC3\x89@[`{az"},
      {"trailing added", "/tmp", [](hstring& s) { s.add_trailing_if_missing('/'); }, "/tmp/"},
      {"trailing present", "/tmp/", [](hstring& s) { s.add_trailing_if_missing('/'); }, "/tmp/"},
      {"trailing on empty", "", [](hstring& s) { s.add_trailing_if_missing('/'); }, "/"},
      {"trailing high byte", "a\xA5", [](hstring& s) { s.add_trailing_if_missing('\xA5'); }, "a\xA5"},
      {"strip_non_digits", "a1-2 3\xD9\xA3", [](hstring& s) { s.strip_non_digits(); }, "123"},
      {"strip_non_phone_chars", "+41 (0)44-123 #7*", [](hstring& s) { s.strip_non_phone_chars(); },
       "+41044123#7*"},
  };
  for (const Case& c : cases) {
    hstring s = H(c.input);
    c.edit(s);
    EXPECT_EQ(S(s), c.expected) << c.name;
  }
  hstring none;
  none.trim().cut_left(3).cut_right(3).utf8_cut_left(2).utf8_cut_right(2).reverse().strip_non_digits();
  EXPECT_EQ(none.length(), 0);
}

TEST(Hstring, StripEnclosingAngleBrackets) {
  struct Case {
    std::string input, expected;
  };
  const std::vector<Case> cases = {
      {"Ann Berg <ann@example.org>", "ann@example.org"},
      {"<ann@example.org", "ann@example.org"},
      {"ann@example.org", ""},
      {"<", "<"},
      {"<>", ""},
      {"a <b<c> d> e", "b<c> d"},
      {"x <a>b>", "a>b"},
  };
  for (const Case& c : cases) {
    hstring s = H(c.input);
    EXPECT_EQ(S(s.strip_enclosing_ltgt()), c.expected) << c.input;
  }
}

TEST(Hstring, Classification) {
  struct Case {
    std::string text;
    bool numeric, nonalpha, phone;
  };
  const std::vector<Case> cases = {
      {"", true, true, true},
      {"0123456789", true, true, true},
      {"12a", false, false, false},
      {"+41 44-123.45/6", false, true, true},
      {"(044) 123", false, true, false},
      {"12\xC3\xA9", false, false, false},
      {std::string("1\0", 2), false, true, false},
      {"#1*", false, true, false},
  };
  for (const Case& c : cases) {
    hstring s = H(c.text);
    EXPECT_EQ(s.is_numeric(), c.numeric) << c.text;
    EXPECT_EQ(s.is_nonalpha(), c.nonalpha) << c.text;
    EXPECT_EQ(s.is_phonenumber(), c.phone) << c.text;
  }
}

}  // namespace
