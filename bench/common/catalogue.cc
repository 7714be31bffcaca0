// The catalogue's WWW table at any size: invented entries, loaded through the
// Kor API by korload's loader and into SQLite.
#include "bench/common/catalogue.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench/common/kor_calls.h"
#include "bench/common/timing.h"
#include "kor/korapi.h"
#include "platform/text/cp932.h"
#include "tools/korload/catalogue_data.h"
#include "tools/korload/loader.h"

namespace kor::bench {

namespace fs = std::filesystem;

namespace {

// Readings of three to nine katakana syllables.
std::string Reading(std::mt19937& random) {
  // The table holds one katakana syllable per entry. Most are one character; the two small marks
  // at the end also count as syllables.
  static const char* const kSyllables[] = {
      "ア", "イ", "ウ", "エ", "オ", "カ", "キ", "ク", "ケ", "コ", "サ", "シ", "ス", "セ", "ソ", "タ", "チ", "ツ",
      "テ", "ト", "ナ", "ニ", "ヌ", "ネ", "ノ", "ハ", "ヒ", "フ", "ヘ", "ホ", "マ", "ミ", "ム", "メ", "モ", "ヤ",
      "ユ", "ヨ", "ラ", "リ", "ル", "レ", "ロ", "ワ", "ン", "ガ", "ギ", "グ", "ゲ", "ゴ", "ザ", "ジ", "ズ", "ゼ",
      "ゾ", "ダ", "デ", "ド", "バ", "ビ", "ブ", "ベ", "ボ", "パ", "ピ", "プ", "ペ", "ポ", "ー", "ッ"};
  // Both bounds of uniform_int_distribution are inclusive, so a reading has 3 to 9 syllables.
  // std::size keeps the index range in step with the table when syllables are added.
  std::uniform_int_distribution<int> length(3, 9), syllable(0, std::size(kSyllables) - 1);
  std::string reading;
  // The generator is the caller's, so each call advances it. Each reading therefore depends on how
  // many readings were drawn before it.
  for (int n = length(random); n > 0; --n) reading += kSyllables[syllable(random)];
  return reading;
}

// Inserts the checked rows (code page 932) into the empty table `name`
// through the Kor API, 10,000 to a transaction.
void FillEntries(const std::vector<kor::korload::Row>& rows, const std::string& name) {
  // Rows are committed in batches. For example, 25,000 rows go in as three transactions of 10,000,
  // 10,000 and 5,000 rows.
  constexpr std::size_t kRowsPerTransaction = 10'000;
  constexpr USHORT kOpenExclusive = 1;
  CheckKor(KorInitialize(0), "KorInitialize");
  PHKORLOGIN login = 0;
  char empty[1] = "";
  // The API takes non-constant pointers, so the empty login texts come from the writable buffer
  // `empty` rather than from literals.
  CheckKor(KorLogin(&login, empty, empty, empty, empty), "KorLogin");
  PHKORTABLE table = 0;
  const kor::platform::TextConversion name932 = kor::platform::Utf8ToCp932(name);
  Check(name932.ok, "no code page 932 form of " + name);
  // The converted name is copied into a string of its own because KorOpen takes a non-constant
  // pointer.
  std::string tableName = name932.text;
  CheckKor(KorOpen(login, &table, tableName.data(), kOpenExclusive), "KorOpen of " + name);
  // Only the inner loop advances `done`, so each outer pass is one transaction of up to
  // kRowsPerTransaction rows. With no rows, no transaction begins.
  for (std::size_t done = 0; done < rows.size();) {
    CheckKor(KorBeginWork(login), "KorBeginWork");
    for (const std::size_t end = std::min(rows.size(), done + kRowsPerTransaction); done < end; ++done) {
      // KorInitField runs before each row. Empty texts are skipped below, so those fields keep
      // whatever this call leaves in the record buffer.
      CheckKor(KorInitField(login, table, 0), "KorInitField");
      // A field's number is its position in the row's values.
      for (std::size_t f = 0; f < rows[done].values.size(); ++f) {
        if (rows[done].values[f].empty()) continue;
        // The value is copied because KorSetValue takes a non-constant pointer and `rows` is
        // const. The copy lives until the call returns.
        std::string value = rows[done].values[f];
        CheckKor(KorSetValue(login, table, static_cast<USHORT>(f), reinterpret_cast<PBYTE>(value.data())),
                 "KorSetValue");
      }
      CheckKor(KorInsert2(login, table), "KorInsert2");
    }
    CheckKor(KorCommitWork(login), "KorCommitWork");
  }
  // The count is read after the last commit. The table had to be empty at the start, so its count
  // must equal rows.size() exactly.
  ULONG count = 0;
  CheckKor(KorQueryRecordCount(login, table, &count), "KorQueryRecordCount");
  Check(count == rows.size(), "not every entry went into " + name);
  // The teardown runs in the reverse order of the setup: close, log out, then terminate.
  CheckKor(KorClose(login, table), "KorClose");
  CheckKor(KorLogout(login), "KorLogout");
  CheckKor(KorTerminate(), "KorTerminate");
}

}  // namespace

// Fields 3, 4, 13 and 16 to 20 are never set and stay empty. FillEntries skips them, and they
// appear as empty columns in the text form.
std::vector<CatalogueRow> MakeCatalogueRows(int count) {
  static const char* const kCategories[] = {"羅針盤", "生活",   "グルメ",       "レジャー", "イベント", "スポーツ",
                                            "出版",   "アート", "ショッピング", "ビジネス", "ニュース", "その他"};
  static const char* const kKinds[] = {"インターネット", "ベルモル", "ハードディスク"};
  // The seed is fixed, so every call yields the same rows for the same count.
  std::mt19937 random(20261213);
  std::vector<CatalogueRow> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    // The category cycles every 12 entries and the kind every 3. For example, entry 13 gets
    // category 1 ("生活") and kind 1 ("ベルモル").
    const int category = i % 12, kind = i % 3;
    CatalogueRow row;
    // Entries 0 to 89,999 get the numbers 10000 to 99999. From entry 90,000 the numbers restart at
    // 0; entry 90,005, for example, gets 5.
    row[0] = std::to_string(10000 + i - (i >= 90000 ? 100000 : 0));  // five digits at most
    // The category and kind codes are their indexes plus one, stored beside their names.
    row[1] = std::to_string(category + 1);
    row[2] = kCategories[category];
    row[5] = std::to_string(kind + 1);
    row[6] = kKinds[kind];
    row[7] = "100";
    row[8] = "日本";
    row[9] = "情報の名前その" + std::to_string(i);
    row[10] = Reading(random);
    // There are 500 providers, repeating every 500 entries.
    row[11] = "株式会社の提供者" + std::to_string(i % 500);
    row[12] = "http://site" + std::to_string(i) + ".example/";
    row[14] = "この情報の概要を一行で書いたもの";
    row[15] = "19950512";
    // The value is spread over 0 to 999. For example, entry 3 gives 23757 % 1000 = 757.
    row[21] = std::to_string((i * 7919) % 1000);
    rows.push_back(std::move(row));
  }
  return rows;
}

void LoadCatalogue(const std::vector<CatalogueRow>& rows, const std::string& shipped, const std::string& work,
                   const std::string& program) {
  const std::string data = work + "/data";
  fs::create_directories(data);
  for (const char* name : {"CATEGORY.def", "CATEGORY.tsv", "COUNTRY.def", "COUNTRY.tsv", "WWW.def"}) {
    fs::copy_file(shipped + "/" + name, data + "/" + name, fs::copy_options::overwrite_existing);
  }
  std::ifstream header(shipped + "/WWW.tsv");
  std::string line;
  std::getline(header, line);
  std::ofstream tsv(data + "/WWW.tsv");
  tsv << line << "\n";
  for (const CatalogueRow& row : rows) {
    // A tab goes before every field except field 0, so each line has 22 columns in field order.
    for (int f = 0; f < kCatalogueFields; ++f) tsv << (f ? "\t" : "") << row[f];
    tsv << "\n";
  }
  // The file is closed here so that it is complete on disk before ReadCatalogue reads the
  // directory.
  tsv.close();
  kor::korload::Problems problems;
  auto tables = kor::korload::ReadCatalogue(data, problems);
  Check(problems.empty(),
        "the generated catalogue has problems: " + (problems.empty() ? std::string() : problems.lines().front()));
  // The loader syncs every row it inserts; the entries go in afterwards, in
  // transactions, so that building a large catalogue takes seconds.
  std::vector<kor::korload::Row> entries;
  // The WWW rows are swapped out, leaving that table's rows empty. LoadTables then builds WWW with
  // no entries, and FillEntries adds them.
  for (kor::korload::Table& table : tables) {
    if (table.def.name == "WWW") entries.swap(table.rows);
  }
  fs::create_directories(program);
  std::string error;
  Check(kor::korload::LoadTables(tables, program, {}, error) == kor::korload::LoadResult::kLoaded, error);
  // FillEntries opens the WWW table that LoadTables just built. Its count check needs that table
  // to be empty.
  FillEntries(entries, program + "/WWW");
}

void LoadCatalogueSqlite(const std::vector<CatalogueRow>& rows, const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
  std::string create = "CREATE TABLE www(";
  std::string insert = "INSERT INTO www VALUES(";
  for (int f = 0; f < kCatalogueFields; ++f) {
    // This yields, for example, "f0 INTEGER, f1 TEXT, …, f21 INTEGER". The two integer columns
    // match the numeric texts MakeCatalogueRows puts in fields 0 and 21.
    create += (f ? ", f" : "f") + std::to_string(f) + (f == 0 || f == 21 ? " INTEGER" : " TEXT");
    insert += f ? ", ?" : "?";
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  Check(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite create");
  // The index exists before the inserts, so it is maintained while the rows go in.
  sqlite3_exec(db, "CREATE INDEX www_number ON www(f0)", nullptr, nullptr, nullptr);
  // Everything from BEGIN to COMMIT is one transaction, so there is one commit instead of one per
  // row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr);
  for (const CatalogueRow& row : rows) {
    for (int f = 0; f < kCatalogueFields; ++f) {
      if (f == 0 || f == 21) {
        // Parameter numbers are 1-based, hence f + 1. Fields 0 and 21 hold only digits, so
        // std::stoll reads them.
        sqlite3_bind_int64(statement, f + 1, std::stoll(row[f]));
      } else {
        // With SQLITE_STATIC, SQLite uses the row's own buffer. That buffer stays valid through
        // sqlite3_step, and the next row binds new values.
        sqlite3_bind_text(statement, f + 1, row[f].c_str(), static_cast<int>(row[f].size()), SQLITE_STATIC);
      }
    }
    Check(sqlite3_step(statement) == SQLITE_DONE, "sqlite insert");
    // Resetting the statement lets it run again for the next row. The bindings are replaced on the
    // next pass.
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace kor::bench
