// Damaged data files: a table's data file is damaged at random (cut short,
// a page zeroed, bytes garbled, one bit flipped) and read in full by a child
// process, in physical order and in the order of every key, with a record
// count. Whatever the damage, the child must come back within a bound, never
// killed by a signal, and a read that would return anything other than the
// undamaged file's answer must fail with the damaged-file status instead.
// The seed is printed and fixed unless RECMGR_SEED gives another;
// RECMGR_DAMAGES sets how many damages are tried; RECMGR_KEEP_DIR keeps a
// copy of each file that failed.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>

#include "btr_test_util.h"
#include "process_util.h"

namespace kor::recmgr {
namespace {

using testing::Btr;
using testing::Seg;

constexpr std::uint16_t kRecordLength = 100;
constexpr int kKeys = 3;

std::string Record(std::uint32_t id) {
  std::string r(kRecordLength, '\0');
  StoreU32(r.data(), id);
  const std::string name = "name-" + std::to_string((id * 7919u) % 997u);
  std::memcpy(r.data() + 4, name.data(), name.size());
  StoreU32(r.data() + 24, id % 13);
  for (int i = 28; i < kRecordLength; ++i) r[i] = static_cast<char>('a' + (id + i) % 26);
  return r;
}

// Everything a reader sees: the record count and the records in physical
// order and in the order of each key, or the first status that stopped it.
struct Reading {
  int status = 0;  // first status other than success and end of file
  std::vector<std::string> lines;
};

Reading ReadEverything(const std::string& path) {
  Reading out;
  Btr f;
  auto fail = [&](int st) {
    out.status = st;
    return out;
  };
  if (const int st = f.Open(path); st != 0) return fail(st);
  std::vector<std::uint8_t> stat(1024, 0);
  f.data = stat;
  if (const int st = f.Op(BTR_OP_STAT); st != 0) return fail(st);
  out.lines.push_back("count " + std::to_string(LoadU32(f.data.data() + 6)));
  auto walk = [&](int first, int next, int key) -> int {
    int st = f.Read(first, key);
    for (std::size_t n = 0; st == 0; ++n) {
      if (n > 100000) return 9999;  // a walk that does not end
      out.lines.push_back(std::to_string(key) + " " + f.record());
      st = f.Read(next, key);
    }
    return st == BTR_STATUS_END_OF_FILE ? 0 : st;
  };
  if (const int st = walk(BTR_OP_STEP_FIRST, BTR_OP_STEP_NEXT, -1); st != 0) return fail(st);
  for (int key = 0; key < kKeys; ++key) {
    if (const int st = walk(BTR_OP_GET_FIRST, BTR_OP_GET_NEXT, key); st != 0) return fail(st);
    if (const int st = walk(BTR_OP_GET_LAST, BTR_OP_GET_PREVIOUS, key); st != 0) return fail(st);
  }
  return out;
}

std::uint32_t SettingFromEnvironment(const char* name, std::uint32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

enum class Damage { kTruncate, kZeroPage, kGarble, kFlipBit };
constexpr const char* kDamageNames[] = {"cut short", "page zeroed", "bytes garbled", "bit flipped"};

std::string Describe(Damage kind, std::size_t at, std::size_t extra) {
  return std::string(kDamageNames[static_cast<int>(kind)]) + " at " + std::to_string(at) +
         (kind == Damage::kFlipBit ? " bit " + std::to_string(extra) : "");
}

// How a child's reading ended.
enum Outcome { kSame = 0, kReported = 1, kWrongData = 2, kOtherStatus = 3 };

TEST(DamageSurvey, EveryDamageGivesTheSameAnswerOrTheDamagedFileStatus) {
  testing::ScratchDir dir;
  const std::string pristine = dir.File("PRISTINE.DAT");
  // Key 0: the id; key 1: the name, duplicates, case-insensitive; key 2: the group, duplicates.
  ASSERT_EQ(testing::Create(pristine, testing::CreateBuffer(kRecordLength, kKeys,
                                                           {{1, 4, 0, kUnsignedBinary},
                                                            {5, 20, kKeyDuplicates | kKeyCaseInsensitive, kString},
                                                            {25, 4, kKeyDuplicates, kUnsignedBinary}})),
            0);
  {
    // Several transactions with updates and deletes, so that the file holds
    // free pages and an older snapshot beside the current one.
    Btr f;
    ASSERT_EQ(f.Open(pristine), 0);
    for (std::uint32_t batch = 0; batch < 6; ++batch) {
      ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION), 0);
      for (std::uint32_t id = batch * 250; id < batch * 250 + 250; ++id) ASSERT_EQ(f.Insert(Record(id)), 0);
      ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
    }
    for (std::uint32_t id = 0; id < 1500; id += 11) {
      ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, testing::IntKey(static_cast<std::int32_t>(id))), 0);
      ASSERT_EQ(f.Op(id % 2 == 0 ? BTR_OP_DELETE : BTR_OP_GET_EQUAL), 0);
    }
  }
  const Reading reference = ReadEverything(pristine);
  ASSERT_EQ(reference.status, 0);
  const std::string original = Slurp(pristine);
  ASSERT_GT(original.size(), 16u * 4096u);

  const std::uint32_t seed = SettingFromEnvironment("RECMGR_SEED", 20261213);
  const std::uint32_t damages = SettingFromEnvironment("RECMGR_DAMAGES", 1000);
  std::cout << "seed " << seed << ", " << damages << " damages of a " << original.size() << "-byte file\n";
  std::mt19937 random(seed);
  const std::string damaged = dir.File("DAMAGED.DAT");
  std::map<int, int> tally;
  std::vector<std::string> faults;
  for (std::uint32_t n = 0; n < damages; ++n) {
    const auto kind = static_cast<Damage>(n % 4);
    std::string bytes = original;
    const std::size_t at = random() % bytes.size();
    std::size_t extra = 0;
    switch (kind) {
      case Damage::kTruncate:
        bytes.resize(at);
        break;
      case Damage::kZeroPage:
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at / 4096 * 4096), 4096, '\0');
        break;
      case Damage::kGarble:
        for (std::size_t i = at; i < std::min(at + 8, bytes.size()); ++i) bytes[i] = static_cast<char>(random());
        break;
      case Damage::kFlipBit:
        extra = random() % 8;
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << extra));
        break;
    }
    if (bytes == original) continue;
    Spill(damaged, bytes);
    std::filesystem::remove(damaged + "-lock");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      const Reading got = ReadEverything(damaged);
      const int outcome = got.status == 0 ? (got.lines == reference.lines ? kSame : kWrongData)
                          : got.status == BTR_STATUS_IO_ERROR || got.status == BTR_STATUS_NOT_A_DATA_FILE
                              ? kReported
                              : kOtherStatus;
      const char message[2] = {static_cast<char>(outcome), static_cast<char>(got.status & 0x7F)};
      const ssize_t ignored = ::write(pipe_fds[1], message, sizeof message);
      (void)ignored;
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    pollfd wait_for{pipe_fds[0], POLLIN, 0};
    char message[2] = {0, 0};
    const bool answered = ::poll(&wait_for, 1, 20000) == 1 && ::read(pipe_fds[0], message, 2) == 2;
    ::close(pipe_fds[0]);
    if (!answered) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string what = Describe(kind, at, extra);
    if (const char* keep = std::getenv("RECMGR_KEEP_DIR"); keep != nullptr && (!answered || message[0] >= kWrongData)) {
      std::filesystem::copy_file(damaged, std::string(keep) + "/damage-" + std::to_string(n) + ".DAT",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    if (!answered) {
      faults.push_back(what + ": " + (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL
                                          ? "killed by signal " + std::to_string(WTERMSIG(status))
                                          : std::string("no answer within 20 s")));
      ++tally[100];
      continue;
    }
    ++tally[message[0]];
    if (message[0] == kWrongData) faults.push_back(what + ": other records than the undamaged file, no error");
    if (message[0] == kOtherStatus) faults.push_back(what + ": status " + std::to_string(message[1]));
  }
  std::cout << "same answer " << tally[kSame] << ", damaged-file status " << tally[kReported] << ", wrong data "
            << tally[kWrongData] << ", other status " << tally[kOtherStatus] << ", crash or hang " << tally[100]
            << "\n";
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

// A file cut short while it is open faults inside its map: the call answers
// the damaged-file status, the file stays given up, and the process goes on
// with its other files. (In a child: the interrupted call's allocations are
// lost on purpose.)
TEST(DamagedWhileOpen, TheFaultEndsTheCallNotTheProcess) {
  testing::ScratchDir dir;
  const std::string damaged = dir.File("CUT.DAT");
  const std::string sound = dir.File("SOUND.DAT");
  for (const std::string& path : {damaged, sound}) {
    ASSERT_EQ(testing::Create(path, testing::CreateBuffer(kRecordLength, 1, {{1, 4, 0, kUnsignedBinary}})), 0);
    Btr f;
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION), 0);
    for (std::uint32_t id = 0; id < 2000; ++id) ASSERT_EQ(f.Insert(Record(id)), 0);
    ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
  }
  testing::Child child([&] {
    Btr cut;
    Btr other;
    if (cut.Open(damaged) != 0 || other.Open(sound) != 0) return 10;
    if (::truncate(damaged.c_str(), 8192) != 0) return 11;
    if (cut.Read(BTR_OP_GET_LAST) != BTR_STATUS_IO_ERROR) return 12;
    if (cut.Read(BTR_OP_GET_FIRST) != BTR_STATUS_IO_ERROR) return 13;
    if (cut.Insert(Record(5000)) != BTR_STATUS_IO_ERROR) return 14;
    int records = 0;
    for (int st = other.Read(BTR_OP_GET_FIRST); st == 0; st = other.Read(BTR_OP_GET_NEXT)) ++records;
    if (records != 2000) return 15;
    if (cut.Close() != 0 || other.Close() != 0) return 16;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace kor::recmgr
