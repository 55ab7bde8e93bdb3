#include "records/m4seams.h"

#include "platform/osfolders.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "engine/d4damage.h"
#include "engine/d4hooks.h"
#include "engine/d4types.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4convert.h"
#include "records/m4observers.h"
#include "records/m4progtype.h"
#include "records/m4recaccess.h"
#include "wire/c4records.h"
#include "records/m4rawexport.h"
#include "records/m4runpack.h"
#include "records/m4subset.h"
#include "vm/m4seams.h"

void InitRecordsSeams() {
  // The interpreter reaches record images through the records layer.
  SetRecordAccess(DictionaryRecordAccess());
  // The message codec reads and writes record, row and block images here.
  InstallRecordCodec();
  gEngineHooks.isToolProduct = IsToolProduct;
  SetToolProductTest(IsToolProduct);
  gEngineHooks.afterWrite = AfterWrite;
  // Each database gives the company table its own rows: none survive from
  // the database open before.
  gEngineHooks.databaseOpened = [] {
    if (IsMainThread()) SetUpCompanyList();
  };
  SetObserverRoutineRunner(RunObserverRoutine);
  D4SetRawDataExport(D4DamageRawExport);
  gEngineHooks.unpackText = [](const unsigned char* text, int length, hstring& out) { RUnpack(text, length, out); };
  gEngineHooks.recordInIndex = AppRecordInIndex;
  gEngineHooks.subsetIndexStore = [](FileDesc2* fd, const unsigned char* indexName, KeyDesc* kd, const int32_t& recid,
                                     const void* keyValue, int16_t keyLength, int16_t company, void* image,
                                     unsigned char store, DataBaseVersionType* v) {
    return D4SubSetIndexStore(nullptr, fd, indexName, kd, recid, keyValue, keyLength, company, image, store, v);
  };
  gEngineHooks.subsetIndexes = [](FileDesc2* fd, KeyDesc* kd, const void* image, const unsigned char* indexName) {
    std::vector<std::pair<std::string, std::string>> out;
    for (SubsetIndex& index : SubsetIndexesOf(fd, kd, image, indexName))
      out.emplace_back(std::move(index.indexName), std::move(index.name));
    return out;
  };
  gEngineHooks.fieldText = [](const void* field, int type, short len, hstring& out) {
    M4DToHStr(field, M4Type(type), len, out, 0);
  };
  gEngineHooks.installationSettingInt = [](const char* block, const char* field, int64_t* value) {
    return M4BlockGetInt(kInstallationBlocks, block, field, value);
  };
}
