// The dispatcher against recording backends loaded through the real module
// path: logins, the once-per-library rule, forwarding and its missing
// values, the table-list cache, and the calls answered without a login.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "btrv/korsql/dispatcher.h"
#include "btrv/korsql/test/backend_probe.h"

namespace kor::korsql {
namespace {

// All bits set: the status these tests expect where the dispatcher has no record, engine or
// library to answer with.
constexpr KORSTATUS kFailed = 0xFFFFFFFFu;
// The recording backend ends its enumerations with this status, and the cache takes a list ending
// with it as complete, as the repeated reads below show.
constexpr KORSTATUS kEnd = 9u * 65536u + 10u;

// The API takes non-const PSZ, so pass literals only to parameters the callee reads; writing into
// a literal is undefined.
char* Text(const char* s) { return const_cast<char*>(s); }

// The probes are members, so both recording backends are loaded and their logs cleared before any
// Dispatcher in a test body loads the same copies.
class DispatcherTest : public testing::Test {
 protected:
  BackendProbe full_{"TBFULL"};
  BackendProbe part_{"TBPART"};

  // h starts at 0, so a login that writes no handle returns 0.
  static PHKORLOGIN Login(Dispatcher& d, const char* engine, KORSTATUS expect = 0, const char* db = "db") {
    PHKORLOGIN h = 0;
    EXPECT_EQ(d.KorLogin2(&h, Text("user"), Text("pw"), Text(db), Text("sub"), Text(engine)), expect);
    return h;
  }
};

TEST_F(DispatcherTest, BackendInitialisesOncePerLibraryAndTerminatesWithTheOldestRecord) {
  // Two engines of the list name the same library, so both logins share one loaded TBFULL.
  Dispatcher d({"Rec:TBFULL;Again:TBFULL", ""});
  d.KorInitialize(77);
  const PHKORLOGIN a = Login(d, "Rec");
  const PHKORLOGIN b = Login(d, "Again");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, a);
  // KorInitialize reached the library once, with the value given to the dispatcher, while each
  // login reached KorLogin.
  EXPECT_EQ(full_.Calls("KorInitialize 77"), 1);
  EXPECT_EQ(full_.Calls("KorLogin"), 2);

  EXPECT_EQ(d.KorLogout(b), 0u);
  EXPECT_EQ(d.KorTerminate(), 0u);  // b released; a, older, keeps the library initialised
  EXPECT_EQ(full_.Calls("KorTerminate"), 0);
  EXPECT_EQ(d.KorLogout(b), 1u);  // a released handle is refused

  EXPECT_EQ(d.KorLogout(a), 0u);
  EXPECT_EQ(d.KorTerminate(), 0u);
  EXPECT_EQ(full_.Calls("KorTerminate"), 1);
  EXPECT_EQ(d.KorLogout(a), 1u);

  // The next login is again the first of its library.
  Login(d, "Rec");
  // The log was never cleared, so the count of 2 holds the first initialisation and this one.
  EXPECT_EQ(full_.Calls("KorInitialize"), 2);
}

TEST_F(DispatcherTest, TerminateStopsAtTheNewestRecordStillLoggedIn) {
  Dispatcher d({"Rec:TBFULL", ""});
  const PHKORLOGIN a = Login(d, "Rec");
  const PHKORLOGIN b = Login(d, "Rec");
  EXPECT_EQ(d.KorLogout(a), 0u);
  EXPECT_EQ(d.KorTerminate(), 0u);
  // b, the newest record, is still logged in, so terminate releases nothing and the library stays
  // initialised.
  EXPECT_EQ(full_.Calls("KorTerminate"), 0);
  // a is still a record: its calls reach the backend with login handle 0.
  EXPECT_EQ((d.Forward<decltype(::KorClose), kSlotKorClose, 1, false>(a, 5u)), 0u);
  // The log shows login handle 0 and table handle 5, the argument that follows the dispatcher's
  // handle.
  EXPECT_EQ(full_.Calls("KorClose 0 5"), 1);
  EXPECT_EQ(d.KorLogout(b), 0u);
  EXPECT_EQ(d.KorTerminate(), 0u);
  EXPECT_EQ(full_.Calls("KorTerminate"), 1);
}

TEST_F(DispatcherTest, LoginChoosesTheEngine) {
  {
    // Bad is skipped. ABCDEFGHIJ gets .DLL appended, giving 14 bytes, and with its terminator that
    // exceeds the 13 of an 8.3 name. Its closing ';' lets the parse go on to Rec, the first valid
    // entry.
    Dispatcher d({"Bad:ABCDEFGHIJ;Rec:TBFULL;Part:TBPART", ""});
    PHKORLOGIN h = 0;
    EXPECT_EQ(d.KorLogin(&h, Text("u"), Text("p"), Text("db"), Text("sub")), 0u);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(full_.Calls("KorLogin"), 1);
    EXPECT_EQ(part_.Calls("KorLogin"), 0);
  }
  {
    Dispatcher d({"", ""});
    PHKORLOGIN h = 0x5555;
    EXPECT_EQ(d.KorLogin(&h, Text("u"), Text("p"), Text("db"), Text("sub")), 1u);
    EXPECT_EQ(h, 0x5555u);
  }
  {
    // A built-in name is never taken from the list.
    full_.Clear();
    Dispatcher d({"Btrieve_VER1.5:TBFULL", ""});
    PHKORLOGIN h = 0;
    // The built-in library is not shipped with the tests, so this login fails with 1.
    EXPECT_EQ(d.KorLogin2(&h, Text("u"), Text("p"), Text("db"), Text("s"), Text("Btrieve_VER1.5")), 1u);
    EXPECT_EQ(full_.Calls("KorLogin"), 0);
    // Unknown engines, missing libraries and over-long names fail with 1.
    EXPECT_EQ(d.KorLogin2(&h, Text("u"), Text("p"), Text("db"), Text("s"), Text("Nothing")), 1u);
    EXPECT_EQ(d.KorLogin2(&h, Text("u"), Text("p"), Text("db"), Text("s"), Text("AnEngineNameOfTwentyBytes")), 1u);
  }
}

TEST_F(DispatcherTest, FailedBackendLoginStillGivesAHandleThatTerminateReleases) {
  Dispatcher d({"Rec:TBFULL", ""});
  full_.SetResult("KorLogin", 201u * 65536u + 3u);
  // The backend's failing KorLogin status is handed back, but the dispatcher still keeps a record
  // and returns its handle.
  const PHKORLOGIN h = Login(d, "Rec", 201u * 65536u + 3u);
  ASSERT_NE(h, 0u);
  EXPECT_EQ((d.Forward<decltype(::KorBeginWork), kSlotKorBeginWork, 1, false>(h)), 0u);
  EXPECT_EQ(full_.Calls("KorBeginWork 0"), 1);  // the record holds login handle 0
  EXPECT_EQ(d.KorTerminate(), 0u);
  EXPECT_EQ(full_.Calls("KorTerminate"), 1);
  EXPECT_EQ(d.KorLogout(h), 1u);
}

TEST_F(DispatcherTest, FailedBackendInitialiseDiscardsTheRecord) {
  Dispatcher d({"Rec:TBFULL;NoInit:TBNOINIT;NoLogin:TBNOLOG", ""});
  full_.SetResult("KorInitialize", 220u * 65536u + 13u);
  PHKORLOGIN h = 0xABCD;
  // The failing KorInitialize status is returned, the handle stays unwritten and KorLogin is never
  // called.
  EXPECT_EQ(d.KorLogin2(&h, Text("u"), Text("p"), Text("db"), Text("s"), Text("Rec")), 220u * 65536u + 13u);
  EXPECT_EQ(h, 0xABCDu);
  EXPECT_EQ(full_.Calls("KorLogin"), 0);

  // A backend without KorInitialize cannot be logged in to.
  BackendProbe noInit("TBNOINIT");
  EXPECT_EQ(d.KorLogin2(&h, Text("u"), Text("p"), Text("db"), Text("s"), Text("NoInit")), 1u);
  EXPECT_EQ(h, 0xABCDu);
  EXPECT_EQ(noInit.Calls("KorLogin"), 0);

  // Without KorLogin the record is kept with login handle 0 and released by terminate.
  BackendProbe noLogin("TBNOLOG");
  EXPECT_EQ(d.KorLogin2(&h, Text("u"), Text("p"), Text("db"), Text("s"), Text("NoLogin")), 1u);
  // The handle is written even though the backend has no KorLogin and the status is 1.
  EXPECT_NE(h, 0xABCDu);
  EXPECT_EQ(d.KorAttachTrace(Text("pw"), 1, 0), kFailed);  // no record with a backend login
  EXPECT_EQ(d.KorTerminate(), 0u);
  EXPECT_EQ(noLogin.Calls("KorTerminate"), 1);
  EXPECT_EQ(d.KorLogout(h), 1u);
}

// The value each call answers when the backend lacks it, written out here
// independently of the dispatcher's own table.
const std::set<std::string> kMissingIsFailed = {"KorSelectIndex", "KorSort",         "KorPack",
                                                "KorSqlCheck",    "KorGetSqlSelect", "KorFetchInitCursor",
                                                "KorMakeCasDetail"};
// Must match the clears_cache flags of the call list, because the table-list test walks these
// names.
const std::set<std::string> kClearsCache = {"KorCreateTable", "KorCreateTable2", "KorDrop", "KorRename",
                                            "KorCopy"};

// One forwarded entry: its name for logs and traces, and a caller that takes the dispatcher and a
// handle.
struct ForwardedCall {
  std::string name;
  std::function<KORSTATUS(Dispatcher&, PHKORLOGIN)> call;
};

std::vector<ForwardedCall> AllForwardedCalls() {
  std::vector<ForwardedCall> calls;
// Expanded once per entry of the call list with the same template arguments as the exported
// functions, so the tests exercise the same Forward instantiations. DefaultCall fills every
// argument after the handle with a value-initialised one, and the generic lambda passes them on.
#define KOR_TEST_CALL(name, missing, clears_cache, params, args)                                          \
  calls.push_back({#name, [](Dispatcher& d, PHKORLOGIN h) {                                               \
                     return DefaultCall<decltype(::name)>::Run(                                            \
                         [&](PHKORLOGIN login, auto... a) {                                                \
                           return d.Forward<decltype(::name), kSlot##name, missing, clears_cache != 0>(login, a...); \
                         },                                                                                \
                         h);                                                                               \
                   }});
  KOR_FORWARDED_CALLS(KOR_TEST_CALL)
#undef KOR_TEST_CALL
  return calls;
}

TEST_F(DispatcherTest, EveryCallIsForwardedOrAnsweredWithItsMissingValue) {
  Dispatcher d({"Rec:TBFULL;Part:TBPART", ""});
  const PHKORLOGIN rec = Login(d, "Rec");
  const PHKORLOGIN part = Login(d, "Part");
  const std::vector<ForwardedCall> calls = AllForwardedCalls();
  // The call list has 62 entries, so a change to the list must change this count.
  EXPECT_EQ(calls.size(), 62u);
  for (const ForwardedCall& c : calls) {
    SCOPED_TRACE(c.name);
    full_.Clear();
    part_.Clear();
    // A result distinct from 0, 1 and kFailed shows that the backend's status came back unaltered.
    full_.SetResult(c.name.c_str(), 0x00420007u);
    // Handle 0 and a handle the dispatcher never issued are refused with 1 before any backend is
    // reached.
    EXPECT_EQ(c.call(d, 0), 1u);
    EXPECT_EQ(c.call(d, 0xFFFF0001u), 1u);
    EXPECT_EQ(full_.Log(), "");

    // Forwarded with the backend's own login handle first.
    EXPECT_EQ(c.call(d, rec), 0x00420007u);
    const std::string log = full_.Log();
    // The log must begin with this entry's name followed by its arguments, so no other backend
    // call came first.
    EXPECT_EQ(log.rfind(c.name + " ", 0), 0u) << log;
    EXPECT_EQ(full_.Calls(c.name), 1);

    // As this test expects, TBPART provides only KorClose and KorFetch. Every other entry answers
    // its missing value: kFailed for the names in kMissingIsFailed and 1 otherwise.
    const bool present = c.name == "KorClose" || c.name == "KorFetch";
    const KORSTATUS expected = present ? 0u : kMissingIsFailed.count(c.name) ? kFailed : 1u;
    EXPECT_EQ(c.call(d, part), expected);
  }
}

TEST_F(DispatcherTest, ForwardingPassesEveryArgumentInOrder) {
  Dispatcher d({"Rec:TBFULL", ""});
  const PHKORLOGIN h = Login(d, "Rec");
  full_.Clear();
  PHKORTABLE table = 0;
  d.Forward<decltype(::KorOpen), kSlotKorOpen, 1, false>(h, &table, Text("WWW"), USHORT{3});
  d.Forward<decltype(::KorSelectIndex), kSlotKorSelectIndex, kFailed, false>(h, 7u, LONG{-1});
  d.Forward<decltype(::KorFetch), kSlotKorFetch, 1, false>(h, 7u, USHORT{5}, LONG{-12});
  d.Forward<decltype(::KorCopy), kSlotKorCopy, 1, true>(h, USHORT{2}, Text("A"), Text("B"));
  // 256 is TBFULL's own login handle, which takes the place of the dispatcher's handle. The
  // pointer is logged as ptr, and the signed -1 and -12 arrive unchanged.
  EXPECT_EQ(full_.Log(), "KorOpen 256 ptr WWW 3;KorSelectIndex 256 7 -1;KorFetch 256 7 5 -12;KorCopy 256 2 A B;");
}

// Reads a whole table-list enumeration; returns the names and the final status.
std::pair<std::vector<std::string>, KORSTATUS> ReadTables(Dispatcher& d, PHKORLOGIN h) {
  std::vector<std::string> names;
  TBNAME t{};
  // The first nonzero status ends the read and is returned together with the names gathered so
  // far.
  for (USHORT mode = 1;; mode = 2) {
    const KORSTATUS status = d.KorGetTableList(h, mode, &t);
    if (status != 0) return {names, status};
    names.emplace_back(t.tbName);
  }
}

TEST_F(DispatcherTest, TableListIsServedFromTheCacheUntilATableChangingCall) {
  Dispatcher d({"Rec:TBFULL;Part:TBPART", ""});
  const PHKORLOGIN h = Login(d, "Rec");
  full_.SetRows(3, 0);
  const auto first = ReadTables(d, h);
  EXPECT_EQ(first.first, (std::vector<std::string>{"T0", "T1", "T2"}));
  EXPECT_EQ(first.second, kEnd);
  const int backendCalls = full_.Calls("KorGetTableList");
  // Three rows plus one call that answered kEnd.
  EXPECT_EQ(backendCalls, 4);

  // A second enumeration is served from the cache, so the backend sees no further call.
  EXPECT_EQ(ReadTables(d, h), first);
  EXPECT_EQ(full_.Calls("KorGetTableList"), backendCalls);

  // A null handle touches nothing, a drop clears the cache even when it fails.
  EXPECT_EQ((d.Forward<decltype(::KorDrop), kSlotKorDrop, 1, true>(0, Text("T1"))), 1u);
  EXPECT_EQ(ReadTables(d, h), first);
  EXPECT_EQ(full_.Calls("KorGetTableList"), backendCalls);
  full_.SetResult("KorDrop", 602u * 65536u + 4u);
  // The drop's failing status is passed back, yet the cache is still cleared, so the next read
  // costs the backend the same four calls again.
  EXPECT_EQ((d.Forward<decltype(::KorDrop), kSlotKorDrop, 1, true>(h, Text("T1"))), 602u * 65536u + 4u);
  EXPECT_EQ(ReadTables(d, h), first);
  EXPECT_EQ(full_.Calls("KorGetTableList"), 2 * backendCalls);

  // Every table-changing call clears it, also where the backend lacks the call.
  const PHKORLOGIN part = Login(d, "Part", 0, "db");
  for (const ForwardedCall& c : AllForwardedCalls()) {
    if (!kClearsCache.count(c.name)) continue;
    SCOPED_TRACE(c.name);
    // Fills the cache first, so the count measures only the read after the call.
    ReadTables(d, h);
    const int before = full_.Calls("KorGetTableList");
    c.call(d, part);
    ReadTables(d, h);
    EXPECT_EQ(full_.Calls("KorGetTableList"), before + 4);
  }
}

TEST_F(DispatcherTest, TableListContinuationsNeedALogin) {
  Dispatcher d({"Rec:TBFULL", ""});
  const PHKORLOGIN h = Login(d, "Rec");
  full_.SetRows(3, 0);
  TBNAME t{};
  ASSERT_EQ(d.KorGetTableList(h, 1, &t), 0u);
  const int calls = full_.Calls("KorGetTableList");
  // A continuation without a login, or with a handle never issued, is refused with 1 and never
  // reaches the backend.
  EXPECT_EQ(d.KorGetTableList(0, 2, &t), 1u);
  EXPECT_EQ(d.KorGetTableList(h + 77, 2, &t), 1u);
  EXPECT_EQ(full_.Calls("KorGetTableList"), calls);
  // Logs out and terminates, so the record and the library's initialisation are released.
  d.KorLogout(h);
  d.KorTerminate();
}

TEST_F(DispatcherTest, TableListCacheIsNotSharedBetweenBackends) {
  Dispatcher d({"Rec:TBFULL;Part:TBPART", ""});
  const PHKORLOGIN rec = Login(d, "Rec");
  const PHKORLOGIN part = Login(d, "Part");
  full_.SetRows(2, 0);
  ReadTables(d, rec);
  TBNAME t{};
  // The list cached for the TBFULL login is keyed by its backend, so this enumeration reaches
  // TBPART instead of the cache.
  EXPECT_EQ(d.KorGetTableList(part, 1, &t), 1u);  // TBPART has no table list
}

TEST_F(DispatcherTest, TableListOverTheCacheCapacityComesFromTheBackend) {
  Dispatcher d({"Rec:TBFULL", ""});
  const PHKORLOGIN h = Login(d, "Rec");
  // 3701 rows, one more than the 3700 the cache holds (185 times 20), so this list is never served
  // from the cache.
  full_.SetRows(TableList::kCapacity + 1, 0);
  const auto first = ReadTables(d, h);
  EXPECT_EQ(first.first.size(), static_cast<std::size_t>(TableList::kCapacity + 1));
  // Names count from T0, so the 3701st is T3700.
  EXPECT_EQ(first.first.back(), "T3700");
  const int calls = full_.Calls("KorGetTableList");
  EXPECT_EQ(ReadTables(d, h), first);
  // The second read asked the backend just as often as the first.
  EXPECT_EQ(full_.Calls("KorGetTableList"), 2 * calls);
}

TEST_F(DispatcherTest, AttachTraceGoesToTheOldestLoggedInRecordOfTheProcess) {
  Dispatcher d({"Rec:TBFULL;Part:TBPART", ""});
  // No record is logged in yet.
  EXPECT_EQ(d.KorAttachTrace(Text("pw"), 9, 1), kFailed);
  const PHKORLOGIN part = Login(d, "Part");
  EXPECT_EQ(d.KorAttachTrace(Text("pw"), 9, 1), 1u);  // TBPART lacks the entry
  // With Part logged out, the Rec login below becomes the oldest logged-in record.
  d.KorLogout(part);
  Login(d, "Rec");
  EXPECT_EQ(d.KorAttachTrace(Text("pw"), 9, 1), 0u);
  // The backend receives the password, window and mode with no login handle before them.
  EXPECT_EQ(full_.Calls("KorAttachTrace pw 9 1"), 1);
}

TEST_F(DispatcherTest, DataBaseListEnumeration) {
  Dispatcher d({"Rec:TBFULL", ""});
  // No tables and two databases, D0 and D1.
  full_.SetRows(0, 2);
  DBNAME db{};
  EXPECT_EQ(d.KorGetDataBaseList(Text("u"), Text("p"), 1, &db, Text("Rec")), 0u);
  EXPECT_STREQ(db.dbName, "D0");
  // A second start while the first is open fails and closes it.
  EXPECT_EQ(d.KorGetDataBaseList(Text("u"), Text("p"), 1, &db, Text("Rec")), kFailed);
  // The failed start closed the first enumeration, so a continuation is refused with 1.
  EXPECT_EQ(d.KorGetDataBaseList(Text("u"), Text("p"), 2, &db, Text("Rec")), 1u);

  EXPECT_EQ(d.KorGetDataBaseList(Text("u"), Text("p"), 1, &db, Text("Rec")), 0u);
  EXPECT_EQ(d.KorGetDataBaseList(Text("u"), Text("p"), 2, &db, Text("Rec")), 0u);
  EXPECT_STREQ(db.dbName, "D1");
  // After the last name, continuing answers the backend's end status.
  EXPECT_EQ(d.KorGetDataBaseList(Text("u"), Text("p"), 2, &db, Text("Rec")), kEnd);
  // The enumeration is closed at its end, so a new one may start.
  EXPECT_EQ(d.KorGetDataBaseList(Text("u"), Text("p"), 1, &db, Text("Rec")), 0u);
  // The enumeration started just above is still open, so this start fails with kFailed and closes
  // it, as with the earlier second start.
  EXPECT_EQ(d.KorGetDataBaseList(Text("u"), Text("p"), 1, &db, Text("Nothing")), kFailed);
  EXPECT_EQ(d.KorGetDataBaseList(Text("u"), Text("p"), 1, &db, Text("Nothing")), 1u);  // cannot load
}

TEST_F(DispatcherTest, DataBaseInfoWithoutLoginAsksTheFirstEngine) {
  Dispatcher d({"Rec:TBFULL;Part:TBPART", ""});
  DBQUERYINFO info{};
  // With handle 0 the first engine of the list answers: TBFULL reports the engine type Recording
  // and is called with handle 0.
  EXPECT_EQ(d.KorDataBaseInfo(0, &info), 0u);
  EXPECT_STREQ(info.etype, "Recording");
  EXPECT_EQ(full_.Calls("KorDataBaseInfo 0"), 1);

  Dispatcher none({"", ""});
  // No engine at all, or one whose library cannot be loaded, answers kFailed.
  EXPECT_EQ(none.KorDataBaseInfo(0, &info), kFailed);
  Dispatcher ghost({"Ghost:NOSUCH", ""});
  EXPECT_EQ(ghost.KorDataBaseInfo(0, &info), kFailed);
}

TEST_F(DispatcherTest, JudgeDllLoadsOnlyToTest) {
  Dispatcher d({"Rec:TBFULL;Ghost:NOSUCH", ""});
  // Rec's library loads, so the answer is 0, and the empty log below shows that no backend entry
  // was called.
  EXPECT_EQ(d.KorJudgeDll(Text("Rec")), 0u);
  EXPECT_EQ(d.KorJudgeDll(Text("Ghost")), kFailed);
  EXPECT_EQ(d.KorJudgeDll(Text("Unknown")), kFailed);
  EXPECT_EQ(d.KorJudgeDll(Text("Btrieve_VER1.4")), kFailed);  // built in, but not shipped
  EXPECT_EQ(full_.Log(), "");
}

TEST_F(DispatcherTest, QueryDllListsTheEngines) {
  char useful[1536];
  char active[32];
  Dispatcher d({"Btrieve:KORBTRVD;XB:LIBX", ""});
  EXPECT_EQ(d.KorQueryDllExt(useful), 0u);
  // The built-in names come first, then the engines of the list, separated by spaces. The expected
  // text has no entry for the list's own Btrieve.
  EXPECT_STREQ(useful, "Btrieve_VER1.4 Btrieve_VER1.5 XB");

  Dispatcher two({"Other:TBPART;Rec:TBFULL", ""});
  PHKORLOGIN h = Login(two, "Rec");
  EXPECT_EQ(two.KorQueryDll(&h, active, useful), 0u);
  // QueryDll lists only the engines of the list, without the built-in names, and active gets the
  // engine of the login *h refers to.
  EXPECT_STREQ(useful, "Other Rec");
  EXPECT_STREQ(active, "Rec");
  // Without a handle, active is emptied and the call still succeeds.
  EXPECT_EQ(two.KorQueryDll(nullptr, active, useful), 0u);
  EXPECT_STREQ(active, "");
  // A null active buffer is refused with kFailed.
  EXPECT_EQ(two.KorQueryDll(&h, nullptr, useful), kFailed);

  // A list that breaks off keeps what was gathered before the fault.
  Dispatcher broken({"A:LIBA;B:ABCDEFGHIJ", ""});
  // B is the last entry and becomes too long once .DLL is added, so the parse fails at the end of
  // the list after only A was written.
  EXPECT_EQ(broken.KorQueryDllExt(useful), kFailed);
  EXPECT_STREQ(useful, "A");
  Dispatcher emptyFirst({":LIBA;B:LIBB", ""});
  // An entry with an empty engine name also makes the listing fail.
  EXPECT_EQ(emptyFirst.KorQueryDllExt(useful), kFailed);
  Dispatcher empty({"", ""});
  EXPECT_EQ(empty.KorQueryDll(&h, active, useful), kFailed);
}

TEST_F(DispatcherTest, PreloadedEngineServesItsLogins) {
  Dispatcher d({"Rec:TBFULL", "Rec"});
  const PHKORLOGIN a = Login(d, "Rec");
  const PHKORLOGIN b = Login(d, "Rec");
  // Both logins use the preloaded library, which was initialised only once.
  EXPECT_EQ(full_.Calls("KorInitialize"), 1);
  EXPECT_EQ((d.Forward<decltype(::KorClose), kSlotKorClose, 1, false>(b, 1u)), 0u);
  d.KorLogout(a);
  d.KorLogout(b);
  EXPECT_EQ(d.KorTerminate(), 0u);
  // Once both logins are gone, terminate reaches the preloaded library.
  EXPECT_EQ(full_.Calls("KorTerminate"), 1);

  // A login to another engine of the list reaches that engine's library,
  // not the preloaded one.
  full_.Clear();
  part_.Clear();
  Dispatcher two({"Rec:TBFULL;Part:TBPART", "Rec"});
  const PHKORLOGIN other = Login(two, "Part");
  EXPECT_EQ(part_.Calls("KorLogin"), 1) << part_.Log();
  EXPECT_EQ(full_.Calls("KorLogin"), 0) << full_.Log();
  EXPECT_EQ((two.Forward<decltype(::KorClose), kSlotKorClose, 1, false>(other, 2u)), 0u);
  EXPECT_EQ(part_.Calls("KorClose"), 1);
  EXPECT_EQ(full_.Calls("KorClose"), 0);

  // An engine that cannot be preloaded leaves no preload; logins still work.
  Dispatcher ghost({"Rec:TBFULL;Ghost:NOSUCH", "Ghost"});
  EXPECT_NE(Login(ghost, "Rec"), 0u);
}

}  // namespace
}  // namespace kor::korsql
