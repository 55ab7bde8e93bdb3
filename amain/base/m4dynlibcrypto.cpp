// The program's calls into libcrypto go through small jumps bound at the
// first call instead of through the dynamic loader at every start. Linked,
// libcrypto is mapped and its thousands of relocations (it is built with
// immediate binding) are resolved before main, while most runs of the
// program (tools, one-shots, an open-and-quit) never call it; hashing,
// signatures, random tokens and TLS call it when first needed.
//
// Each function named below is defined here, hidden (only our own code
// reaches it; libraries that bring libcrypto themselves, such as libssl,
// bind to it directly), as one indirect jump through its slot. A slot
// starts at an entry that notes the slot and goes to a common binder: the
// binder keeps the argument registers, loads libcrypto once
// (base/m4dynlib.h, TARNO_LIB_CRYPTO names another file), fills every
// slot, and jumps on to the function the caller asked for. Later calls
// jump straight through the filled slot.
//
// The core does not link libcrypto (CMakeLists.txt): a libcrypto function
// the core starts to call and that is missing here fails the program's
// link with "undefined symbol: <name>"; add the name to the list.
//
// Without libcrypto the program starts and runs what needs no
// cryptography; the first call logs why the library is not available and
// ends the program, since no caller can do without the result.
#include <dlfcn.h>

#include <cstdlib>
#include <iterator>

#include "base/m4dynlib.h"
#include "base/m4log.h"

#if defined(__x86_64__) && defined(__linux__)

#define TARNO_CRYPTO_FUNCTIONS(X) \
  X(ASN1_INTEGER_to_BN) \
  X(ASN1_STRING_get0_data) \
  X(ASN1_STRING_type) \
  X(BIO_ctrl) \
  X(BIO_free_all) \
  X(BIO_new) \
  X(BIO_new_file) \
  X(BIO_s_mem) \
  X(BN_bin2bn) \
  X(BN_bn2bin) \
  X(BN_bn2dec) \
  X(BN_free) \
  X(BN_num_bits) \
  X(CRYPTO_free) \
  X(CRYPTO_memcmp) \
  X(ECDSA_SIG_free) \
  X(ECDSA_SIG_new) \
  X(ECDSA_SIG_set0) \
  X(ERR_clear_error) \
  X(ERR_error_string_n) \
  X(ERR_get_error) \
  X(ERR_peek_error) \
  X(EVP_CIPHER_CTX_ctrl) \
  X(EVP_CIPHER_CTX_free) \
  X(EVP_CIPHER_CTX_new) \
  X(EVP_DecodeBlock) \
  X(EVP_DecryptFinal_ex) \
  X(EVP_DecryptInit_ex) \
  X(EVP_DecryptUpdate) \
  X(EVP_DigestFinal_ex) \
  X(EVP_DigestInit_ex) \
  X(EVP_DigestUpdate) \
  X(EVP_MAC_CTX_free) \
  X(EVP_MAC_CTX_new) \
  X(EVP_MAC_fetch) \
  X(EVP_MAC_final) \
  X(EVP_MAC_init) \
  X(EVP_MAC_update) \
  X(EVP_EncodeBlock) \
  X(EVP_EncryptFinal_ex) \
  X(EVP_EncryptInit_ex) \
  X(EVP_EncryptUpdate) \
  X(EVP_MD_CTX_free) \
  X(EVP_MD_CTX_new) \
  X(EVP_MD_fetch) \
  X(EVP_PKEY_CTX_free) \
  X(EVP_PKEY_CTX_new) \
  X(EVP_PKEY_CTX_set_rsa_padding) \
  X(EVP_PKEY_CTX_set_signature_md) \
  X(EVP_PKEY_encrypt) \
  X(EVP_PKEY_encrypt_init) \
  X(EVP_PKEY_free) \
  X(EVP_PKEY_get_base_id) \
  X(EVP_PKEY_get_bn_param) \
  X(EVP_PKEY_get_size) \
  X(EVP_PKEY_sign) \
  X(EVP_PKEY_sign_init) \
  X(EVP_PKEY_verify) \
  X(EVP_PKEY_verify_init) \
  X(EVP_SignFinal) \
  X(EVP_aes_256_gcm) \
  X(EVP_md5) \
  X(EVP_sha1) \
  X(EVP_sha224) \
  X(EVP_sha256) \
  X(EVP_sha384) \
  X(EVP_sha512) \
  X(HMAC) \
  X(OPENSSL_cleanse) \
  X(OPENSSL_thread_stop) \
  X(PEM_read_bio_PUBKEY) \
  X(PEM_read_bio_PrivateKey) \
  X(PEM_read_bio_X509) \
  X(PKCS12_free) \
  X(PKCS12_parse) \
  X(PKCS5_PBKDF2_HMAC) \
  X(PKCS7_free) \
  X(PKCS7_sign) \
  X(RAND_bytes) \
  X(SHA1) \
  X(SHA256) \
  X(SMIME_write_PKCS7) \
  X(X509_NAME_oneline) \
  X(X509_NAME_print_ex) \
  X(X509_STORE_CTX_free) \
  X(X509_STORE_CTX_init) \
  X(X509_STORE_CTX_new) \
  X(X509_STORE_free) \
  X(X509_STORE_load_file) \
  X(X509_STORE_new) \
  X(X509_STORE_set_default_paths) \
  X(X509_VERIFY_PARAM_set1_ip_asc) \
  X(X509_free) \
  X(X509_get0_notAfter) \
  X(X509_get0_pubkey) \
  X(X509_get0_serialNumber) \
  X(X509_get_issuer_name) \
  X(X509_get_pubkey) \
  X(X509_get_subject_name) \
  X(X509_verify_cert) \
  X(X509_verify_cert_error_string) \
  X(d2i_PKCS12_bio) \
  X(d2i_PKCS8PrivateKey_bio) \
  X(d2i_X509) \
  X(i2d_ECDSA_SIG)

// One function: the jump through its slot, the slot's first entry, and
// the slot (written by the binder).
#define TARNO_CRYPTO_STUB(name)                                      \
  asm(".pushsection .text\n"                                         \
      ".globl " #name "\n"                                           \
      ".hidden " #name "\n"                                          \
      ".type " #name ", @function\n"                                 \
      #name ":\n"                                                    \
      "  jmp *tarno_crypto_slot_" #name "(%rip)\n"                   \
      "tarno_crypto_lazy_" #name ":\n"                               \
      "  leaq tarno_crypto_slot_" #name "(%rip), %r11\n"             \
      "  jmp tarno_crypto_binder\n"                                  \
      ".size " #name ", . - " #name "\n"                             \
      ".popsection\n"                                                 \
      ".pushsection .data.rel.local,\"aw\"\n"                        \
      ".balign 8\n"                                                  \
      ".globl tarno_crypto_slot_" #name "\n"                         \
      ".hidden tarno_crypto_slot_" #name "\n"                        \
      "tarno_crypto_slot_" #name ":\n"                               \
      "  .quad tarno_crypto_lazy_" #name "\n"                        \
      ".popsection\n");
TARNO_CRYPTO_FUNCTIONS(TARNO_CRYPTO_STUB)
#undef TARNO_CRYPTO_STUB

#define TARNO_CRYPTO_SLOT(name) extern "C" void* tarno_crypto_slot_##name;
TARNO_CRYPTO_FUNCTIONS(TARNO_CRYPTO_SLOT)
#undef TARNO_CRYPTO_SLOT

// Loads libcrypto and fills every slot, once; called by the binder below
// with the caller's arguments saved. Without the library the program ends
// here: the logged line says why.
extern "C" __attribute__((visibility("hidden"))) void TarnoCryptoBind() {
  static const bool bound = [] {
#define TARNO_CRYPTO_ROW(name) {#name, &tarno_crypto_slot_##name},
    const M4DynSymbol symbols[] = {TARNO_CRYPTO_FUNCTIONS(TARNO_CRYPTO_ROW)};
#undef TARNO_CRYPTO_ROW
    return M4DynLoad("CRYPTO", "libcrypto.so.3", "Cryptography (libcrypto)", symbols, int(std::size(symbols)));
  }();
  if (!bound) {
    LogCText("The program cannot go on without libcrypto and ends", kVerbSilent, nullptr);
    std::_Exit(EXIT_FAILURE);
  }
}

// The binder: %r11 holds the slot of the function called. The argument
// registers (and %rax, the vector-register count of a variadic call) are
// kept across the binding, and the stack is aligned for the call.
asm(".pushsection .text\n"
    ".type tarno_crypto_binder, @function\n"
    "tarno_crypto_binder:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq %rdi\n"
    "  pushq %rsi\n"
    "  pushq %rdx\n"
    "  pushq %rcx\n"
    "  pushq %r8\n"
    "  pushq %r9\n"
    "  pushq %rax\n"
    "  pushq %r11\n"
    "  subq $128, %rsp\n"
    "  andq $-16, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n"
    "  movdqu %xmm1, 16(%rsp)\n"
    "  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n"
    "  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n"
    "  movdqu %xmm7, 112(%rsp)\n"
    "  call TarnoCryptoBind\n"
    "  movdqu 0(%rsp), %xmm0\n"
    "  movdqu 16(%rsp), %xmm1\n"
    "  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n"
    "  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n"
    "  movdqu 112(%rsp), %xmm7\n"
    "  leaq -64(%rbp), %rsp\n"
    "  popq %r11\n"
    "  popq %rax\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rcx\n"
    "  popq %rdx\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  popq %rbp\n"
    "  jmp *(%r11)\n"
    ".size tarno_crypto_binder, . - tarno_crypto_binder\n"
    ".popsection\n");

#undef TARNO_CRYPTO_FUNCTIONS

extern "C" void OPENSSL_thread_stop();

// libcrypto keeps per-thread state (random generator, error queue) that it
// frees from a thread-exit destructor, which may still be running when the
// process ends. Each thread the program started releases its own here
// before it ends; when libcrypto was never loaded (by us or by libssl) no
// thread has state and the library is not loaded for it. Once per thread: a network thread
// releases before it tells the stop it is done, and its end must not call
// into libcrypto again while the process may be cleaning it up.
void M4ReleaseThreadCrypto() {
  static thread_local bool released = false;
  if (released) return;
  released = true;
  const char* chosen = std::getenv("TARNO_LIB_CRYPTO");
  void* loaded = dlopen(chosen && *chosen ? chosen : "libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
  if (!loaded) return;
  dlclose(loaded);
  OPENSSL_thread_stop();
}

#else

void M4ReleaseThreadCrypto() {}

#endif
