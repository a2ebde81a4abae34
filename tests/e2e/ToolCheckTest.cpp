// The entry point end to end: options, dispatch, check, and every way for
// the service manager to be missing or to fail.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "CaseName.h"
#include "Expect.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "Wire.h"
#include "vornix/String16.h"

namespace vornix::test {
namespace {

const std::string kDemoListing = "Found 3 services:\n"
                                 "0\tblank: []\n"
                                 "1\techo: [vornix.demo.IEcho]\n"
                                 "2\tmath: [vornix.demo.IMath]\n";

using Row = CommandRow;

using ToolCheckTest = SharedPlatformTest<Row>;

TEST_P(ToolCheckTest, PrintsExactlyAndExitsWithItsStatus) {
  expectOutcome(platform().vornix(GetParam().args), GetParam().expected);
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ToolCheckTest,
    testing::Values(
        // Options and dispatch.
        Row{"NoArguments", {}, {kUsage, "", 0}},
        Row{"Help", {"-h"}, {kUsage, "", 0}},
        Row{"QuestionMark", {"-?"}, {kUsage, "", 0}},
        Row{"HelpBeforeCommandRunsNothing", {"-h", "list"}, {kUsage, "", 0}},
        Row{"HelpBeforeUnknownCommandIsNoError", {"-h", "bogus"}, {kUsage, "", 0}},
        Row{"UnknownOption", {"-x"}, {kUsage, "vornix: invalid option -- 'x'\n", 0}},
        Row{"UnknownOptionInCluster", {"-hx", "check", "echo"},
            {kUsage, "vornix: invalid option -- 'x'\n", 0}},
        Row{"OptionsStopAtCommand", {"list", "-h"}, {kDemoListing, "", 0}},
        Row{"DoubleDashEndsOptions", {"--", "list"}, {kDemoListing, "", 0}},
        Row{"DoubleDashAlone", {"--"}, {kUsage, "", 0}},
        Row{"OnlyFirstDoubleDashConsumed", {"--", "--"},
            {kUsage, "vornix: Unknown command --\n", 10}},
        Row{"CommandsAreCaseSensitive", {"Check", "echo"},
            {kUsage, "vornix: Unknown command Check\n", 10}},
        Row{"EmptyCommand", {""}, {kUsage, "vornix: Unknown command \n", 10}},
        Row{"PrefixIsNoCommand", {"lis"}, {kUsage, "vornix: Unknown command lis\n", 10}},
        // check.
        Row{"CheckWithoutName", {"check"},
            {kUsage, "vornix: No service specified for check\n", 10}},
        Row{"CheckFound", {"check", "echo"}, {"Service echo: found\n", "", 0}},
        Row{"CheckFoundWithoutDescriptor", {"check", "blank"}, {"Service blank: found\n", "", 0}},
        Row{"CheckNotFound", {"check", "nope"}, {"Service nope: not found\n", "", 0}},
        Row{"CheckNameIsExact", {"check", "Echo"}, {"Service Echo: not found\n", "", 0}},
        Row{"CheckIgnoresTheRest", {"check", "echo", "extra", "-h", "words"},
            {"Service echo: found\n", "", 0}},
        Row{"CheckOptionAfterCommandIsAName", {"check", "-h"}, {"Service -h: not found\n", "", 0}},
        Row{"CheckEmptyName", {"check", ""}, {"Service : not found\n", "", 0}},
        // The name is echoed byte for byte, even when it is not UTF-8.
        Row{"CheckNameVerbatim", {"check", "\xc3\xa9\xff"}, {"Service \xc3\xa9\xff: not found\n", "", 0}}),
    CaseName());
// clang-format on

// Output that could not be delivered.
struct OutputRow {
  const char* name;
  std::vector<std::string> args;
  Output output;
  Expected expected;
};
void PrintTo(const OutputRow& value, std::ostream* os) { *os << value.name; }

using ToolOutputTest = SharedPlatformTest<OutputRow>;

TEST_P(ToolOutputTest, UndeliveredOutputIsAFailure) {
  const OutputRow& row = GetParam();
  expectOutcome(platform().vornix(row.args, kRunTimeout, {{}, row.output}), row.expected);
}

const Output kFullDisk{Output::To::kFile, "/dev/full"};
const std::string kFullDiskError = "vornix: Write error: No space left on device\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ToolOutputTest,
    testing::Values(
        OutputRow{"ListToFullDisk", {"list"}, kFullDisk, {"", kFullDiskError, 10}},
        OutputRow{"HelpToFullDisk", {"-h"}, kFullDisk, {"", kFullDiskError, 10}},
        OutputRow{"CheckToFullDisk", {"check", "echo"}, kFullDisk, {"", kFullDiskError, 10}},
        // A failure keeps its own status; the write error is told too.
        OutputRow{"FailureToFullDisk",
                  {"bogus"},
                  kFullDisk,
                  {"", "vornix: Unknown command bogus\n" + kFullDiskError, 10}},
        // A reader that has gone is no failure the user sees.
        OutputRow{"ListToClosedPipe", {"list"}, {Output::To::kClosedPipe, ""}, {"", "", 0}}),
    CaseName());

using ToolCheckHostsTest = PlatformTest;

TEST_F(ToolCheckHostsTest, SeesServicesOfEveryHost) {
  ASSERT_TRUE(platform.startServices({"--echo", "one=d1"}, {"one"})) << platform.error();
  ASSERT_TRUE(platform.startServices({"--echo", "two=d2"}, {"two"})) << platform.error();
  expectOutcome(platform.vornix({"check", "one"}), {"Service one: found\n", "", 0});
  expectOutcome(platform.vornix({"check", "two"}), {"Service two: found\n", "", 0});
}

// What a client may find where it looks for the service manager: nothing
// that answers, or a manager that fails.
enum class Peer {
  kNoSocket,     // nothing at the path
  kStaleSocket,  // a socket file nobody listens on, as a killed manager leaves
  kFullBacklog,  // bound and listening, but it never accepts and its backlog is full
  kAtLimit,      // a manager whose one connection is taken
  kStopped,      // a manager stopped with SIGSTOP
  kErrors,       // answers every request with BAD_VALUE
  kSamePage,     // lists the same page again and again, "more follow" each time
  kEndlessList,  // lists ever new names, "more follow" each time
  kGoneMidList,  // lists two names of a claimed 2^31 - 1, then hangs up on the first lookup
  kSilent,       // sends a reply's header, then nothing
};

// A list reply: `names`, whether more follow, and the total the manager
// claims to hold (by default just these).
std::vector<uint8_t> listReply(const std::vector<std::string>& names, bool more,
                               int32_t total = -1) {
  Parcel reply;
  reply.writeInt32(static_cast<int32_t>(names.size()));
  reply.writeInt32(total < 0 ? static_cast<int32_t>(names.size()) : total);
  for (const std::string& name : names) reply.writeString16(String16(name.c_str()));
  reply.writeInt32(more ? 1 : 0);
  return replyFrame(OK, reply);
}

// A manager of an older kind, answering as `script` says: it knows no
// listing with references and no lookup that connects, so the client
// falls back to plain listings and lookups.
ScriptedPeer::Script namesOnly(ScriptedPeer::Script script) {
  return [script = std::move(script)](const Frame& request) {
    return request.code == servicemanager::kListServices ||
                   request.code == servicemanager::kLookupAndConnect
               ? replyFrame(UNKNOWN_TRANSACTION)
               : script(request);
  };
}

// What each scripted peer answers.
ScriptedPeer::Script scriptOf(Peer peer) {
  switch (peer) {
    case Peer::kErrors: return [](const Frame&) { return replyFrame(BAD_VALUE); };
    case Peer::kSamePage:
      return namesOnly([](const Frame&) { return listReply({"a", "b"}, true); });
    case Peer::kEndlessList:
      return namesOnly([next = 0](const Frame&) mutable {
        std::vector<std::string> page;
        for (int i = 0; i < 4096; ++i)
          page.push_back(std::string("n").append(std::to_string(next++)));
        return listReply(page, true);
      });
    case Peer::kGoneMidList:
      // Claiming a total no manager may hold, which the listing must not
      // make room for.
      return namesOnly([](const Frame& request) -> std::optional<std::vector<uint8_t>> {
        if (request.code != servicemanager::kList) return std::nullopt;
        return listReply({"a", "b"}, false, INT32_MAX);
      });
    default:  // kSilent
      return [](const Frame&) {
        std::vector<uint8_t> header = listReply({"a"}, false);
        header.resize(kFrameHeaderSize);
        return header;
      };
  }
}

// Every peer, made once for the whole table.
class Peers {
 public:
  Peers()
      : atLimit_(path(Peer::kAtLimit), sandbox_.path("at-limit.log"),
                 {{}, {"--max-connections", "1"}, VORNIX_SERVICEMANAGER_BIN}),
        stopped_(path(Peer::kStopped), sandbox_.path("stopped.log")) {
    // Listening, then closed before any child is forked: the file stays.
    ready_ = sandbox_.ready() &&
             [&] {
               UniqueFd stale;
               return listenEndpoint(path(Peer::kStaleSocket), &stale) == OK;
             }() &&
             listenEndpoint(path(Peer::kFullBacklog), &listener_) == OK &&
             ::listen(listener_.get(), 0) == 0;
    // Non-blocking connects succeed until the backlog is full.
    sockaddr_un full{};
    full.sun_family = AF_UNIX;
    const std::string fullPath = path(Peer::kFullBacklog);
    std::memcpy(full.sun_path, fullPath.c_str(), fullPath.size() + 1);
    for (int i = 0; ready_ && i < 16; ++i) {
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&full), sizeof full) != 0) break;
      fillers_.push_back(std::move(fd));
    }
    ready_ = ready_ && !fillers_.empty() && fillers_.size() < 16;
    // The one connection the manager allows, answered so that it is counted.
    ready_ = ready_ && atLimit_.start() && stopped_.start() &&
             holder_.emplace(path(Peer::kAtLimit)).call(lookupFrame("echo"), kRunTimeout) ==
                 Answer::kReply &&
             ::kill(stopped_.pid(), SIGSTOP) == 0;
    for (Peer peer :
         {Peer::kErrors, Peer::kSamePage, Peer::kEndlessList, Peer::kGoneMidList, Peer::kSilent}) {
      ready_ = ready_ && scripted_.emplace_back(path(peer), scriptOf(peer)).ready();
    }
  }
  ~Peers() { ::kill(stopped_.pid(), SIGCONT); }
  bool ready() const { return ready_; }
  const std::string& dir() const { return sandbox_.dir(); }
  std::string path(Peer peer) const {
    return sandbox_.path("peer" + std::to_string(static_cast<int>(peer)) + ".sock");
  }

 private:
  Sandbox sandbox_;
  UniqueFd listener_;              // never accepts
  std::vector<UniqueFd> fillers_;  // what fills its backlog
  Manager atLimit_;
  std::optional<WireClient> holder_;  // the connection that takes atLimit_'s one place
  Manager stopped_;
  std::vector<ScriptedPeer> scripted_;
  bool ready_ = false;
};

// What a run may take beyond its call deadline before it counts as hung.
constexpr milliseconds kRunSlack{4500};

struct NoManagerRow {
  std::string name;
  Peer peer;
  std::vector<std::string> args;
  Expected expected;
  // The tool's call deadline: short, so that the rows that wait it out end
  // soon; long where the row is about something else, which must come first.
  milliseconds callTimeout{500};
};
void PrintTo(const NoManagerRow& value, std::ostream* os) { *os << value.name; }

class ToolNoManagerTest : public testing::TestWithParam<NoManagerRow> {
 protected:
  static void SetUpTestSuite() { peers_ = std::make_unique<Peers>(); }
  static void TearDownTestSuite() { peers_.reset(); }
  inline static std::unique_ptr<Peers> peers_;
};

// Without a working service manager nothing else is looked at: no usage,
// no option diagnostics, no command, only the one diagnostic; the lines a
// listing printed before its manager failed stay. No run waits past its
// call deadline by more than a bound.
TEST_P(ToolNoManagerTest, OnlyTheOneDiagnostic) {
  ASSERT_TRUE(peers_->ready());
  const NoManagerRow& row = GetParam();
  const Clock::time_point started = Clock::now();
  const std::string timeout =
      std::string("VORNIX_CALL_TIMEOUT=")
          .append(std::to_string(std::chrono::duration<double>(row.callTimeout).count()));
  const Outcome outcome = runTool(peers_->dir(), peers_->path(row.peer), row.args,
                                  row.callTimeout + kRunSlack, {{timeout}, {}});
  // A figure for docs/RELIABILITY.md, not a condition.
  std::printf("no manager (%s): ended with %d after %ld ms\n", row.name.c_str(), outcome.exitStatus,
              elapsedMs(started));
  expectOutcome(outcome, row.expected);
}

std::vector<NoManagerRow> noManagerRows() {
  const Expected absent{"", kNoManager, 20};
  const struct {
    const char* name;
    std::vector<std::string> args;
  } commands[] = {{"NoArguments", {}},
                  {"Help", {"-h"}},
                  {"UnknownOption", {"-x"}},
                  {"List", {"list"}},
                  {"Check", {"check", "echo"}},
                  {"CheckWithoutName", {"check"}},
                  {"Call", {"call", "echo", "1", "i32"}},
                  {"CallMath", {"call", "math", "2", "s16", "text"}},
                  {"UnknownCommand", {"bogus"}}};
  std::vector<NoManagerRow> rows;
  for (const auto& command : commands) {
    rows.push_back({std::string("NoSocket") + command.name, Peer::kNoSocket, command.args, absent});
    rows.push_back(
        {std::string("StaleSocket") + command.name, Peer::kStaleSocket, command.args, absent});
  }
  // Each run waits out the connect bound (2 s): one is enough.
  rows.push_back({"FullBacklogList", Peer::kFullBacklog, {"list"}, absent});
  // Refused at its limit: as good as no manager.
  rows.push_back({"AtLimitList", Peer::kAtLimit, {"list"}, absent});
  rows.push_back({"AtLimitCheck", Peer::kAtLimit, {"check", "echo"}, absent});
  // A manager that fails is not an empty registry.
  const auto failed = [](const char* status, const std::string& out = "") {
    return Expected{out, std::string("vornix: Service manager failed: ") + status + "\n", 20};
  };
  for (const auto& [name, peer, status] : {std::tuple{"Stopped", Peer::kStopped, "TIMED_OUT"},
                                           {"Errors", Peer::kErrors, "BAD_VALUE"},
                                           {"Silent", Peer::kSilent, "TIMED_OUT"}}) {
    rows.push_back({std::string(name) + "List", peer, {"list"}, failed(status)});
    rows.push_back({std::string(name) + "Check", peer, {"check", "echo"}, failed(status)});
    rows.push_back({std::string(name) + "Call", peer, {"call", "echo", "1"}, failed(status)});
  }
  rows.push_back({"SamePageList", Peer::kSamePage, {"list"}, failed("FAILED_TRANSACTION")});
  // Sixteen pages of names to the limit, which a slow (sanitized) build may
  // not read within the short deadline.
  rows.push_back(
      {"EndlessList", Peer::kEndlessList, {"list"}, failed("TOO_LARGE"), milliseconds{20000}});
  rows.push_back(
      {"GoneMidList", Peer::kGoneMidList, {"list"}, failed("DEAD_OBJECT", "Found 2 services:\n")});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, ToolNoManagerTest, testing::ValuesIn(noManagerRows()), CaseName());

}  // namespace
}  // namespace vornix::test
