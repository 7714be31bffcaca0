// Tests of the trace transport: messages between processes, a viewer that
// is missing or hangs, text lengths, the socket directory's owner and mode,
// the peer check, malformed requests, handle registration and atoms.
#include "platform/trace/trace.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/trace/trace_transport.h"

namespace kor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock, rounded down; the timing bounds below compare
// against it.
long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What a window procedure saw of one message; it deletes the atom as the
// receiving window must.
struct Seen {
  // atom is the high 16 bits of mp2 and detail the low 16 bits, split apart so that each can be
  // checked on its own.
  std::uint32_t msg, mp1, atom, detail;
  std::string text;
};

// Captures seen by reference, so the vector must outlive every DispatchOne call that uses the
// procedure. An atom with no name is recorded as "?". Dropping one reference per message is what
// lets the tests expect an empty atom table afterwards.
TraceWindow::WindowProc Recorder(std::vector<Seen>& seen) {
  return [&seen](const TraceMessageParams& m, AtomTable& atoms) {
    // For example, mp2 0xC0010385 gives atom 0xC001 and detail 0x0385, which is 901.
    const auto atom = static_cast<std::uint16_t>(m.mp2 >> 16);
    seen.push_back(Seen{m.msg, m.mp1, atom, m.mp2 & 0xFFFF, atoms.QueryName(atom).value_or("?")});
    atoms.Delete(atom);
  };
}

class TraceTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory, created by mkdtemp with mode 0700, as XDG_RUNTIME_DIR.
  // SocketDirectory then points at runtime_/kor inside it, so tests neither share sockets nor
  // touch the real runtime directory.
  void SetUp() override {
    char pattern[] = "/tmp/kortrace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  // The test body's windows are destroyed before this runs; remove_all then clears whatever is
  // left in the tree, socket files included.
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime_);
  }
  // Uses EXPECT rather than ASSERT because ASSERT cannot return a value; callers ASSERT_NE on the
  // result themselves before using it.
  std::unique_ptr<TraceWindow> Register(HWND wanted = 0) {
    std::string error;
    std::unique_ptr<TraceWindow> window = TraceWindow::Register(wanted, error);
    EXPECT_NE(window, nullptr) << error;
    return window;
  }
  // The same path that SocketDirectory forms from XDG_RUNTIME_DIR.
  std::string directory() const { return runtime_ + "/kor"; }

  std::string runtime_;
};

TEST_F(TraceTest, MessagesReachAViewerInAnotherProcessInOrder) {
  const std::unique_ptr<TraceWindow> window = Register();
  ASSERT_NE(window, nullptr);
  const std::vector<std::string> texts = {"00:KorInitialize()", "10:KorFetch( 0x0001, 0x0002, 1, 0 )",
                                          "05:\x83\x4A\x83\x69 \x82\xA0", std::string(255, 'x')};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Same layout as the engine's mp1: for pid 70000 (0x11170), the low 16 bits are 0x1170, giving
    // 0x11170.
    const std::uint32_t mp1 = 0x10000u | (static_cast<std::uint32_t>(getpid()) & 0xFFFF);
    bool ok = true;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The post comes before "&& ok" so every text is still sent after an earlier failure.
      ok = PostTraceMessage(window->handle(), mp1, texts[i], static_cast<std::uint16_t>(900 + i)) && ok;
    }
    // _exit ends the child without running exit handlers or flushing stdio inherited from the
    // parent; only the exit status reports back.
    _exit(ok ? 0 : 1);
  }
  std::vector<Seen> seen;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each post waits for its reply before the next is sent, so dispatching one at a time sees
    // them in order. The 5 s limit allows for the child starting up.
    EXPECT_TRUE(window->DispatchOne(5000, Recorder(seen)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every post was answered";
  ASSERT_EQ(seen.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(seen[i].msg, kTraceMessage);
    EXPECT_EQ(seen[i].mp1, 0x10000u | (static_cast<std::uint32_t>(child) & 0xFFFF));
    EXPECT_GE(seen[i].atom, AtomTable::kFirstAtom);
    EXPECT_EQ(seen[i].detail, 900 + i);
    EXPECT_EQ(seen[i].text, texts[i]);
  }
  EXPECT_EQ(window->atoms().size(), 0u) << "the window deleted every atom";
}

// No window has been registered yet, so the socket directory does not exist and the directory
// check fails. Flipping the handle's lowest bit names a handle with no socket, and handle 0 is
// refused outright. The 100 ms bound shows that none of these waits for a reply.
TEST_F(TraceTest, UnreachableWindowFailsAtOnce) {
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(PostTraceMessage(1234, 0x10001, "00:x", 0)) << "no socket directory yet";
  const std::unique_ptr<TraceWindow> window = Register();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(PostTraceMessage(window->handle() ^ 1, 0x10001, "00:x", 0));
  EXPECT_FALSE(PostTraceMessage(0, 0x10001, "00:x", 0));
  EXPECT_LT(MillisecondsSince(start), 100);
}

// Nobody dispatches while the post is pending, so the sender waits out the whole timeout. The
// bounds of 10 ms under and 400 ms over allow for clock rounding and scheduling.
TEST_F(TraceTest, ViewerThatDoesNotAnswerHoldsTheSenderOnlyUntilTheTimeout) {
  const std::unique_ptr<TraceWindow> window = Register();
  ASSERT_NE(window, nullptr);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(PostTraceMessage(window->handle(), 0x10001, "00:x", 0));
  const long waited = MillisecondsSince(start);
  EXPECT_GE(waited, kTraceReplyTimeoutMs - 10);
  EXPECT_LT(waited, kTraceReplyTimeoutMs + 400);
  // The message was delivered all the same; a late answer goes nowhere.
  std::vector<Seen> seen;
  EXPECT_TRUE(window->DispatchOne(100, Recorder(seen)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "00:x");
}

TEST_F(TraceTest, TextsThatNoAtomCanNameAreRefused) {
  const std::unique_ptr<TraceWindow> window = Register();
  ASSERT_NE(window, nullptr);
  // Too long, empty, and holding a NUL: each is refused before a connection is made, so the window
  // finds nothing queued.
  for (const std::string& text : {std::string(256, 'x'), std::string(), std::string("0\0x", 3)}) {
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(PostTraceMessage(window->handle(), 0x10001, text, 0)) << text.size();
    EXPECT_LT(MillisecondsSince(start), 100) << "refused before anything is sent";
    std::vector<Seen> seen;
    EXPECT_FALSE(window->DispatchOne(50, Recorder(seen)));
  }
}

TEST_F(TraceTest, SocketDirectoryMustBeTheUsersOwn) {
  const std::unique_ptr<TraceWindow> window = Register();
  ASSERT_NE(window, nullptr);
  std::vector<Seen> seen;

  // Group and other bits make the directory fail the private check, both for the sender and for a
  // new registration.
  ASSERT_EQ(chmod(directory().c_str(), 0755), 0);
  EXPECT_FALSE(PostTraceMessage(window->handle(), 0x10001, "00:open", 0));
  EXPECT_FALSE(window->DispatchOne(50, Recorder(seen))) << "nothing was sent";
  std::string error;
  EXPECT_EQ(TraceWindow::Register(0, error), nullptr);
  EXPECT_NE(error.find("0700"), std::string::npos) << error;

  ASSERT_EQ(chmod(directory().c_str(), 0700), 0);
  // The result is ignored: nobody answers during the post, so it times out, yet the message stays
  // queued for the dispatch below.
  PostTraceMessage(window->handle(), 0x10001, "00:private", 0);
  EXPECT_TRUE(window->DispatchOne(50, Recorder(seen)));

  EXPECT_TRUE(trace_transport::IsPrivateDirectory(directory(), geteuid()));
  EXPECT_FALSE(trace_transport::IsPrivateDirectory(directory(), geteuid() + 1));
  const std::string link = runtime_ + "/link";
  ASSERT_EQ(symlink(directory().c_str(), link.c_str()), 0);
  // lstat sees the link itself, not a directory, so a link to the private directory is refused.
  EXPECT_FALSE(trace_transport::IsPrivateDirectory(link, geteuid()));
}

TEST_F(TraceTest, PeerMustBeTheSameUser) {
  int pair[2];
  // Both ends belong to this process, so the peer's user is geteuid(), and any other uid must
  // fail.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  const trace_transport::Descriptor a(pair[0]), b(pair[1]);
  EXPECT_TRUE(trace_transport::PeerIsUser(a.get(), geteuid()));
  EXPECT_FALSE(trace_transport::PeerIsUser(a.get(), geteuid() + 1));
}

// A client that speaks to the window's socket directly.
trace_transport::Descriptor Connect(const TraceWindow& window) {
  trace_transport::Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, window.socketPath().c_str());
  EXPECT_EQ(connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return socket;
}

TEST_F(TraceTest, MalformedRequestsAreDropped) {
  const std::unique_ptr<TraceWindow> window = Register();
  ASSERT_NE(window, nullptr);
  std::vector<Seen> seen;
  // Encodes as 4 magic, 4 msg, 4 mp1, 2 detail and 2 length bytes, then the text: 20 bytes here.
  trace_transport::Request request{kTraceMessage, 0x10001, 0, "00:x"};
  std::string good = trace_transport::EncodeRequest(request);
  request.msg = 0x1000;
  // A wrong magic, a length field of 4 with 3 text bytes, a length field of 4 with 5 text bytes, a
  // wrong message number, and an oversized packet. Each must be dropped without an atom being
  // made.
  const std::vector<std::string> bad = {
      "XTR1" + good.substr(4),                          // another magic
      good.substr(0, good.size() - 1),                  // length beyond the text
      good + "y",                                       // text beyond the length
      trace_transport::EncodeRequest(request),          // another message number
      std::string(trace_transport::kMaxRequestSize + 1, 'K')};
  for (const std::string& bytes : bad) {
    const trace_transport::Descriptor client = Connect(*window);
    ASSERT_EQ(send(client.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_FALSE(window->DispatchOne(1000, Recorder(seen)));
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(window->atoms().size(), 0u);

  // A client that connects and says nothing is given up after a while.
  const trace_transport::Descriptor silent = Connect(*window);
  const Clock::time_point start = Clock::now();
  // The 5 s timeout would allow a long wait, but the window gives up on a silent client within 2
  // s.
  EXPECT_FALSE(window->DispatchOne(5000, Recorder(seen)));
  EXPECT_LT(MillisecondsSince(start), 2000);
}

TEST_F(TraceTest, HandlesAreRegisteredOnceAndStaleSocketsReplaced) {
  std::unique_ptr<TraceWindow> first = Register(4711);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->handle(), 4711u);
  EXPECT_EQ(first->socketPath(), directory() + "/trace-4711");
  std::string error;
  // The socket of the first window is alive, so the same handle is refused while that window
  // exists.
  EXPECT_EQ(TraceWindow::Register(4711, error), nullptr);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  const std::string path = first->socketPath();
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the socket goes with the window";

  // A socket file that nobody listens on any more.
  {
    const trace_transport::Descriptor stale(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // The bound socket is closed at the end of this block, leaving a file that nobody listens on;
    // Register must replace it rather than report it as in use.
    ASSERT_EQ(bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  EXPECT_NE(Register(4711), nullptr);
}

TEST(AtomTable, CountsReferencesAndReusesAtoms) {
  AtomTable atoms;
  const std::uint16_t a = atoms.Add("00:x");
  EXPECT_GE(a, AtomTable::kFirstAtom);
  EXPECT_EQ(atoms.Add("00:x"), a) << "one atom per name";
  const std::uint16_t b = atoms.Add("00:y");
  EXPECT_NE(b, a);
  EXPECT_TRUE(atoms.Delete(a));
  EXPECT_EQ(atoms.QueryName(a), "00:x") << "one reference is left";
  EXPECT_TRUE(atoms.Delete(a));
  EXPECT_EQ(atoms.QueryName(a), std::nullopt);
  EXPECT_FALSE(atoms.Delete(a));
  // a is in the freed set and is taken before any atom above b.
  EXPECT_EQ(atoms.Add("00:z"), a) << "a freed atom is taken again";

  for (const std::string& name : {std::string(), std::string(256, 'n'), std::string("a\0b", 3)}) {
    EXPECT_EQ(atoms.Add(name), 0) << name.size();
  }
  EXPECT_NE(atoms.Add(std::string(255, 'n')), 0);
}

TEST(AtomTable, FullTableGivesNoAtom) {
  AtomTable atoms;
  // Atoms run from 0xC000 to 0xFFFF: 0x4000, that is 16384, names.
  const std::size_t capacity = 0x10000 - AtomTable::kFirstAtom;
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_NE(atoms.Add(std::to_string(i)), 0) << i;
  EXPECT_EQ(atoms.Add("one more"), 0);
  EXPECT_EQ(atoms.Add("7"), atoms.Add("7")) << "a name that is there is still found";
  // 0xFFFF is the last atom given, named "16383" with one reference, so one delete frees it for
  // "one more".
  EXPECT_TRUE(atoms.Delete(0xFFFF));
  EXPECT_EQ(atoms.Add("one more"), 0xFFFF);
}

}  // namespace
}  // namespace kor::platform
