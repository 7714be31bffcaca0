// The record manager's filter terms against the P-code, as an oracle: every
// condition the filter layer hands to the record manager (a comparison of a
// field with a constant or with another field, LIKE tests rewritten into
// bounds or kept as LIKE terms, chains of AND or of OR) must pass exactly the
// records that the P-code passes, for null patterns and edge values of every
// field form the translation accepts. Records the record manager rejects
// never reach the P-code, and counts and skips take its word alone. Chains,
// LIKE patterns and the bytes of text fields are drawn at random:
// KOR_ORACLE_SEED repeats a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/schema/schema.h"
#include "recmgr/extended_descriptor.h"

namespace kor {
namespace {

// A value of a field: a text stored as the API stores it, or raw bytes (hex)
// that another writer may have left, such as the other number-null mode's
// null pattern.
struct Value {
  const char* text;
  const char* raw = nullptr;
};

const std::vector<const char*> kComparisons = {"=", "<>", ">", "<", ">=", "<="};
// Logicals have no order.
const std::vector<const char*> kEqualities = {"=", "<>"};

struct OracleField {
  const char* name;
  USHORT type;
  USHORT leng;
  USHORT ldsp;
  USHORT lsyo;
  USHORT xtype;  // kStandardXtype in a standard schema
  std::vector<Value> values;
  std::vector<const char*> constants;  // as written in a condition
  const std::vector<const char*>& comparisons() const { return type == kTypeLogical ? kEqualities : kComparisons; }
};


const std::vector<Value> kTexts = {
    {""}, {"a"}, {"A"}, {"ab"}, {"abc"}, {"abd"}, {"abcdefgh"}, {"a "}, {" "}, {"~"}, {"K"}, {"z"},
    {"\xB1"},                  // a half-width katakana
    {"\x82\xA0"}, {"\x82\xA0\x82\xA2"},
    // Texts that fill the standard field (10 bytes) exactly and so keep no
    // terminator: read without their trailing blanks.
    {"ab        "}, {"a         "}, {"          "}, {"abcdefghi "}, {"abcdefghij"},
};
const std::vector<const char*> kTextConstants = {
    "''", "'a'", "'A'", "'ab'", "'abc'", "'abcdefgh'", "'abcdefghi'", "'a '", "' '", "'~'", "'K'",
    "'\xB1'", "'\x82\xA0'", "'\x82\xA0\x82\xA2'",
};
// LIKE tests become bounds ('ab' <= F AND F < 'ac') or an equality.
const std::vector<const char*> kLikePatterns = {"'a%'", "'ab%'", "'%'", "'abcdefgh%'", "'~%'", "'\x82\xA0%'",
                                                "'abc'", "'K%'", "''", "'ab'", "'a %'"};

const std::vector<const char*> kNumberConstants = {"0",   "0.01",   "-0.01",   "1",     "-1",   "12.5", "99999.99",
                                                   "100000", "-100000", "0.001", "-0.001", "1.155", "0.005"};
const std::vector<Value> kNumbers = {{""},  {"0"},    {"0.01"},     {"-0.01"},    {"1"},
                                     {"-1"}, {"12.5"}, {"99999.99"}, {"-99999.99"}};
// A standard number field also reads the null pattern of number-null mode 0
// as empty in a table of either mode. (The mode-1 pattern, a NaN, appears
// only where mode 1 wrote: the runs in mode 0 leave it out, as the filter
// layer does, so that orders against positive constants keep their terms.)
std::vector<Value> StandardNumbers() {
  std::vector<Value> values = kNumbers;
  values.push_back({nullptr, "80 00 00 00 00 00 00 00"});
  return values;
}
// Dates and times as the API stores them: digits without a range test.
const std::vector<Value> kDates = {{""},         {"00000000"}, {"00000101"}, {"00010101"}, {"19000101"},
                                   {"19950704"}, {"20471231"}, {"20480101"}, {"21000101"}, {"99991231"}};
const std::vector<const char*> kDateConstants = {"'00000000'", "''",         "'00000101'", "'00010101'", "'19000101'",
                                                 "'19950704'", "'20480101'", "'99991231'", "'0000/00/00'"};
const std::vector<Value> kTimes = {{""}, {"000000"}, {"000001"}, {"093000"}, {"235959"}};
const std::vector<const char*> kTimeConstants = {"'000000'", "'000001'", "'093000'", "'235959'", "'00:00:00'"};
const std::vector<Value> kLogicals = {{"0"}, {"1"}};
const std::vector<const char*> kLogicalConstants = {"0", "1", "'Y'", "'N'"};

std::vector<OracleField> StandardFields() {
  return {
      {"T", kTypeText, 10, 10, 0, kStandardXtype, kTexts, kTextConstants},
      {"N", kTypeNumber, 8, 7, 2, kStandardXtype, StandardNumbers(), kNumberConstants},
      {"L", kTypeLogical, 1, 1, 0, kStandardXtype, kLogicals, kLogicalConstants},
      {"D", kTypeDate, 4, 8, 0, kStandardXtype, kDates, kDateConstants},
      {"H", kTypeTime, 4, 6, 0, kStandardXtype, kTimes, kTimeConstants},
  };
}

std::vector<OracleField> ExtendedFields() {
  std::vector<Value> shortTexts;
  for (const Value& v : kTexts) {
    if (std::strlen(v.text) < 8) shortTexts.push_back(v);
  }
  const std::vector<Value> fullWidth = {{""}, {"a"}, {"ab"}, {"\x81\x40"}, {"a\x81\x40"}, {"\x82\xA0"}, {"abcdefgh"}};
  return {
      {"Z", kTypeText, 8, 8, 0, 11, kTexts, kTextConstants},
      {"C", kTypeText, 8, 8, 0, 10, shortTexts, kTextConstants},
      {"B", kTypeText, 8, 8, 0, 20, kTexts, kTextConstants},
      {"W", kTypeText, 8, 8, 0, 21, fullWidth, kTextConstants},
      {"F", kTypeNumber, 8, 7, 2, 2, kNumbers, kNumberConstants},
      {"I", kTypeNumber, 4, 7, 2, 1, kNumbers, kNumberConstants},
      {"G", kTypeLogical, 1, 1, 0, 7, kLogicals, kLogicalConstants},
      {"D", kTypeDate, 4, 8, 0, 3, kDates, kDateConstants},
      {"K", kTypeDate, 4, 8, 0, 16, {{""}, {"00010101"}, {"00010102"}, {"19000101"}, {"19950704"}, {"99991231"}},
       kDateConstants},
      {"H", kTypeTime, 4, 6, 0, 4, kTimes, kTimeConstants},
      {"S", kTypeTime, 4, 6, 0, 17, kTimes, kTimeConstants},
  };
}

unsigned Seed() {
  if (const char* given = std::getenv("KOR_ORACLE_SEED")) return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

// Pieces of LIKE patterns: wildcards, escapes, ASCII, a half-width kana,
// double-byte characters (a full-width blank, one whose second byte is the
// backslash byte, an escaped one) and a lead byte standing alone before the
// next piece. A string constant cannot end in a backslash or a lone lead
// byte (either would take its closing quote).
const std::vector<std::string> kPatternPieces = {
    "%", "%", "_", "\\%", "\\_", "\\\\", "a", "7", "7", " ", "\xB1", "\x83\x41", "\x82\xA0", "\x81\x40",
    "\x83\x5C", "\\\x83\x41", "\x83"};
// Bytes of stored texts: the pieces' characters, zeros, and bytes that
// pair up into double-byte characters in other ways.
const std::string kTextBytes = std::string("a7 %_\\\xB1\x81\x40\x83\x41\x5C\x82\xA0") + '\0';

// The bytes of a text field as any writer may leave them: a text, then a
// fill of zeros, blanks, full-width blanks, blanks before a zero, or more
// of the text's bytes (no terminator, zeros inside).
std::string RandomFieldBytes(std::mt19937& random, std::size_t length) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::string bytes;
  for (std::size_t i = pick(length + 1); i > 0; --i) bytes += kTextBytes[pick(kTextBytes.size())];
  switch (pick(5)) {
    case 0:
      bytes.resize(length, '\0');
      break;
    case 1:
      break;
    case 2:
      while (bytes.size() + 2 <= length) bytes += "\x81\x40";
      break;
    case 3:
      bytes.append(pick(3), ' ');
      bytes.resize(std::min(bytes.size(), length - 1));
      bytes.resize(length, '\0');
      break;
    default:
      while (bytes.size() < length) bytes += kTextBytes[pick(kTextBytes.size())];
      break;
  }
  bytes.resize(length, ' ');
  return bytes;
}

std::string RandomPattern(std::mt19937& random) {
  const std::size_t pieces = std::uniform_int_distribution<std::size_t>(0, 5)(random);
  std::string pattern;
  for (std::size_t i = 0; i < pieces; ++i) {
    pattern += kPatternPieces[std::uniform_int_distribution<std::size_t>(0, kPatternPieces.size() - 1)(random)];
  }
  if (!pattern.empty() && (pattern.back() == '\\' || pattern.back() == '\x83')) pattern += "7";
  return pattern;
}

std::vector<BYTE> Bytes(const char* hex) {
  std::vector<BYTE> out;
  for (const char* p = hex; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<BYTE>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

struct Layout {
  const char* name;
  bool extended;
  USHORT nullMode;
};

// One table in memory with each field of the layout twice (the second one
// named with a trailing 2, for comparisons of two fields).
class TermOracleTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    SetNumberNullMode(GetParam().nullMode);
    fields_ = GetParam().extended ? ExtendedFields() : StandardFields();
    ASSERT_EQ(DbmLogin(&login_, "KOR"), 0);
    ASSERT_EQ(DbmOpen(login_, &tno_, "", GetParam().extended ? 6 : 4), 0);
    PLOG pLog = nullptr;
    ASSERT_EQ(_DbmBeginTask(login_, &pLog, tno_, &table_), 0);
    for (int copy = 0; copy < 2; ++copy) {
      for (const OracleField& f : fields_) {
        std::string name = std::string(f.name) + (copy == 0 ? "" : "2");
        USHORT fno = 0xFFFF;
        ASSERT_EQ(ScmAddField(table_->hScm, &fno, name.data()), 0);
        ASSERT_EQ(ScmModifyField(table_->hScm, fno, 2, &f.type), 0);
        ASSERT_EQ(ScmModifyField(table_->hScm, fno, 3, &f.leng), 0);
        ASSERT_EQ(ScmModifyField(table_->hScm, fno, 4, &f.ldsp), 0);
        ASSERT_EQ(ScmModifyField(table_->hScm, fno, 5, &f.lsyo), 0);
        if (GetParam().extended) {
          ASSERT_EQ(ScmModifyField(table_->hScm, fno, 10, &f.xtype), 0);
        }
      }
    }
    ASSERT_EQ(DbmInitField(login_, tno_, 0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(DbmLogout(login_), 0);
    SetNumberNullMode(0);
  }

  USHORT FieldNo(std::size_t field, int copy) const { return static_cast<USHORT>(field + copy * fields_.size()); }

  void Store(std::size_t field, int copy, const Value& v) {
    const USHORT fno = FieldNo(field, copy);
    if (v.raw == nullptr) {
      ASSERT_EQ(DbmSetValue(login_, tno_, fno, v.text), 0) << v.text;
      return;
    }
    FieldBytes f;
    ASSERT_EQ(_DbmFindField(table_, fno, nullptr, &f), 0);
    const std::vector<BYTE> bytes = Bytes(v.raw);
    ASSERT_EQ(bytes.size(), f.length);
    std::memcpy(RecordBytes(*table_) + f.offset, bytes.data(), bytes.size());
  }

  std::string Shown(std::size_t field, int copy) {
    char text[64] = {};
    USHORT type = 0;
    DbmGetValue(login_, tno_, FieldNo(field, copy), text, &type);
    return "'" + Printable(text) + "'";
  }

  // Sets the condition as the table's filter; false when the filter layer
  // keeps it to the P-code (nothing to compare then).
  bool SetCondition(const std::string& condition) {
    EXPECT_EQ(DbmSetFilter2(login_, tno_, condition.c_str()), 0) << Printable(condition);
    return ReadDescriptor(condition);
  }

  // Sets the condition as it is, without the rewriting of LIKE tests: its
  // P-code and the descriptor the translation makes of it.
  bool SetUnrewritten(const std::string& condition) {
    LHANDLE code = 0;
    USHORT size = 0;
    EXPECT_EQ(_DbmCompileCondition(table_, condition.c_str(), &code, &size), 0) << Printable(condition);
    if (code == 0) return false;
    const BYTE flags = static_cast<const BYTE*>(DlbMlock(code))[1];
    DlbMunlock(code);
    _SetFilter(table_, code, _MakeBtrvFilter(table_, condition.c_str(), flags, nullptr));
    return ReadDescriptor(condition);
  }

  bool ReadDescriptor(const std::string& condition) {
    if (table_->hFilt2 == 0) return false;
    const BYTE* d = static_cast<const BYTE*>(DlbMlock(table_->hFilt2));
    const std::size_t length = d[0] | (d[1] << 8);
    descriptor_.assign(d, d + length);
    DlbMunlock(table_->hFilt2);
    const recmgr::Status st = recmgr::ParseDescriptor(descriptor_.data(), descriptor_.size(), kRecordLength, &parsed_);
    EXPECT_EQ(st, recmgr::kOk) << Printable(condition);
    ++handedOver_;
    return st == recmgr::kOk;
  }

  // Judges the current record both ways; a difference is noted with the
  // record's values.
  void Judge(const std::string& condition, const std::string& record) {
    USHORT pcode = 0;
    ASSERT_EQ(_DbmExecFilter(table_, &pcode), 0);
    std::string scratch;
    const bool recordManager = recmgr::Passes(parsed_, RecordBytes(*table_), &scratch);
    ++judged_;
    if (recordManager != (pcode != 0)) {
      ++differences_;
      if (differences_ <= 80) {
        report_ += "  " + Printable(condition) + " on " + record + ": P-code " + (pcode != 0 ? "passes" : "rejects") +
                   ", record manager " + (recordManager ? "passes" : "rejects") + "\n";
      }
    }
  }

  void ExpectNoDifference() {
    EXPECT_EQ(differences_, 0) << differences_ << " of " << judged_ << " judgements differ:\n" << report_;
    EXPECT_GT(handedOver_, 0) << "the record manager was given no condition to judge";
  }

  // The record image covers every field of both copies.
  static constexpr std::uint16_t kRecordLength = 256;

  std::vector<OracleField> fields_;
  LHANDLE login_ = 0;
  LHANDLE tno_ = 0;
  PTBL table_ = nullptr;
  std::vector<BYTE> descriptor_;
  recmgr::Descriptor parsed_;
  int handedOver_ = 0;
  int judged_ = 0;
  int differences_ = 0;
  std::string report_;
};

TEST_P(TermOracleTest, FieldAgainstConstant) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const OracleField& f = fields_[i];
    std::vector<std::string> conditions;
    for (const char* constant : f.constants) {
      for (const char* op : f.comparisons()) conditions.push_back(std::string(f.name) + " " + op + " " + constant);
    }
    if (f.type == kTypeText) {
      for (const char* pattern : kLikePatterns) {
        conditions.push_back("$LIKE(" + std::string(f.name) + ", " + pattern + ")");
      }
    }
    for (const std::string& condition : conditions) {
      if (!SetCondition(condition)) continue;
      for (const Value& v : f.values) {
        Store(i, 0, v);
        Judge(condition, Shown(i, 0));
      }
    }
  }
  ExpectNoDifference();
}

TEST_P(TermOracleTest, FieldAgainstField) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const OracleField& f = fields_[i];
    for (const char* op : f.comparisons()) {
      const std::string condition = std::string(f.name) + " " + op + " " + f.name + "2";
      if (!SetCondition(condition)) continue;
      for (const Value& a : f.values) {
        for (const Value& b : f.values) {
          Store(i, 0, a);
          Store(i, 1, b);
          Judge(condition, Shown(i, 0) + " and " + Shown(i, 1));
        }
      }
    }
  }
  // Not every layout has a pair the translation takes.
  EXPECT_EQ(differences_, 0) << report_;
}

// LIKE tests kept whole: random patterns against random bytes in every text
// form, as any writer may have left them (no terminator, zeros inside,
// trailing blanks and full-width blanks, counts beyond the field), and
// against texts stored through the API.
TEST_P(TermOracleTest, LikeTerms) {
  const unsigned seed = Seed();
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const OracleField& f = fields_[i];
    if (f.type != kTypeText) continue;
    FieldBytes bytes;
    ASSERT_EQ(_DbmFindField(table_, FieldNo(i, 0), nullptr, &bytes), 0);
    int handedOver = 0;
    for (int round = 0; round < 150; ++round) {
      const std::string pattern = RandomPattern(random);
      const std::string condition = "$LIKE(" + std::string(f.name) + ", '" + pattern + "')";
      if (!SetUnrewritten(condition)) continue;
      ++handedOver;
      for (int record = 0; record < 40; ++record) {
        BYTE* field = RecordBytes(*table_) + bytes.offset;
        if (record % 4 == 0) {
          Store(i, 0, {RandomPattern(random).c_str()});
        } else {
          const std::string raw = RandomFieldBytes(random, bytes.length);
          std::memcpy(field, raw.data(), raw.size());
          if (f.xtype == 10 && record % 2 == 0) field[0] = static_cast<BYTE>(pick(bytes.length + 2));
        }
        std::string hex;
        for (USHORT b = 0; b < bytes.length; ++b) hex += (b == 0 ? "" : " ") + Printable(std::string(1, field[b]));
        Judge(condition, Shown(i, 0) + " [" + hex + "]");
      }
    }
    EXPECT_EQ(handedOver, 150) << f.name << ": every LIKE test on this form goes to the record manager";
  }
  EXPECT_EQ(differences_, 0) << "KOR_ORACLE_SEED=" << seed << "\n" << report_;
}

// Comparisons of the texts that end at their first zero byte (the standard
// and the terminated form) with constants, over random bytes as any writer
// may have left them (see LikeTerms): no terminator, blanks before one or
// up to the field's end, bytes behind it.
TEST_P(TermOracleTest, TerminatedTextComparisonsOnRawBytes) {
  const unsigned seed = Seed();
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const OracleField& f = fields_[i];
    if (f.type != kTypeText || (f.xtype != kStandardXtype && f.xtype != 11)) continue;
    FieldBytes bytes;
    ASSERT_EQ(_DbmFindField(table_, FieldNo(i, 0), nullptr, &bytes), 0);
    for (const char* constant : f.constants) {
      for (const char* op : f.comparisons()) {
        const std::string condition = std::string(f.name) + " " + op + " " + constant;
        if (!SetCondition(condition)) continue;
        for (int record = 0; record < 40; ++record) {
          const std::string raw = RandomFieldBytes(random, bytes.length);
          std::memcpy(RecordBytes(*table_) + bytes.offset, raw.data(), raw.size());
          Judge(condition, Shown(i, 0) + " [" + Printable(raw) + "]");
        }
      }
    }
  }
  EXPECT_EQ(differences_, 0) << "KOR_ORACLE_SEED=" << seed << "\n" << report_;
}

// Chains of two or three terms joined all by AND or all by OR, over records
// with random values in every field; a term on a text is at times a LIKE
// test with a random pattern.
TEST_P(TermOracleTest, Chains) {
  const unsigned seed = Seed();
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 300; ++round) {
    const char* connector = pick(2) == 0 ? " AND " : " OR ";
    std::string condition;
    const std::size_t terms = 2 + pick(2);
    for (std::size_t t = 0; t < terms; ++t) {
      const OracleField& f = fields_[pick(fields_.size())];
      if (t > 0) condition += connector;
      if (f.type == kTypeText && pick(3) == 0) {
        condition += "$LIKE(" + std::string(f.name) + ", '" + RandomPattern(random) + "')";
        continue;
      }
      condition += std::string(f.name) + " " + f.comparisons()[pick(f.comparisons().size())] + " " +
                   f.constants[pick(f.constants.size())];
    }
    if (!SetCondition(condition)) continue;
    for (int record = 0; record < 20; ++record) {
      std::string shown;
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        Store(i, 0, fields_[i].values[pick(fields_[i].values.size())]);
        shown += std::string(i == 0 ? "" : " ") + fields_[i].name + "=" + Shown(i, 0);
      }
      Judge(condition, shown);
    }
  }
  EXPECT_EQ(differences_, 0) << "KOR_ORACLE_SEED=" << seed << "\n" << report_;
}

INSTANTIATE_TEST_SUITE_P(Layouts, TermOracleTest,
                         ::testing::Values(Layout{"Standard", false, 0}, Layout{"StandardNullMode1", false, 1},
                                           Layout{"Extended", true, 0}, Layout{"ExtendedNullMode1", true, 1}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kor
