// Extended calls: descriptor checks, filters evaluated strictly left to
// right, field-to-field and LIKE terms, reject counts with status 60,
// extractors and the answer layout, starting with or after the current
// record, and insert extended with its count of records inserted.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "btr_test_util.h"

namespace kor::recmgr {
namespace {

using testing::Btr;

// Records of 20 bytes: id (integer, key 0, and key 2 descending), value =
// id % 10 (integer, key 1 with duplicates), name "n<id>" (zstring 10),
// flag = id % 2.
constexpr std::uint16_t kRecordLength = 20;
constexpr int kRecords = 100;

std::string Record(std::int32_t id) {
  std::string r(kRecordLength, '\0');
  StoreU32(r.data(), static_cast<std::uint32_t>(id));
  StoreU32(r.data() + 4, static_cast<std::uint32_t>(id % 10));
  const std::string name = "n" + std::to_string(id);
  r.replace(8, name.size(), name);
  r[18] = static_cast<char>(id % 2);
  return r;
}

std::string Int(std::int32_t v) { return testing::IntKey(v); }

struct Term {
  std::uint8_t type;
  std::uint16_t length;
  std::uint16_t offset;
  std::uint8_t comparison;
  std::uint8_t connector;
  std::string value;      // the constant, or
  int other_offset = -1;  // the second field
};

struct Field {
  std::uint16_t length;
  std::uint16_t offset;
};

std::vector<std::uint8_t> Descriptor(const std::vector<Term>& terms, std::uint16_t records,
                                     const std::vector<Field>& fields, std::uint16_t rejects = 0,
                                     const char* id = "EG") {
  std::string d(8, '\0');
  d[2] = id[0];
  d[3] = id[1];
  StoreU16(&d[4], rejects);
  StoreU16(&d[6], static_cast<std::uint16_t>(terms.size()));
  for (const Term& t : terms) {
    std::string term(7, '\0');
    term[0] = static_cast<char>(t.type);
    StoreU16(&term[1], t.length);
    StoreU16(&term[3], t.offset);
    term[5] = static_cast<char>(t.comparison | (t.other_offset >= 0 ? 0x40 : 0));
    term[6] = static_cast<char>(t.connector);
    if (t.other_offset >= 0) {
      term += Int(t.other_offset).substr(0, 2);
    } else {
      term += t.value;
    }
    d += term;
  }
  std::string tail(4, '\0');
  StoreU16(&tail[0], records);
  StoreU16(&tail[2], static_cast<std::uint16_t>(fields.size()));
  d += tail;
  for (const Field& f : fields) {
    std::string e(4, '\0');
    StoreU16(&e[0], f.length);
    StoreU16(&e[2], f.offset);
    d += e;
  }
  StoreU16(&d[0], static_cast<std::uint16_t>(d.size()));
  return std::vector<std::uint8_t>(d.begin(), d.end());
}

struct Answer {
  std::int16_t status;
  std::vector<std::int32_t> ids;  // the first extracted field when it is 4 bytes, else the positions
  std::vector<std::uint32_t> positions;
};

// Creates the file of records 1 to `records` at `path` and opens it in f.
void MakeFile(const std::string& path, int records, Btr* f) {
  ASSERT_EQ(testing::Create(path, testing::CreateBuffer(kRecordLength, 3,
                                                        {{1, 4, 0, kInteger},
                                                         {5, 4, kKeyDuplicates, kInteger},
                                                         {1, 4, kKeyDescending, kInteger}})),
            0);
  ASSERT_EQ(f->Open(path), 0);
  std::uint16_t length = 0;
  ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION, nullptr, &length), 0);
  for (int i = 1; i <= records; ++i) ASSERT_EQ(f->Insert(Record(i)), 0);
  ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION, nullptr, &length), 0);
}

class Extended : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("ext.dat");
    MakeFile(path_, kRecords, &f_);
  }
  Answer Run(int operation, const std::vector<std::uint8_t>& descriptor, std::size_t capacity = 8192,
             int key_number = 0) {
    f_.data.assign(std::max(capacity, descriptor.size()), 0);
    std::copy(descriptor.begin(), descriptor.end(), f_.data.begin());
    f_.length = static_cast<std::uint16_t>(capacity);
    Answer a;
    a.status = BTRCALL(static_cast<std::uint16_t>(operation), f_.position_block, f_.data.data(), &f_.length, f_.key,
                       255, static_cast<std::uint16_t>(key_number));
    const bool answered = a.status == 0 || a.status == BTR_STATUS_END_OF_FILE ||
                          a.status == BTR_STATUS_REJECT_COUNT_REACHED ||
                          (a.status == BTR_STATUS_DATA_BUFFER_LENGTH && descriptor.size() <= capacity);
    if (!answered) return a;
    const std::uint16_t count = LoadU16(f_.data.data());
    std::size_t at = 2;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint16_t length = LoadU16(f_.data.data() + at);
      a.positions.push_back(LoadU32(f_.data.data() + at + 2));
      a.ids.push_back(length >= 4 ? static_cast<std::int32_t>(LoadU32(f_.data.data() + at + 6)) : -1);
      at += 6 + length;
    }
    EXPECT_EQ(at, f_.length) << "the data length covers the answer exactly";
    return a;
  }
  std::vector<std::int32_t> Ids(std::initializer_list<int> from_to_step) {
    const auto* v = from_to_step.begin();
    std::vector<std::int32_t> ids;
    for (int i = v[0]; i <= v[1]; i += v[2]) ids.push_back(i);
    return ids;
  }

  testing::ScratchDir dir_;
  std::string path_;
  Btr f_;
};

const Term kValueIs3{kInteger, 4, 4, 1, 0, Int(3)};

TEST_F(Extended, DescriptorMustBeExact) {
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  const auto good = Descriptor({kValueIs3}, 5, {{4, 0}});
  auto longer = good;
  StoreU16(longer.data(), static_cast<std::uint16_t>(good.size() + 1));
  longer.push_back(0);
  auto bad_id = Descriptor({kValueIs3}, 5, {{4, 0}}, 0, "XX");
  auto bad_comparison = Descriptor({{kInteger, 4, 4, 7, 0, Int(3)}}, 5, {{4, 0}});
  auto reserved = Descriptor({{kInteger, 4, 4, 1 | 0x10, 0, Int(3)}}, 5, {{4, 0}});
  auto open_connector = Descriptor({{kInteger, 4, 4, 1, 1, Int(3)}}, 5, {{4, 0}});
  auto early_end = Descriptor({{kInteger, 4, 4, 1, 0, Int(3)}, kValueIs3}, 5, {{4, 0}});
  auto past_record = Descriptor({{kInteger, 4, 18, 1, 0, Int(3)}}, 5, {{4, 0}});
  auto bad_length = Descriptor({{kInteger, 3, 4, 1, 0, "abc"}}, 5, {{4, 0}});
  auto no_records = Descriptor({kValueIs3}, 0, {{4, 0}});
  for (const auto& d :
       {longer, bad_id, bad_comparison, reserved, open_connector, early_end, past_record, bad_length, no_records}) {
    EXPECT_EQ(Run(BTR_OP_STEP_NEXT_EXTENDED, d).status, BTR_STATUS_INCORRECT_DESCRIPTOR);
  }
  EXPECT_EQ(Run(BTR_OP_STEP_NEXT_EXTENDED, good, good.size() - 1).status, BTR_STATUS_DATA_BUFFER_LENGTH);
  EXPECT_EQ(Run(BTR_OP_GET_NEXT_EXTENDED, good).status, BTR_STATUS_INVALID_POSITIONING) << "no key position yet";
  ASSERT_EQ(f_.Read(BTR_OP_GET_FIRST, 0), 0);
  EXPECT_EQ(Run(BTR_OP_GET_NEXT_EXTENDED, good, 8192, 1).status, BTR_STATUS_DIFFERENT_KEY_NUMBER);
  EXPECT_EQ(Run(BTR_OP_GET_NEXT_EXTENDED + BTR_BIAS_SINGLE_NO_WAIT, good).status, BTR_STATUS_INVALID_OPERATION);
}

TEST_F(Extended, FilterAndExtractInPhysicalOrder) {
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  const Answer a = Run(BTR_OP_STEP_NEXT_EXTENDED, Descriptor({kValueIs3}, 500, {{4, 0}, {10, 8}}), 8192);
  EXPECT_EQ(a.status, BTR_STATUS_END_OF_FILE) << "fewer matches than asked for";
  EXPECT_EQ(a.ids, Ids({3, 93, 10}));
  // The answer of the first record: length 14, its position, id, then the name.
  EXPECT_EQ(LoadU16(f_.data.data() + 2), 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f_.data.data()) + 12, 2), "n3");
  // Asking for three: status 0, and the handle stands on the third.
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  const Answer three = Run(BTR_OP_STEP_NEXT_EXTENDED, Descriptor({kValueIs3}, 3, {{4, 0}}));
  EXPECT_EQ(three.status, 0);
  EXPECT_EQ(three.ids, Ids({3, 23, 10}));
  std::uint32_t position = 0;
  ASSERT_EQ(f_.Position(&position), 0);
  EXPECT_EQ(position, three.positions.back());
  const Answer back = Run(BTR_OP_STEP_PREVIOUS_EXTENDED, Descriptor({kValueIs3}, 10, {{4, 0}}));
  EXPECT_EQ(back.status, BTR_STATUS_END_OF_FILE);
  EXPECT_EQ(back.ids, (std::vector<std::int32_t>{13, 3}));
}

TEST_F(Extended, UseCurrentStartsWithTheCurrentRecord) {
  ASSERT_EQ(f_.ReadKey(BTR_OP_GET_EQUAL, Int(13)), 0);
  EXPECT_EQ(Run(BTR_OP_GET_NEXT_EXTENDED, Descriptor({kValueIs3}, 1, {{4, 0}}, 0, "UC")).ids, Ids({13, 13, 1}));
  ASSERT_EQ(f_.ReadKey(BTR_OP_GET_EQUAL, Int(13)), 0);
  EXPECT_EQ(Run(BTR_OP_GET_NEXT_EXTENDED, Descriptor({kValueIs3}, 1, {{4, 0}})).ids, Ids({23, 23, 1}));
}

TEST_F(Extended, RejectCountStopsWithStatus60AndCallsContinue) {
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  std::vector<std::int32_t> all;
  int calls = 0;
  for (;;) {
    const Answer a = Run(BTR_OP_STEP_NEXT_EXTENDED, Descriptor({kValueIs3}, 100, {{4, 0}}, 5));
    ++calls;
    all.insert(all.end(), a.ids.begin(), a.ids.end());
    if (a.status != BTR_STATUS_REJECT_COUNT_REACHED) {
      EXPECT_EQ(a.status, BTR_STATUS_END_OF_FILE);
      break;
    }
  }
  EXPECT_EQ(all, Ids({3, 93, 10}));
  EXPECT_EQ(calls, 18) << "every fifth rejection ends a call: 89 rejections";
}

TEST_F(Extended, TermsGoStrictlyLeftToRight) {
  // value = 1 OR value = 2 AND flag = 0: (1 or 2) and even, so only value 2.
  const std::vector<Term> terms = {
      {kInteger, 4, 4, 1, 2, Int(1)}, {kInteger, 4, 4, 1, 1, Int(2)}, {kLogical, 1, 18, 1, 0, std::string(1, '\0')}};
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  EXPECT_EQ(Run(BTR_OP_STEP_NEXT_EXTENDED, Descriptor(terms, 100, {{4, 0}})).ids, Ids({2, 92, 10}));
  // id > value compares two fields: false for 1..9 only (the first record is
  // skipped by EG anyway).
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  Term by_field{kInteger, 4, 0, 2, 0, "", 4};
  EXPECT_EQ(Run(BTR_OP_STEP_NEXT_EXTENDED, Descriptor({by_field}, 200, {{4, 0}})).ids, Ids({10, 100, 1}));
  // Texts compared without case.
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  std::string name(10, '\0');
  name.replace(0, 3, "N42");
  Term folded{kZstring, 10, 8, 1 | 0x80, 0, name};
  EXPECT_EQ(Run(BTR_OP_STEP_NEXT_EXTENDED, Descriptor({folded}, 5, {{4, 0}})).ids, Ids({42, 42, 1}));
  folded.comparison = 1;
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  EXPECT_TRUE(Run(BTR_OP_STEP_NEXT_EXTENDED, Descriptor({folded}, 5, {{4, 0}})).ids.empty());
}

// A LIKE term matches the text of a field and joins the other terms as any
// term does.
TEST_F(Extended, LikeTermsJoinTheOthers) {
  std::string operand(3, '\0');  // the text as it stands: up to its zero
  StoreU16(&operand[1], 3);
  operand += "n_7";
  // name LIKE 'n_7' (comparison 7) OR value = 3
  const std::vector<Term> terms = {{kZstring, 10, 8, 7, 2, operand}, {kInteger, 4, 4, 1, 0, Int(3)}};
  std::vector<std::int32_t> expected;
  for (int id = 2; id <= kRecords; ++id) {
    if (id % 10 == 3 || (id >= 10 && id < 100 && id % 10 == 7)) expected.push_back(id);
  }
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  const Answer a = Run(BTR_OP_STEP_NEXT_EXTENDED, Descriptor(terms, 100, {{4, 0}}));
  EXPECT_EQ(a.status, BTR_STATUS_END_OF_FILE);
  EXPECT_EQ(a.ids, expected);
}

TEST_F(Extended, KeyOrderAndPositionsOnlyAnswers) {
  ASSERT_EQ(f_.Read(BTR_OP_GET_FIRST, 1), 0);  // value 0, id 10
  // No extractor: six bytes per record, positions only.
  const Answer a = Run(BTR_OP_GET_NEXT_EXTENDED, Descriptor({}, 12, {}), 8192, 1);
  EXPECT_EQ(a.status, 0);
  ASSERT_EQ(a.positions.size(), 12u);
  EXPECT_EQ(f_.length, 2 + 12 * 6);
  EXPECT_EQ(LoadU32(f_.key), 1u) << "the key buffer holds the last record's key value";
  // The handle stands on the last one, in key order.
  ASSERT_EQ(f_.Read(BTR_OP_GET_NEXT, 1), 0);
  EXPECT_EQ(LoadU32(f_.data.data()), 31u);
  // In key 1 order: the remaining value-0 ids 20..100, then value 1 ids 1, 11, 21.
  std::vector<std::int32_t> ids;
  for (std::uint32_t p : a.positions) {
    ASSERT_EQ(f_.Direct(p, 1), 0);
    ids.push_back(static_cast<std::int32_t>(LoadU32(f_.data.data())));
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{20, 30, 40, 50, 60, 70, 80, 90, 100, 1, 11, 21}));
}

// A term marked +32 ends a keyed read at the first record that fails it on
// the far side of its constant; everywhere else the mark changes nothing.
struct EndCase {
  const char* name;
  int key;
  bool forward;
  std::int32_t start;  // the read starts after this id
  std::vector<Term> terms;
  std::vector<std::int32_t> ids;
  std::int16_t status;
};

constexpr std::uint8_t kEnds = 0x20;
const Term kIdBelow30{kInteger, 4, 0, 3 | kEnds, 0, Int(30)};

const EndCase kEndCases[] = {
    {"UpperBoundEndsAForwardRead", 0, true, 19, {kIdBelow30}, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, 9},
    {"UnmarkedGoesOnToTheRejectCount", 0, true, 19, {{kInteger, 4, 0, 3, 0, Int(30)}},
     {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, 60},
    {"LowerBoundEndsABackwardRead", 0, false, 31, {{kInteger, 4, 0, 2 | kEnds, 0, Int(20)}},
     {30, 29, 28, 27, 26, 25, 24, 23, 22, 21}, 9},
    // 23 and 24 fail below 25 and are rejected; 26 fails beyond it.
    {"EqualityEndsBeyondItsValueOnly", 0, true, 22, {{kInteger, 4, 0, 1 | kEnds, 0, Int(25)}}, {25}, 9},
    {"BoundOnTheOtherSideDoesNotEnd", 0, true, 19, {{kInteger, 4, 0, 2 | kEnds, 0, Int(50)}}, {}, 60},
    {"DescendingKeyForward", 2, true, 31, {{kInteger, 4, 0, 5 | kEnds, 0, Int(25)}}, {30, 29, 28, 27, 26, 25}, 9},
    {"DescendingKeyBackward", 2, false, 19, {{kInteger, 4, 0, 6 | kEnds, 0, Int(23)}}, {20, 21, 22, 23}, 9},
    {"OrConnectorIgnoresTheMark", 0, true, 19, {{kInteger, 4, 0, 3 | kEnds, 2, Int(30)}, {kInteger, 4, 4, 1, 0, Int(9)}},
     {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, 60},
    {"FieldOutsideTheKeyIgnoresTheMark", 0, true, 19, {{kInteger, 4, 4, 3 | kEnds, 0, Int(3)}}, {20, 21, 22}, 60},
};

class ExtendedEnd : public Extended, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ExtendedEnd, MarkedTermEndsTheRead) {
  const EndCase& c = GetParam();
  ASSERT_EQ(f_.ReadKey(BTR_OP_GET_EQUAL, Int(c.start), c.key), 0);
  const Answer a = Run(c.forward ? BTR_OP_GET_NEXT_EXTENDED : BTR_OP_GET_PREVIOUS_EXTENDED,
                       Descriptor(c.terms, 100, {{4, 0}}, 3), 8192, c.key);
  EXPECT_EQ(a.status, c.status);
  EXPECT_EQ(a.ids, c.ids);
}

TEST_F(Extended, ReadEndedByAMarkStandsOnTheRecordThatEndedIt) {
  ASSERT_EQ(f_.ReadKey(BTR_OP_GET_EQUAL, Int(19)), 0);
  ASSERT_EQ(Run(BTR_OP_GET_NEXT_EXTENDED, Descriptor({kIdBelow30}, 100, {{4, 0}})).status, BTR_STATUS_END_OF_FILE);
  ASSERT_EQ(f_.Read(BTR_OP_GET_NEXT, 0), 0);
  EXPECT_EQ(LoadU32(f_.data.data()), 31u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtendedEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A read with nothing to extract judges terms on the key's own segments from
// the key entries alone; with a field to extract it reads every record.
// Both must find the same records and leave the handle in the same place.
TEST_F(Extended, EntriesJudgeAsRecordsDo) {
  struct Case {
    int key;
    std::vector<Term> terms;
  };
  const Case cases[] = {
      {1, {{kInteger, 4, 4, 1, 0, Int(3)}}},
      {0, {{kInteger, 4, 0, 2, 1, Int(50)}, {kInteger, 4, 0, 6, 0, Int(70)}}},
      {2, {{kInteger, 4, 0, 3, 2, Int(10)}, {kInteger, 4, 0, 5, 0, Int(95)}}},
      {2, {{kInteger, 4, 0, 4 | kEnds, 0, Int(7)}}},
      {0, {{kInteger, 4, 4, 1, 0, Int(3)}}},  // a field outside key 0: records are read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<std::pair<Answer, std::uint32_t>> results;
    for (const std::vector<Field>& fields : {std::vector<Field>{}, std::vector<Field>{{4, 0}}}) {
      ASSERT_EQ(f_.Read(BTR_OP_GET_FIRST, c.key), 0);
      const Answer a = Run(BTR_OP_GET_NEXT_EXTENDED, Descriptor(c.terms, 30, fields), 8192, c.key);
      std::uint32_t current = 0;
      EXPECT_EQ(f_.Position(&current), 0);
      results.emplace_back(a, current);
    }
    EXPECT_EQ(results[0].first.status, results[1].first.status);
    EXPECT_EQ(results[0].first.positions, results[1].first.positions);
    EXPECT_FALSE(results[1].first.positions.empty());
    EXPECT_EQ(results[0].second, results[1].second) << "the handle stands on the same record";
  }
}

TEST_F(Extended, AnswerThatDoesNotFitStopsWithWhatFits) {
  ASSERT_EQ(f_.Read(BTR_OP_STEP_FIRST), 0);
  // 2 + 3 * (6 + 20) = 80 bytes hold three whole records.
  const auto d = Descriptor({}, 10, {{20, 0}});
  const Answer a = Run(BTR_OP_STEP_NEXT_EXTENDED, d, 90);
  EXPECT_EQ(a.status, BTR_STATUS_DATA_BUFFER_LENGTH);
  EXPECT_EQ(a.ids, Ids({2, 4, 1}));
  EXPECT_EQ(Run(BTR_OP_STEP_NEXT_EXTENDED, d, 90).ids, Ids({5, 7, 1})) << "the next call goes on after them";
}

// The same extended read called again and again (as a program takes the
// records a filter passes one at a time) is answered from answers read
// ahead. Every call must answer as a read made afresh would: the same bytes,
// status, key value and current record, also when the file or the handle
// changed in between. An unlock before a call makes that call read afresh.
class ExtendedInTurn : public Extended {
 protected:
  struct Step {
    std::int16_t status;
    std::vector<std::uint8_t> answer;
    std::string key;
    std::uint32_t position;
    bool operator==(const Step&) const = default;
  };
  Step Call(int operation, const std::vector<std::uint8_t>& descriptor, int key, bool afresh,
            std::size_t capacity = 8192) {
    if (afresh) {
      EXPECT_EQ(f_.Op(BTR_OP_UNLOCK, 0), 0);
    }
    f_.data.assign(std::max(capacity, descriptor.size()), 0);
    std::copy(descriptor.begin(), descriptor.end(), f_.data.begin());
    std::memset(f_.key, 0x5A, sizeof f_.key);
    f_.length = static_cast<std::uint16_t>(capacity);
    Step s{BTRCALL(static_cast<std::uint16_t>(operation), f_.position_block, f_.data.data(), &f_.length, f_.key, 255,
                   static_cast<std::uint16_t>(key)),
           {}, std::string(reinterpret_cast<const char*>(f_.key), 8), 0};
    s.answer.assign(f_.data.begin(), f_.data.begin() + f_.length);
    f_.Position(&s.position);
    return s;
  }
  // Stands on the first record of `operation`'s order and direction, then
  // calls until a status other than 0 and 60 (or 300 calls).
  std::vector<Step> Calls(int operation, const std::vector<std::uint8_t>& descriptor, int key, bool afresh) {
    const bool keyed = operation == BTR_OP_GET_NEXT_EXTENDED || operation == BTR_OP_GET_PREVIOUS_EXTENDED;
    const bool forward = operation == BTR_OP_GET_NEXT_EXTENDED || operation == BTR_OP_STEP_NEXT_EXTENDED;
    const int first = keyed ? (forward ? BTR_OP_GET_FIRST : BTR_OP_GET_LAST)
                            : (forward ? BTR_OP_STEP_FIRST : BTR_OP_STEP_LAST);
    EXPECT_EQ(f_.Read(first, key), 0);
    std::vector<Step> steps;
    for (int i = 0; i < 300; ++i) {
      steps.push_back(Call(operation, descriptor, key, afresh));
      if (steps.back().status != 0 && steps.back().status != BTR_STATUS_REJECT_COUNT_REACHED) break;
    }
    return steps;
  }
};

TEST_F(ExtendedInTurn, AnswersAsReadsMadeAfresh) {
  struct Case {
    const char* name;
    int key;
    std::vector<Term> terms;
    std::uint16_t records;
    std::uint16_t rejects;
  };
  const Term every_tenth{kInteger, 4, 4, 1, 0, Int(3)};
  const Case cases[] = {
      {"OneAtATime", 0, {every_tenth}, 1, 0},
      {"RejectCountsBetween", 0, {every_tenth}, 1, 4},
      {"SeveralAtATime", 1, {every_tenth}, 3, 0},
      {"EndedByAMark", 0, {{kInteger, 4, 0, 3 | kEnds, 1, Int(60)}, every_tenth}, 1, 0},
      {"NoTerms", 2, {}, 7, 0},
  };
  for (const Case& c : cases) {
    for (int operation : {BTR_OP_GET_NEXT_EXTENDED, BTR_OP_GET_PREVIOUS_EXTENDED, BTR_OP_STEP_NEXT_EXTENDED,
                          BTR_OP_STEP_PREVIOUS_EXTENDED}) {
      SCOPED_TRACE(std::string(c.name) + " operation " + std::to_string(operation));
      const auto d = Descriptor(c.terms, c.records, {{4, 0}, {10, 8}}, c.rejects);
      const std::vector<Step> afresh = Calls(operation, d, c.key, true);
      const std::vector<Step> in_turn = Calls(operation, d, c.key, false);
      EXPECT_GT(afresh.size(), 2u);
      EXPECT_EQ(afresh, in_turn);
    }
  }
}

TEST_F(ExtendedInTurn, ChangesBetweenCallsAreSeen) {
  const auto d = Descriptor({{kInteger, 4, 4, 1, 0, Int(3)}}, 1, {{4, 0}});
  const auto next = [&] { return Call(BTR_OP_GET_NEXT_EXTENDED, d, 0, false); };
  const auto id_of = [](const Step& s) { return static_cast<std::int32_t>(LoadU32(s.answer.data() + 8)); };
  Btr other;
  ASSERT_EQ(other.Open(path_), 0);
  ASSERT_EQ(f_.Read(BTR_OP_GET_FIRST, 0), 0);
  EXPECT_EQ(id_of(next()), 3);
  // Another handle deletes the next record that passes and puts in a 14 that passes.
  ASSERT_EQ(other.ReadKey(BTR_OP_GET_EQUAL, Int(13), 0), 0);
  ASSERT_EQ(other.Op(BTR_OP_DELETE, 0), 0);
  ASSERT_EQ(other.ReadKey(BTR_OP_GET_EQUAL, Int(14), 0), 0);
  ASSERT_EQ(other.Op(BTR_OP_DELETE, 0), 0);
  std::string changed = Record(14);
  StoreU32(changed.data() + 4, 3);
  ASSERT_EQ(other.Insert(changed, 0), 0);
  EXPECT_EQ(id_of(next()), 14);
  EXPECT_EQ(id_of(next()), 23);
  // Inside the process's own transaction its writes are seen at once.
  std::uint16_t length = 0;
  ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION, nullptr, &length), 0);
  ASSERT_EQ(other.ReadKey(BTR_OP_GET_EQUAL, Int(33), 0), 0);
  ASSERT_EQ(other.Op(BTR_OP_DELETE, 0), 0);
  EXPECT_EQ(id_of(next()), 43);
  ASSERT_EQ(testing::Call(BTR_OP_ABORT_TRANSACTION, nullptr, &length), 0);
  // The handle moved by another call goes on from where it now stands.
  ASSERT_EQ(f_.ReadKey(BTR_OP_GET_EQUAL, Int(70), 0), 0);
  EXPECT_EQ(id_of(next()), 73);
  // A buffer too small for the next answer gets 22, as a fresh read does.
  const Step small = Call(BTR_OP_GET_NEXT_EXTENDED, d, 0, false, 10);
  EXPECT_EQ(small.status, BTR_STATUS_DATA_BUFFER_LENGTH);
  EXPECT_EQ(small.position, 73u);
  EXPECT_EQ(id_of(next()), 83);
  // Another descriptor is its own read.
  const Step other_filter =
      Call(BTR_OP_GET_NEXT_EXTENDED, Descriptor({{kInteger, 4, 4, 1, 0, Int(5)}}, 1, {{4, 0}}), 0, false);
  EXPECT_EQ(id_of(other_filter), 85);
}

// Move extended (42) against the extended read it goes like, asked for as
// many records: the same status, the same number of records, the handle on
// the same record. The file is large enough for moves over counted
// positions; descriptors with no terms and with bounds on a key's first
// segment use them, the others walk.
class MoveExtended : public ::testing::Test {
 protected:
  static constexpr int kMany = 3000;
  void SetUp() override {
    path_ = dir_.File("move.dat");
    MakeFile(path_, kMany, &f_);
  }
  struct Outcome {
    std::int16_t status;
    std::uint32_t count;
    std::uint32_t position;
    bool operator==(const Outcome&) const = default;
  };
  Outcome Move(int like, std::uint32_t distance, const std::vector<std::uint8_t>& descriptor, int key) {
    f_.data.assign(6, 0);
    StoreU16(f_.data.data(), static_cast<std::uint16_t>(like));
    StoreU32(f_.data.data() + 2, distance);
    f_.data.insert(f_.data.end(), descriptor.begin(), descriptor.end());
    Outcome o{f_.Op(BTR_OP_MOVE_EXTENDED, key), 0, 0};
    if (o.status == 0 || o.status == BTR_STATUS_END_OF_FILE || o.status == BTR_STATUS_REJECT_COUNT_REACHED) {
      EXPECT_EQ(f_.length, 4);
      o.count = LoadU32(f_.data.data());
    }
    f_.Position(&o.position);
    return o;
  }
  Outcome Read(int like, const std::vector<std::uint8_t>& descriptor, int key) {
    f_.data.assign(60000, 0);
    std::copy(descriptor.begin(), descriptor.end(), f_.data.begin());
    Outcome o{f_.Op(like, key), 0, 0};
    if (o.status == 0 || o.status == BTR_STATUS_END_OF_FILE || o.status == BTR_STATUS_REJECT_COUNT_REACHED) {
      o.count = LoadU16(f_.data.data());
    }
    f_.Position(&o.position);
    return o;
  }
  // Puts the handle on record `id` in key `key`.
  void StandOn(std::int32_t id, int key) { ASSERT_EQ(f_.ReadKey(BTR_OP_GET_EQUAL, key == 1 ? Int(id % 10) : Int(id), key), 0); }

  testing::ScratchDir dir_;
  std::string path_;
  Btr f_;
};

TEST_F(MoveExtended, MovesAsTheExtendedReadsDo) {
  struct Shape {
    const char* name;
    int key;
    std::vector<Term> terms;
  };
  const Shape shapes[] = {
      {"NoTerms", 0, {}},
      {"NoTermsDescending", 2, {}},
      {"NoTermsDuplicates", 1, {}},
      {"From", 0, {{kInteger, 4, 0, 5, 0, Int(1000)}}},
      {"Between", 0, {{kInteger, 4, 0, 2, 1, Int(500)}, {kInteger, 4, 0, 6, 0, Int(2600)}}},
      {"BetweenMarked", 0, {{kInteger, 4, 0, 2 | kEnds, 1, Int(500)}, {kInteger, 4, 0, 6 | kEnds, 0, Int(2600)}}},
      {"BetweenDescending", 2, {{kInteger, 4, 0, 5, 1, Int(700)}, {kInteger, 4, 0, 3, 0, Int(2900)}}},
      {"EqualDuplicates", 1, {{kInteger, 4, 4, 1 | kEnds, 0, Int(3)}}},
      {"NotEqual", 0, {{kInteger, 4, 0, 4, 0, Int(1500)}}},
      {"Or", 0, {{kInteger, 4, 0, 3, 2, Int(100)}, {kInteger, 4, 0, 2, 0, Int(2900)}}},
      {"OtherField", 0, {{kInteger, 4, 4, 1, 0, Int(3)}}},
  };
  std::mt19937 random(20261213);
  for (const Shape& shape : shapes) {
    for (int like : {BTR_OP_GET_NEXT_EXTENDED, BTR_OP_GET_PREVIOUS_EXTENDED, BTR_OP_STEP_NEXT_EXTENDED,
                     BTR_OP_STEP_PREVIOUS_EXTENDED}) {
      for (std::uint32_t distance : {1u, 9u, 400u, 2500u, 9000u}) {
        const std::int32_t start = 1 + static_cast<std::int32_t>(random() % kMany);
        SCOPED_TRACE(std::string(shape.name) + " like " + std::to_string(like) + " distance " +
                     std::to_string(distance) + " from " + std::to_string(start));
        const auto records = static_cast<std::uint16_t>(distance);
        StandOn(start, shape.key);
        const Outcome moved = Move(like, distance, Descriptor(shape.terms, 1, {}), shape.key);
        StandOn(start, shape.key);
        const Outcome read = Read(like, Descriptor(shape.terms, records, {}), shape.key);
        EXPECT_EQ(moved, read) << moved.status << "/" << moved.count << "/" << moved.position << " against "
                               << read.status << "/" << read.count << "/" << read.position;
      }
    }
  }
}

// Counted positions describe one snapshot: after a change a move counts
// again, and inside a transaction it walks.
TEST_F(MoveExtended, ChangesAndTransactionsAreSeen) {
  const auto no_terms = Descriptor({}, 1, {});
  ASSERT_EQ(f_.Read(BTR_OP_GET_FIRST, 0), 0);
  EXPECT_EQ(Move(BTR_OP_GET_NEXT_EXTENDED, 9000, no_terms, 0).count, kMany - 1u);
  for (int id = 10; id <= 2000; id += 10) {
    StandOn(id, 0);
    ASSERT_EQ(f_.Op(BTR_OP_DELETE, 0), 0);
  }
  ASSERT_EQ(f_.Read(BTR_OP_GET_FIRST, 0), 0);
  const Outcome after = Move(BTR_OP_GET_NEXT_EXTENDED, 2500, no_terms, 0);
  EXPECT_EQ(after.status, 0);
  ASSERT_EQ(f_.Direct(after.position, 0), 0);
  EXPECT_EQ(LoadU32(f_.data.data()), 2701u) << "2500 on from id 1, with 200 ids gone below 2001";
  std::uint16_t length = 0;
  ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION, nullptr, &length), 0);
  StandOn(2800, 0);
  ASSERT_EQ(f_.Op(BTR_OP_DELETE, 0), 0);
  ASSERT_EQ(f_.Read(BTR_OP_GET_FIRST, 0), 0);
  const Outcome inside = Move(BTR_OP_GET_NEXT_EXTENDED, 2700, no_terms, 0);
  ASSERT_EQ(f_.Direct(inside.position, 0), 0);
  EXPECT_EQ(LoadU32(f_.data.data()), 2902u) << "the transaction's own delete counts";
  ASSERT_EQ(testing::Call(BTR_OP_ABORT_TRANSACTION, nullptr, &length), 0);
  ASSERT_EQ(f_.Read(BTR_OP_GET_FIRST, 0), 0);
  const Outcome aborted = Move(BTR_OP_GET_NEXT_EXTENDED, 2700, no_terms, 0);
  ASSERT_EQ(f_.Direct(aborted.position, 0), 0);
  EXPECT_EQ(LoadU32(f_.data.data()), 2901u);
}

TEST_F(MoveExtended, RefusesWhatItCannotMoveLike) {
  ASSERT_EQ(f_.Read(BTR_OP_GET_FIRST, 0), 0);
  EXPECT_EQ(Move(BTR_OP_GET_FIRST, 5, Descriptor({}, 1, {}), 0).status, BTR_STATUS_INCORRECT_DESCRIPTOR);
  EXPECT_EQ(Move(BTR_OP_GET_NEXT_EXTENDED, 0, Descriptor({}, 1, {}), 0).status, BTR_STATUS_INCORRECT_DESCRIPTOR);
  EXPECT_EQ(Move(BTR_OP_GET_NEXT_EXTENDED, 5, Descriptor({}, 1, {{4, 0}}), 0).status,
            BTR_STATUS_INCORRECT_DESCRIPTOR)
      << "a move extracts nothing";
  EXPECT_EQ(Move(BTR_OP_GET_NEXT_EXTENDED, 5, Descriptor({}, 1, {}), 1).status, BTR_STATUS_DIFFERENT_KEY_NUMBER);
}

TEST_F(Extended, InsertExtendedReportsHowManyWentIn) {
  using Result = std::pair<std::int16_t, std::uint16_t>;
  auto buffer = [](const std::vector<std::string>& records) {
    std::string b(2, '\0');
    StoreU16(&b[0], static_cast<std::uint16_t>(records.size()));
    for (const std::string& r : records) {
      std::string length(2, '\0');
      StoreU16(&length[0], static_cast<std::uint16_t>(r.size()));
      b += length + r;
    }
    return std::vector<std::uint8_t>(b.begin(), b.end());
  };
  auto call = [&](std::vector<std::uint8_t> b, std::uint16_t length) {
    f_.data = b;
    f_.length = length;
    const std::int16_t st =
        BTRCALL(BTR_OP_INSERT_EXTENDED, f_.position_block, f_.data.data(), &f_.length, f_.key, 255, 0);
    return std::make_pair(st, LoadU16(f_.data.data()));
  };
  auto three = buffer({Record(101), Record(102), Record(103)});
  EXPECT_EQ(call(three, static_cast<std::uint16_t>(three.size() - 1)).first, BTR_STATUS_INVALID_INSERT_BUFFER);
  EXPECT_EQ(call(three, static_cast<std::uint16_t>(three.size())), Result(0, 3));
  auto clash = buffer({Record(104), Record(50), Record(105)});
  EXPECT_EQ(call(clash, static_cast<std::uint16_t>(clash.size())), Result(BTR_STATUS_DUPLICATE_KEY, 1));
  EXPECT_EQ(f_.ReadKey(BTR_OP_GET_EQUAL, Int(104)), 0) << "the records before the failure stay";
  EXPECT_EQ(f_.ReadKey(BTR_OP_GET_EQUAL, Int(105)), BTR_STATUS_KEY_NOT_FOUND);
  auto wrong_length = buffer({Record(106).substr(1)});
  EXPECT_EQ(call(wrong_length, static_cast<std::uint16_t>(wrong_length.size())),
            Result(BTR_STATUS_DATA_BUFFER_LENGTH, 0));
}

}  // namespace
}  // namespace kor::recmgr
