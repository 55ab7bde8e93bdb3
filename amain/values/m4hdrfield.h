// The header token table of the mail, MIME and HTTP-header readers: lower
// case header names, media types, parameter names, encodings and date
// words, each mapped to a token id.
//
// The ids are frozen: a token's id is its position in hdr_field plus 7, so
// ids run from 7 to 179 (the named constants below are checked against the
// table at compile time); -2 means that a text is not in the table. Each
// entry holds its text, a flag byte (1 for the header names that the mail
// client's header lexer treats as fields) and a value: the month number of
// "jan".."dec", the weekday number of "mon".."sun" (1 = Monday), and the
// zone offset as signed hours and minutes (-500 = five hours west) of the
// North American zone names; 0 elsewhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/hstring.h"

using token_id = int32_t;

struct hdr_field_entry {
  const char* text;
  uint8_t flag;
  int32_t value;
};

constexpr int n_hdr_field = 173;
constexpr token_id kHdrFirstToken = 7;
constexpr token_id kHdrNoToken = -2;

inline constexpr hdr_field_entry hdr_field[n_hdr_field] = {
    {"\"", 0, 0},  // 7
    {"(", 0, 0},  // 8
    {")", 0, 0},  // 9
    {",", 0, 0},  // 10
    {"-", 0, 0},  // 11
    {".", 0, 0},  // 12
    {"/", 0, 0},  // 13
    {"7bit", 0, 0},  // 14
    {"8bit", 0, 0},  // 15
    {":", 0, 0},  // 16
    {";", 0, 0},  // 17
    {"<", 0, 0},  // 18
    {"=", 0, 0},  // 19
    {">", 0, 0},  // 20
    {"@", 0, 0},  // 21
    {"[", 0, 0},  // 22
    {"\\", 0, 0},  // 23
    {"]", 0, 0},  // 24
    {"access-type", 0, 0},  // 25
    {"afs", 0, 0},  // 26
    {"alternative", 0, 0},  // 27
    {"am", 0, 0},  // 28
    {"anon-ftp", 0, 0},  // 29
    {"appledouble", 0, 0},  // 30
    {"applefile", 0, 0},  // 31
    {"application", 0, 0},  // 32
    {"apr", 0, 4},  // 33
    {"attachment", 0, 0},  // 34
    {"audio", 0, 0},  // 35
    {"aug", 0, 8},  // 36
    {"base64", 0, 0},  // 37
    {"basic", 0, 0},  // 38
    {"bcc", 1, 0},  // 39
    {"begin", 0, 0},  // 40
    {"binary", 0, 0},  // 41
    {"boundary", 0, 0},  // 42
    {"by", 1, 0},  // 43
    {"byteranges", 0, 0},  // 44
    {"cc", 1, 0},  // 45
    {"cdt", 0, -500},  // 46
    {"charset", 0, 0},  // 47
    {"chunked", 1, 0},  // 48
    {"comments", 1, 0},  // 49
    {"connection", 1, 0},  // 50
    {"content-description", 1, 0},  // 51
    {"content-disposition", 1, 0},  // 52
    {"content-id", 1, 0},  // 53
    {"content-length", 1, 0},  // 54
    {"content-transfer-encoding", 1, 0},  // 55
    {"content-type", 1, 0},  // 56
    {"conversions", 0, 0},  // 57
    {"creation-date", 0, 0},  // 58
    {"cst", 0, -600},  // 59
    {"date", 1, 0},  // 60
    {"dec", 0, 12},  // 61
    {"delivery-status", 0, 0},  // 62
    {"deliverd-to", 0, 0},  // 63
    {"digest", 0, 0},  // 64
    {"directory", 0, 0},  // 65
    {"edt", 0, -400},  // 66
    {"encrypted", 1, 0},  // 67
    {"est", 0, -500},  // 68
    {"expiration", 0, 0},  // 69
    {"external-body", 0, 0},  // 70
    {"feb", 0, 2},  // 71
    {"filename", 0, 0},  // 72
    {"for", 1, 0},  // 73
    {"form-data", 0, 0},  // 74
    {"fri", 0, 5},  // 75
    {"from", 1, 0},  // 76
    {"ftp", 0, 0},  // 77
    {"gif", 0, 0},  // 78
    {"gmt", 0, 0},  // 79
    {"host", 1, 0},  // 80
    {"html", 0, 0},  // 81
    {"id", 1, 0},  // 82
    {"image", 0, 0},  // 83
    {"in-reply-to", 1, 0},  // 84
    {"inline", 0, 0},  // 85
    {"jan", 0, 1},  // 86
    {"jpeg", 0, 0},  // 87
    {"jul", 0, 7},  // 88
    {"jun", 0, 6},  // 89
    {"keywords", 1, 0},  // 90
    {"local-file", 0, 0},  // 91
    {"mac-binhex40", 0, 0},  // 92
    {"mail-server", 0, 0},  // 93
    {"mar", 0, 3},  // 94
    {"may", 0, 5},  // 95
    {"mdt", 0, -600},  // 96
    {"message", 0, 0},  // 97
    {"message-id", 1, 0},  // 98
    {"mime", 0, 0},  // 99
    {"mime-version", 1, 0},  // 100
    {"mixed", 0, 0},  // 101
    {"mode", 0, 0},  // 102
    {"modification-date", 0, 0},  // 103
    {"mon", 0, 1},  // 104
    {"mpeg", 0, 0},  // 105
    {"mst", 0, -700},  // 106
    {"multipart", 0, 0},  // 107
    {"name", 0, 0},  // 108
    {"nov", 0, 11},  // 109
    {"number", 0, 0},  // 110
    {"oct", 0, 10},  // 111
    {"octet-stream", 0, 0},  // 112
    {"oda", 0, 0},  // 113
    {"padding", 0, 0},  // 114
    {"parallel", 0, 0},  // 115
    {"partial", 0, 0},  // 116
    {"pdt", 0, -700},  // 117
    {"permission", 0, 0},  // 118
    {"plain", 0, 0},  // 119
    {"pm", 0, 0},  // 120
    {"postscript", 0, 0},  // 121
    {"profile", 0, 0},  // 122
    {"pst", 0, -800},  // 123
    {"quoted-printable", 0, 0},  // 124
    {"read", 0, 0},  // 125
    {"read-date", 0, 0},  // 126
    {"read-write", 0, 0},  // 127
    {"received", 1, 0},  // 128
    {"recipient", 1, 0},  // 129
    {"references", 1, 0},  // 130
    {"related", 0, 0},  // 131
    {"reply-to", 1, 0},  // 132
    {"report", 1, 0},  // 133
    {"report-type", 0, 0},  // 134
    {"resent-bcc", 1, 0},  // 135
    {"resent-cc", 1, 0},  // 136
    {"resent-date", 1, 0},  // 137
    {"resent-from", 1, 0},  // 138
    {"resent-message-id", 1, 0},  // 139
    {"resent-reply-to", 1, 0},  // 140
    {"resent-sender", 1, 0},  // 141
    {"resent-to", 1, 0},  // 142
    {"return-path", 1, 0},  // 143
    {"rfc822", 0, 0},  // 144
    {"richtext", 0, 0},  // 145
    {"sat", 0, 6},  // 146
    {"sender", 1, 0},  // 147
    {"sep", 0, 9},  // 148
    {"signature", 0, 0},  // 149
    {"signed", 0, 0},  // 150
    {"site", 0, 0},  // 151
    {"size", 0, 0},  // 152
    {"subject", 1, 0},  // 153
    {"sun", 0, 7},  // 154
    {"text", 0, 0},  // 155
    {"tftp", 0, 0},  // 156
    {"thu", 0, 4},  // 157
    {"to", 1, 0},  // 158
    {"total", 0, 0},  // 159
    {"transfer-encoding", 1, 0},  // 160
    {"tue", 0, 2},  // 161
    {"type", 0, 0},  // 162
    {"ut", 0, 0},  // 163
    {"via", 1, 0},  // 164
    {"video", 0, 0},  // 165
    {"voice-message", 0, 0},  // 166
    {"wed", 0, 3},  // 167
    {"with", 1, 0},  // 168
    {"x-", 0, 0},  // 169
    {"x-byteranges", 0, 0},  // 170
    {"x-delivered-to", 1, 0},  // 171
    {"x-envelope-to", 1, 0},  // 172
    {"x-rcpt-to", 1, 0},  // 173
    {"x-recipient", 1, 0},  // 174
    {"x-mac-creator", 0, 0},  // 175
    {"x-mac-type", 0, 0},  // 176
    {"x-uuencode", 0, 0},  // 177
    {"x-www-form-urlencoded", 0, 0},  // 178
    {"auto-submitted", 1, 0},  // 179
};

// The id of text by a linear, byte-exact scan from the first entry, or -2.
// Callers trim and ASCII-lower-case the text first.
constexpr token_id HdrToken(std::string_view text) {
  for (int i = 0; i < n_hdr_field; i++) {
    if (text == hdr_field[i].text) return token_id(i + kHdrFirstToken);
  }
  return kHdrNoToken;
}
inline token_id HdrToken(const hstring& text) {
  return HdrToken(std::string_view(text.data() ? text.data() : "", size_t(text.length())));
}

// The ids the readers act on.
constexpr token_id kTokBase64 = HdrToken("base64");
constexpr token_id kTokBcc = HdrToken("bcc");
constexpr token_id kTokCc = HdrToken("cc");
constexpr token_id kTokChunked = HdrToken("chunked");
constexpr token_id kTokConnection = HdrToken("connection");
constexpr token_id kTokContentDisposition = HdrToken("content-disposition");
constexpr token_id kTokContentId = HdrToken("content-id");
constexpr token_id kTokContentLength = HdrToken("content-length");
constexpr token_id kTokContentTransferEncoding = HdrToken("content-transfer-encoding");
constexpr token_id kTokContentType = HdrToken("content-type");
constexpr token_id kTokDeliverdTo = HdrToken("deliverd-to");
constexpr token_id kTokFrom = HdrToken("from");
constexpr token_id kTokMessageId = HdrToken("message-id");
constexpr token_id kTokMimeVersion = HdrToken("mime-version");
constexpr token_id kTokMultipart = HdrToken("multipart");
constexpr token_id kTokPlain = HdrToken("plain");
constexpr token_id kTokQuotedPrintable = HdrToken("quoted-printable");
constexpr token_id kTokReceived = HdrToken("received");
constexpr token_id kTokReplyTo = HdrToken("reply-to");
constexpr token_id kTokResentBcc = HdrToken("resent-bcc");
constexpr token_id kTokResentCc = HdrToken("resent-cc");
constexpr token_id kTokResentReplyTo = HdrToken("resent-reply-to");
constexpr token_id kTokResentTo = HdrToken("resent-to");
constexpr token_id kTokReturnPath = HdrToken("return-path");
constexpr token_id kTokSender = HdrToken("sender");
constexpr token_id kTokSubject = HdrToken("subject");
constexpr token_id kTokText = HdrToken("text");
constexpr token_id kTokTo = HdrToken("to");
constexpr token_id kTokTransferEncoding = HdrToken("transfer-encoding");
constexpr token_id kTokXDeliveredTo = HdrToken("x-delivered-to");
constexpr token_id kTokXEnvelopeTo = HdrToken("x-envelope-to");
constexpr token_id kTokXRcptTo = HdrToken("x-rcpt-to");
constexpr token_id kTokXRecipient = HdrToken("x-recipient");
constexpr token_id kTokXUuencode = HdrToken("x-uuencode");
constexpr token_id kTokAutoSubmitted = HdrToken("auto-submitted");

// Frozen ids: stored and exchanged by the mail client.
static_assert(kTokBase64 == 37 && kTokChunked == 48 && kTokContentType == 56 && kTokMultipart == 107);
static_assert(kTokPlain == 119 && kTokQuotedPrintable == 124 && kTokText == 155 && kTokXUuencode == 177);
static_assert(kTokAutoSubmitted == 179 && HdrToken("\"") == 7 && HdrToken("html") == 81);
static_assert(HdrToken("attachment") == 34 && HdrToken("inline") == 85 && HdrToken("nope") == kHdrNoToken);
static_assert(hdr_field[HdrToken("dec") - kHdrFirstToken].value == 12 &&
              hdr_field[HdrToken("sun") - kHdrFirstToken].value == 7 &&
              hdr_field[HdrToken("pst") - kHdrFirstToken].value == -800 &&
              hdr_field[kTokSubject - kHdrFirstToken].flag == 1 && hdr_field[kTokText - kHdrFirstToken].flag == 0);
