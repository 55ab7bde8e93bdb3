#include "compiler/q4lex.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/oshighlight.h"
#include "platform/ossystem.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "values/m4numtext.h"

namespace {

std::atomic<long> g_lines{0};

inline bool ident_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == 0xD8 || c == 0xF8;
}
inline bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

inline bool at_end(const glCompType* comp) { return comp->src >= comp->srcEnd; }

// One line end read inside a comment or literal: CR LF counts once.
void count_line(glCompType* comp) {
  comp->lineCount++;
  g_lines++;
  comp->lineStart = comp->src;
}

// Reads a quoted literal after its opening quote into the token text.
void read_quoted(glCompType* comp, unsigned char quote) {
  comp->quote = quote;
  for (;;) {
    // Cut off by the end of the text: nothing closes it any more.
    if (at_end(comp)) {
      Co_err("Unterminated string constant", comp);
      return;
    }
    unsigned char c = *comp->src;
    if (c == 0 || c == '\r' || c == '\n') return;  // unterminated: ends here
    comp->src++;
    if (c == quote) {
      if (!at_end(comp) && *comp->src == quote) {
        comp->tokText.push_back(char(quote));
        comp->src++;
        continue;
      }
      return;
    }
    if (c == '\\') {
      if (at_end(comp)) continue;
      c = *comp->src++;
    }
    comp->tokText.push_back(char(c));
  }
}

void two_char_op(glCompType* comp, int single, char second, int pair) {
  comp->token = TOK_OP;
  comp->tokOp = int16_t(single);
  if (!at_end(comp) && *comp->src == second) {
    comp->src++;
    comp->tokOp = int16_t(pair);
  }
}

int colour_pattern(const glCompType* comp) {
  switch (comp->token) {
    case TOK_NONE: return 19;
    case TOK_IDENT: {
      int cls = comp->tokSym >= 0 && comp->tokSym < comp->symbolCount ? comp->symbols[size_t(comp->tokSym)].cls : 0;
      if (cls == SY_TYPESTR) return 3;
      if (cls == SY_FUN || cls == SY_KEYW) return 119;
      return 0;
    }
    case TOK_STRING: return 118;
    case TOK_COMMENT: return 7;
    default: return 0;
  }
}

}  // namespace

long Co_lines_compiled() { return g_lines.load(); }

void Co_set_source(const char* text, int length, glCompType* comp) {
  if (!text || length < 0) length = 0;
  // A UTF-8 byte-order mark says the encoding and is not part of the text;
  // without one, non-ASCII bytes that are well-formed UTF-8 say it too (a
  // text in an 8-bit code page is hardly ever well-formed UTF-8).
  const bool marked = length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0;
  if (marked) {
    text += 3;
    length -= 3;
  }
  bool wide = false;
  for (int i = 0; i < length && !wide; i++) wide = static_cast<unsigned char>(text[i]) >= 0x80;
  comp->srcUtf8 = marked || (wide && OSValidUtf8(std::string(text, size_t(length))));
  comp->srcStart = comp->src = comp->lineStart = reinterpret_cast<const unsigned char*>(text ? text : "");
  comp->srcEnd = comp->srcStart + length;
  comp->lineCount = comp->line = comp->prevErrLine = 0;
  comp->token = TOK_NONE;
  comp->tokText.clear();
  comp->tokStart = comp->src;
  comp->tokSym = -1;
  comp->halted = false;
}

void Token_get(m4envtype* env, unsigned char lookup, glExecType* exec, glCompType* comp, unsigned char create) {
  comp->token = TOK_NONE;
  comp->tokOp = 0;
  comp->tokText.clear();
  if (comp->halted) {
    comp->token = TOK_EOS;
    return;
  }
  while (!at_end(comp) && (*comp->src == ' ' || *comp->src == '\t')) comp->src++;
  if (at_end(comp)) {
    comp->token = TOK_EOS;
    return;
  }
  const unsigned char* start = comp->src;
  comp->tokStart = start;
  unsigned char c = *comp->src++;
  if (ident_start(c)) {
    // The name's run of bytes first, then its upper-case form and hash in
    // one pass, with the thread's case table looked up once per name.
    const unsigned char* end = comp->src;
    while (end < comp->srcEnd && ident_char(*end)) end++;
    comp->src = end;
    size_t length = size_t(end - start);
    const bool tooLong = length > size_t(kMaxNameLen);
    if (tooLong) length = size_t(kMaxNameLen);
    comp->tokText.resize(length);
    char* out = comp->tokText.data();
    const langtables_t* tables = ThreadLangTables();
    const uint8_t* upper = tables ? tables->upper : nullptr;
    int32_t d = 0;
    for (size_t i = 0; i < length; i++) {
      const unsigned char b = start[i];
      const unsigned char u = upper ? upper[b] : (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : b;
      out[i] = char(u);
      d = SymbolHashStep(d, u);
    }
    comp->token = TOK_IDENT;
    comp->tokSym = -1;
    if (tooLong) Co_err("Too long name", comp);
    if (lookup) {
      int s = FindSymbol(env, comp->tokText.data(), int(comp->tokText.size()), SymbolBucket(d), exec, comp, create);
      comp->tokSym = int16_t(s);
    }
  } else {
    switch (c) {
      case 0:
        comp->src = comp->srcEnd;
        comp->token = TOK_EOS;
        break;
      case '\r':
        // A CR LF pair is one line end.
        if (!at_end(comp) && *comp->src == '\n') comp->src++;
        comp->token = TOK_EOL;
        break;
      case '\n':
        comp->token = TOK_EOL;
        break;
      case '"':
        read_quoted(comp, '"');
        comp->token = TOK_STRING;
        break;
      case '\'':
        read_quoted(comp, '\'');
        comp->token = TOK_INT;
        comp->tokInt = comp->tokText.empty() ? 0 : int16_t(int8_t(comp->tokText[0]));
        break;
      case '/':
        if (!at_end(comp) && *comp->src == '/') {
          while (!at_end(comp) && *comp->src != '\r' && *comp->src != '\n' && *comp->src != 0) comp->src++;
          comp->token = TOK_COMMENT;
        } else if (!at_end(comp) && *comp->src == '*') {
          comp->src++;
          for (;;) {
            if (at_end(comp)) break;
            unsigned char k = *comp->src++;
            if (k == '*' && !at_end(comp) && *comp->src == '/') {
              comp->src++;
              break;
            }
            if (k == '\r' && !at_end(comp) && *comp->src == '\n') comp->src++;
            if (k == '\r' || k == '\n') count_line(comp);
          }
          comp->token = TOK_COMMENT;
        } else {
          comp->token = TOK_OP;
          comp->tokOp = 2;
        }
        break;
      case '#':
        while (!at_end(comp) && *comp->src != '\r' && *comp->src != '\n' && *comp->src != 0) {
          if (*comp->src++ == '!') break;
        }
        comp->token = TOK_COMMENT;
        break;
      case '+':
        two_char_op(comp, 3, '=', 19);
        if (comp->tokOp == 3) two_char_op(comp, 3, '+', 20);
        break;
      case '-':
        two_char_op(comp, 4, '=', 22);
        if (comp->tokOp == 4) two_char_op(comp, 4, '-', 21);
        break;
      case '=':
        two_char_op(comp, 7, '=', 18);
        break;
      case '<':
        if (!at_end(comp) && *comp->src == '?') {
          comp->src++;
          comp->token = TOK_WEBOUT;
          break;
        }
        two_char_op(comp, 10, '=', 11);
        if (comp->tokOp == 10) two_char_op(comp, 10, '>', 12);
        break;
      case '>':
        two_char_op(comp, 8, '=', 9);
        break;
      case '!':
        two_char_op(comp, 13, '=', 12);
        break;
      case '*':
        comp->token = TOK_OP;
        comp->tokOp = 1;
        break;
      case '&':
        comp->token = TOK_OP;
        comp->tokOp = 5;
        break;
      case '(': comp->token = TOK_LPAREN; break;
      case ')': comp->token = TOK_RPAREN; break;
      case ',': comp->token = TOK_COMMA; break;
      case '.': comp->token = TOK_DOT; break;
      case ':': comp->token = TOK_COLON; break;
      case ';': comp->token = TOK_SEMI; break;
      case '[': comp->token = TOK_LBRACKET; break;
      case ']': comp->token = TOK_RBRACKET; break;
      default:
        if (c >= '0' && c <= '9') {
          // The digits (and a fraction) as one run; the value of the
          // first four digits.
          const unsigned char* end = comp->src;
          int value = c - '0';
          while (end < comp->srcEnd && *end >= '0' && *end <= '9') {
            if (end - start < 4) value = value * 10 + (*end - '0');
            end++;
          }
          bool point = false;
          if (end < comp->srcEnd && *end == '.') {
            point = true;
            end++;
            while (end < comp->srcEnd && *end >= '0' && *end <= '9') end++;
          }
          comp->src = end;
          // Appended to the text emptied above: an assignment's general
          // replacement cost more than the rest of the number's lexing.
          comp->tokText.append(reinterpret_cast<const char*>(start), size_t(end - start));
          if (!point && comp->tokText.size() <= 4) {
            comp->token = TOK_INT;
            comp->tokInt = int16_t(value);
          } else {
            if (comp->tokText.size() > size_t(kMaxNameLen)) Co_err("Too long number", comp);
            hstring h;
            h.copy_data(comp->tokText.data(), int(comp->tokText.size() > 255 ? 255 : comp->tokText.size()));
            StrToVal(h, &comp->tokVal, '.', 0);
            comp->token = TOK_NUMBER;
          }
        }
        break;
    }
  }
  if (comp->colouring) {
    int len = int(comp->src - start);
    OSHighlightToken(int(start - comp->srcStart), len, colour_pattern(comp));
  }
}

void Pre_token(m4envtype* env, glExecType* exec, glCompType* comp) {
  for (;;) {
    Token_get(env, 1, exec, comp, 1);
    if (comp->token == TOK_EOL) {
      comp->lineCount++;
      g_lines++;
      comp->lineStart = comp->src;
      continue;
    }
    if (comp->token != TOK_COMMENT) return;
  }
}

void Tok_fldnam(glCompType* comp) {
  comp->token = TOK_STRING;
  comp->tokOp = 0;
  comp->tokText.clear();
  comp->quote = 0;
  while (!at_end(comp) && *comp->src == ' ') comp->src++;
  bool bracket = false;
  while (!at_end(comp)) {
    unsigned char c = *comp->src;
    if (std::strchr(" !()*+,-/;<=>\r\n", c) || c == 0) break;
    if (c == ']' && !bracket) break;
    comp->src++;
    if (c == '"' || c == '\'') continue;
    if (c == '[') bracket = true;
    if (comp->tokText.size() >= size_t(kMaxNameLen)) {
      Co_err("Too long name", comp);
      while (!at_end(comp) && !std::strchr(" !()*+,-/;<=>\r\n]", *comp->src) && *comp->src) comp->src++;
      break;
    }
    comp->tokText.push_back(char(c));
  }
}

bool Co_at_keyword(int keyword, const glCompType* comp) {
  if (comp->token != TOK_IDENT || comp->tokSym < 0 || size_t(comp->tokSym) >= comp->symbols.size()) return false;
  const SymbolEntry& s = comp->symbols[size_t(comp->tokSym)];
  return s.cls == SY_KEYW && s.value == keyword;
}
