#include "vm/b4letters.h"

#include "base/hstring.h"
#include "vm/m4atom.h"

int TypeToChar(int type) {
  switch (type) {
    case STYP_UNK: return 0;
    case STYP_BOOL: return '0';
    case STYP_INT: return '2';
    case STYP_STR: return '1';
    case STYP_LIST: return '4';
    case STYP_RECORD: return '5';
    case STYP_ROW: return '6';
    case STYP_VAL: return '7';
    case STYP_LONGINT: return 'L';
    case STYP_DATE: return 'D';
    case STYP_EXPORTSYMBOL: return 'E';
    case STYP_REFFIELD: return 'F';
    case STYP_TIME: return 'T';
    case STYP_ARR: return '#';
    case STYP_AREA: return 'A';
    case STYP_RECT: return 'R';
    case STYP_XML: return 'X';
    case STYP_UUID: return 'U';
    case STYP_VECTOR: return '$';
    case STYP_DURATION: return 'O';
    case STYP_ROUNDOFF: return 'N';
    case STYP_ULONG64: return 'P';
    case STYP_JSON: return 'J';
    default: return -1;
  }
}

const char* TypeToName(int type) {
  switch (type) {
    case STYP_BOOL: return "Boolean";
    case STYP_INT: return "Integer";
    case STYP_STR: return "string";
    case STYP_LIST: return "List";
    case STYP_RECORD: return "record";
    case STYP_ROW: return "row";
    case STYP_VAL: return "val";
    case STYP_LONGINT: return "LongInt";
    case STYP_DATE: return "date";
    case STYP_TIME: return "time";
    case STYP_AREA: return "area";
    case STYP_RECT: return "rect";
    case STYP_XML: return "xml";
    case STYP_UUID: return "uuid";
    case STYP_DURATION: return "duration";
    case STYP_ROUNDOFF: return "roundoff";
    case STYP_JSON: return "json";
    default: return "unknown";
  }
}

int ReadLetterSignature(const char* letters, LetterArg* args, int max) {
  int count = 0;
  uint8_t flags = kArgPlain;
  for (const char* p = letters; p && *p; p++) {
    if (*p == '&') flags |= kArgVar;
    else if (*p == '#') flags |= kArgArray;
    else if (*p == '$') flags |= kArgVector;
    else {
      if (args && count < max) args[count] = LetterArg{*p, flags};
      count++;
      flags = kArgPlain;
    }
  }
  return count;
}

void TypstringsToText(const unsigned char* types, const unsigned char* flags, hstring& out) {
  out.copyc("(");
  for (int i = 0; types && types[i]; i++) {
    if (i) out.catchr(',');
    if (flags) {
      if (flags[i] & kArgVar) out.catc("var ");
      if (flags[i] & kArgArray) out.catc("array ");
      if (flags[i] & kArgVector) out.catc("vector ");
    }
    out.catc(TypeToName(types[i]));
  }
  out.catchr(')');
}
