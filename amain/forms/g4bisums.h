// The business-intelligence cube and its sums. The cube holds one fact
// per row of the company's approved invoices, open orders, quotations not
// rejected and transactions (date, four amounts, eleven key texts); it is
// built once on a script thread at the first query (job 26, "build_bi")
// and rebuilt only on a forced reload or, at a server, when a client's
// query finds it behind what was stored since. A published cube is never changed:
// a rebuild publishes a new one, and a query keeps the cube it took alive
// until it is done. Queries filter facts by dates and comma-separated key
// sets and sum one amount by group or by month.
#pragma once

#include <cstdint>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "values/m4date.h"
#include "values/m4val.h"

struct bi_filter;

enum kBIDataSet : int16_t { kBIInvoices = 0, kBITransactions = 1, kBIOrders = 2, kBIQuotations = 3 };
constexpr int kBIDataSets = 4;
// The register whose records make the data set's facts ("IVVc", "TRVc",
// "ORVc", "QTVc"); null outside 0..3.
const char* BIDataSetRegister(int16_t dataSet);
constexpr int kBIKeys = 11;
// The registers a build reads: the data sets' (0..3, as BIDataSetRegister)
// and those their keys are looked up in ("CUVc", "INVc", "ObjVc"); null
// outside 0..6.
constexpr int kBIReadRegisters = 7;
const char* BIReadRegister(int n);

// One fact: keys 0 salesman, 1 customer, 2 customer category, 3 customer
// classification, 4 item, 5 item group, 6 item display groups, 7
// objects, 8 sales group, 9 account, 10 object types.
struct bi_datum {
  m4date FactDate{};
  m4val Amount{};
  m4val Quantity{};
  m4val FifoCost{};
  m4val GrossProfit{};
  std::string Keys[kBIKeys];
};

constexpr int kBIGroupings = 12;

struct bi_ctx {
  std::vector<bi_datum> Facts[kBIDataSets];
  // Made by the build, so that a grouped query neither splits nor hashes
  // texts: per data set and grouping, each fact's group (its number in
  // GroupKeys, kBINoGroup when its group text has no first element) and
  // the group texts. A cube made otherwise has none (its facts are then
  // grouped as they are read).
  std::vector<uint32_t> GroupIds[kBIDataSets][kBIGroupings];
  std::vector<std::string> GroupKeys[kBIDataSets][kBIGroupings];
  // Each fact's date as a number that orders as the dates do, and its
  // amount, side by side for queries that filter by dates only.
  std::vector<int64_t> DateKeys[kBIDataSets];
  std::vector<m4val> Amounts[kBIDataSets];
  // The company whose records the build read and how many writes each of
  // the registers it reads had had when it began (RegisterWrites, in
  // BIReadRegister's order); a cube made otherwise has company -1 and is
  // never behind.
  int16_t Company = -1;
  int64_t Writes[kBIReadRegisters] = {};
};
constexpr uint32_t kBINoGroup = UINT32_MAX;

// Builds a cube from the calling thread's company.
std::shared_ptr<const bi_ctx> BuildBI();
// Starts a build when none was started, or a rebuild when force is set
// and the last build has finished; true when a build was queued.
bool InitBIIfNeeded(bool force);
// Registers the cube's build on the script threads (start-up).
void InstallBIBuildRunner();
// The published cube (null before the first build finished).
std::shared_ptr<const bi_ctx> CurrentBICube();
// 0 none started, 1 first build running, 2 built, 3 rebuild running.
int32_t BIStatus();
// The sign of the user who started the last build, and when it started
// (blank before the first).
std::string BIBuildUser();
M4TimeRec BIBuildTime();
// At a server, before a client's query: whether the session is to be
// answered not ready because the published cube misses writes made since
// its build began to the registers it reads, in the session's company. A
// query that finds it so starts a rebuild (one at a time) and notes for
// its session what the cube must hold; the session's later queries are
// answered not ready, a rebuild being started as needed, until a cube
// holds that much, however much was written meanwhile: a client asking
// again while others store invoices gets its figures after one rebuild.
// False without a cube (the query answers not ready itself) and for a
// cube of another company.
bool BICubeBehindForSession();
// Waits at most ms until no build runs; true when none does.
bool WaitBIBuild(int ms);
// Waits for a running build and forgets the cube (tests).
void ResetBIForTests();
void PublishBICubeForTests(std::shared_ptr<const bi_ctx> cube);

struct bi_sum {
  m4val Total{};
  std::string GroupKey;
};

bool BIMatchesFilter(const bi_filter& filter, const bi_datum& fact);
m4val BISum(const bi_ctx& cube, const bi_filter& filter, int16_t valueKind, int16_t dataSet);

// Sums of the facts of the data set that pass the filter, one per group
// (the first element of the group text); *notReady 1 (and no sums) while
// no cube is published, a build then having been started. A client of a
// remote server asks the server (2006).
std::vector<bi_sum> GetBISums(const bi_filter& filter, int16_t grouping, int16_t valueKind, int16_t dataSet,
                              uint8_t* notReady);
// One sum per month from start to end: the first period from start to the
// end of its month, each later one from the first of its month, the last
// ending at end. The same flag; a client asks the server (2007).
std::vector<m4val> GetBIDateRangeSums(const bi_filter& filter, const m4date& start, const m4date& end,
                                      int16_t valueKind, int16_t dataSet, uint8_t* notReady);
// The start of the period after the one starting at from: the first of
// the next month.
m4date BINextMonthStart(const m4date& from);
// The client's requests to its server (2006, 2007), lent by the links
// layer at start-up; unset, a client answers from its own cube.
struct BIClientCalls {
  std::vector<bi_sum> (*sums)(const bi_filter& filter, int16_t grouping, int16_t valueKind, int16_t dataSet,
                              uint8_t* notReady) = nullptr;
  std::vector<m4val> (*rangeSums)(const bi_filter& filter, const m4date& start, const m4date& end, int16_t valueKind,
                                  int16_t dataSet, uint8_t* notReady) = nullptr;
};
inline BIClientCalls gBIClientCalls;
// The same, always from this process's cube.
std::vector<bi_sum> LocalBISums(const bi_filter& filter, int16_t grouping, int16_t valueKind, int16_t dataSet,
                                uint8_t* notReady);
std::vector<m4val> LocalBIDateRangeSums(const bi_filter& filter, const m4date& start, const m4date& end,
                                        int16_t valueKind, int16_t dataSet, uint8_t* notReady);
