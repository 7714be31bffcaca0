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
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/catalogue.h"
#include "bench/common/timing.h"
#include "catalogue/core/lists.h"
#include "catalogue/gui/modal_seam.h"
#include "catalogue/gui/startup.h"
#include "platform/profile/profile.h"

namespace {

namespace fs = std::filesystem;
using kor::bench::Check;
using kor::bench::kCatalogueFields;
using kor::bench::Median;
using kor::bench::Seconds;
using kor::catalogue::CatalogueProgram;
using Row = kor::bench::CatalogueRow;

// Opens the database and reads every field of the rows the query selects into memory.
std::size_t SqliteRead(const std::string& path, const std::string& where, const std::string& bound) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "sqlite open");
  std::string select = "SELECT ";
  for (int f = 0; f < kCatalogueFields; ++f) select += (f ? ", f" : "f") + std::to_string(f);
  select += " FROM www" + where + " ORDER BY f0";
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr) == SQLITE_OK, "sqlite prepare");
  if (!bound.empty()) sqlite3_bind_text(statement, 1, bound.c_str(), static_cast<int>(bound.size()), SQLITE_STATIC);
  std::vector<std::shared_ptr<Row>> read;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    auto row = std::make_shared<Row>();
    for (int f = 0; f < kCatalogueFields; ++f) {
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

  const std::string work = kor::bench::ScratchDirectory("bench-lodemain");
  const kor::platform::ProfileFile profile(work + "/user.ini");
  NoOneThere runner;

  std::printf("building catalogues of 10,000 and 100,000 entries ...\n");
  std::fflush(stdout);
  const std::vector<Row> rows = kor::bench::MakeCatalogueRows(100'000);
  const std::vector<Row> small(rows.begin(), rows.begin() + 10'000);
  kor::bench::LoadCatalogue(small, shipped, work + "/small", work + "/small/program");
  kor::bench::LoadCatalogueSqlite(small, work + "/small.sqlite");
  kor::bench::LoadCatalogue(rows, shipped, work + "/large", work + "/large/program");
  kor::bench::LoadCatalogueSqlite(rows, work + "/large.sqlite");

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
