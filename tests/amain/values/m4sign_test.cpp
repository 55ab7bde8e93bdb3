#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"
#include "values/m4sha.h"
#include "values/m4sign.h"

namespace {

std::string B64(const std::string& bytes) {
  hstring h = H(bytes);
  h.base64encode();
  return S(h);
}

std::string UnB64(const hstring& text) {
  hstring h(text);
  h.base64decode();
  return S(h);
}

std::string SignHex(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

M4AreaOwner AreaOf(const std::string& bytes) {
  M4AreaOwner area(NewM4Area());
  AddToM4Area(area.get(), bytes.data(), int(bytes.size()));
  return area;
}

std::string AreaText(const m4area* area) {
  hstring h;
  M4AreaToHStr(area, h);
  return S(h);
}

std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char d[64];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

// Signs raw bytes (md null) or a digest with a DigestInfo (md given).
std::string SignRaw(EVP_PKEY* key, const std::string& data, const EVP_MD* md) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  if (md) EVP_PKEY_CTX_set_signature_md(ctx, md);
  size_t n = 0;
  auto* p = reinterpret_cast<const unsigned char*>(data.data());
  EVP_PKEY_sign(ctx, nullptr, &n, p, data.size());
  std::string sig(n, '\0');
  EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n, p, data.size());
  sig.resize(n);
  EVP_PKEY_CTX_free(ctx);
  return sig;
}

std::string DigestSign(EVP_PKEY* key, const EVP_MD* md, const std::string& data) {
  return SignRaw(key, Digest(md, data), md);
}

X509* MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  BIGNUM* bn = BN_new();
  BN_set_word(bn, static_cast<unsigned long>(serial));
  BN_mul_word(bn, 1000003);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("EE"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  if (!issuer) {
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

std::string CertPem(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, size_t(n));
  BIO_free(b);
  return s;
}

std::string CertDer(X509* cert) {
  unsigned char* p = nullptr;
  int n = i2d_X509(cert, &p);
  std::string s(reinterpret_cast<char*>(p), size_t(n));
  OPENSSL_free(p);
  return s;
}

// Keys and certificates made once for the whole suite: a CA, an RSA leaf
// and an EC leaf signed by it, the RSA key in every file format.
class Sign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempFolder();
    ca_key_ = EVP_RSA_gen(2048);
    rsa_ = EVP_RSA_gen(2048);
    ec_ = EVP_EC_gen("P-256");
    ca_ = MakeCert(ca_key_, "Test CA", nullptr, nullptr, 1);
    leaf_ = MakeCert(rsa_, "Leaf", ca_, ca_key_, 1234567);
    ec_leaf_ = MakeCert(ec_, "EC Leaf", ca_, ca_key_, 7);
    self_ = MakeCert(rsa_, "Self", nullptr, nullptr, 9);

    BIO* b = BIO_new_file(Path("key.pem").c_str(), "w");
    PEM_write_bio_PrivateKey(b, rsa_, EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>("pw"));
    BIO_free(b);
    b = BIO_new_file(Path("plain.pem").c_str(), "w");
    PEM_write_bio_PrivateKey(b, rsa_, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_file(Path("key.p8").c_str(), "wb");
    i2d_PKCS8PrivateKey_bio(b, rsa_, EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>("pw"));
    BIO_free(b);
    b = BIO_new_file(Path("pub.pem").c_str(), "w");
    PEM_write_bio_PUBKEY(b, rsa_);
    BIO_free(b);
    PKCS12* p12 = PKCS12_create("pw", "leaf", rsa_, leaf_, nullptr, 0, 0, 0, 0, 0);
    b = BIO_new_file(Path("key.p12").c_str(), "wb");
    i2d_PKCS12_bio(b, p12);
    BIO_free(b);
    PKCS12_free(p12);
    WriteFile(Path("leaf.pem"), CertPem(leaf_));
    WriteFile(Path("ca.pem"), CertPem(ca_));
  }

  static void TearDownTestSuite() {
    for (X509* c : {ca_, leaf_, ec_leaf_, self_}) X509_free(c);
    for (EVP_PKEY* k : {ca_key_, rsa_, ec_}) EVP_PKEY_free(k);
    delete dir_;
  }

  // Log lines of level 1 go to "tarno.log" in a folder of the test's own.
  void SetUp() override {
    ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
    ASSERT_EQ(chdir(log_dir_.path().c_str()), 0);
    saved_verbosity_ = ggp->verbosity;
    ggp->verbosity = 1;
  }
  void TearDown() override {
    ggp->verbosity = saved_verbosity_;
    ggp->saftKeyFile.copyc("");
    ggp->saftKeyPassword.copyc("");
    ggp->signServiceCAFile.copyc("");
    ggp->wapOutput = 0;
    EXPECT_EQ(chdir(saved_cwd_), 0);
  }
  std::string Log() const { return ReadWholeFile(log_dir_.file("tarno.log")); }

  static std::string Path(const std::string& name) { return dir_->file(name); }
  static hstring HPath(const std::string& name) { return H(Path(name)); }

  static TempFolder* dir_;
  static EVP_PKEY *ca_key_, *rsa_, *ec_;
  static X509 *ca_, *leaf_, *ec_leaf_, *self_;
  TempFolder log_dir_;
  char saved_cwd_[4096];
  int saved_verbosity_ = 3;
};

TempFolder* Sign::dir_;
EVP_PKEY *Sign::ca_key_, *Sign::rsa_, *Sign::ec_;
X509 *Sign::ca_, *Sign::leaf_, *Sign::ec_leaf_, *Sign::self_;

TEST_F(Sign, Pkcs7SignatureVerifiesAndDetachedKeepsContentApart) {
  WriteFile(Path("content.txt"), "invoice 42\n");
  for (uint8_t detached : {0, 1}) {
    std::string out = Path("out" + std::to_string(detached) + ".p7m");
    ASSERT_TRUE(CryptPKCS7Sign(HPath("content.txt"), H(out), HPath("leaf.pem"), HPath("key.pem"), H("pw"), detached));
    std::string smime = ReadWholeFile(out);
    EXPECT_NE(smime.find(detached ? "multipart/signed" : "pkcs7-mime"), std::string::npos);
    EXPECT_EQ(smime.find("invoice 42") != std::string::npos, detached == 1);

    BIO* in = BIO_new_file(out.c_str(), "r");
    BIO* content = nullptr;
    PKCS7* p7 = SMIME_read_PKCS7(in, &content);
    ASSERT_NE(p7, nullptr);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca_);
    BIO* got = BIO_new(BIO_s_mem());
    EXPECT_EQ(PKCS7_verify(p7, nullptr, store, content, got, 0), 1);
    char* p = nullptr;
    long n = BIO_get_mem_data(got, &p);
    EXPECT_NE(std::string(p, size_t(n)).find("invoice 42"), std::string::npos);
    BIO_free(got);
    X509_STORE_free(store);
    PKCS7_free(p7);
    BIO_free(content);
    BIO_free(in);
  }
}

TEST_F(Sign, Pkcs7FailuresLogTheirCode) {
  struct Case {
    std::string key, cert, content, pass;
    int code;
  } cases[] = {
      {"missing.pem", "leaf.pem", "content.txt", "pw", 1},
      {"key.pem", "leaf.pem", "content.txt", "wrong", 2},
      {"key.pem", "missing.pem", "content.txt", "pw", 4},
      {"key.pem", "key.p8", "content.txt", "pw", 5},
      {"key.pem", "leaf.pem", "missing.txt", "pw", 6},
  };
  WriteFile(Path("content.txt"), "x");
  for (const Case& c : cases) {
    EXPECT_FALSE(CryptPKCS7Sign(HPath(c.content), HPath("o.p7m"), HPath(c.cert), HPath(c.key), H(c.pass), 0));
    EXPECT_NE(Log().find("CryptPKCS7Sign failed (" + std::to_string(c.code) + ")"), std::string::npos) << c.code;
  }
}

TEST_F(Sign, CertificateDetails) {
  hstring out;
  CryptX509GetDetail(HPath("leaf.pem"), H(""), out, 0, 0);
  EXPECT_EQ(S(out), "C=EE, CN=Leaf");
  CryptX509GetDetail(HPath("leaf.pem"), H(""), out, 1, 0);
  EXPECT_EQ(S(out), "C=EE, CN=Test CA");
  CryptX509GetDetail(HPath("leaf.pem"), H(""), out, 2, 0);
  EXPECT_EQ(S(out), std::to_string(1234567L * 1000003L));

  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(rsa_, OSSL_PKEY_PARAM_RSA_N, &n);
  std::string modulus(size_t(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(modulus.data()));
  BN_free(n);
  CryptX509GetDetail(HPath("leaf.pem"), H(""), out, 3, 0);
  EXPECT_EQ(S(out), B64(modulus));
  CryptX509GetDetail(HPath("key.p12"), H("pw"), out, 4, 3);
  EXPECT_EQ(S(out), B64(std::string("\x01\x00\x01", 3)));

  CryptX509GetDetail(HPath("leaf.pem"), H(""), out, 7, 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Log(), "");
  CryptX509GetDetail(HPath("leaf.pem"), H(""), out, 0, 1);
  EXPECT_NE(Log().find("CryptX509GetDetail failed (2)"), std::string::npos);
  CryptX509GetDetail(HPath("leaf.pem"), H("pw"), out, 0, 3);
  EXPECT_NE(Log().find("CryptX509GetDetail failed ()"), std::string::npos);
  CryptX509GetDetail(HPath("none.pem"), H(""), out, 0, 0);
  EXPECT_NE(Log().find("CryptX509GetDetail failed (1)"), std::string::npos);

  BIGNUM* zero = BN_new();
  out.copyc("x");
  BignumToBase64(zero, out);
  EXPECT_TRUE(out.empty());
  BN_free(zero);
}

TEST_F(Sign, RsaSignaturesInEveryKeyFormat) {
  const std::string data = "the audit file";
  M4AreaOwner area = AreaOf(data);
  struct Format {
    const char* file;
    int16_t format;
  } formats[] = {{"key.pem", 0}, {"key.p8", 2}, {"key.p12", 3}};
  for (const Format& f : formats) {
    hstring out;
    ASSERT_TRUE(CryptRSAPrivateEncrypt(area.get(), HPath(f.file), H("pw"), f.format, out, kSignSHA256)) << f.file;
    EXPECT_EQ(UnB64(out), DigestSign(rsa_, EVP_sha256(), data));
    ASSERT_TRUE(CryptRSAPrivateEncrypt(area.get(), HPath(f.file), H("pw"), f.format, out, kSignSHA1));
    EXPECT_EQ(UnB64(out), DigestSign(rsa_, EVP_sha1(), data));
    // The bytes themselves, without a digest or DigestInfo.
    ASSERT_TRUE(CryptRSAPrivateSign(area.get(), HPath(f.file), H("pw"), f.format, out, 0));
    EXPECT_EQ(UnB64(out), SignRaw(rsa_, data, nullptr));
  }

  hstring out;
  EXPECT_FALSE(CryptRSAPrivateEncrypt(area.get(), HPath("key.pem"), H("pw"), 0, out, 2));
  EXPECT_NE(Log().find("CryptRSAWithMD5 failed (4)"), std::string::npos);
  EXPECT_FALSE(CryptRSAPrivateEncrypt(area.get(), HPath("key.pem"), H("wrong"), 0, out, kSignSHA1));
  EXPECT_NE(Log().find("CryptRSAWithMD5 failed (3)"), std::string::npos);
  EXPECT_FALSE(CryptRSAPrivateSign(area.get(), HPath("none.pem"), H("pw"), 0, out, 0));
  EXPECT_NE(Log().find("CryptRSAPrivateSign failed (4)"), std::string::npos);
  EXPECT_FALSE(CryptRSAPrivateEncrypt(area.get(), HPath("key.pem"), H("pw"), 3, out, kSignSHA1));
  EXPECT_NE(Log().find("CryptRSAPrivateEncrypt failed ()"), std::string::npos);

  int error = 0;
  EXPECT_EQ(get_evp_pkey(HPath("none.pem"), H("pw"), 0, &error), nullptr);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(get_evp_pkey(HPath("key.pem"), H("pw"), 9, &error), nullptr);
  EXPECT_EQ(error, 2);
  EXPECT_NE(get_evp_pkey(HPath("plain.pem"), H(""), 0, &error), nullptr);
}

TEST_F(Sign, PublicEncryptFitsOneBlock) {
  for (int16_t format : {kKeyFormatPEM, kKeyFormatCertificate}) {
    const char* file = format == kKeyFormatPEM ? "pub.pem" : "leaf.pem";
    std::string data(245, 'q');
    M4AreaOwner area = AreaOf(data);
    hstring out;
    ASSERT_TRUE(CryptRSAPublicEncrypt(area.get(), HPath(file), H(""), format, out));
    ASSERT_EQ(out.length(), 256);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa_, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char plain[256];
    size_t n = sizeof plain;
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain, &n, reinterpret_cast<const unsigned char*>(out.data()), 256), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), n), data);

    M4AreaOwner tooLong = AreaOf(std::string(246, 'q'));
    EXPECT_FALSE(CryptRSAPublicEncrypt(tooLong.get(), HPath(file), H(""), format, out));
  }
  EXPECT_EQ(Log(), "");
  hstring out;
  M4AreaOwner area = AreaOf("x");
  EXPECT_FALSE(CryptRSAPublicEncrypt(area.get(), HPath("none.pem"), H(""), 0, out));
  EXPECT_NE(Log().find("CryptRSAWithMD5 failed (1)"), std::string::npos);
  EXPECT_FALSE(CryptRSAPublicEncrypt(area.get(), HPath("key.p8"), H(""), 0, out));
  EXPECT_NE(Log().find("CryptRSAWithMD5 failed (2)"), std::string::npos);
}

TEST_F(Sign, AuditFileKeyComesFromTheSettings) {
  M4AreaOwner area = AreaOf("2024-01-01;FT 1/1;2024-01-01T10:00:00;12.30;");
  hstring out;
  EXPECT_FALSE(CryptSAFTHash(area.get(), out));
  EXPECT_NE(Log().find("CryptSAFTHash failed (1)"), std::string::npos);

  ggp->saftKeyFile = HPath("key.p8");
  ggp->saftKeyPassword.copyc("wrong");
  EXPECT_FALSE(CryptSAFTHash(area.get(), out));
  EXPECT_NE(Log().find("CryptSAFTHash failed (2)"), std::string::npos);

  ggp->saftKeyPassword.copyc("pw");
  ASSERT_TRUE(CryptSAFTHash(area.get(), out));
  EXPECT_EQ(UnB64(out), DigestSign(rsa_, EVP_sha1(), AreaText(area.get())));
  EXPECT_EQ(CryptSAFTHashKeyVersion(), 1);
}

TEST_F(Sign, ServiceSignatureChecksTheWholeSignatureAndTheChain) {
  ggp->signServiceCAFile = HPath("ca.pem");
  const std::string digest = Digest(EVP_sha256(), "document");
  const hstring cert = H(B64(CertDer(leaf_)));
  const hstring sig = H(B64(DigestSign(rsa_, EVP_sha256(), "document")));
  EXPECT_TRUE(VerifyDigiDocServiceSignature(cert, H(SignHex(digest, false)), sig));
  EXPECT_TRUE(VerifyDigiDocServiceSignature(cert, H(SignHex(digest, true)), sig));

  // Certificate text with line breaks, as it comes in a reply.
  std::string wrapped = B64(CertDer(leaf_));
  for (size_t at = 64; at < wrapped.size(); at += 65) wrapped.insert(at, 1, '\n');
  EXPECT_TRUE(VerifyDigiDocServiceSignature(H(wrapped), H(SignHex(digest, true)), sig));

  EXPECT_FALSE(VerifyDigiDocServiceSignature(cert, H(SignHex(Digest(EVP_sha256(), "other"), true)), sig));
  EXPECT_FALSE(VerifyDigiDocServiceSignature(cert, H(""), sig));
  EXPECT_FALSE(VerifyDigiDocServiceSignature(cert, H("zz"), sig));
  // A block whose decrypted bytes merely end with the digest (no
  // DigestInfo) is not a signature of it.
  EXPECT_FALSE(VerifyDigiDocServiceSignature(cert, H(SignHex(digest, true)), H(B64(SignRaw(rsa_, digest, nullptr)))));
  // A valid signature under a certificate that chains to nothing trusted.
  EXPECT_FALSE(VerifyDigiDocServiceSignature(H(B64(CertDer(self_))), H(SignHex(digest, true)), sig));

  // EC: r and s, each padded to the curve size, one after the other.
  std::string der = SignRaw(ec_, digest, nullptr);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
  unsigned char rs[64];
  BN_bn2binpad(ECDSA_SIG_get0_r(ecdsa), rs, 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(ecdsa), rs + 32, 32);
  ECDSA_SIG_free(ecdsa);
  const hstring ecCert = H(B64(CertDer(ec_leaf_)));
  const std::string rsText(reinterpret_cast<char*>(rs), 64);
  EXPECT_TRUE(VerifyDigiDocServiceSignature(ecCert, H(SignHex(digest, false)), H(B64(rsText))));
  std::string flipped = rsText;
  flipped[40] ^= 1;
  EXPECT_FALSE(VerifyDigiDocServiceSignature(ecCert, H(SignHex(digest, false)), H(B64(flipped))));
  EXPECT_EQ(Log(), "");
}

TEST_F(Sign, CanonicalXml) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<a xmlns:u=\"urn:unused\" c='2'   b=\"1\"><!-- note --><x:sig xmlns:x=\"urn:s\" "
      "id=\"7\"><x:v>t&amp;u</x:v><e/></x:sig></a>";
  M4AreaOwner in = AreaOf(doc);
  M4AreaOwner out(NewM4Area());
  const std::string whole =
      "<a xmlns:u=\"urn:unused\" b=\"1\" c=\"2\">"
      "<x:sig xmlns:x=\"urn:s\" id=\"7\"><x:v>t&amp;u</x:v><e></e></x:sig></a>";
  ASSERT_TRUE(CanonicalizeXML(in.get(), out.get(), kC14NInclusive, hstring()));
  EXPECT_EQ(AreaText(out.get()), whole);
  ASSERT_TRUE(CanonicalizeXML(in.get(), out.get(), kC14NInclusiveToo, hstring()));
  EXPECT_EQ(AreaText(out.get()), whole);
  ASSERT_TRUE(CanonicalizeXML(in.get(), out.get(), kC14NExclusive, hstring()));
  EXPECT_EQ(AreaText(out.get()),
            "<a b=\"1\" c=\"2\"><x:sig xmlns:x=\"urn:s\" id=\"7\"><x:v>t&amp;u</x:v><e></e></x:sig></a>");

  // An element by its name without prefix: its subtree alone.
  ASSERT_TRUE(CanonicalizeXML(in.get(), out.get(), kC14NExclusive, H("sig")));
  EXPECT_EQ(AreaText(out.get()), "<x:sig xmlns:x=\"urn:s\" id=\"7\"><x:v>t&amp;u</x:v><e></e></x:sig>");

  EXPECT_FALSE(CanonicalizeXML(in.get(), out.get(), kC14NInclusive, H("nowhere")));
  EXPECT_EQ(M4AreaGetSize(out.get()), 0u);
  EXPECT_FALSE(CanonicalizeXML(in.get(), out.get(), 3, hstring()));
  M4AreaOwner empty = AreaOf("");
  EXPECT_FALSE(CanonicalizeXML(empty.get(), out.get(), kC14NInclusive, hstring()));
  EXPECT_EQ(Log(), "");
}

TEST_F(Sign, CanonicalXmlReadsNoExternalEntityAndExpandsNoBomb) {
  WriteFile(Path("secret.txt"), "TOPSECRET");
  M4AreaOwner out(NewM4Area());
  const std::string xxe = "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + Path("secret.txt") + "\">]><a>&e;</a>";
  M4AreaOwner in = AreaOf(xxe);
  (void)CanonicalizeXML(in.get(), out.get(), kC14NInclusive, hstring());
  EXPECT_EQ(AreaText(out.get()).find("TOPSECRET"), std::string::npos);

  std::string bomb = "<!DOCTYPE a [<!ENTITY a0 \"xxxxxxxxxxxxxxxx\">";
  for (int i = 1; i < 12; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><a>&a11;</a>";
  M4AreaOwner bombArea = AreaOf(bomb);
  (void)CanonicalizeXML(bombArea.get(), out.get(), kC14NInclusive, hstring());
  EXPECT_LT(M4AreaGetSize(out.get()), 100000u);
}

TEST_F(Sign, ProtectedWebLinks) {
  auto decode = [](const std::string& out) {
    std::string text;
    for (size_t i = 5; i + 1 < out.size(); i += 2) text += char((out[i] - 'A') << 4 | (out[i + 1] - 'A'));
    return text;
  };
  auto expected = [](const std::string& link, const char* sep) {
    std::string text = link + sep + "ZURLKEY=";
    hstring code;
    HMACSHA1String(H("00000000"), H(text), code);
    code.urlencode();
    return text + S(code);
  };

  char out[600];
  WebLinkEncrypt("ab", out, sizeof out);
  std::string want = expected("ab", "?");
  ASSERT_EQ(std::strlen(out), 5 + 2 * want.size());
  char count[8];
  std::snprintf(count, sizeof count, "xx%03zu", want.size());
  EXPECT_EQ(std::string(out, 5), count);
  EXPECT_EQ(decode(out), want);
  for (size_t i = 5; out[i]; ++i) ASSERT_TRUE(out[i] >= 'A' && out[i] <= 'P');

  WebLinkEncrypt("page?id=3", out, sizeof out);
  EXPECT_EQ(decode(out), expected("page?id=3", "&"));

  // Room for exactly 2n + 6 bytes, then one fewer.
  int room = int(2 * want.size() + 6);
  WebLinkEncrypt("ab", out, room);
  EXPECT_EQ(decode(out), want);
  WebLinkEncrypt("ab", out, room - 1);
  EXPECT_STREQ(out, "ab");

  ggp->wapOutput = 1;
  WebLinkEncrypt("ab", out, sizeof out);
  EXPECT_STREQ(out, "ab");
}

}  // namespace
