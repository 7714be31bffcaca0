// Copying a file's records into another in one call (operation 41), held
// against the way it was done before: records inserted one by one, in
// physical order or in the order of a key added to the source for the
// purpose. Every key type in both directions, duplicates and null keys,
// batches and sort runs small enough to cross many of their boundaries, a
// copy into a file that holds records already, the statuses of the
// copy, and a process killed between two batches.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "recmgr/engine.h"
#include "recmgr/test/btr_test_util.h"
#include "recmgr/test/process_util.h"
#include "recmgr/test/type_values.h"

namespace kor::recmgr {
namespace {

using testing::Btr;
using testing::Bytes;
using testing::Child;
using testing::OrderCase;
using testing::ScratchDir;
using testing::Seg;

// Records: id (4 bytes, unique key 0), group (4 bytes, key 1 with
// duplicates), a value of the type under test (up to 8 bytes), 16 bytes of
// text, and in a variable-length file a tail of up to 60 bytes.
constexpr std::uint16_t kRecordLength = 32;
constexpr std::uint16_t kValueAt = 8;
constexpr int kRecords = 300;

const std::vector<Seg> kFileKeys = {{1, 4, 0, kInteger}, {5, 4, kKeyDuplicates, kInteger}};

std::vector<std::uint8_t> FileSpecBuffer() {
  return testing::CreateBuffer(kRecordLength, 2, kFileKeys, kFileVariableLength);
}

// Record i of a source: values taken from the case's list in a scrambled
// order, so that every value repeats, and now and then a value of an
// equal pair (two byte patterns of one value).
std::string MakeRecord(int i, const OrderCase& c) {
  std::string r(kRecordLength, '\0');
  StoreU32(r.data(), static_cast<std::uint32_t>(i * 7919 % 100003));
  StoreU32(r.data() + 4, static_cast<std::uint32_t>(i % 5));
  Bytes value = c.ascending[static_cast<std::size_t>(i * 31 % 17) % c.ascending.size()];
  if (!c.equal.empty() && i % 11 == 0) {
    const auto& pair = c.equal[static_cast<std::size_t>(i / 11) % c.equal.size()];
    value = i % 2 == 0 ? pair.first : pair.second;
  }
  std::copy(value.begin(), value.end(), r.begin() + kValueAt);
  r.replace(16, 16, "record " + std::to_string(1000 + i) + "      ");
  r.resize(kRecordLength);
  r.append(static_cast<std::size_t>(i * 13 % 61), static_cast<char>('a' + i % 26));
  return r;
}

// Everything a caller can see of a file: its records by position, the
// positions in the order of each key, and the stat answer (with the
// distinct values of each key).
struct Contents {
  std::vector<std::pair<std::uint32_t, std::string>> records;
  std::vector<std::vector<std::uint32_t>> keys;
  std::string stat;
  bool operator==(const Contents&) const = default;
};

Contents Read(const std::string& path) {
  Contents out;
  Btr f;
  EXPECT_EQ(f.Open(path), 0) << path;
  EXPECT_EQ(f.Read(BTR_OP_STAT), 0);
  out.stat = f.record();
  const std::uint16_t keys = LoadU16(out.stat.data() + 4);
  std::uint32_t id = 0;
  int st = f.Read(BTR_OP_STEP_FIRST);
  for (; st == 0; st = f.Read(BTR_OP_STEP_NEXT)) {
    const std::string record = f.record();
    EXPECT_EQ(f.Position(&id), 0);
    out.records.emplace_back(id, record);
  }
  EXPECT_EQ(st, BTR_STATUS_END_OF_FILE);
  for (int k = 0; k < keys; ++k) {
    std::vector<std::uint32_t> order;
    for (st = f.Read(BTR_OP_GET_FIRST, k); st == 0; st = f.Read(BTR_OP_GET_NEXT, k)) {
      EXPECT_EQ(f.Position(&id), 0);
      order.push_back(id);
    }
    EXPECT_EQ(st, BTR_STATUS_END_OF_FILE);
    out.keys.push_back(std::move(order));
  }
  return out;
}

void CreateFile(const std::string& path, const std::vector<std::uint8_t>& spec = FileSpecBuffer()) {
  ASSERT_EQ(testing::Create(path, spec), 0) << path;
}

void Fill(const std::string& path, const std::vector<std::string>& records) {
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION), 0);
  for (const std::string& r : records) ASSERT_EQ(f.Insert(r), 0);
  ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
}

struct CopyCall {
  std::uint16_t order = 0;  // 0 physical, 1 the key of `blocks`
  std::vector<std::uint8_t> blocks = {};
  std::uint16_t longest = 0;
};

// Operation 41 into `target` from `source`; *copied gets the answer.
std::int16_t Copy(Btr& target, Btr& source, const CopyCall& call, std::uint32_t* copied = nullptr) {
  std::vector<std::uint8_t> buffer(132 + call.blocks.size());
  std::memcpy(buffer.data(), source.position_block, BTR_POSITION_BLOCK_SIZE);
  StoreU16(buffer.data() + 128, call.order);
  StoreU16(buffer.data() + 130, call.longest);
  std::copy(call.blocks.begin(), call.blocks.end(), buffer.begin() + 132);
  auto length = static_cast<std::uint16_t>(buffer.size());
  const std::int16_t st =
      BTRCALL(BTR_OP_COPY_RECORDS, target.position_block, buffer.data(), &length, target.key, 255, 0);
  if (copied != nullptr) *copied = length == 4 ? LoadU32(buffer.data()) : 0xFFFFFFFFu;
  return st;
}

// The records of `source` as a key of these segments added to it walks
// them.
std::vector<std::string> ThroughAddedKey(const ScratchDir& dir, const std::string& source,
                                          const std::vector<std::uint8_t>& blocks) {
  const std::string keyed = dir.File("keyed.dat");
  std::filesystem::copy_file(source, keyed, std::filesystem::copy_options::overwrite_existing);
  Btr f;
  EXPECT_EQ(f.Open(keyed), 0);
  f.data = blocks;
  EXPECT_EQ(f.Op(BTR_OP_CREATE_INDEX), 0);
  std::vector<std::string> records;
  int st = f.Read(BTR_OP_GET_FIRST, 2);
  for (; st == 0; st = f.Read(BTR_OP_GET_NEXT, 2)) records.push_back(f.record());
  EXPECT_EQ(st, BTR_STATUS_END_OF_FILE);
  return records;
}

// Small batches and sort runs: a few records each.
void UseSmallBatches(bool small) {
  Engine::CopyOptions options;
  if (small) {
    options.batch_bytes = 700;
    options.order_bytes = 500;
  }
  Engine::Process().SetCopyOptions(options);
}

class SmallBatches {
 public:
  explicit SmallBatches(bool small) { UseSmallBatches(small); }
  ~SmallBatches() { UseSmallBatches(false); }
};

// --- The order of a key ---------------------------------------------------------

enum class Order { kAscending, kDescending, kGroupThenDescending, kNullLeftOut, kUnique };

std::vector<Seg> OrderSegments(const OrderCase& c, Order order) {
  const Seg value{kValueAt + 1, c.length, kKeyDuplicates, c.type};
  switch (order) {
    case Order::kAscending:
      return {value};
    case Order::kDescending:
      return {{value.position, value.length, kKeyDuplicates | kKeyDescending, c.type}};
    case Order::kGroupThenDescending:
      return {{5, 4, kKeyDuplicates | kKeySegmented, kInteger},
              {value.position, value.length, kKeyDuplicates | kKeyDescending | kKeyCaseInsensitive, c.type}};
    case Order::kNullLeftOut:
      // All-zero values (null value 0) are not in such a key.
      return {{value.position, value.length, kKeyDuplicates | kKeyNullAllSegments, c.type}};
    case Order::kUnique:
      // The id is unique: a key without duplicates over it can be made.
      return {{1, 4, 0, kInteger}};
  }
  return {};
}

const char* OrderName(Order order) {
  switch (order) {
    case Order::kAscending: return "Ascending";
    case Order::kDescending: return "Descending";
    case Order::kGroupThenDescending: return "GroupThenDescending";
    case Order::kNullLeftOut: return "NullLeftOut";
    case Order::kUnique: return "Unique";
  }
  return "";
}

class KeyOrderCopy : public ::testing::TestWithParam<std::tuple<OrderCase, Order, bool>> {};

TEST_P(KeyOrderCopy, GivesWhatInsertsInTheOrderOfAnAddedKeyGive) {
  const auto& [c, order, small] = GetParam();
  ScratchDir dir;
  const std::string source = dir.File("source.dat");
  CreateFile(source);
  std::vector<std::string> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(MakeRecord(i, c));
  Fill(source, records);
  const std::vector<std::uint8_t> blocks = testing::SegmentBlocks(OrderSegments(c, order));

  const std::string reference = dir.File("reference.dat");
  CreateFile(reference);
  const std::vector<std::string> ordered = ThroughAddedKey(dir, source, blocks);
  Fill(reference, ordered);

  const std::string target = dir.File("target.dat");
  CreateFile(target);
  {
    SmallBatches batches(small);
    Btr from;
    Btr into;
    ASSERT_EQ(from.Open(source), 0);
    ASSERT_EQ(into.Open(target, BTR_MODE_ACCELERATED), 0);
    std::uint32_t copied = 0;
    ASSERT_EQ(Copy(into, from, {.order = 1, .blocks = blocks}, &copied), 0);
    EXPECT_EQ(copied, ordered.size());
  }
  EXPECT_EQ(Read(target), Read(reference));
  EXPECT_EQ(Read(source).keys.size(), 2u) << "no key was added to the source";
}

INSTANTIATE_TEST_SUITE_P(AllTypes, KeyOrderCopy,
                         ::testing::Combine(::testing::ValuesIn(testing::AllOrderCases()),
                                            ::testing::Values(Order::kAscending, Order::kDescending,
                                                              Order::kGroupThenDescending, Order::kNullLeftOut),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return testing::CaseName(std::get<0>(info.param)) + "_" +
                                  OrderName(std::get<1>(info.param)) + (std::get<2>(info.param) ? "_Small" : "");
                         });

INSTANTIATE_TEST_SUITE_P(UniqueKey, KeyOrderCopy,
                         ::testing::Combine(::testing::Values(testing::AllOrderCases().front()),
                                            ::testing::Values(Order::kUnique), ::testing::Bool()),
                         [](const auto& info) { return std::string(std::get<2>(info.param) ? "Small" : "Whole"); });

// --- Physical order, as inserts one by one --------------------------------------

struct InsertRow {
  const char* label;
  std::vector<std::uint8_t> spec;
  std::vector<std::string> before;  // in the target already
  std::vector<std::string> source;
};

std::string Plain(std::int32_t id, std::int32_t group, std::int32_t value, std::size_t tail = 0) {
  std::string r = testing::IdValueRecord(kRecordLength, id, group);
  StoreU32(r.data() + kValueAt, static_cast<std::uint32_t>(value));
  r.append(tail, 'x');
  return r;
}

std::vector<std::string> PlainRecords(int first, int count, int value_every = 0) {
  std::vector<std::string> records;
  for (int i = first; i < first + count; ++i) {
    records.push_back(Plain(i * 7 % 1009, i % 9, value_every != 0 && i % value_every == 0 ? 0 : i,
                            static_cast<std::size_t>(i % 23)));
  }
  return records;
}

std::vector<InsertRow> InsertRows() {
  // A third key: a one-segment automatic increment on the value.
  std::vector<Seg> counted = kFileKeys;
  counted.push_back({kValueAt + 1, 4, 0, kAutoIncrement});
  std::vector<std::string> repeated = PlainRecords(0, 200);
  repeated[150] = Plain(7 * 40 % 1009, 1, 5);  // the id of record 40 again
  return {
      {"IntoAnEmptyFile", FileSpecBuffer(), {}, PlainRecords(0, 400)},
      // The ids of the copy fall between those already there, the groups
      // are the same: entries go in among others, distinct values stay.
      {"AmongRecordsAlreadyThere", FileSpecBuffer(), PlainRecords(1000, 150), PlainRecords(0, 400)},
      {"AutomaticIncrementsGiven", testing::CreateBuffer(kRecordLength, 3, counted, kFileVariableLength), {},
       PlainRecords(0, 300, 7)},
      {"ValueOfAUniqueKeyRepeated", FileSpecBuffer(), {}, repeated},
      {"ValueAUniqueKeyHoldsAlready", FileSpecBuffer(), PlainRecords(50, 1), PlainRecords(0, 200)},
  };
}

class PhysicalCopy : public ::testing::TestWithParam<std::tuple<InsertRow, bool>> {};

TEST_P(PhysicalCopy, GivesWhatInsertsOneByOneGive) {
  const auto& [row, small] = GetParam();
  ScratchDir dir;
  const std::string source = dir.File("source.dat");
  const std::string reference = dir.File("reference.dat");
  const std::string target = dir.File("target.dat");
  // The source has no unique key, so that it can hold what the target refuses.
  CreateFile(source, testing::CreateBuffer(kRecordLength, 0, {}, kFileVariableLength));
  Fill(source, row.source);
  for (const std::string& path : {reference, target}) {
    CreateFile(path, row.spec);
    Fill(path, row.before);
  }
  std::int16_t expected = 0;
  {
    Btr f;
    ASSERT_EQ(f.Open(reference), 0);
    for (const std::string& r : row.source) {
      if ((expected = f.Insert(r)) != 0) break;
    }
  }
  {
    SmallBatches batches(small);
    Btr from;
    Btr into;
    ASSERT_EQ(from.Open(source), 0);
    ASSERT_EQ(into.Open(target, BTR_MODE_ACCELERATED), 0);
    EXPECT_EQ(Copy(into, from, {}), expected);
  }
  EXPECT_EQ(Read(target), Read(reference));
}

INSTANTIATE_TEST_SUITE_P(Cases, PhysicalCopy, ::testing::Combine(::testing::ValuesIn(InsertRows()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + (std::get<1>(info.param) ? "_Small" : "");
                         });

// --- Statuses ---------------------------------------------------------------------

// The files of a status case: the source of 20 records, an empty target,
// each open normally.
struct Files {
  std::string source;
  std::string target;
  Btr& from;
  Btr& into;
};

struct StatusRow {
  const char* label;
  std::function<std::int16_t(Files&)> call;
  std::int16_t status;
};

std::vector<std::uint8_t> IdOrder() { return testing::SegmentBlocks({{1, 4, kKeyDuplicates, kInteger}}); }

// A source of `count` plain records and an empty target beside it.
struct SourceAndTarget {
  explicit SourceAndTarget(int count) {
    CreateFile(source);
    Fill(source, PlainRecords(0, count));
    CreateFile(target);
  }
  ScratchDir dir;
  const std::string source = dir.File("source.dat");
  const std::string target = dir.File("target.dat");
};

class CopyStatus : public ::testing::TestWithParam<StatusRow> {};

TEST_P(CopyStatus, RefusedBeforeAnythingIsCopied) {
  SourceAndTarget files(20);
  {
    Btr from;
    Btr into;
    ASSERT_EQ(from.Open(files.source), 0);
    ASSERT_EQ(into.Open(files.target), 0);
    Files opened{files.source, files.target, from, into};
    EXPECT_EQ(GetParam().call(opened), GetParam().status);
    testing::Call(BTR_OP_ABORT_TRANSACTION);
  }
  EXPECT_TRUE(Read(files.target).records.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyStatus,
    ::testing::Values(
        StatusRow{"SourceNotOpen",
                  [](Files& f) {
                    Btr closed;
                    return Copy(f.into, closed, {});
                  },
                  BTR_STATUS_FILE_NOT_OPEN},
        StatusRow{"SourceIsTheTarget",
                  [](Files& f) {
                    Btr again;
                    EXPECT_EQ(again.Open(f.target), 0);
                    return Copy(f.into, again, {});
                  },
                  BTR_STATUS_OPERATION_NOT_ALLOWED},
        StatusRow{"ShortBuffer",
                  [](Files& f) {
                    std::vector<std::uint8_t> buffer(131);
                    std::memcpy(buffer.data(), f.from.position_block, BTR_POSITION_BLOCK_SIZE);
                    std::uint16_t length = 131;
                    return BTRCALL(BTR_OP_COPY_RECORDS, f.into.position_block, buffer.data(), &length, nullptr, 0, 0);
                  },
                  BTR_STATUS_DATA_BUFFER_LENGTH},
        StatusRow{"UnknownOrder", [](Files& f) { return Copy(f.into, f.from, {.order = 2}); }, BTR_STATUS_DATA_BUFFER_LENGTH},
        StatusRow{"PhysicalOrderWithSegments", [](Files& f) { return Copy(f.into, f.from, {.order = 0, .blocks = IdOrder()}); },
                  BTR_STATUS_DATA_BUFFER_LENGTH},
        StatusRow{"SegmentOutsideTheRecord",
                  [](Files& f) {
                    return Copy(f.into, f.from, {.order = 1, .blocks = testing::SegmentBlocks({{30, 8, kKeyDuplicates, kString}})});
                  },
                  BTR_STATUS_INVALID_KEY_POSITION},
        StatusRow{"UniqueOrderOverRepeatedValues",
                  [](Files& f) { return Copy(f.into, f.from, {.order = 1, .blocks = testing::SegmentBlocks({{5, 4, 0, kInteger}})}); },
                  BTR_STATUS_DUPLICATE_KEY},
        StatusRow{"RecordLongerThanTaken", [](Files& f) { return Copy(f.into, f.from, {.order = 1, .blocks = IdOrder(), .longest = 40}); },
                  BTR_STATUS_DATA_BUFFER_LENGTH},
        StatusRow{"KeyOrderInsideATransaction",
                  [](Files& f) {
                    EXPECT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION), 0);
                    return Copy(f.into, f.from, {.order = 1, .blocks = IdOrder()});
                  },
                  BTR_STATUS_OPERATION_NOT_ALLOWED},
        // A key order is refused where adding that key to the source would be.
        StatusRow{"KeyOrderOfASourceOpenReadOnly",
                  [](Files& f) {
                    Btr reader;
                    EXPECT_EQ(reader.Open(f.source, BTR_MODE_READ_ONLY), 0);
                    return Copy(f.into, reader, {.order = 1, .blocks = IdOrder()});
                  },
                  BTR_STATUS_ACCESS_DENIED},
        StatusRow{"TargetOpenReadOnly",
                  [](Files& f) {
                    Btr reader;
                    EXPECT_EQ(reader.Open(f.target, BTR_MODE_READ_ONLY), 0);
                    return Copy(reader, f.from, {});
                  },
                  BTR_STATUS_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.label); });

// A copy in physical order inside a transaction joins it: an abort takes it back.
TEST(CopyInATransaction, GoesWithTheTransaction) {
  SourceAndTarget files(50);
  for (const int end : {BTR_OP_ABORT_TRANSACTION, BTR_OP_END_TRANSACTION}) {
    Btr from;
    Btr into;
    ASSERT_EQ(from.Open(files.source), 0);
    ASSERT_EQ(into.Open(files.target), 0);
    ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION), 0);
    ASSERT_EQ(Copy(into, from, {}), 0);
    ASSERT_EQ(testing::Call(end), 0);
  }
  EXPECT_EQ(Read(files.target).records, Read(files.source).records);
}

// --- A process killed between two batches ----------------------------------------

void StopAtThirdBatch() {
  static int batches = 0;
  if (++batches == 3) ::raise(SIGKILL);
}

// Every batch is one write with its key entries: whatever a killed copy
// left is what inserting the first of its records one by one gives.
TEST(KilledCopy, LeavesWholeBatches) {
  ScratchDir dir;
  const OrderCase c = testing::AllOrderCases()[2];
  const std::string source = dir.File("source.dat");
  const std::string target = dir.File("target.dat");
  CreateFile(source);
  std::vector<std::string> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(MakeRecord(i, c));
  Fill(source, records);
  CreateFile(target);
  const std::vector<std::uint8_t> blocks = testing::SegmentBlocks(OrderSegments(c, Order::kDescending));
  Child child([&] {
    ::alarm(60);
    Engine::CopyOptions options;
    options.batch_bytes = 2000;
    options.order_bytes = 500;
    options.after_batch = StopAtThirdBatch;
    Engine::Process().SetCopyOptions(options);
    Btr from;
    Btr into;
    if (from.Open(source) != 0 || into.Open(target, BTR_MODE_ACCELERATED) != 0) return 1;
    return Copy(into, from, {.order = 1, .blocks = blocks}) == 0 ? 2 : 3;
  });
  ASSERT_EQ(child.Wait(), 1000 + SIGKILL);

  const Contents left = Read(target);
  ASSERT_GT(left.records.size(), 0u);
  ASSERT_LT(left.records.size(), records.size());
  std::vector<std::string> ordered = ThroughAddedKey(dir, source, blocks);
  ordered.resize(left.records.size());
  const std::string reference = dir.File("reference.dat");
  CreateFile(reference);
  Fill(reference, ordered);
  EXPECT_EQ(left, Read(reference));
}

}  // namespace
}  // namespace kor::recmgr
