#include "base/m4productcode.h"

#include <pthread.h>

#include <cstring>
#include <utility>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4fatal.h"

namespace {

// Edition names of the product line (configuration; index 0 is the
// default edition).
const char* const kEditions[kEditionCount] = {
    "Korvelheim",        "Korvelheim Books",    "Korvelheim Retail",  "Korvelheim Service",
    "Korvelheim Trade",  "Korvelheim Hotel",    "Korvelheim Rental",  "Korvelheim Project",
    "Korvelheim CRM",    "Korvelheim POS",      "Korvelheim Payroll", "Korvelheim Mobile",
    "Korvelheim Cloud",  "Korvelheim Starter",  "Korvelheim School",  "Korvelheim Clinic",
    "Korvelheim Fleet",  "Korvelheim Estate",   "Korvelheim Farm",    "Korvelheim Club",
    "Quilo",             "Quilo Books",         "Quilo Invoice",      "Quilo Time",
    "Quilo POS",         "Quilo Cloud",         "Quilo Shop",         "Quilo Team",
    "Vantorel",          "Vantorel Books",      "Vantorel POS",       "Vantorel Cloud",
    "Vantorel Retail",   "Vantorel Service",    "Vantorel CRM",       "Vantorel Hotel",
    "Vantorel Rental",   "Vantorel Trade",      "Vantorel Project",   "Vantorel Mobile",
    "Vantorel Payroll",  "Vantorel Starter",    "Vantorel Enterprise",
};

}  // namespace

const char* EditionName(int index) { return index >= 0 && index < kEditionCount ? kEditions[index] : nullptr; }

bool IsVantorelProduct(const hstring& productName) {
  return productName.length() >= 8 && std::memcmp(productName.data(), "Vantorel", 8) == 0;
}

bool IsDravnikProduct() { return gbasep->programType >= 64 && gbasep->programType <= 66; }

void SetBuildProductCode(const hstring& code) {
  hstring copy(code);
  pthread_mutex_lock(&gbasep->buildProductCodeMutex);
  gbasep->buildProductCode = std::move(copy);
  pthread_mutex_unlock(&gbasep->buildProductCodeMutex);
}

void GetBuildProductCode(hstring& out) {
  pthread_mutex_lock(&gbasep->buildProductCodeMutex);
  out = gbasep->buildProductCode;
  pthread_mutex_unlock(&gbasep->buildProductCodeMutex);
}

int GetProductFromProductCode(const char* name) {
  for (int i = 0; i < kEditionCount; i++) {
    if (name && std::strcmp(kEditions[i], name) == 0) return i;
  }
  M4Fatal("Product not identified");
}

namespace {

ProductFacts g_facts;  // set once by the start-up layer's seams

}  // namespace

void SetProductFacts(const ProductFacts& facts) { g_facts = facts; }
bool ProductHasLocalization(const char* codes) { return g_facts.hasLocalization && g_facts.hasLocalization(codes); }
bool ProductIsBankEdition() { return g_facts.bankEdition && g_facts.bankEdition(); }
