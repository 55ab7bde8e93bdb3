// The lexer: QSL source text to tokens, one per call.
//
// Token kinds (left in glCompType::token):
//    0 a character that starts no token      1 identifier (symbol, upper-cased text)
//    3 string literal (text)                 4 number literal (m4val)
//    5 operator (operator number)            7 comment
//    8 ,   10 :   11 (   12 )   13 .   15 [   16 ]   51 ;
//   14 integer literal of 1 to 4 digits or a character literal (16-bit value)
//   53 end of line (CR, LF, or one CR LF pair)   54 end of source   55 <?
//
// The source is 8-bit text in [srcStart, srcEnd); no terminating NUL is
// needed, a NUL inside it ends it. Token texts grow as needed; a name of
// more than 255 bytes is the error "Too long name" and is cut there.
#pragma once

struct glCompType;
struct glExecType;
struct m4envtype;

enum CoToken : int {
  TOK_NONE = 0, TOK_IDENT = 1, TOK_STRING = 3, TOK_NUMBER = 4, TOK_OP = 5, TOK_COMMENT = 7, TOK_COMMA = 8,
  TOK_COLON = 10, TOK_LPAREN = 11, TOK_RPAREN = 12, TOK_DOT = 13, TOK_INT = 14, TOK_LBRACKET = 15,
  TOK_RBRACKET = 16, TOK_SEMI = 51, TOK_EOL = 53, TOK_EOS = 54, TOK_WEBOUT = 55,
};

// Sets the source text and resets the cursor, line counter and token.
void Co_set_source(const char* text, int length, glCompType* comp);
void Token_get(m4envtype* env, unsigned char lookup, glExecType* exec, glCompType* comp, unsigned char create);
// The next token that is neither a comment nor an end of line.
void Pre_token(m4envtype* env, glExecType* exec, glCompType* comp);
// Whether the current token is the keyword (a word of class SY_KEYW with
// that keyword number).
bool Co_at_keyword(int keyword, const glCompType* comp);
// Reads a field name in the looser syntax of field references as a string
// token.
void Tok_fldnam(glCompType* comp);
// Lines compiled by all units of the process.
long Co_lines_compiled();
