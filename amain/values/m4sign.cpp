#include "values/m4sign.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4dynlib.h"
#include "base/m4area.h"
#include "base/m4log.h"
#include "values/m4sha.h"
#include "values/m4valuesenv.h"

void EvpPkeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

namespace {

// ---- Owners of libcrypto and libxml2 objects ----

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

void free_bio(BIO* b) { BIO_free_all(b); }
void free_bn(BIGNUM* n) { BN_free(n); }
void free_ecdsa_sig(ECDSA_SIG* s) { ECDSA_SIG_free(s); }
void free_mem(unsigned char* p) { OPENSSL_free(p); }

using BioPtr = Owned<BIO, free_bio>;
using X509Ptr = Owned<X509, X509_free>;
using Pkcs12Ptr = Owned<PKCS12, PKCS12_free>;
using Pkcs7Ptr = Owned<PKCS7, PKCS7_free>;
using BnPtr = Owned<BIGNUM, free_bn>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using EcdsaSigPtr = Owned<ECDSA_SIG, free_ecdsa_sig>;
using SslMemPtr = Owned<unsigned char, free_mem>;

// libxml2 is loaded at the first canonicalisation (base/m4dynlib.h): it
// brings ICU and lzma with it, which no other part of a start needs. Its
// error handler globals are thread-local and reached through the accessor
// functions that the header's macros call; xmlFree is a plain variable.
struct SignXmlLibrary {
  decltype(&xmlInitParser) initParser;
  decltype(&xmlNewParserCtxt) newParserCtxt;
  decltype(&xmlFreeParserCtxt) freeParserCtxt;
  decltype(&xmlCtxtReadMemory) ctxtReadMemory;
  decltype(&xmlFreeDoc) freeDoc;
  decltype(&xmlDocGetRootElement) docGetRootElement;
  decltype(&xmlXPathNodeSetCreate) nodeSetCreate;
  decltype(&xmlXPathFreeNodeSet) freeNodeSet;
  decltype(&xmlXPathNodeSetAdd) nodeSetAdd;
  decltype(&xmlXPathNodeSetAddNs) nodeSetAddNs;
  decltype(&xmlSetGenericErrorFunc) setGenericErrorFunc;
  decltype(&__xmlGenericError) genericError;
  decltype(&__xmlGenericErrorContext) genericErrorContext;
  decltype(&xmlC14NDocDumpMemory) c14nDocDumpMemory;
  xmlFreeFunc* freeFunction;  // the address of the variable xmlFree
};

// The library's functions, or null when it cannot be loaded (logged once).
const SignXmlLibrary* SignXml() {
  static SignXmlLibrary lib;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"xmlInitParser", M4DynSlot(lib.initParser)},
        {"xmlNewParserCtxt", M4DynSlot(lib.newParserCtxt)},
        {"xmlFreeParserCtxt", M4DynSlot(lib.freeParserCtxt)},
        {"xmlCtxtReadMemory", M4DynSlot(lib.ctxtReadMemory)},
        {"xmlFreeDoc", M4DynSlot(lib.freeDoc)},
        {"xmlDocGetRootElement", M4DynSlot(lib.docGetRootElement)},
        {"xmlXPathNodeSetCreate", M4DynSlot(lib.nodeSetCreate)},
        {"xmlXPathFreeNodeSet", M4DynSlot(lib.freeNodeSet)},
        {"xmlXPathNodeSetAdd", M4DynSlot(lib.nodeSetAdd)},
        {"xmlXPathNodeSetAddNs", M4DynSlot(lib.nodeSetAddNs)},
        {"xmlSetGenericErrorFunc", M4DynSlot(lib.setGenericErrorFunc)},
        {"__xmlGenericError", M4DynSlot(lib.genericError)},
        {"__xmlGenericErrorContext", M4DynSlot(lib.genericErrorContext)},
        {"xmlC14NDocDumpMemory", M4DynSlot(lib.c14nDocDumpMemory)},
        {"xmlFree", M4DynSlot(lib.freeFunction)},
    };
    return M4DynLoad("XML2", "libxml2.so.2", "Canonical XML (libxml2)", symbols, int(std::size(symbols)));
  }();
  return loaded ? &lib : nullptr;
}

// Frees through the loaded library; only reached for objects it made.
void free_xml_doc(xmlDoc* doc) { SignXml()->freeDoc(doc); }
void free_xml_parser(xmlParserCtxt* ctxt) { SignXml()->freeParserCtxt(ctxt); }
void free_xml_node_set(xmlNodeSet* set) { SignXml()->freeNodeSet(set); }

using XmlDocPtr = Owned<xmlDoc, free_xml_doc>;
using XmlParserPtr = Owned<xmlParserCtxt, free_xml_parser>;
using XmlNodeSetPtr = Owned<xmlNodeSet, free_xml_node_set>;

// A path or password as the C string handed to the library: at most 255
// bytes.
struct CText {
  explicit CText(const hstring& s) { s.tocstr(text, 255); }
  char text[256];
};

std::string flat(const m4area* area) {
  std::string bytes;
  if (!area) return bytes;
  bytes.reserve(M4AreaGetSize(area));
  const m4area* chunk = area;
  do {
    bytes.append(reinterpret_cast<const char*>(chunk->data), chunk->used);
    chunk = chunk->next;
  } while (chunk != area);
  return bytes;
}

void log_openssl_errors() {
  unsigned long err;
  while ((err = ERR_get_error()) != 0) {
    char line[256];
    ERR_error_string_n(err, line, sizeof line);
    LogCText(line, kVerbDebug, nullptr);
  }
}

// "<text><code>)" at level 1, then, when asked, the libcrypto error queue.
bool fail(const char* text, int code, bool withErrors) {
  char line[128];
  std::snprintf(line, sizeof line, "%s%d)", text, code);
  LogCText(line, kVerbDebug, nullptr);
  if (withErrors) log_openssl_errors();
  ERR_clear_error();
  return false;
}

void to_base64(const unsigned char* p, size_t n, hstring& out) {
  out.copy_data(p, int(n));
  out.base64encode();
}

// Reads the private key of a file in the given format, logging an
// unreadable PKCS#12 file under logText.
EvpPkeyPtr read_private_key(BIO* bio, const char* password, int16_t format, const char* logText) {
  void* pass = const_cast<char*>(password);
  switch (format) {
    case kKeyFormatPEM:
      return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, pass));
    case kKeyFormatPKCS8:
      return EvpPkeyPtr(d2i_PKCS8PrivateKey_bio(bio, nullptr, nullptr, pass));
    case kKeyFormatPKCS12: {
      Pkcs12Ptr p12(d2i_PKCS12_bio(bio, nullptr));
      EVP_PKEY* key = nullptr;
      X509* cert = nullptr;
      if (!p12 || !PKCS12_parse(p12.get(), password, &key, &cert, nullptr)) {
        LogCText(logText, kVerbDebug, nullptr);
        log_openssl_errors();
        return nullptr;
      }
      X509_free(cert);
      return EvpPkeyPtr(key);
    }
    default:
      return nullptr;
  }
}

// out = Base64 of the RSA PKCS#1 v1.5 signature over the DigestInfo of
// the bytes' digest under md.
bool sign_digest(EVP_PKEY* key, const EVP_MD* md, const std::string& bytes, hstring& out) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::string sig(size_t(EVP_PKEY_get_size(key)), '\0');
  unsigned int len = 0;
  if (!ctx || EVP_SignInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_SignUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_SignFinal(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, key) != 1) {
    return false;
  }
  to_base64(reinterpret_cast<const unsigned char*>(sig.data()), len, out);
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a hex text; false for an odd length or a non-hex digit.
bool decode_hex(const hstring& text, std::string& out) {
  if (text.length() % 2 != 0) return false;
  out.clear();
  for (int i = 0; i < text.length(); i += 2) {
    int hi = hex_value(text.data()[i]), lo = hex_value(text.data()[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(char(hi << 4 | lo));
  }
  return true;
}

// Base64 text, line breaks and blanks anywhere, to bytes; empty when the
// text is not Base64.
std::string decode_base64_text(const hstring& text) {
  hstring packed;
  for (int i = 0; i < text.length(); ++i) {
    char c = text.data()[i];
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') packed.catchr(c);
  }
  packed.base64decode();
  return std::string(packed.data() ? packed.data() : "", size_t(packed.length()));
}

const EVP_MD* digest_for_length(size_t n) {
  switch (n) {
    case 20: return EVP_sha1();
    case 28: return EVP_sha224();
    case 32: return EVP_sha256();
    case 48: return EVP_sha384();
    case 64: return EVP_sha512();
    default: return nullptr;
  }
}

// Whether the certificate chains to a trusted certificate: those of the
// configured file, else the system's store.
bool chain_is_trusted(X509* cert) {
  StorePtr store(X509_STORE_new());
  if (!store) return false;
  bool loaded;
  if (gbasep && !gvaluesp->signServiceCAFile.empty()) {
    CText file(gvaluesp->signServiceCAFile);
    loaded = X509_STORE_load_file(store.get(), file.text) == 1;
  } else {
    loaded = X509_STORE_set_default_paths(store.get()) == 1;
  }
  if (!loaded) return false;
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1) return false;
  return X509_verify_cert(ctx.get()) == 1;
}

bool verify_digest(EVP_PKEY* key, const std::string& digest, const std::string& sig, const EVP_MD* md, int padding) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  if (padding != 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return false;
  if (md && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) return false;
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

void silent_xml_error(void*, const char*, ...) {}

// The first node named `name` in document order: the node, its children
// depth-first, then its following siblings. Attributes are not visited.
xmlNodePtr find_named(xmlNodePtr root, const hstring& name) {
  xmlNodePtr node = root;
  while (node) {
    if (node->name) {
      size_t len = std::strlen(reinterpret_cast<const char*>(node->name));
      if (len == size_t(name.length()) && std::memcmp(node->name, name.data(), len) == 0) return node;
    }
    if (node->children && node->type != XML_ENTITY_REF_NODE) {
      node = node->children;
      continue;
    }
    while (node && !node->next) {
      node = node->parent;
      if (node == root->parent) return nullptr;
    }
    if (node) node = node->next;
  }
  return nullptr;
}

}  // namespace

// ---- PKCS#7 and certificates ----

bool CryptPKCS7Sign(const hstring& contentPath, const hstring& outPath, const hstring& certPath,
                    const hstring& keyPath, const hstring& password, uint8_t detached) {
  static const char kFail[] = "CryptPKCS7Sign failed (";
  ERR_clear_error();
  CText keyFile(keyPath), pass(password), certFile(certPath), contentFile(contentPath), outFile(outPath);
  BioPtr keyBio(BIO_new_file(keyFile.text, "r"));
  if (!keyBio) return fail(kFail, 1, false);
  EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, pass.text));
  if (!key) return fail(kFail, 2, false);
  BioPtr certBio(BIO_new_file(certFile.text, "r"));
  if (!certBio) return fail(kFail, 4, false);
  X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, const_cast<char*>("")));
  if (!cert) return fail(kFail, 5, false);
  BioPtr in(BIO_new_file(contentFile.text, "r"));
  if (!in) return fail(kFail, 6, false);
  BioPtr out(BIO_new_file(outFile.text, "w"));
  if (!out) return fail(kFail, 7, false);
  int flags = detached ? PKCS7_DETACHED : 0;
  Pkcs7Ptr p7(PKCS7_sign(cert.get(), key.get(), nullptr, in.get(), flags));
  if (!p7) return fail(kFail, 9, false);
  (void)BIO_reset(in.get());
  SMIME_write_PKCS7(out.get(), p7.get(), in.get(), flags);
  ERR_clear_error();
  return true;
}

void BignumToBase64(const bignum_st* number, hstring& out) {
  out.copyc("");
  int n = number ? BN_num_bytes(number) : 0;
  if (n <= 0) return;
  std::string bytes(size_t(n), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
}

void CryptX509GetDetail(const hstring& certPath, const hstring& password, hstring& out, int16_t detail,
                        int16_t fileFormat) {
  static const char kFail[] = "CryptX509GetDetail failed (";
  out.copyc("");
  ERR_clear_error();
  CText file(certPath), pass(password);
  X509Ptr cert;
  if (fileFormat == 3 || fileFormat == 0) {
    BioPtr bio(BIO_new_file(file.text, "rb"));
    if (!bio) {
      fail(kFail, 1, false);
      return;
    }
    if (fileFormat == 3) {
      Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
      EVP_PKEY* key = nullptr;
      X509* parsed = nullptr;
      if (!p12 || !PKCS12_parse(p12.get(), pass.text, &key, &parsed, nullptr)) {
        LogCText("CryptX509GetDetail failed ()", kVerbDebug, nullptr);
        log_openssl_errors();
      }
      EVP_PKEY_free(key);
      cert.reset(parsed);
    } else {
      cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, const_cast<char*>("")));
    }
  }
  if (!cert) {
    fail(kFail, 2, false);
    return;
  }
  switch (detail) {
    case 0:
    case 1: {
      BioPtr mem(BIO_new(BIO_s_mem()));
      if (!mem) {
        fail(kFail, 3, false);
        return;
      }
      X509_NAME* name = detail == 0 ? X509_get_subject_name(cert.get()) : X509_get_issuer_name(cert.get());
      X509_NAME_print_ex(mem.get(), name, 0, 0);
      char* text = nullptr;
      long len = BIO_get_mem_data(mem.get(), &text);
      long end = 0;
      while (end < len && end < 254 && text[end] != '\n' && text[end] != '\r') ++end;
      out.copy_data(text, int(end));
      break;
    }
    case 2: {
      BnPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr));
      char* dec = serial ? BN_bn2dec(serial.get()) : nullptr;
      if (dec) out.copyc(dec);
      OPENSSL_free(dec);
      break;
    }
    case 3:
    case 4: {
      EVP_PKEY* key = X509_get0_pubkey(cert.get());
      BIGNUM* value = nullptr;
      if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
          EVP_PKEY_get_bn_param(key, detail == 3 ? OSSL_PKEY_PARAM_RSA_N : OSSL_PKEY_PARAM_RSA_E, &value) == 1) {
        BignumToBase64(value, out);
      }
      BN_free(value);
      break;
    }
    default:
      break;
  }
  ERR_clear_error();
}

// ---- RSA ----

EvpPkeyPtr get_evp_pkey(const hstring& path, const hstring& password, int16_t format, int* error) {
  CText file(path), pass(password);
  BioPtr bio(BIO_new_file(file.text, "rb"));
  if (!bio) {
    if (error) *error = 1;
    return nullptr;
  }
  EvpPkeyPtr key = read_private_key(bio.get(), pass.text, format, "CryptRSAPrivateEncrypt failed ()");
  if (!key && error) *error = 2;
  return key;
}

bool CryptRSAPrivateEncrypt(const m4area* area, const hstring& keyPath, const hstring& password, int16_t format,
                            hstring& out, int16_t method) {
  static const char kFail[] = "CryptRSAWithMD5 failed (";
  out.copyc("");
  ERR_clear_error();
  std::string bytes = flat(area);
  int error = 0;
  EvpPkeyPtr key = get_evp_pkey(keyPath, password, format, &error);
  const EVP_MD* md = method == kSignSHA1 ? EVP_sha1() : method == kSignSHA256 ? EVP_sha256() : nullptr;
  if (!md) return fail(kFail, 4, true);
  if (!key) return fail(kFail, 3, true);
  if (!sign_digest(key.get(), md, bytes, out)) return fail(kFail, 3, true);
  return true;
}

bool CryptRSAPrivateSign(const m4area* area, const hstring& keyPath, const hstring& password, int16_t format,
                         hstring& out, int16_t method) {
  static const char kFail[] = "CryptRSAPrivateSign failed (";
  out.copyc("");
  ERR_clear_error();
  int error = 0;
  EvpPkeyPtr key = get_evp_pkey(keyPath, password, format, &error);
  std::string bytes = flat(area);
  PkeyCtxPtr ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  if (!ctx) return fail(kFail, 4, true);
  if (EVP_PKEY_sign_init(ctx.get()) != 1) return fail(kFail, 5, true);
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return fail(kFail, 6, true);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t len = 0;
  if (EVP_PKEY_sign(ctx.get(), nullptr, &len, data, bytes.size()) != 1) return fail(kFail, 10, true);
  if (len == 0) return fail(kFail, 12, true);
  std::string sig(len, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, data, bytes.size()) != 1) {
    return fail(kFail, 13, true);
  }
  to_base64(reinterpret_cast<const unsigned char*>(sig.data()), len, out);
  return true;
}

bool CryptRSAPublicEncrypt(const m4area* area, const hstring& keyPath, const hstring& password, int16_t format,
                           hstring& out) {
  static const char kFail[] = "CryptRSAWithMD5 failed (";
  out.copyc("");
  ERR_clear_error();
  CText file(keyPath);
  BioPtr bio(BIO_new_file(file.text, "r"));
  if (!bio) return fail(kFail, 1, true);
  EvpPkeyPtr key;
  if (format == kKeyFormatPEM) {
    key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  } else if (format == kKeyFormatCertificate) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (cert) key.reset(X509_get_pubkey(cert.get()));
  }
  if (!key) return fail(kFail, 2, true);
  std::string bytes = flat(area);
  // One block with PKCS#1 v1.5 padding holds the key size less 11 bytes.
  if (bytes.size() + 11 > size_t(EVP_PKEY_get_size(key.get()))) {
    ERR_clear_error();
    return false;
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, data, bytes.size()) != 1) {
    return fail(kFail, 4, true);
  }
  std::string cipher(len, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len, data, bytes.size()) != 1) {
    return fail(kFail, 4, true);
  }
  out.copy_data(cipher.data(), int(len));
  return true;
}

void GenerateRSAKey(int16_t, hstring&) {}

// ---- Canonical XML ----

void AddNodeToNodeSet(_xmlNodeSet* set, _xmlNode* node) {
  // libxml2 limits the depth of a parsed document (256 levels without
  // XML_PARSE_HUGE), which bounds this recursion. The set was made by the
  // loaded library, so it is there.
  const SignXmlLibrary* xml = SignXml();
  if (!xml) return;
  xml->nodeSetAdd(set, node);
  if (node->type == XML_ELEMENT_NODE) {
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
      xml->nodeSetAdd(set, reinterpret_cast<xmlNodePtr>(attr));
    }
    for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) xml->nodeSetAddNs(set, node, ns);
  }
  if (node->type == XML_ENTITY_REF_NODE) return;
  for (xmlNodePtr child = node->children; child; child = child->next) AddNodeToNodeSet(set, child);
}

bool CanonicalizeXML(const m4area* in, m4area* out, int16_t type, const hstring& elementName) {
  std::string text = flat(in);
  M4AreaSetSize(out, 0);
  const SignXmlLibrary* xml = SignXml();
  if (!xml) return false;
  // The parser's global state is set up once and never torn down here:
  // tearing it down on one thread pulls it from under another that is
  // parsing.
  xml->initParser();
  XmlParserPtr ctxt(xml->newParserCtxt());
  if (!ctxt) return false;
  // The input comes from outside: no network access, no external DTD and
  // no entity substitution (which would read local files and expand
  // entity bombs).
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  XmlDocPtr doc(xml->ctxtReadMemory(ctxt.get(), text.data(), int(text.size()), nullptr, nullptr, options));
  if (!doc) return false;
  xmlNodePtr root = xml->docGetRootElement(doc.get());
  if (!root || type < 0 || type > kC14NInclusiveToo) return false;

  XmlNodeSetPtr set;
  if (!elementName.empty()) {
    xmlNodePtr node = find_named(root, elementName);
    if (!node) return false;
    set.reset(xml->nodeSetCreate(nullptr));
    if (!set) return false;
    AddNodeToNodeSet(set.get(), node);
  }
  int mode = type == kC14NExclusive ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0;
  xmlChar* result = nullptr;
  // The canonicaliser reports through the thread's generic error handler,
  // which would print; a failure here is the false result alone.
  xmlGenericErrorFunc savedHandler = *xml->genericError();
  void* savedContext = *xml->genericErrorContext();
  xml->setGenericErrorFunc(nullptr, silent_xml_error);
  int size = xml->c14nDocDumpMemory(doc.get(), set.get(), mode, nullptr, 0, &result);
  xml->setGenericErrorFunc(savedContext, savedHandler);
  bool ok = size > 0 && result;
  if (ok) AddToM4Area(out, result, size);
  if (result) (*xml->freeFunction)(result);
  return ok;
}

// ---- Audit-file signature ----

bool CryptSAFTHash(const m4area* area, hstring& out) {
  static const char kFail[] = "CryptSAFTHash failed (";
  out.copyc("");
  ERR_clear_error();
  if (!gbasep || gvaluesp->saftKeyFile.empty()) return fail(kFail, 1, true);
  CText file(gvaluesp->saftKeyFile), pass(gvaluesp->saftKeyPassword);
  BioPtr bio(BIO_new_file(file.text, "rb"));
  if (!bio) return fail(kFail, 1, true);
  EvpPkeyPtr key(d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, nullptr, pass.text));
  std::memset(pass.text, 0, sizeof pass.text);
  if (!key) return fail(kFail, 2, true);
  std::string bytes = flat(area);
  if (!sign_digest(key.get(), EVP_sha1(), bytes, out)) return fail(kFail, 3, true);
  return true;
}

int CryptSAFTHashKeyVersion() { return 1; }

// ---- Signing-service reply ----

bool VerifyDigiDocServiceSignature(const hstring& certificate, const hstring& digest, const hstring& signature) {
  if (digest.empty() || certificate.empty() || signature.empty()) return false;
  ERR_clear_error();
  std::string sig = decode_base64_text(signature);
  std::string der = decode_base64_text(certificate);
  std::string digestBytes;
  if (sig.empty() || der.empty() || !decode_hex(digest, digestBytes)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
  bool ok = false;
  if (cert && chain_is_trusted(cert.get())) {
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    int id = key ? EVP_PKEY_get_base_id(key) : 0;
    if (id == EVP_PKEY_EC) {
      // r and s, each half of the bytes, big-endian.
      size_t half = sig.size() / 2;
      EcdsaSigPtr ecdsa(ECDSA_SIG_new());
      BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), int(half), nullptr);
      BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + half, int(half), nullptr);
      if (sig.size() % 2 == 0 && ecdsa && r && s && ECDSA_SIG_set0(ecdsa.get(), r, s) == 1) {
        r = s = nullptr;  // owned by the signature now
        unsigned char* encoded = nullptr;
        int n = i2d_ECDSA_SIG(ecdsa.get(), &encoded);
        SslMemPtr encodedOwner(encoded);
        if (n > 0) ok = verify_digest(key, digestBytes, std::string(reinterpret_cast<char*>(encoded), size_t(n)),
                                      nullptr, 0);
      }
      BN_free(r);
      BN_free(s);
    } else if (id == EVP_PKEY_RSA) {
      // The whole PKCS#1 v1.5 block is checked: padding, the DigestInfo
      // naming the digest algorithm, and the digest.
      const EVP_MD* md = digest_for_length(digestBytes.size());
      ok = md && verify_digest(key, digestBytes, sig, md, RSA_PKCS1_PADDING);
    } else {
      char line[64];
      std::snprintf(line, sizeof line, "Unknown public key type: %d", id);
      LogCText(line, kVerbSilent, nullptr);
    }
  }
  ERR_clear_error();
  return ok;
}

// ---- Protected web links ----

namespace {

std::atomic<void (*)(hstring&)> g_sessionKey{nullptr};

}  // namespace

void SetWebSessionKeySource(void (*key)(hstring& out)) { g_sessionKey = key; }

void WebLinkEncrypt(const char* link, char* out, int size) {
  if (!out || size <= 0) return;
  const char* source = link ? link : "";
  auto copy_unchanged = [&] {
    size_t n = std::strlen(source);
    if (n > size_t(size - 1)) n = size_t(size - 1);
    std::memmove(out, source, n);
    out[n] = 0;
  };
  if (gbasep && gvaluesp->wapOutput == 1) {
    copy_unchanged();
    return;
  }
  hstring text;
  text.copyc(source);
  text.catc(std::strchr(source, '?') ? "&" : "?");
  text.catc("ZURLKEY=");
  hstring key, code;
  if (void (*sessionKey)(hstring&) = g_sessionKey.load()) sessionKey(key);
  else key.copyc("00000000");
  HMACSHA1String(key, text, code);
  code.urlencode();
  text.cat(code);
  int n = text.length();
  if (n > 999 || size < 2 * n + 6) {
    copy_unchanged();
    return;
  }
  out[0] = 'x';
  out[1] = 'x';
  out[2] = char('0' + n / 100);
  out[3] = char('0' + n / 10 % 10);
  out[4] = char('0' + n % 10);
  for (int i = 0; i < n; ++i) {
    unsigned char b = uint8_t(text.data()[i]);
    out[5 + 2 * i] = char('A' + (b >> 4));
    out[6 + 2 * i] = char('A' + (b & 15));
  }
  out[5 + 2 * n] = 0;
}
