// Random operation sequences against an in-memory model of the record
// manager: inserts, updates, deletes, keyed and physical reads, reads by
// position, reopening, and transactions that end or abort. Every call's
// status and record must match the model. The seed is printed; set
// RECMGR_SEED to run one seed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <tuple>

#include "btr_test_util.h"

namespace kor::recmgr {
namespace {

using testing::Btr;

// Record: id int32 (key 0, unique, modifiable), name zstring 6 (key 1,
// duplicates, modifiable, descending), group int16 (key 2, duplicates,
// not modifiable), 4 bytes of payload.
constexpr std::uint16_t kRecordLength = 16;
// Keys are numbered 0 to 2; the same count sizes each record's sequence array.
constexpr int kKeys = 3;

struct Values {
  std::int32_t id = 0;
  std::string name;
  std::int16_t group = 0;
  std::uint32_t payload = 0;
};

// Lays out a record: id at bytes 0 to 3, the name from byte 4 (the string starts all zero, so a
// short name is zero-padded up to byte 9), group at bytes 10 to 11, payload at 12 to 15.
std::string Encode(const Values& v) {
  std::string r(kRecordLength, '\0');
  StoreU32(r.data(), static_cast<std::uint32_t>(v.id));
  r.replace(4, v.name.size(), v.name);
  StoreU16(r.data() + 10, static_cast<std::uint16_t>(v.group));
  StoreU32(r.data() + 12, v.payload);
  return r;
}

// The sort value of a record in a key, as a tuple that orders correctly.
using SortValue = std::tuple<std::int64_t, std::string>;

// Key 0 sorts by id and key 2 by group, each with an empty text. For key 1, "ab" becomes its two
// complemented bytes plus four 0xFF, so "abc", whose third byte is the complement of 'c' and below
// 0xFF, sorts before "ab".
SortValue SortOf(const Values& v, int key) {
  switch (key) {
    case 0:
      return {v.id, ""};
    case 1: {
      // Descending text: complement every byte, shorter (prefix) texts last.
      std::string inverted;
      for (char c : v.name) inverted.push_back(static_cast<char>(~static_cast<unsigned char>(c)));
      inverted.append(6 - v.name.size(), '\xFF');
      return {0, inverted};
    }
    default:
      return {v.group, ""};
  }
}

// version grows on each update and lets Update and Delete detect a stale currency. sequence holds,
// for keys 1 and 2, the order in which the record entered that key's duplicates; sequence[0] stays
// 0.
struct ModelRecord {
  Values values;
  std::uint32_t version = 1;
  std::uint64_t sequence[kKeys] = {};
};

// Entries order by sort value and then by sequence, so duplicates come in the order they got their
// sequence. Key 0 is unique and uses sequence 0.
struct Entry {
  SortValue value;
  std::uint64_t sequence;
  std::uint32_t position;
  friend bool operator<(const Entry& a, const Entry& b) {
    return std::tie(a.value, a.sequence) < std::tie(b.value, b.sequence);
  }
};

// Positions are handed out from 1 upward and never reused. One sequence counter serves both
// duplicate keys.
struct ModelState {
  std::map<std::uint32_t, ModelRecord> records;
  std::uint64_t sequence = 0;
  std::uint32_t next_position = 1;
};

// key is -1 after a physical step or a direct read without a key. removed is set after a delete so
// that update and delete refuse. entry keeps the key entry from the moment of placement, so next
// and previous still work after the record changes or goes away.
struct ModelCurrency {
  bool has_record = false;
  bool removed = false;
  std::uint32_t position = 0;
  std::uint32_t version = 0;
  int key = -1;
  Entry entry{};
};

class Model {
 public:
  // Builds and sorts the whole index for one key on each call.
  std::vector<Entry> Entries(int key) const {
    std::vector<Entry> entries;
    for (const auto& [position, r] : state.records) {
      entries.push_back({SortOf(r.values, key), key == 0 ? 0 : r.sequence[key], position});
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  Entry EntryOf(std::uint32_t position, int key) const {
    const ModelRecord& r = state.records.at(position);
    return {SortOf(r.values, key), key == 0 ? 0 : r.sequence[key], position};
  }
  // Takes the record's current version, so the handle's own update leaves it current; with key < 0
  // the entry stays default.
  void Place(std::uint32_t position, int key) {
    currency = ModelCurrency{
        true, false, position, state.records.at(position).version, key, key >= 0 ? EntryOf(position, key) : Entry{}};
  }

  // Keyed read; returns the status and sets `position` on success.
  std::int16_t Keyed(int operation, int key, const Values& search, std::uint32_t* position) {
    const std::vector<Entry> entries = Entries(key);
    const SortValue v = SortOf(search, key);
    std::optional<Entry> found;
    // Linear scans for the first entry from the front, or the last from the back, that meets a
    // predicate.
    auto first_where = [&](auto predicate) {
      for (const Entry& e : entries) {
        if (predicate(e)) return std::optional<Entry>(e);
      }
      return std::optional<Entry>();
    };
    auto last_where = [&](auto predicate) {
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (predicate(*it)) return std::optional<Entry>(*it);
      }
      return std::optional<Entry>();
    };
    switch (operation) {
      case BTR_OP_GET_NEXT:
      case BTR_OP_GET_PREVIOUS:
        // Next and previous need a keyed currency: after a physical placement they give invalid
        // positioning, and on another key they give different-key-number.
        if (currency.key < 0) return BTR_STATUS_INVALID_POSITIONING;
        if (currency.key != key) return BTR_STATUS_DIFFERENT_KEY_NUMBER;
        // Moves relative to the remembered entry, not the record, so it works even if that record
        // was deleted or changed since.
        found = operation == BTR_OP_GET_NEXT ? first_where([&](const Entry& e) { return currency.entry < e; })
                                             : last_where([&](const Entry& e) { return e < currency.entry; });
        break;
      case BTR_OP_GET_FIRST:
        if (!entries.empty()) found = entries.front();
        break;
      case BTR_OP_GET_LAST:
        if (!entries.empty()) found = entries.back();
        break;
      // Only equal reports key-not-found; every other miss ends as end of file. With duplicates,
      // equal lands on the earliest sequence.
      case BTR_OP_GET_EQUAL:
        found = first_where([&](const Entry& e) { return e.value == v; });
        if (!found) return BTR_STATUS_KEY_NOT_FOUND;
        break;
      case BTR_OP_GET_GREATER:
        found = first_where([&](const Entry& e) { return e.value > v; });
        break;
      case BTR_OP_GET_GREATER_OR_EQUAL:
        found = first_where([&](const Entry& e) { return e.value >= v; });
        break;
      case BTR_OP_GET_LESS:
        found = last_where([&](const Entry& e) { return e.value < v; });
        break;
      // Any other operation is treated as less-or-equal.
      default:
        found = last_where([&](const Entry& e) { return e.value <= v; });
        break;
    }
    if (!found) return BTR_STATUS_END_OF_FILE;
    *position = found->position;
    Place(found->position, key);
    return 0;
  }

  // Physical order is ascending position. Next and previous search from the current position, so
  // they work after its record was deleted: with records at 2, 5 and 9 and 5 deleted, next gives 9
  // and previous gives 2.
  std::int16_t Step(int operation, std::uint32_t* position) {
    const auto& r = state.records;
    std::map<std::uint32_t, ModelRecord>::const_iterator it;
    switch (operation) {
      case BTR_OP_STEP_FIRST:
        it = r.begin();
        break;
      case BTR_OP_STEP_LAST:
        it = r.empty() ? r.end() : std::prev(r.end());
        break;
      case BTR_OP_STEP_NEXT:
        if (!currency.has_record) return BTR_STATUS_INVALID_POSITIONING;
        it = r.upper_bound(currency.position);
        break;
      default:
        if (!currency.has_record) return BTR_STATUS_INVALID_POSITIONING;
        it = r.lower_bound(currency.position);
        it = it == r.begin() ? r.end() : std::prev(it);
        break;
    }
    if (it == r.end()) return BTR_STATUS_END_OF_FILE;
    *position = it->first;
    Place(it->first, -1);
    return 0;
  }

  // Only the id must be unique. Keys 1 and 2 each take a fresh sequence, so a new record goes last
  // among its duplicates. Currency lands on key 0.
  std::int16_t Insert(const Values& v, std::uint32_t* position) {
    for (const auto& [p, r] : state.records) {
      if (r.values.id == v.id) return BTR_STATUS_DUPLICATE_KEY;
    }
    ModelRecord r;
    r.values = v;
    for (int k = 1; k < kKeys; ++k) r.sequence[k] = ++state.sequence;
    *position = state.next_position++;
    state.records[*position] = r;
    Place(*position, 0);
    return 0;
  }

  // The keys are checked in order 0, 1, 2, so a duplicate id is reported before a changed group,
  // which is not modifiable.
  std::int16_t Update(const Values& v, int key) {
    if (!currency.has_record || currency.removed) return BTR_STATUS_INVALID_POSITIONING;
    auto found = state.records.find(currency.position);
    if (found == state.records.end() || found->second.version != currency.version) return BTR_STATUS_CONFLICT;
    ModelRecord& r = found->second;
    for (int k = 0; k < kKeys; ++k) {
      const bool changed = SortOf(r.values, k) != SortOf(v, k);
      if (changed && k == 2) return BTR_STATUS_MODIFIABLE_KEY;
      if (changed && k == 0) {
        for (const auto& [p, other] : state.records) {
          if (other.values.id == v.id) return BTR_STATUS_DUPLICATE_KEY;
        }
      }
    }
    // Only keys whose value changed take a new sequence, which moves the record to the end of its
    // new duplicates.
    for (int k = 1; k < kKeys; ++k) {
      if (SortOf(r.values, k) != SortOf(v, k)) r.sequence[k] = ++state.sequence;
    }
    r.values = v;
    ++r.version;
    Place(currency.position, key);
    return 0;
  }

  // Keeps the position and entry so that steps and next or previous can continue from the deleted
  // record.
  std::int16_t Delete() {
    if (!currency.has_record || currency.removed) return BTR_STATUS_INVALID_POSITIONING;
    auto found = state.records.find(currency.position);
    if (found == state.records.end() || found->second.version != currency.version) return BTR_STATUS_CONFLICT;
    state.records.erase(found);
    currency.removed = true;
    return 0;
  }

  ModelState state;
  ModelCurrency currency;
  // The state when a transaction began; abort restores it, end drops it.
  std::optional<ModelState> before_transaction;
};

TEST(ModelBased, RandomOperationsMatchTheModel) {
  // The seed comes from RECMGR_SEED when set, and the trace shows it on every failure.
  const std::uint32_t seed = testing::SeedFromEnvironment();
  SCOPED_TRACE("RECMGR_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // Narrow ranges force collisions: ids -15 to 15, names of 0 to 5 letters from a to c, groups -2
  // to 2.
  auto random_values = [&] {
    Values v;
    v.id = pick(-15, 15);
    const int length = pick(0, 5);
    for (int i = 0; i < length; ++i) v.name.push_back(static_cast<char>('a' + pick(0, 2)));
    v.group = static_cast<std::int16_t>(pick(-2, 2));
    v.payload = static_cast<std::uint32_t>(random());
    return v;
  };

  testing::ScratchDir dir;
  const std::string path = dir.File("model.dat");
  // Segment positions are 1-based: id at 1 for 4 bytes, name at 5 for 6, group at 11 for 2,
  // matching Encode's offsets 0, 4 and 10.
  ASSERT_EQ(
      testing::Create(path, testing::CreateBuffer(kRecordLength, kKeys,
                                                  {{1, 4, kKeyModifiable, kInteger},
                                                   {5, 6, kKeyDuplicates | kKeyModifiable | kKeyDescending, kZstring},
                                                   {11, 2, kKeyDuplicates, kInteger}})),
      0);
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  Model model;
  std::uint16_t none = 0;
  // The position block says where the handle stands as get position
  // answers it (read before asking: the question is a call too).
  const auto check_standing = [&] {
    const std::uint8_t standing = f.position_block[28];
    const std::uint32_t published = LoadU32(f.position_block + 24);
    std::uint8_t asked[4] = {};
    std::uint16_t length = sizeof asked;
    const std::int16_t st = BTRCALL(BTR_OP_GET_POSITION, f.position_block, asked, &length, nullptr, 0, 0);
    if (st == 0) {
      ASSERT_EQ(standing, 1);
      ASSERT_EQ(published, LoadU32(asked));
    } else {
      ASSERT_EQ(st, BTR_STATUS_INVALID_POSITIONING);
      ASSERT_EQ(standing, 2);
    }
  };
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Buckets: 0-21 insert, 22-31 update, 32-37 delete, 38-74 keyed read, 75-89 step, 90-93 direct
    // read, 94-95 reopen, 96-99 begin, or end or abort, a transaction.
    const int choice = pick(0, 99);
    std::uint32_t position = 0;
    std::int16_t expected = 0;
    std::int16_t actual = 0;
    bool compare_record = false;
    if (choice < 22) {
      const Values v = random_values();
      expected = model.Insert(v, &position);
      actual = f.Insert(Encode(v));
    } else if (choice < 32) {
      Values v = random_values();
      // Three times in four the group is kept, since a changed group always fails.
      if (model.currency.has_record && !model.currency.removed && model.state.records.count(model.currency.position) &&
          pick(0, 3) > 0) {
        // Mostly keep the group so that the update can succeed.
        v.group = model.state.records.at(model.currency.position).values.group;
      }
      // Updates name the current key, or key 0 after a physical placement.
      const int key = model.currency.key >= 0 ? model.currency.key : 0;
      expected = model.Update(v, key);
      actual = f.Update(Encode(v), key);
    } else if (choice < 38) {
      expected = model.Delete();
      actual = f.Op(BTR_OP_DELETE);
    } else if (choice < 75) {
      const int operation = BTR_OP_GET_EQUAL + pick(0, 8);
      const bool relative = operation == BTR_OP_GET_NEXT || operation == BTR_OP_GET_PREVIOUS;
      // Nine times in ten next and previous reuse the currency's key, so most of them get past the
      // key-number check.
      const int key = relative && model.currency.key >= 0 && pick(0, 9) > 0 ? model.currency.key : pick(0, 2);
      const Values search = random_values();
      expected = model.Keyed(operation, key, search, &position);
      const std::string image = Encode(search);
      // Each key value is cut from the encoded record at that key's offset and length.
      const std::string key_value = key == 0 ? image.substr(0, 4) : key == 1 ? image.substr(4, 6) : image.substr(10, 2);
      actual = relative ? f.Read(operation, key) : f.ReadKey(operation, key_value, key);
      compare_record = true;
    } else if (choice < 90) {
      const int operation =
          std::array<int, 4>{BTR_OP_STEP_FIRST, BTR_OP_STEP_LAST, BTR_OP_STEP_NEXT, BTR_OP_STEP_PREVIOUS}[pick(0, 3)];
      expected = model.Step(operation, &position);
      actual = f.Read(operation);
      compare_record = true;
    } else if (choice < 94) {
      // Key -1 asks for a direct read without a key, which leaves a physical currency.
      const int key = pick(-1, 2);
      if (!model.state.records.empty() && pick(0, 4) > 0) {
        auto it = model.state.records.begin();
        std::advance(it, pick(0, static_cast<int>(model.state.records.size()) - 1));
        position = it->first;
        expected = 0;
        model.Place(position, key);
      } else {
        // A position beyond any yet assigned, so the read must fail.
        position = model.state.next_position + 7;
        expected = BTR_STATUS_INVALID_RECORD_ADDRESS;
      }
      actual = f.Direct(position, key);
      compare_record = true;
    } else if (choice < 96) {
      // Reopening drops the currency; the closed position block must show standing 0.
      ASSERT_EQ(f.Close(), 0);
      ASSERT_EQ(f.position_block[28], 0) << "a closed block says nothing";
      ASSERT_EQ(f.Open(path), 0);
      model.currency = ModelCurrency{};
      ASSERT_NO_FATAL_FAILURE(check_standing());
      continue;
    } else if (!model.before_transaction) {
      ASSERT_EQ(BTRCALL(BTR_OP_BEGIN_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0), 0);
      model.before_transaction = model.state;
      continue;
    } else {
      // An abort restores the snapshot and an end keeps the current state; the currency is left as
      // it was.
      const bool abort = pick(0, 1) == 0;
      ASSERT_EQ(
          BTRCALL(abort ? BTR_OP_ABORT_TRANSACTION : BTR_OP_END_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0),
          0);
      if (abort) model.state = *model.before_transaction;
      model.before_transaction.reset();
      ASSERT_NO_FATAL_FAILURE(check_standing());
      continue;
    }
    ASSERT_EQ(actual, expected) << "operation choice " << choice;
    // Records are compared only after successful reads, using the position the model chose.
    if (compare_record && expected == 0) {
      ASSERT_EQ(f.record(), Encode(model.state.records.at(position).values));
    }
    ASSERT_NO_FATAL_FAILURE(check_standing());
  }
  // Ends any transaction still open when the loop finishes; the status is ignored.
  BTRCALL(BTR_OP_ABORT_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0);
}

}  // namespace
}  // namespace kor::recmgr
