// Public-key operations and protected web links: PKCS#7 signing,
// certificate details, RSA signatures and encryption, canonical XML, the
// audit-file signature, the check of a document-signing service's reply
// and the protection of web links. The cryptography is libcrypto's and the
// XML work libxml2's; this file chooses the calls, their inputs and what
// comes back.
//
// Paths and passwords are cut to 255 bytes and handed on as C strings.
// Each signing or key operation that fails logs one line at level 1, a
// fixed text, the failure code and ")", and returns false; the RSA and
// audit-file operations then log each queued libcrypto error on a line of
// its own. On failure the out text holds nothing meaningful.
//
// Settings read from the global record (m4global.h):
//   saftKeyFile, saftKeyPassword  the audit-file signing key: a DER
//                                 encrypted PKCS#8 file and its pass
//                                 phrase; no key is built into the program
//   signServiceCAFile             trusted certificates (PEM) for the
//                                 signing service's certificate chain;
//                                 empty: the system's trust store
//   wapOutput                     set by the web server while it answers a
//                                 WAP client: links stay unprotected
#pragma once

#include <cstdint>
#include <memory>

class hstring;
struct m4area;
struct evp_pkey_st;
struct bignum_st;
struct _xmlNodeSet;
struct _xmlNode;

// The key argument of the private- and public-key operations.
//   0  PEM private key (encrypted or not) / PEM public key
//   2  DER PKCS#8 private key
//   3  PKCS#12 file; its certificate is discarded
//   4  PEM X.509 certificate, whose public key is used (public key only)
// Any other value reads no key.
constexpr int16_t kKeyFormatPEM = 0;
constexpr int16_t kKeyFormatPKCS8 = 2;
constexpr int16_t kKeyFormatPKCS12 = 3;
constexpr int16_t kKeyFormatCertificate = 4;

// The digest of CryptRSAPrivateEncrypt; any other value fails.
enum kSignMethod : int16_t {
  kSignSHA1 = 0,
  kSignSHA256 = 1,
};

// The form made by CanonicalizeXML; above 2 fails. Comments are never
// kept.
enum kXMLCanonicalizationType : int16_t {
  kC14NInclusive = 0,
  kC14NExclusive = 1,
  kC14NInclusiveToo = 2,  // the same output as 0
};

struct EvpPkeyFree {
  void operator()(evp_pkey_st* key) const;
};
using EvpPkeyPtr = std::unique_ptr<evp_pkey_st, EvpPkeyFree>;

// Signs the content file with the PEM key and certificate and writes an
// S/MIME message to outPath; detached keeps the content apart from the
// signature. Codes: 1 key file, 2 key, 4 certificate file, 5 certificate,
// 6 content file, 7 output file, 9 signing.
bool CryptPKCS7Sign(const hstring& contentPath, const hstring& outPath, const hstring& certPath,
                    const hstring& keyPath, const hstring& password, uint8_t detached);

// out = a detail of the certificate (format 0 PEM, 3 PKCS#12 opened with
// the password): 0 subject, 1 issuer (first line of the one-line form, at
// most 254 characters), 2 serial number in decimal, 3 RSA modulus, 4 RSA
// public exponent (Base64 of the magnitude); any other detail leaves out
// empty. Codes: 1 file, 2 no certificate, 3 no memory buffer.
void CryptX509GetDetail(const hstring& certPath, const hstring& password, hstring& out, int16_t detail,
                        int16_t fileFormat);

// out = Base64 of the number's big-endian magnitude, shortest form (zero:
// empty).
void BignumToBase64(const bignum_st* number, hstring& out);

// The private key of the file in the given format, or none with *error 1
// (the file cannot be opened) or 2 (no key read).
EvpPkeyPtr get_evp_pkey(const hstring& path, const hstring& password, int16_t format, int* error);

// out = Base64 of the RSA PKCS#1 v1.5 signature of the area's digest
// (SHA-1 or SHA-256 by method). Logs "CryptRSAWithMD5 failed (": 3 no key
// or signing failed, 4 unsupported method.
bool CryptRSAPrivateEncrypt(const m4area* area, const hstring& keyPath, const hstring& password, int16_t format,
                            hstring& out, int16_t method);
// out = Base64 of the PKCS#1 v1.5 signature of the area's bytes as they
// are (no digest, no DigestInfo); method is not used. Codes: 4 no signing
// context, 5 start, 6 padding, 10 size, 12 size 0, 13 signing.
bool CryptRSAPrivateSign(const m4area* area, const hstring& keyPath, const hstring& password, int16_t format,
                         hstring& out, int16_t method);
// out = the raw PKCS#1 v1.5 ciphertext (as many bytes as the key's size)
// of the area's bytes under the public key (format 0 or 4). Bytes that do
// not fit one block (count + 11 above the key size) give false without a
// log line. Codes: 1 file, 2 no key, 4 encryption failed.
bool CryptRSAPublicEncrypt(const m4area* area, const hstring& keyPath, const hstring& password, int16_t format,
                           hstring& out);
// Makes no key: out stays as it was.
void GenerateRSAKey(int16_t keySize, hstring& out);

// Appends the canonical form of the XML in `in` to `out` (emptied first):
// the whole document for an empty element name, else the subtree of the
// first node in document order whose name equals it byte for byte. False
// for XML without a root, an unknown type, a name that occurs nowhere or
// empty output. The parser reads no network resource, no external DTD and
// expands no entity.
bool CanonicalizeXML(const m4area* in, m4area* out, int16_t type, const hstring& elementName);
// Adds the node, its attributes, its namespace declarations and in the
// same way all its children to the set.
void AddNodeToNodeSet(_xmlNodeSet* set, _xmlNode* node);

// out = Base64 RSA-SHA1 signature of the area under the audit-file key of
// the settings. Logs "CryptSAFTHash failed (": 1 key file, 2 key not
// readable, 3 signing failed.
bool CryptSAFTHash(const m4area* area, hstring& out);
// The version of the audit-file key: 1.
int CryptSAFTHashKeyVersion();

// Whether signature (Base64) is a valid signature of the digest (hex, any
// case) by the certificate (Base64 DER), and the certificate chains to a
// trusted certificate. RSA: PKCS#1 v1.5 over the DigestInfo of the digest
// (its algorithm chosen by the digest's length), checked whole. EC: the
// signature is r and s, each half of its bytes, big-endian.
bool VerifyDigiDocServiceSignature(const hstring& certificate, const hstring& digest, const hstring& signature);

// Writes into out (size bytes) the protected form of the link: "xx", the
// byte count n of the protected text in three digits, and each byte as two
// letters "A" + high nibble, "A" + low nibble, then a zero. The protected
// text is the link, "?" (or "&" when the link holds a "?"), "ZURLKEY=" and
// the percent-encoded Base64 HMAC-SHA1 of all that under the web session's
// key text. The link is copied unchanged for a WAP client or when out is
// smaller than 2n + 6 bytes (then cut to fit).
void WebLinkEncrypt(const char* link, char* out, int size);
// The web session's key text the links are signed under, registered by
// the web layer at start-up; unset (or without a session) it is
// "00000000".
void SetWebSessionKeySource(void (*key)(hstring& out));
