// A full file system (a small private one mounted for the test): opening a
// file whose lock area cannot be allocated answers no space and leaves no
// lock file behind; inserts that no longer fit answer no space, and every
// insert that succeeded is still there once space is back; record locks
// hold beyond the room of their table.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "btr_test_util.h"
#include "process_util.h"

namespace kor::recmgr {
namespace {

using testing::Btr;

constexpr int kNoNamespace = 77;
constexpr std::uint16_t kRecordLength = 200;

bool WriteText(const char* path, const std::string& text) {
  std::ofstream out(path);
  return static_cast<bool>(out << text);
}

// Runs `body` in a child with a private tmpfs of `size` mounted at `where`;
// kNoNamespace when the system allows no private mount.
int WithSmallFileSystem(const std::string& where, const char* size, const std::function<int()>& body) {
  testing::Child child([&] {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return kNoNamespace;
      WriteText("/proc/self/setgroups", "deny");
      if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return kNoNamespace;
      }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      return kNoNamespace;
    }
    return body();
  });
  return child.Wait();
}

// Writes a file until the file system is full.
void FillUp(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  const std::string block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
}

bool Leftovers(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find("-lock") != std::string::npos || name.find(".new-") != std::string::npos) return true;
  }
  return false;
}

std::string Record(std::uint32_t id) {
  std::string r(kRecordLength, static_cast<char>('a' + id % 26));
  StoreU32(r.data(), id);
  return r;
}

// A directory for a small file system, with a table and a filler file in it.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(mount_point_); }
  testing::ScratchDir dir_;
  const std::string mount_point_ = dir_.File("small");
  const std::string table_ = mount_point_ + "/T.DAT";
  const std::string filler_ = mount_point_ + "/filler";
};

TEST_F(FullDisk, OpeningAndInsertingAnswerNoSpaceAndLoseNothing) {
  const int result = WithSmallFileSystem(mount_point_, "2m", [&] {
    if (testing::Create(table_, testing::CreateBuffer(kRecordLength, 1, {{1, 4, 0, kUnsignedBinary}})) != 0) return 1;
    // No room for the lock area: no space, and nothing left behind.
    FillUp(filler_);
    {
      Btr f;
      if (f.Open(table_) != BTR_STATUS_DISK_FULL) return 2;
    }
    if (Leftovers(mount_point_)) return 3;
    std::filesystem::remove(filler_);
    // Transactions of many inserts until the disk is full (a commit then
    // writes several pages at once and is cut short): the last answers no
    // space and leaves nothing of itself.
    std::uint32_t inserted = 0;
    {
      Btr f;
      if (f.Open(table_) != 0) return 4;
      FillUp(filler_);
      std::filesystem::resize_file(filler_, std::filesystem::file_size(filler_) - 96 * 1024);
      for (int st = 0;;) {
        if (testing::Call(BTR_OP_BEGIN_TRANSACTION) != 0) return 8;
        for (std::uint32_t i = 0; i < 60 && st == 0; ++i) st = f.Insert(Record(inserted + i));
        if (st != 0) return 200 + st;
        st = testing::Call(BTR_OP_END_TRANSACTION);
        if (st == BTR_STATUS_DISK_FULL) break;
        if (st != 0) return 100 + st;
        inserted += 60;
      }
    }
    std::filesystem::remove(filler_);
    Btr f;
    if (f.Open(table_) != 0) return 5;
    std::uint32_t read = 0;
    for (int st = f.Read(BTR_OP_GET_FIRST); st == 0; st = f.Read(BTR_OP_GET_NEXT)) {
      if (f.record() != Record(read)) return 6;
      ++read;
    }
    return read == inserted && inserted > 0 ? 0 : 7;
  });
  if (result == kNoNamespace) GTEST_SKIP() << "this system allows no private file system mount";
  EXPECT_EQ(result, 0);
}

// Locks beyond what the record-lock table holds when it cannot grow are
// held all the same (as byte locks of the data file): another handle finds
// every one of them locked, and they all go with the transaction.
TEST_F(FullDisk, LocksTheTableCannotGrowForAreHeldAllTheSame) {
  constexpr std::uint32_t kRecords = 9000;  // more than the first table_ takes before it must grow
  const int result = WithSmallFileSystem(mount_point_, "4m", [&] {
    if (testing::Create(table_, testing::CreateBuffer(12, 1, {{1, 4, 0, kUnsignedBinary}})) != 0) return 1;
    Btr holder;
    Btr other;
    if (holder.Open(table_) != 0 || other.Open(table_) != 0) return 2;
    if (testing::Call(BTR_OP_BEGIN_TRANSACTION) != 0) return 3;
    for (std::uint32_t id = 1; id <= kRecords; ++id) {
      std::string record(12, '\0');
      StoreU32(record.data(), id);
      if (holder.Insert(record) != 0) return 4;
    }
    if (testing::Call(BTR_OP_END_TRANSACTION) != 0) return 5;
    FillUp(filler_);
    auto read = [](Btr& f, std::uint32_t id, int bias) {
      std::string key(4, '\0');
      StoreU32(key.data(), id);
      return f.ReadKey(BTR_OP_GET_EQUAL + bias, key);
    };
    if (testing::Call(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT) != 0) return 6;
    for (std::uint32_t id = 1; id <= kRecords; ++id) {
      if (read(holder, id, 0) != 0) return 7;
    }
    for (std::uint32_t id = 1; id <= kRecords; ++id) {
      if (read(other, id, BTR_BIAS_SINGLE_NO_WAIT) != BTR_STATUS_RECORD_LOCKED) return 8;
    }
    if (read(other, kRecords, 0) != BTR_STATUS_RECORD_LOCKED) return 9;
    if (testing::Call(BTR_OP_END_TRANSACTION) != 0) return 10;
    for (std::uint32_t id = 1; id <= kRecords; ++id) {
      if (read(other, id, BTR_BIAS_SINGLE_NO_WAIT) != 0) return 11;
    }
    std::filesystem::remove(filler_);
    return 0;
  });
  if (result == kNoNamespace) GTEST_SKIP() << "this system allows no private file system mount";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kor::recmgr
