// Random sequences of fetches in all seven modes, index and filter changes,
// inserts, updates and deletes through the Kor API on a table of a few
// thousand records, each step checked against a plain in-memory model of
// the table in the same order (some names fill their field with blanks,
// which keys order by and filters read without). The seed is printed;
// FETCH_MODEL_SEED gives it back (and FETCH_MODEL_STEPS the number of steps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "btrv/korbtrv/fetch/test/ordered_table.h"

namespace kor {
namespace {

using testing::KorTableTest;
using testing::OrderedTableSpec;

constexpr KORSTATUS kEndOfData = testing::Status(9, 10);

// ID number, GRP number 0-9, NAME text, QTY number with 2 decimals (may be
// empty), DAY date.
constexpr std::size_t kNameLength = 12;
enum Field : USHORT { kId, kGroup, kName, kQuantity, kDay };

OrderedTableSpec ModelTable() {
  return {{{"ID", 1, 8, 9, 0}, {"GRP", 1, 8, 3, 0}, {"NAME", 0, 12, 12}, {"QTY", 1, 8, 7, 2}, {"DAY", 4, 4, 8}},
          {{{kId}},
           {{kGroup}, {kName, true}},
           {{kQuantity, true}},
           {{kName}, {kDay}},
           {{kName, true}}}};
}

struct Row {
  long id = 0;
  long group = 0;
  std::string name;
  bool filled = false;  // NAME stored with blanks up to the field's end (no terminator)
  std::optional<long> cents;  // QTY in hundredths; empty: null
  long day = 0;               // YYYYMMDD
  ULONG position = 0;
  long sequence[5] = {};  // order among equal values of each key
  double Quantity() const { return cents ? *cents / 100.0 : 0.0; }
  // NAME as stored, which keys order by; it reads as `name`.
  std::string Stored() const { return filled ? name + std::string(kNameLength - name.size(), ' ') : name; }
};

std::string CentsText(long cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%ld.%02ld", cents < 0 ? "-" : "", std::labs(cents) / 100, std::labs(cents) % 100);
  return text;
}

struct FilterCase {
  const char* condition;
  std::function<bool(const Row&)> passes;
};

// Record-manager filters, conditions the P-code alone can judge, and key
// ranges on every kind of key.
const std::vector<FilterCase>& Filters() {
  static const std::vector<FilterCase> filters = {
      {"", [](const Row&) { return true; }},
      {"GRP = 3", [](const Row& r) { return r.group == 3; }},
      {"QTY > 20 AND GRP < 7", [](const Row& r) { return r.Quantity() > 20 && r.group < 7; }},
      {"GRP = 2 OR NAME = 'B'", [](const Row& r) { return r.group == 2 || r.name == "B"; }},
      {"$LEFT(NAME, 1) = 'C'", [](const Row& r) { return r.name[0] == 'C'; }},
      {"GRP = 1 AND QTY <= 0 OR NAME = 'A'",
       [](const Row& r) { return (r.group == 1 && r.Quantity() <= 0) || r.name == "A"; }},
      {"GRP = 4", [](const Row& r) { return r.group == 4; }},
      {"GRP = 6 AND NAME < 'C'", [](const Row& r) { return r.group == 6 && r.name < "C"; }},
      {"QTY <= 10", [](const Row& r) { return r.Quantity() <= 10; }},
      {"QTY > 100", [](const Row& r) { return r.Quantity() > 100; }},
      {"ID > 1500", [](const Row& r) { return r.id > 1500; }},
      {"NAME = 'D' AND DAY >= '1995/06/01'", [](const Row& r) { return r.name == "D" && r.day >= 19950601; }},
      {"QTY = 0", [](const Row& r) { return r.Quantity() == 0; }},
      {"$LIKE(NAME, 'B%')", [](const Row& r) { return r.name[0] == 'B'; }},
      {"$LIKE(NAME, 'CA')", [](const Row& r) { return r.name == "CA"; }},
      {"NAME = 'B'", [](const Row& r) { return r.name == "B"; }},
      {"NAME <= 'B'", [](const Row& r) { return r.name <= "B"; }},
      {"NAME > 'CA'", [](const Row& r) { return r.name > "CA"; }},
      {"NAME < 'D'", [](const Row& r) { return r.name < "D"; }},
      {"NAME <> 'E'", [](const Row& r) { return r.name != "E"; }},
      {"GRP = 5 AND NAME >= 'DA'", [](const Row& r) { return r.group == 5 && r.name >= "DA"; }},
  };
  return filters;
}

// The model: the rows in a map by ID, the order of the selected key and the
// filter, and the current row (none after a delete of the last row passing
// the filter, and at the start).
class Model {
 public:
  std::map<long, Row> rows;
  int key = -1;
  std::size_t filter = 0;
  std::optional<long> current;
  long nextSequence = 0;

  bool Passes(const Row& r) const { return Filters()[filter].passes(r); }

  // Strict order of the rows in the selected key (or physical order).
  bool Before(const Row& a, const Row& b) const {
    switch (key) {
      case 0: return a.id < b.id;
      case 1:
        if (a.group != b.group) return a.group < b.group;
        if (a.Stored() != b.Stored()) return a.Stored() > b.Stored();
        return a.sequence[1] < b.sequence[1];
      case 2: {
        // Descending by value; the null pattern sorts just above 0.
        const long qa = a.cents ? *a.cents * 2 : 1;
        const long qb = b.cents ? *b.cents * 2 : 1;
        if (qa != qb) return qa > qb;
        return a.sequence[2] < b.sequence[2];
      }
      case 3:
        if (a.Stored() != b.Stored()) return a.Stored() < b.Stored();
        if (a.day != b.day) return a.day < b.day;
        return a.sequence[3] < b.sequence[3];
      case 4:
        if (a.Stored() != b.Stored()) return a.Stored() > b.Stored();
        return a.sequence[4] < b.sequence[4];
      default: return a.position < b.position;
    }
  }
  std::vector<const Row*> Ordered(bool passingOnly) const {
    std::vector<const Row*> out;
    for (const auto& [id, row] : rows) {
      if (!passingOnly || Passes(row)) out.push_back(&row);
    }
    std::sort(out.begin(), out.end(), [this](const Row* a, const Row* b) { return Before(*a, *b); });
    return out;
  }
  // The n-th row passing the filter after (or before) the current row.
  std::optional<long> Step(long n, bool forward) const {
    const std::vector<const Row*> all = Ordered(false);
    const Row& here = rows.at(*current);
    auto at = std::find(all.begin(), all.end(), &here) - all.begin();
    for (long i = at + (forward ? 1 : -1); i >= 0 && i < static_cast<long>(all.size()); i += forward ? 1 : -1) {
      if (Passes(*all[i]) && --n == 0) return all[i]->id;
    }
    return std::nullopt;
  }
};

class FetchModelTest : public KorTableTest {
 protected:
  // One transaction: a commit per record would make loading the slow part.
  void Load(std::mt19937& random, int records) {
    ASSERT_EQ(KorBeginWork(login_), 0u);
    for (int i = 0; i < records; ++i) InsertRandom(random, i % 2 == 0);
    ASSERT_EQ(KorCommitWork(login_), 0u);
  }

  Row RandomValues(std::mt19937& random, long id) {
    Row r;
    r.id = id;
    r.group = static_cast<long>(random() % 10);
    const int length = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < length; ++i) r.name.push_back(static_cast<char>('A' + random() % 6));
    // Blank-filled names read as the name; a blank before the terminator
    // stays, and sorts between them.
    r.filled = random() % 5 == 0;
    if (!r.filled && random() % 6 == 0) r.name.push_back(' ');
    if (random() % 8 != 0) r.cents = static_cast<long>(random() % 20001) - 5000;
    if (random() % 20 == 0) r.cents = 0;
    r.day = 19900000 + static_cast<long>(random() % 10) * 10000 + static_cast<long>(random() % 12 + 1) * 100 +
            static_cast<long>(random() % 28 + 1);
    return r;
  }

  std::vector<std::string> Texts(const Row& r) {
    return {std::to_string(r.id), std::to_string(r.group), r.Stored(), r.cents ? CentsText(*r.cents) : "",
            std::to_string(r.day)};
  }

  void InsertRandom(std::mt19937& random, bool recount) {
    Row r = RandomValues(random, ++lastId_);
    ASSERT_EQ(Insert(Texts(r), recount), 0u);
    ASSERT_EQ(KorGetCurrentPos(login_, table_, &r.position), 0u);
    for (long& s : r.sequence) s = model_.nextSequence++;
    model_.rows[r.id] = r;
    model_.current = r.id;
  }

  void UpdateRandom(std::mt19937& random) {
    Row& r = model_.rows.at(*model_.current);
    const Row values = RandomValues(random, r.id);
    const Row before = r;
    switch (random() % 4) {
      case 0: r.group = values.group; break;
      case 1:
        r.name = values.name;
        r.filled = values.filled;
        break;
      case 2: r.cents = values.cents; break;
      default: r.day = values.day; break;
    }
    const std::vector<std::string> texts = Texts(r);
    for (USHORT f = kGroup; f <= kDay; ++f) ASSERT_EQ(Set(f, texts[f]), 0u);
    ASSERT_EQ(KorUpdateCurrent(login_, table_), 0u);
    // A record whose key value changed goes behind the records with the
    // new value.
    const bool renamed = r.Stored() != before.Stored();
    if (r.group != before.group || renamed) r.sequence[1] = model_.nextSequence++;
    if (r.cents != before.cents) r.sequence[2] = model_.nextSequence++;
    if (renamed || r.day != before.day) r.sequence[3] = model_.nextSequence++;
    if (renamed) r.sequence[4] = model_.nextSequence++;
  }

  void Delete() {
    const std::optional<long> following = model_.Step(1, true);
    ASSERT_EQ(KorDeleteCurrent(login_, table_), 0u);
    model_.rows.erase(*model_.current);
    model_.current = following;
    if (!following) {
      EXPECT_EQ(Get(kId), "") << "an empty record buffer after the last record";
    }
  }

  // One fetch: the expected row (none: the fetch fails and the current row
  // stays).
  void CheckFetch(USHORT mode, LONG mpos, std::optional<long> expected, const std::string& what) {
    const KORSTATUS status = Fetch(mode, mpos);
    if (expected) {
      ASSERT_EQ(status, 0u) << what;
      model_.current = expected;
    } else {
      ASSERT_EQ(status, kEndOfData) << what;
    }
    if (model_.current) CheckCurrent(what);
  }

  void CheckCurrent(const std::string& what) {
    const Row& r = model_.rows.at(*model_.current);
    ASSERT_EQ(Get(kId), std::to_string(r.id)) << what;
    ASSERT_EQ(Get(kName), r.name) << what;
  }

  void FetchRandom(std::mt19937& random) {
    const std::vector<const Row*> passing = model_.Ordered(true);
    const long n = static_cast<long>(passing.size());
    const auto nth = [&](long i) -> std::optional<long> {
      if (i < 0 || i >= n) return std::nullopt;
      return passing[i]->id;
    };
    // Steps from the current row need one.
    const unsigned kinds = model_.current ? 7 : 3;
    switch (random() % kinds) {
      case 0: CheckFetch(kFetchFirstMode, 0, nth(0), "first"); return;
      case 1: CheckFetch(kFetchLastMode, 0, nth(n - 1), "last"); return;
      case 2: {
        long mpos = static_cast<long>(random() % (n + 3)) + 1;
        if (random() % 3 == 0) mpos = -mpos;
        if (mpos == 0) mpos = 1;
        CheckFetch(kFetchAbsoluteMode, mpos, mpos > 0 ? nth(mpos - 1) : nth(n + mpos),
                   "absolute " + std::to_string(mpos));
        return;
      }
      case 3: CheckFetch(kFetchNextMode, 0, model_.Step(1, true), "next"); return;
      case 4: CheckFetch(kFetchPreviousMode, 0, model_.Step(1, false), "previous"); return;
      case 5: {
        const long distance = 1 + static_cast<long>(random() % (random() % 4 == 0 ? 400 : 5));
        const bool forward = random() % 2 == 0;
        CheckFetch(kFetchRelativeMode, forward ? distance : -distance, model_.Step(distance, forward),
                   "relative " + std::to_string(forward ? distance : -distance));
        return;
      }
      default: CheckFetch(kFetchCurrentMode, 0, model_.current, "current"); return;
    }
  }

  void Step(std::mt19937& random, int step) {
    const std::string at = " at step " + std::to_string(step);
    const unsigned choice = random() % 100;
    if (choice < 62) {
      FetchRandom(random);
    } else if (choice < 66) {
      model_.key = static_cast<int>(random() % 6) - 1;
      ASSERT_EQ(KorSelectIndex(login_, table_, model_.key), 0u) << at;
      if (model_.current) CheckCurrent("select index" + at);
    } else if (choice < 70) {
      model_.filter = random() % Filters().size();
      ASSERT_EQ(Filter(Filters()[model_.filter].condition), 0u) << Filters()[model_.filter].condition;
    } else if (choice < 78) {
      InsertRandom(random, random() % 2 == 0);
    } else if (choice < 86 && model_.current) {
      UpdateRandom(random);
    } else if (choice < 92 && model_.current) {
      Delete();
    } else if (choice < 96) {
      ASSERT_EQ(Count(), model_.Ordered(true).size()) << "count" << at;
      if (model_.current) CheckCurrent("count" + at);
    } else if (!model_.rows.empty()) {
      auto it = model_.rows.begin();
      std::advance(it, random() % model_.rows.size());
      ASSERT_EQ(KorSetCurrentPos(login_, table_, it->second.position), 0u) << at;
      model_.current = it->first;
      CheckCurrent("set current position" + at);
    }
  }

  static constexpr USHORT kFetchCurrentMode = 0;
  static constexpr USHORT kFetchFirstMode = 1;
  static constexpr USHORT kFetchLastMode = 2;
  static constexpr USHORT kFetchPreviousMode = 3;
  static constexpr USHORT kFetchNextMode = 4;
  static constexpr USHORT kFetchAbsoluteMode = 5;
  static constexpr USHORT kFetchRelativeMode = 6;

  Model model_;
  long lastId_ = 0;
};

unsigned long FromEnvironment(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && text[0] != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

TEST_F(FetchModelTest, RandomSequencesAgreeWithTheModel) {
  const unsigned long seed = FromEnvironment("FETCH_MODEL_SEED", std::random_device{}());
  const unsigned long steps = FromEnvironment("FETCH_MODEL_STEPS", 4000);
  std::cout << "FETCH_MODEL_SEED=" << seed << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  OpenTable(ModelTable());
  Load(random, 3000);
  ASSERT_FALSE(HasFatalFailure());
  for (unsigned long step = 0; step < steps && !HasFatalFailure(); ++step) {
    SCOPED_TRACE("FETCH_MODEL_SEED=" + std::to_string(seed) + " step " + std::to_string(step) + " key " +
                 std::to_string(model_.key) + " filter \"" + Filters()[model_.filter].condition + "\"");
    Step(random, static_cast<int>(step));
  }
}

}  // namespace
}  // namespace kor
