// AES (FIPS 197: Rijndael with 128-bit blocks) with 128-, 192- and
// 256-bit keys, in ECB, CBC and CFB with 1-bit feedback, behind the
// Rijndael reference interface: a key object, a cipher object and block
// functions that count in bits. The key is given as raw bytes.
//
// The functions keep no state of their own; key and cipher objects are
// the caller's. In CBC decryption and CFB-1 the cipher object's IV is the
// running feedback register and carries over from one call to the next;
// CBC encryption restarts its chain from the IV on every call.
#pragma once

#include <cstdint>

// Key directions, cipher modes and result codes.
constexpr uint8_t kAESDirEncrypt = 0;
constexpr uint8_t kAESDirDecrypt = 1;
constexpr uint8_t kAESModeECB = 1;
constexpr uint8_t kAESModeCBC = 2;
constexpr uint8_t kAESModeCFB1 = 3;

constexpr int kAESOk = 1;
constexpr int kAESBadKeyDir = -1;
constexpr int kAESBadKeyLength = -2;
constexpr int kAESBadKeyInstance = -3;
constexpr int kAESBadCipherMode = -4;
constexpr int kAESBadCipherState = -5;
constexpr int kAESBadIV = -7;

constexpr int kAESMaxRounds = 14;
constexpr int kAESMaxKeyText = 64;

// A prepared key.
struct keyInstance {
  uint8_t direction;                 // kAESDirEncrypt or kAESDirDecrypt
  int32_t keyLen;                    // 128, 192 or 256 (bits)
  char keyMaterial[kAESMaxKeyText + 1];  // at most keyLen / 8 characters of
                                     // the caller's material, up to its first
                                     // zero byte; never read by the cipher
  int32_t Nr;                        // rounds: 10, 12 or 14
  uint32_t rk[4 * (kAESMaxRounds + 1)];  // schedule for the key's direction
  uint32_t ek[4 * (kAESMaxRounds + 1)];  // encryption schedule, always made
};

// The mode and the feedback register.
struct cipherInstance {
  uint8_t IV[16];
  uint8_t mode;  // kAESModeECB, kAESModeCBC or kAESModeCFB1
};

// Prepares key from keyLen / 8 raw bytes at keyMaterial.
// REQUIRES: keyMaterial holds at least keyLen / 8 bytes.
// Returns 1; -3 for a null key, -1 for a direction above 1 (stored first),
// -2 for a length other than 128, 192 or 256.
int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial);
// Sets the mode and the IV: 16 zero bytes for a null text, else the first
// 32 characters read as 16 hex pairs (either case). Returns 1; -4 for an
// unknown mode; -7 at the first character that is not a hex digit.
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV);
// Processes inputLen / 128 whole blocks into outBuffer (the rest is
// neither read nor written) and returns 128 times their number; 0 for
// null input or inputLen <= 0; -5 when the objects cannot serve: a null
// object, an unknown mode, a decryption key for blockEncrypt, an
// encryption key for blockDecrypt outside CFB-1. Input and output may be
// the same buffer.
int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer);
int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer);

// The FIPS 197 encryption schedule of keyBits bits at cipherKey into rk;
// returns the number of rounds (10, 12, 14).
int rijndaelKeySetupEnc(uint32_t rk[], const uint8_t cipherKey[], int keyBits);
// The decryption schedule for the equivalent inverse cipher: the
// encryption schedule in reverse round order, inverse mix-columns applied
// to every round key but the first and the last. Returns the rounds.
int rijndaelKeySetupDec(uint32_t rk[], const uint8_t cipherKey[], int keyBits);
void rijndaelEncrypt(const uint32_t rk[], int Nr, const uint8_t pt[16], uint8_t ct[16]);
void rijndaelDecrypt(const uint32_t rk[], int Nr, const uint8_t ct[16], uint8_t pt[16]);
