// The lexer's tokens, field names, editor colouring, and the compile
// error listing with its line numbers.
#include "compfixture.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/oshighlight.h"
#include "base/m4baseenv.h"
#include "compiler/q4diag.h"
#include "compiler/q4lex.h"
#include "testenv.h"

namespace {

using Lex = CompTest;

// Kind and value (operator number, integer, or text length) of each
// token up to the end of the source.
std::vector<std::pair<int, int>> Tokens(glCompType* comp, const std::string& text) {
  Co_set_source(text.data(), int(text.size()), comp);
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < 100; i++) {
    Token_get(nullptr, 1, nullptr, comp, 1);
    if (comp->token == TOK_EOS) break;
    int v = comp->token == TOK_OP ? comp->tokOp : comp->token == TOK_INT ? comp->tokInt : int(comp->tokText.size());
    out.push_back({comp->token, v});
  }
  return out;
}

using T = std::vector<std::pair<int, int>>;

TEST_F(Lex, TokenKindsAndValues) {
  struct Case {
    std::string text;
    T tokens;
  } cases[] = {
      {"9999", {{TOK_INT, 9999}}},
      {"0012", {{TOK_INT, 12}}},
      {"10000", {{TOK_NUMBER, 5}}},
      {"3.", {{TOK_NUMBER, 2}}},
      {"12.50+1234x", {{TOK_NUMBER, 5}, {TOK_OP, 3}, {TOK_INT, 1234}, {TOK_IDENT, 1}}},
      {"x9_y.z", {{TOK_IDENT, 4}, {TOK_DOT, 0}, {TOK_IDENT, 1}}},
      {"'A'", {{TOK_INT, 65}}},
      {"''", {{TOK_INT, 0}}},
      {"'\xE9'", {{TOK_INT, -23}}},
      {"a--b", {{TOK_IDENT, 1}, {TOK_OP, 21}, {TOK_IDENT, 1}}},
      {"- -", {{TOK_OP, 4}, {TOK_OP, 4}}},
      {"+ += ++ -= == = >= > <= <", {{TOK_OP, 3}, {TOK_OP, 19}, {TOK_OP, 20}, {TOK_OP, 22}, {TOK_OP, 18},
                                     {TOK_OP, 7}, {TOK_OP, 9}, {TOK_OP, 8}, {TOK_OP, 11}, {TOK_OP, 10}}},
      {"<> != ! * / &", {{TOK_OP, 12}, {TOK_OP, 12}, {TOK_OP, 13}, {TOK_OP, 1}, {TOK_OP, 2}, {TOK_OP, 5}}},
      {"<?(),.:;[]", {{TOK_WEBOUT, 0}, {TOK_LPAREN, 0}, {TOK_RPAREN, 0}, {TOK_COMMA, 0}, {TOK_DOT, 0},
                      {TOK_COLON, 0}, {TOK_SEMI, 0}, {TOK_LBRACKET, 0}, {TOK_RBRACKET, 0}}},
      {"\"a\"\"b\" \"a\\nb\" \"\\\\\"", {{TOK_STRING, 3}, {TOK_STRING, 3}, {TOK_STRING, 1}}},
      {"\"ab\ncd", {{TOK_STRING, 2}, {TOK_EOL, 0}, {TOK_IDENT, 2}}},
      {"# note !x", {{TOK_COMMENT, 0}, {TOK_IDENT, 1}}},
      {"x // y\nz", {{TOK_IDENT, 1}, {TOK_COMMENT, 0}, {TOK_EOL, 0}, {TOK_IDENT, 1}}},
      {"a\r\nb\rc\nd", {{TOK_IDENT, 1}, {TOK_EOL, 0}, {TOK_IDENT, 1}, {TOK_EOL, 0}, {TOK_IDENT, 1}, {TOK_EOL, 0},
                        {TOK_IDENT, 1}}},
      {"@ $", {{TOK_NONE, 0}, {TOK_NONE, 0}}},
      {std::string("a\0b", 3), {{TOK_IDENT, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(comp, c.text), c.tokens) << c.text;
  // Identifiers are upper-cased; literals are not.
  for (auto [text, want] : {std::pair<std::string, std::string>{"abc_9", "ABC_9"}, {"\"abc\"", "abc"}}) {
    Co_set_source(text.data(), int(text.size()), comp);
    Token_get(nullptr, 1, nullptr, comp, 1);
    EXPECT_EQ(comp->tokText, want);
  }
}

// A name longer than 255 bytes is cut there, reported, and looked up by
// what remains: the same symbol as the cut name, and the next token starts
// after the whole name.
TEST_F(Lex, LongNameIsCut) {
  std::string cut(255, 'q');
  Co_set_source(cut.data(), int(cut.size()), comp);
  Token_get(nullptr, 1, nullptr, comp, 1);
  const int symbol = comp->tokSym;
  std::string text = std::string(300, 'Q') + "+";
  Co_set_source(text.data(), int(text.size()), comp);
  comp->evalMode = true;
  Token_get(nullptr, 1, nullptr, comp, 1);
  comp->evalMode = false;
  EXPECT_EQ(comp->tokText, std::string(255, 'Q'));
  EXPECT_EQ(comp->tokSym, symbol);
  EXPECT_EQ(comp->errCount, 1);
  Token_get(nullptr, 1, nullptr, comp, 1);
  EXPECT_EQ(comp->token, TOK_OP);
}

// A block comment counts its line ends, a CR LF pair once.
TEST_F(Lex, PreTokenCountsLines) {
  std::string text = "/* a\r\nb\nc */ x\r\n\r\ny";
  Co_set_source(text.data(), int(text.size()), comp);
  Pre_token(nullptr, nullptr, comp);
  EXPECT_EQ(comp->tokText, "X");
  EXPECT_EQ(comp->lineCount, 2);
  Pre_token(nullptr, nullptr, comp);
  EXPECT_EQ(comp->tokText, "Y");
  EXPECT_EQ(comp->lineCount, 4);
  Pre_token(nullptr, nullptr, comp);
  EXPECT_EQ(comp->token, TOK_EOS);
}

TEST_F(Lex, FieldNames) {
  struct Case {
    std::string text, name;
    int next;
  } cases[] = {
      {"Name[2] + 1", "Name[2]", TOK_OP},
      {"abc]x", "abc", TOK_RBRACKET},
      {"  a.b:c)", "a.b:c", TOK_RPAREN},
      {"\"Qu\"oted,", "Quoted", TOK_COMMA},
  };
  for (const Case& c : cases) {
    Co_set_source(c.text.data(), int(c.text.size()), comp);
    Tok_fldnam(comp);
    EXPECT_EQ(comp->token, TOK_STRING);
    EXPECT_EQ(comp->tokText, c.name) << c.text;
    Token_get(nullptr, 0, nullptr, comp, 0);
    EXPECT_EQ(comp->token, c.next) << c.text;
  }
  std::string longName(300, 'f');
  Co_set_source(longName.data(), int(longName.size()), comp);
  comp->evalMode = true;
  Tok_fldnam(comp);
  comp->evalMode = false;
  EXPECT_EQ(comp->tokText.size(), 255u);
  EXPECT_EQ(comp->errCount, 1);
}

TEST_F(Lex, EditorColouring) {
  OSHighlightClear();
  std::string text = "mid \"ab\" x @ // c\nline";
  Co_set_source(text.data(), int(text.size()), comp);
  comp->colouring = true;
  for (int i = 0; i < 6; i++) Token_get(nullptr, 1, nullptr, comp, 1);
  // An error marks its line in the editor instead of listing it.
  Co_err("bad", comp);
  comp->colouring = false;
  std::vector<std::vector<int>> got;
  for (const OSHighlightCall& c : OSHighlightCalls()) got.push_back({c.kind, c.start, c.length, c.pattern});
  std::vector<std::vector<int>> want = {
      {0, 0, 3, 119}, {0, 4, 4, 118}, {0, 9, 1, 0}, {0, 11, 1, 19}, {0, 13, 4, 7}, {0, 17, 1, 0}, {1, 0, 17, 159}};
  EXPECT_EQ(got, want);
  OSHighlightClear();
}

// Outside evaluation the errors are listed in the log: the header, the
// line (counted once per CR LF) and its text, then each error.
TEST_F(Lex, ErrorListingInTheLog) {
  LogCapture log;
  std::vector<unsigned char> code;
  comp->sourceFile = "formula.qsl";
  std::string text = "1 +\r\n\r\nfoo + bar";
  EXPECT_FALSE(compile_expr(nullptr, text.c_str(), STYP_INT, exec, &code));
  comp->sourceFile.clear();
  std::string all = log.text();
  const char* lines[] = {"Compiling failed 1", "File: formula.qsl", "Error in line: 3", "foo + bar",
                         "Error 1:Unknown symbol 1:FOO", "Error 2:Illegal expression syntax",
                         "Error 3:Unknown symbol 1:BAR"};
  size_t at = 0;
  for (const char* l : lines) {
    size_t found = all.find(l, at);
    EXPECT_NE(found, std::string::npos) << l << " in\n" << all;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(log.count("Error in line:"), 1);
}

// What the registered listing was handed, one entry a call.
std::vector<std::string> g_listed;

CompileErrorListing RecordingListing() {
  CompileErrorListing listing;
  listing.start = [](const std::string& file) {
    g_listed.push_back("start " + file);
    return true;
  };
  listing.errorLine = [](int line, const std::string& source) {
    g_listed.push_back("line " + std::to_string(line) + " " + source);
  };
  listing.text = [](const std::string& text) { g_listed.push_back(text); };
  listing.end = [] { g_listed.push_back("end"); };
  return listing;
}

// A normal compilation hands its listing to the registered one: started
// once a unit, also when a warning (numbered 1 again) follows the errors,
// a source line for each line with errors, every text, and one end. A
// unit without errors, an evaluation and the editor's colouring hand it
// nothing.
TEST_F(Lex, ErrorListingGoesToTheRegisteredListing) {
  SetCompileErrorListing(RecordingListing());
  g_listed.clear();
  gbasep->sw.qslWarnUnused = 1;
  comp->sourceFile = "qsl/two.qsl";
  std::vector<unsigned char> code;
  const std::string text = "BEGIN\n  INTEGER a;\n  LogText(0, q & r);\nEND;\n";
  EXPECT_FALSE(Compile_it(text.data(), int(text.size()), &code, exec, comp));
  const std::vector<std::string> want = {"start qsl/two.qsl",
                                         "line 3   LogText(0, q & r);",
                                         "Error 1:Unknown symbol 1:Q",
                                         "Error 2:Illegal expression syntax",
                                         "Error 3:Unknown symbol 1:R",
                                         "Error 4:Unexpected )",
                                         "Error 5:Got procedure/instruction wanted STRING",
                                         // The warning's line is its declaration's.
                                         "line 2 END;",
                                         "Warning 1:Unused variable: a",
                                         "end"};
  EXPECT_EQ(g_listed, want);
  gbasep->sw.qslWarnUnused = 0;

  g_listed.clear();
  const std::string good = "BEGIN LogText(0, \"a\"); END;";
  EXPECT_TRUE(Compile_it(good.data(), int(good.size()), &code, exec, comp));
  EXPECT_EQ(Error("1 + nosuch", STYP_INT), "Error 1:Unknown symbol 1:NOSUCH");
  Co_set_source(text.data(), int(text.size()), comp);
  comp->colouring = true;
  Co_err("bad", comp);
  comp->colouring = false;
  OSHighlightClear();
  EXPECT_EQ(g_listed, std::vector<std::string>{});

  // A listing that does not start (no report here) is handed nothing more.
  CompileErrorListing refusing = RecordingListing();
  refusing.start = [](const std::string&) { return false; };
  SetCompileErrorListing(refusing);
  EXPECT_FALSE(Compile_it(text.data(), int(text.size()), &code, exec, comp));
  EXPECT_EQ(g_listed, std::vector<std::string>{});
  comp->sourceFile.clear();
  SetCompileErrorListing(CompileErrorListing{});
}

// Error texts and source lines are cut at 255 bytes.
TEST_F(Lex, LongErrorTextsAreCut) {
  std::string name(250, 'z');
  Result r = Compile(name + " + 1", STYP_INT);
  EXPECT_EQ(r.error.size(), 255u);
  EXPECT_EQ(r.error.substr(0, 25), "Error 1:Unknown symbol 1:");
}

}  // namespace
