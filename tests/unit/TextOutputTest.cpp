/*
 * Tests TextOutput, a buffered writer onto a file descriptor, by pointing it at a pipe and using
 * FIONREAD to count the bytes that have arrived after each call. A capacity of zero means every
 * write goes out at once. A tied stream is flushed before the stream tied to it writes. Failure
 * cases check that once a write fails the stream keeps failing. Fork-based cases check that aout
 * and aerr output reaches descriptors 1 and 2, in order, when a child exits.
 */
#include "vornix/TextOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "vornix/String8.h"

namespace vornix {
namespace {

// Owns both ends of a pipe. A failed pipe() leaves both at -1, and either end can be closed early,
// after which the destructor skips it.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int readFd() const { return read_; }
  int writeFd() const { return write_; }
  void closeRead() { closeFd(&read_); }
  void closeWrite() { closeFd(&write_); }

  // Bytes written into the pipe and not yet read.
  size_t available() const {
    int count = 0;
    // SIZE_MAX on failure makes every expected count mismatch instead of reading as an empty pipe.
    if (ioctl(read_, FIONREAD, &count) != 0) return SIZE_MAX;
    return static_cast<size_t>(count);
  }

  // Reads exactly what FIONREAD reported, so it returns at once and never waits for a writer; a
  // short or failed read just truncates the result.
  std::string readAvailable() const {
    std::string bytes(available(), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = read(read_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }

  // Reads until end of file, so every write end, including copies in other processes, must be
  // closed first or this blocks.
  std::string readToEnd() const {
    std::string bytes;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(read_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return bytes;
      bytes.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  // Resetting to -1 makes a second close, such as the destructor's after closeRead, do nothing.
  static void closeFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }

  int read_ = -1;
  int write_ = -1;
};

bool write(TextOutput& out, const std::string& text) {
  return out.writeText(text.data(), text.size());
}

struct BufferingCase {
  const char* name;
  size_t capacity;
  std::vector<std::string> writes;
  // Bytes that have reached the descriptor after each write.
  std::vector<size_t> arrived;
};

void PrintTo(const BufferingCase& c, std::ostream* os) { *os << c.name; }

class BufferingTest : public testing::TestWithParam<BufferingCase> {};

// Traces of the table: with capacity 16, the first 10-byte write is handed over only when the
// second would overflow. With capacity 8, "ab" then 20 x's sends all 22 at once because the large
// write skips the buffer. With capacity 0, each write goes out at once.
TEST_P(BufferingTest, HandsBytesOverOnlyWhenTheBufferOverflows) {
  const BufferingCase& c = GetParam();
  Pipe pipe;
  TextOutput out(pipe.writeFd(), c.capacity, nullptr);
  std::string all;
  for (size_t i = 0; i < c.writes.size(); ++i) {
    ASSERT_TRUE(write(out, c.writes[i]));
    all += c.writes[i];
    EXPECT_EQ(pipe.available(), c.arrived[i]) << "after write " << i;
  }
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(pipe.readAvailable(), all);
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TextOutputWrites, BufferingTest,
    testing::Values(
        BufferingCase{"SmallWritesStayBuffered", 16, {"abc", "def", "ghi", "jkl", "mno"}, {0, 0, 0, 0, 0}},
        BufferingCase{"ExactFillStaysBuffered", 8, {"abcd", "efgh", "i"}, {0, 0, 8}},
        BufferingCase{"OverflowFlushesOldBytesOnly", 16, {"0123456789", "0123456789"}, {0, 10}},
        BufferingCase{"LargeWriteGoesStraightThrough", 8, {"ab", std::string(20, 'x'), "c"}, {0, 22, 22}},
        BufferingCase{"LargeWriteIntoEmptyBuffer", 8, {std::string(9, 'y')}, {9}},
        BufferingCase{"UnbufferedWritesAtOnce", 0, {"a", "bc", ""}, {1, 3, 3}},
        BufferingCase{"EmptyWriteIsNoop", 4, {"", "abcd", ""}, {0, 0, 0}}),
    [](const testing::TestParamInfo<BufferingCase>& c) { return std::string(c.param.name); });
// clang-format on

TEST(TextOutputTest, ManySmallWritesArriveInWholeBlocks) {
  constexpr size_t kCapacity = 4096;
  Pipe pipe;
  TextOutput out(pipe.writeFd(), kCapacity, nullptr);
  // Byte i stays buffered unless the buffer already holds 4096. So write 4097 leaves exactly 4096
  // arrived, and after write 10000, (9999 / 4096) * 4096 = 8192 have arrived.
  for (size_t i = 1; i <= 10000; ++i) {
    ASSERT_TRUE(out.writeText("z", 1));
    // Only the write that overflows a full buffer hands anything over.
    ASSERT_EQ(pipe.available(), (i - 1) / kCapacity * kCapacity) << i;
  }
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(pipe.available(), 10000u);
}

TEST(TextOutputTest, TiedStreamFlushesItsTieFirst) {
  Pipe pipe;
  TextOutput out(pipe.writeFd(), 1024, nullptr);
  // err is unbuffered and tied to out, so each err write first empties out. That puts "3 4 " ahead
  // of "5 ", while "6" waits in out's buffer until the explicit flush.
  TextOutput err(pipe.writeFd(), 0, &out);
  out << "1 ";
  err << "2 ";
  out << "3 ";
  out << "4 ";
  err << "5 ";
  out << "6";
  EXPECT_EQ(pipe.readAvailable(), "1 2 3 4 5 ");
  out.flush();
  EXPECT_EQ(pipe.readAvailable(), "6");
}

TEST(TextOutputTest, MutuallyTiedStreamsFlushWithoutLooping) {
  Pipe pipe;
  struct Cycle {
    // Each stream is tied to the other. Flushing a sends b's bytes first, and the single expected
    // output shows the chain stops rather than recursing back into a.
    explicit Cycle(int fd) : a(fd, 64, &b), b(fd, 64, &a) {}
    TextOutput a;
    TextOutput b;
  } cycle(pipe.writeFd());
  cycle.a << "a1 ";
  cycle.b << "b1 ";
  ASSERT_TRUE(cycle.a.flush());
  EXPECT_EQ(pipe.readAvailable(), "b1 a1 ");
  cycle.b << "b2 ";
  cycle.a << "a2 ";
  ASSERT_TRUE(cycle.b.flush());
  EXPECT_EQ(pipe.readAvailable(), "a2 b2 ");
}

TEST(TextOutputTest, DestructorFlushes) {
  Pipe pipe;
  {
    TextOutput out(pipe.writeFd(), 64, nullptr);
    // No flush here: leaving the scope must deliver the bytes.
    out << "kept";
  }
  EXPECT_EQ(pipe.readAvailable(), "kept");
}

class FailureTest : public testing::TestWithParam<size_t> {
 protected:
  // With SIGPIPE ignored, writing to the closed pipe fails with an error instead of ending the
  // test process; TearDown restores the previous handler.
  void SetUp() override { previous_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, previous_); }

 private:
  sighandler_t previous_ = SIG_DFL;
};

TEST_P(FailureTest, ClosedPipeFailsAndDropsLaterWrites) {
  const size_t capacity = GetParam();
  Pipe pipe;
  pipe.closeRead();
  TextOutput out(pipe.writeFd(), capacity, nullptr);
  const bool first = out.writeText("x", 1);
  // A buffered write succeeds until the buffer meets the closed pipe.
  EXPECT_EQ(first, capacity > 0);
  EXPECT_FALSE(out.flush());
  EXPECT_FALSE(out.writeText("y", 1));
  // Even a write larger than the capacity, which would bypass the buffer, is refused once the
  // stream has failed.
  EXPECT_FALSE(out.writeText(std::string(capacity + 10, 'z').data(), capacity + 10));
  EXPECT_FALSE(out.flush());
}

TEST_P(FailureTest, BadDescriptorFails) {
  TextOutput out(-1, GetParam(), nullptr);
  out << "lost";
  EXPECT_FALSE(out.flush());
  EXPECT_FALSE(out.writeText("again", 5));
}

// The tie's write to -1 fails while err flushes it, yet err still reports success and its own
// bytes arrive.
TEST_P(FailureTest, FailedTieDoesNotFailTheTiedStream) {
  Pipe good;
  TextOutput broken(-1, 16, nullptr);
  TextOutput err(good.writeFd(), GetParam(), &broken);
  broken << "lost";
  EXPECT_TRUE(err.writeText("seen", 4));
  EXPECT_TRUE(err.flush());
  EXPECT_EQ(good.readAvailable(), "seen");
}

INSTANTIATE_TEST_SUITE_P(TextOutputCapacities, FailureTest,
                         testing::Values(size_t{0}, size_t{8}, size_t{65536}));

// An empty handler is enough: once installed for SIGUSR1, it makes the signal interrupt the write
// rather than terminate the process.
void onSignal(int) {}

// Signals without SA_RESTART make a blocking pipe write return early, either
// with EINTR or with a partial count; the stream must still deliver it all.
TEST(TextOutputTest, InterruptedAndPartialWritesDeliverEverything) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART, so an interrupted write returns EINTR or a partial count to TextOutput instead
  // of being restarted.
  action.sa_flags = 0;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::string block(8 << 20, '\0');
  // A lost or repeated chunk whose length is not a multiple of 23 shifts the pattern and fails the
  // comparison.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);

  Pipe pipe;
  std::string received;
  // Draining the pipe concurrently keeps the 8 MiB write from blocking forever once the pipe is
  // full.
  std::thread reader([&] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(pipe.readFd(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received.append(chunk, static_cast<size_t>(n));
    }
  });
  std::atomic<bool> done{false};
  const pthread_t writer = pthread_self();
  // Signals this thread, which is inside writeText, about every 50 microseconds until the write
  // returns.
  std::thread interrupter([&] {
    while (!done.load()) {
      pthread_kill(writer, SIGUSR1);
      usleep(50);
    }
  });

  TextOutput out(pipe.writeFd(), 0, nullptr);
  const bool ok = out.writeText(block.data(), block.size());
  // Order matters here. The interrupter is joined before the handler is restored, so no late
  // SIGUSR1 meets the previous action. Closing the write end gives the reader end of file, so its
  // join returns.
  done = true;
  interrupter.join();
  pipe.closeWrite();
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(ok);
  EXPECT_EQ(received.size(), block.size());
  // Compared with == so that a mismatch does not print 8 MiB of text.
  EXPECT_TRUE(received == block);
}

struct NumberCase {
  const char* name;
  void (*print)(TextOutput&);
  const char* expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, PrintsDecimal) {
  Pipe pipe;
  TextOutput out(pipe.writeFd(), 64, nullptr);
  GetParam().print(out);
  out.flush();
  EXPECT_EQ(pipe.readAvailable(), GetParam().expected);
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TextOutputValues, NumberTest,
    testing::Values(
        NumberCase{"UnsignedZero", [](TextOutput& o) { o << 0u; }, "0"},
        NumberCase{"UnsignedMax", [](TextOutput& o) { o << UINT_MAX; }, "4294967295"},
        NumberCase{"UnsignedTen", [](TextOutput& o) { o << 10u; }, "10"},
        NumberCase{"IntZero", [](TextOutput& o) { o << 0; }, "0"},
        NumberCase{"IntMinusOne", [](TextOutput& o) { o << -1; }, "-1"},
        NumberCase{"IntMin", [](TextOutput& o) { o << INT_MIN; }, "-2147483648"},
        NumberCase{"IntMax", [](TextOutput& o) { o << INT_MAX; }, "2147483647"},
        NumberCase{"Chained", [](TextOutput& o) { o << "n=" << 7 << " s=" << String8("ok") << "\n"; },
                   "n=7 s=ok\n"}),
    [](const testing::TestParamInfo<NumberCase>& c) { return std::string(c.param.name); });
// clang-format on

// The standard streams, in a child whose stdout and stderr are one pipe.
struct ExitCase {
  const char* name;
  void (*child)();
  std::string expected;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

void writeThenReturn() { aout << "from a function " << 1 << "\n"; }

// Each line is 26 bytes, so lines(5000) is 130000 bytes.
std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "a line of the long output\n";
  return text;
}

class ExitDeliveryTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitDeliveryTest, ChildOutputArrivesAtExit) {
  fflush(nullptr);  // or the child would repeat gtest's pending output
  // Pending aout bytes would otherwise be copied into the child and written twice.
  aout.flush();
  Pipe pipe;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Descriptors 1 and 2 both become the pipe's write end, so everything the child writes to
    // either lands in one ordered stream.
    dup2(pipe.writeFd(), 1);
    dup2(pipe.writeFd(), 2);
    pipe.closeRead();
    // The child closes its original copies of both ends; descriptors 1 and 2 still keep the pipe
    // open.
    pipe.closeWrite();
    GetParam().child();
    // exit rather than return, so the child does not go on running gtest, and anything still
    // buffered must be delivered by the exit path.
    exit(0);
  }
  // The parent's write end must be closed, or readToEnd never sees end of file.
  pipe.closeWrite();
  const std::string output = pipe.readToEnd();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(output.size(), GetParam().expected.size());
  // Compared with == to keep a failure message short; only the first 200 characters are printed.
  EXPECT_TRUE(output == GetParam().expected) << output.substr(0, 200);
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TextOutputStreams, ExitDeliveryTest,
    testing::Values(
        ExitCase{"ExitAfterWrites", [] { aout << "hello " << 42 << "\n"; }, "hello 42\n"},
        ExitCase{"ReturnFromFunctionThenExit", [] { writeThenReturn(); }, "from a function 1\n"},
        ExitCase{"MoreThanOneBuffer",
                 [] {
                   // Line by line, so early blocks go out on overflow and
                   // only the tail is left for exit.
                   for (int i = 0; i < 5000; ++i) aout << lines(1).c_str();
                 },
                 lines(5000)},
        ExitCase{"MergedKeepsOrder", [] { aout << "out 1\n"; aerr << "err 2\n"; aout << "out 3\n"; },
                 "out 1\nerr 2\nout 3\n"}),
    [](const testing::TestParamInfo<ExitCase>& c) { return std::string(c.param.name); });
// clang-format on

}  // namespace
}  // namespace vornix
