// The product line's editions and this build's product code: the edition
// names by index, an edition's index by name, the product family and bank
// editions, and the product code definition scripts set. The product
// definition file that names this installation's edition is read at
// start-up (startup/m4product.h).
#pragma once

class hstring;

constexpr int kEditionCount = 43;
// The edition used when no definition file says otherwise.
constexpr int kDefaultEdition = 0;

// The name of edition index 0..42; null outside.
const char* EditionName(int index);
// The index of the edition name (exact, first match); a name not in the
// table ends the program through the fatal-error routine.
int GetProductFromProductCode(const char* name);
// The installation belongs to the product family whose names begin with
// "Vantorel".
bool IsVantorelProduct(const hstring& productName);
// An edition made for a bank (program types 64 to 66).
bool IsDravnikProduct();
// The build's product code, set by definition scripts; readers get a copy.
void SetBuildProductCode(const hstring& code);
void GetBuildProductCode(hstring& out);

// Facts of the product the start-up layer knows (set by its seams; none:
// no localisation, not a bank edition).
struct ProductFacts {
  bool (*hasLocalization)(const char* codes) = nullptr;
  bool (*bankEdition)() = nullptr;
};
void SetProductFacts(const ProductFacts& facts);
// Whether one of the localisations applies (false without the facts).
bool ProductHasLocalization(const char* codes);
// Whether this is a bank edition (false without the facts).
bool ProductIsBankEdition();
