// The catalogue program against SQLite on the same rows in the same run:
//  - start-up to a filled main window on a catalogue of 10,000 entries (the
//    settings, the login and opening of the tables, every tab's list, the
//    window with its pages), beside SQLite opening a database of the same
//    rows and reading all 22 fields of each in entry-number order;
//  - a kana search over 100,000 entries (the filter on the reading field and
//    the refill of the all-items list), beside SQLite selecting the rows
//    whose reading holds the text with LIKE and reading their fields.
// bench_lodemain [runs] prints the median of each and the ratio SQLite time
// over ours (above 1: we are ahead).
#include <sqlite3.h>

#include <QApplication>
#include <QDialog>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "catalogue/core/lists.h"
#include "catalogue/gui/modal_seam.h"
#include "catalogue/gui/startup.h"
#include "platform/profile/profile.h"
#include "tools/korload/catalogue_data.h"
#include "tools/korload/loader.h"

namespace {

namespace fs = std::filesystem;
using kor::catalogue::CatalogueProgram;

constexpr int kFields = 22;
using Row = std::array<std::string, kFields>;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_lodemain: %s\n", what.c_str());
    std::exit(1);
  }
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Readings of three to nine katakana syllables.
std::string Reading(std::mt19937& random) {
  static const char* const kSyllables[] = {
      "ア", "イ", "ウ", "エ", "オ", "カ", "キ", "ク", "ケ", "コ", "サ", "シ", "ス", "セ", "ソ", "タ", "チ", "ツ",
      "テ", "ト", "ナ", "ニ", "ヌ", "ネ", "ノ", "ハ", "ヒ", "フ", "ヘ", "ホ", "マ", "ミ", "ム", "メ", "モ", "ヤ",
      "ユ", "ヨ", "ラ", "リ", "ル", "レ", "ロ", "ワ", "ン", "ガ", "ギ", "グ", "ゲ", "ゴ", "ザ", "ジ", "ズ", "ゼ",
      "ゾ", "ダ", "デ", "ド", "バ", "ビ", "ブ", "ベ", "ボ", "パ", "ピ", "プ", "ペ", "ポ", "ー", "ッ"};
  std::uniform_int_distribution<int> length(3, 9), syllable(0, std::size(kSyllables) - 1);
  std::string reading;
  for (int n = length(random); n > 0; --n) reading += kSyllables[syllable(random)];
  return reading;
}

std::vector<Row> MakeRows(int count) {
  static const char* const kCategories[] = {"羅針盤", "生活", "グルメ", "レジャー", "イベント", "スポーツ",
                                            "出版",   "アート", "ショッピング", "ビジネス", "ニュース", "その他"};
  static const char* const kKinds[] = {"インターネット", "ベルモル", "ハードディスク"};
  std::mt19937 random(20261213);
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    const int category = i % 12, kind = i % 3;
    Row row;
    row[0] = std::to_string(10000 + i - (i >= 90000 ? 100000 : 0));  // five digits at most
    row[1] = std::to_string(category + 1);
    row[2] = kCategories[category];
    row[5] = std::to_string(kind + 1);
    row[6] = kKinds[kind];
    row[7] = "100";
    row[8] = "日本";
    row[9] = "情報の名前その" + std::to_string(i);
    row[10] = Reading(random);
    row[11] = "株式会社の提供者" + std::to_string(i % 500);
    row[12] = "http://site" + std::to_string(i) + ".example/";
    row[14] = "この情報の概要を一行で書いたもの";
    row[15] = "19950512";
    row[21] = std::to_string((i * 7919) % 1000);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The catalogue tables of the rows, loaded through the Kor API by the loader.
void LoadCatalogue(const std::vector<Row>& rows, const std::string& shipped, const std::string& work,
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
  for (const Row& row : rows) {
    for (int f = 0; f < kFields; ++f) tsv << (f ? "\t" : "") << row[f];
    tsv << "\n";
  }
  tsv.close();
  kor::korload::Problems problems;
  const auto tables = kor::korload::ReadCatalogue(data, problems);
  Check(problems.empty(), "the generated catalogue has problems: " +
                              (problems.empty() ? std::string() : problems.lines().front()));
  fs::create_directories(program);
  std::string error;
  Check(kor::korload::LoadTables(tables, program, {}, error) == kor::korload::LoadResult::kLoaded, error);
}

// The same rows in SQLite (WAL, one transaction), with an index on the entry number.
void LoadSqlite(const std::vector<Row>& rows, const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
  std::string create = "CREATE TABLE www(";
  std::string insert = "INSERT INTO www VALUES(";
  for (int f = 0; f < kFields; ++f) {
    create += (f ? ", f" : "f") + std::to_string(f) + (f == 0 || f == 21 ? " INTEGER" : " TEXT");
    insert += f ? ", ?" : "?";
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  Check(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite create");
  sqlite3_exec(db, "CREATE INDEX www_number ON www(f0)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr);
  for (const Row& row : rows) {
    for (int f = 0; f < kFields; ++f) {
      if (f == 0 || f == 21) {
        sqlite3_bind_int64(statement, f + 1, std::stoll(row[f]));
      } else {
        sqlite3_bind_text(statement, f + 1, row[f].c_str(), static_cast<int>(row[f].size()), SQLITE_STATIC);
      }
    }
    Check(sqlite3_step(statement) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Opens the database and reads every field of the rows the query selects into memory.
std::size_t SqliteRead(const std::string& path, const std::string& where, const std::string& bound) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "sqlite open");
  std::string select = "SELECT ";
  for (int f = 0; f < kFields; ++f) select += (f ? ", f" : "f") + std::to_string(f);
  select += " FROM www" + where + " ORDER BY f0";
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr) == SQLITE_OK, "sqlite prepare");
  if (!bound.empty()) sqlite3_bind_text(statement, 1, bound.c_str(), static_cast<int>(bound.size()), SQLITE_STATIC);
  std::vector<std::shared_ptr<Row>> read;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    auto row = std::make_shared<Row>();
    for (int f = 0; f < kFields; ++f) {
      const unsigned char* text = sqlite3_column_text(statement, f);
      (*row)[f] = text ? reinterpret_cast<const char*>(text) : "";
    }
    read.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return read.size();
}

class NoOneThere : public kor::catalogue::gui::ModalRunner {
 public:
  int RunDialog(QDialog&) override { return 0; }
  void ShowError(QWidget*, const QString&, const QString&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const char* root = std::getenv("KOR_SOURCE_DIR");
  const std::string shipped = std::string(root ? root : ".") + "/data/catalogue";
  Check(fs::exists(shipped + "/WWW.def"), "run from the source tree, or set KOR_SOURCE_DIR");

  std::string pattern = (fs::temp_directory_path() / "bench-lodemain-XXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr, "no scratch directory");
  const std::string work = pattern;
  const kor::platform::ProfileFile profile(work + "/user.ini");
  NoOneThere runner;

  std::printf("building catalogues of 10,000 and 100,000 entries ...\n");
  std::fflush(stdout);
  const std::vector<Row> rows = MakeRows(100'000);
  const std::vector<Row> small(rows.begin(), rows.begin() + 10'000);
  LoadCatalogue(small, shipped, work + "/small", work + "/small/program");
  LoadSqlite(small, work + "/small.sqlite");
  LoadCatalogue(rows, shipped, work + "/large", work + "/large/program");
  LoadSqlite(rows, work + "/large.sqlite");

  // Start-up to a filled window.
  std::vector<double> ours, core, theirs;
  std::size_t listed = 0;
  for (int run = 0; run < runs; ++run) {
    ours.push_back(Seconds([&] {
      CatalogueProgram program;
      auto window = kor::catalogue::gui::StartCatalogue(program, runner, profile, work + "/small/program");
      QApplication::processEvents();
      listed = program.catalogue.tabs()[program.catalogue.allItemsTab()].entries.size();
      window.reset();
      program.catalogue.CloseCatalogue();
    }));
    core.push_back(Seconds([&] {
      CatalogueProgram program;
      program.Start(profile, work + "/small/program");
      program.catalogue.CloseCatalogue();
    }));
    theirs.push_back(Seconds([&] { SqliteRead(work + "/small.sqlite", "", ""); }));
  }
  Check(listed == small.size(), "the window did not list every entry");
  std::printf("\nstart-up, 10,000 entries          ours %8.1f ms   SQLite %8.1f ms   ratio %.2f\n",
              Median(ours) * 1e3, Median(theirs) * 1e3, Median(theirs) / Median(ours));
  std::printf("  of it the catalogue core         ours %8.1f ms   SQLite %8.1f ms   ratio %.2f\n",
              Median(core) * 1e3, Median(theirs) * 1e3, Median(theirs) / Median(core));

  // Kana search over 100,000 entries.
  CatalogueProgram program;
  double startLarge = Seconds([&] { program.Start(profile, work + "/large/program"); });
  std::printf("  (start of the core on 100,000 entries: %.1f ms)\n", startLarge * 1e3);
  for (const char* text : {"ガイ", "ア"}) {
    std::vector<double> search, peer;
    std::size_t found = 0, peerFound = 0;
    for (int run = 0; run < runs; ++run) {
      search.push_back(Seconds([&] {
        const auto result = kor::catalogue::KanaSearch(program.catalogue, text);
        Check(result.status == 0, "kana search failed");
      }));
      found = program.catalogue.tabs()[program.catalogue.allItemsTab()].entries.size();
      peer.push_back(Seconds([&] {
        peerFound = SqliteRead(work + "/large.sqlite", " WHERE f10 LIKE '%' || ? || '%' ESCAPE '\\'", text);
      }));
    }
    Check(found == peerFound, "the two searches found different rows");
    std::printf("kana search \"%s\", 100,000 entries  ours %8.1f ms   SQLite %8.1f ms   ratio %.2f  (%zu found)\n",
                text, Median(search) * 1e3, Median(peer) * 1e3, Median(peer) / Median(search), found);
  }
  program.catalogue.CloseCatalogue();
  fs::remove_all(work);
  return 0;
}
