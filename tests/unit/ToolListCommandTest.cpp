/*
 * Tests the list and check commands, and the helpers they rely on, against fakes that log every
 * call to a shared CallLog, so tests can assert which calls were made and in what order.
 * FakeServiceManager serves a fixed registry in insertion order and can be told to fail its
 * listing or the lookup of one name. FakeBinder answers descriptor queries with a preset string
 * and status. captured points a file descriptor at a MemoryFile while a command runs, so what it
 * prints to stdout and stderr is compared as text. Parameter tables cover queryInterfaceDescriptor
 * and toPlainString. The failure test runs list, check and call through manager errors and checks
 * the surviving output, the diagnostic and status 20.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "Commands.h"
#include "MemoryFile.h"
#include "Run.h"
#include "vornix/IBinder.h"
#include "vornix/IServiceManager.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {
namespace {

using test::CaseName;

// Every transaction any fake saw, in order.
using CallLog = std::vector<std::string>;

// Logs each transaction as "query <name>", with a suffix when the code is not
// DESCRIPTOR_QUERY_CODE, the data is non-empty or flags are set. A log entry of exactly "query b"
// therefore proves an empty descriptor query with no flags.
class FakeBinder : public IBinder {
 public:
  FakeBinder(CallLog* log, std::string name, status_t status, std::u16string descriptor)
      : log_(log), name_(std::move(name)), status_(status), descriptor_(std::move(descriptor)) {}

  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags) override {
    log_->push_back("query " + name_ + (code == DESCRIPTOR_QUERY_CODE ? "" : " wrong code") +
                    (data.dataSize() == 0 ? "" : " with data") + (flags == 0 ? "" : " with flags"));
    // The reply is filled even when the status is an error. Rows with a failing status can then
    // show that the caller discards it.
    reply->writeString16(String16(descriptor_));
    return status_;
  }

 private:
  CallLog* log_;
  std::string name_;
  status_t status_;
  std::u16string descriptor_;
};

// names_ keeps insertion order for enumerateServices, while binders_ serves lookups. add lists a
// name even with a null binder, so a listed name can look up to null.
class FakeServiceManager : public IServiceManager {
 public:
  explicit FakeServiceManager(CallLog* log) : log_(log) {}
  void add(std::u16string name, sp<IBinder> binder) {
    names_.add(String16(name));
    binders_[name] = std::move(binder);
  }
  // The listing, or the lookup of `failingName`, fails with `status`.
  void failListing(status_t status) { listing_ = status; }
  void failLookup(std::u16string failingName, status_t status) {
    failingName_ = std::move(failingName);
    lookup_ = status;
  }

  // The name is logged as UTF-8. Unknown names and the failing name give a null binder, and only
  // the failing name returns the preset lookup status.
  status_t lookupService(const String16& name, sp<IBinder>* service) override {
    log_->push_back("lookup " + std::string(toPlainString(name).view()));
    auto found = binders_.find(std::u16string(name.view()));
    *service = found == binders_.end() || name.view() == failingName_ ? nullptr : found->second;
    return name.view() == failingName_ ? lookup_ : OK;
  }
  // On a failed listing the names come back empty, so a caller has nothing to print from it.
  status_t enumerateServices(Vector<String16>* names) override {
    log_->push_back("enumerate");
    *names = listing_ == OK ? names_ : Vector<String16>();
    return listing_;
  }
  // Operations the fake does not model return INVALID_OPERATION, so any call to them reports
  // failure rather than appearing to succeed.
  status_t waitForService(const String16&, std::chrono::milliseconds, sp<IBinder>*) override {
    return INVALID_OPERATION;
  }
  status_t addService(const String16&, const sp<IBinder>&) override { return INVALID_OPERATION; }
  status_t removeService(const String16&) override { return INVALID_OPERATION; }

 private:
  CallLog* log_;
  Vector<String16> names_;
  std::map<std::u16string, sp<IBinder>> binders_;
  status_t listing_ = OK;
  std::u16string failingName_;
  status_t lookup_ = OK;
};

// What a command writes to descriptor `fd` (1 for aout, 2 for aerr), caught
// by pointing the descriptor elsewhere.
template <typename Body>
std::string captured(int fd, Body body) {
  // Buffered stdout and aout output written before the capture is flushed first, so it lands on
  // the real descriptor and not in the capture.
  std::fflush(stdout);
  aout.flush();
  MemoryFile memory;
  // Keeps the original descriptor open so it can be restored after body runs.
  const int saved = dup(fd);
  EXPECT_GE(saved, 0);
  dup2(memory.fd(), fd);
  body();
  // Flushes aout again before restoring, so text the command buffered is written into the memory
  // file rather than after the restore.
  aout.flush();
  dup2(saved, fd);
  close(saved);
  return memory.text();
}

template <typename Body>
std::string capturedStdout(Body body) {
  return captured(1, body);
}

struct DescriptorCase {
  const char* name;
  status_t status;
  std::u16string reply;
  std::u16string expected;
};
void PrintTo(const DescriptorCase& value, std::ostream* os) { *os << value.name; }

class ToolDescriptorQueryTest : public testing::TestWithParam<DescriptorCase> {};

// The log must hold exactly one "query b": a single query with no data and no flags. Failing rows
// expect an empty descriptor even though the fake's reply holds "x".
TEST_P(ToolDescriptorQueryTest, SendsAnEmptyQueryAndKeepsOnlySuccessfulAnswers) {
  CallLog log;
  const sp<IBinder> binder = sp<FakeBinder>::make(&log, "b", GetParam().status, GetParam().reply);
  EXPECT_EQ(queryInterfaceDescriptor(binder), String16(GetParam().expected));
  EXPECT_EQ(log, CallLog{"query b"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolDescriptorQueryTest,
    testing::Values(DescriptorCase{"Answered", OK, u"a.IFace", u"a.IFace"},
                    DescriptorCase{"AnsweredEmpty", OK, u"", u""},
                    DescriptorCase{"DeadObjectDropsReply", DEAD_OBJECT, u"x", u""},
                    DescriptorCase{"ObjectErrorDropsReply", BAD_VALUE, u"x", u""}),
    CaseName());

// A null binder yields an empty descriptor, and there is no binder to send a query to.
TEST(ToolDescriptorQueryNullTest, NullBinderIsEmptyWithoutAsking) {
  EXPECT_TRUE(queryInterfaceDescriptor(nullptr).empty());
}

struct PlainCase {
  const char* name;
  std::u16string units;
  std::string utf8;
};
void PrintTo(const PlainCase& value, std::ostream* os) { *os << value.name; }

class ToolPlainStringTest : public testing::TestWithParam<PlainCase> {};

// The table shows that an unpaired surrogate becomes the UTF-8 replacement character and that a
// zero unit is left out.
TEST_P(ToolPlainStringTest, EncodesUtf8) {
  EXPECT_EQ(std::string(toPlainString(String16(GetParam().units)).view()), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolPlainStringTest,
    testing::Values(PlainCase{"Ascii", u"echo", "echo"},
                    PlainCase{"TwoAndThreeBytes", u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
                    PlainCase{"Pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
                    PlainCase{"LoneSurrogate", std::u16string{u'a', char16_t{0xD800}, u'b'},
                              "a\xef\xbf\xbd"
                              "b"},
                    PlainCase{"ZeroUnitLeftOut", std::u16string{u'a', u'\0', u'b'}, "ab"}),
    CaseName());

// Services are printed in enumeration order (b, a, gone, é), not sorted. "a" answers DEAD_OBJECT
// and so prints empty brackets. "gone" has a null binder, so it gets a lookup but no query, which
// keeps each name to at most two calls.
TEST(ToolListCommandTest, ListsInOrderWithAtMostTwoCallsPerName) {
  CallLog log;
  const sp<FakeServiceManager> sm = sp<FakeServiceManager>::make(&log);
  sm->add(u"b", sp<FakeBinder>::make(&log, "b", OK, u"I.B"));
  sm->add(u"a", sp<FakeBinder>::make(&log, "a", DEAD_OBJECT, u"I.A"));
  sm->add(u"gone", nullptr);
  sm->add(u"\u00e9", sp<FakeBinder>::make(&log, "e", OK, u"\u4e2d"));
  int cursor = 1;
  tool::Run run{.sm = sm, .argc = 0, .argv = nullptr, .cursor = cursor};
  EXPECT_EQ(capturedStdout([&] { runList(run); }), "Found 4 services:\n"
                                                   "0\tb: [I.B]\n"
                                                   "1\ta: []\n"
                                                   "2\tgone: []\n"
                                                   "3\t\xc3\xa9: [\xe4\xb8\xad]\n");
  // Names are logged as UTF-8, and the é service's binder logs under its own name "e".
  EXPECT_EQ(log, (CallLog{"enumerate", "lookup b", "query b", "lookup a", "query a", "lookup gone",
                          "lookup \xc3\xa9", "query e"}));
  // A service that fails its query does not fail the command.
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.usageWanted);
}

// With nothing registered, the header still reads "services" in the plural.
TEST(ToolListCommandTest, NoServicesStillPlural) {
  CallLog log;
  int cursor = 1;
  tool::Run run{
      .sm = sp<FakeServiceManager>::make(&log), .argc = 0, .argv = nullptr, .cursor = cursor};
  EXPECT_EQ(capturedStdout([&] { runList(run); }), "Found 0 services:\n");
}

TEST(ToolCheckCommandTest, LooksUpOnceAndNeverFails) {
  CallLog log;
  const sp<FakeServiceManager> sm = sp<FakeServiceManager>::make(&log);
  sm->add(u"here", sp<FakeBinder>::make(&log, "here", DEAD_OBJECT, u""));
  std::string words[] = {"vornix", "check", "here", "check", "nowhere", "extra"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(),
                  words[3].data(), words[4].data(), words[5].data()};
  // Index 2 is "here". The cursor is later moved to 4 for "nowhere", and each run looks up exactly
  // one name.
  int cursor = 2;
  tool::Run run{.sm = sm, .argc = 6, .argv = argv, .cursor = cursor};
  // A found binder counts as found even when it would not answer.
  EXPECT_EQ(capturedStdout([&] { runCheck(run); }), "Service here: found\n");
  cursor = 4;
  EXPECT_EQ(capturedStdout([&] { runCheck(run); }), "Service nowhere: not found\n");
  EXPECT_EQ(log, (CallLog{"lookup here", "lookup nowhere"}));
  // A name that is not found still leaves the status at 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.usageWanted);
}

// A failed manager is never an empty or partial registry: the lines printed
// before the failure stay, its diagnostic follows, and the status is 20. A
// manager that went away before it ever answered the run was not there.
TEST(ToolManagerFailureTest, IsReportedNotPrintedAsAnAnswer) {
  struct Case {
    const char* name;
    const char* verb;
    status_t listing;
    std::u16string failingName;
    status_t lookup;
    std::string out;
    std::string err;
  };
  // Where the failure falls decides the output. A list whose listing fails prints nothing.
  // DEAD_OBJECT or TOO_MANY_CONNECTIONS on the first answer reads as "Unable to get default
  // service manager!", but after the listing answered it reads as "Service manager failed". When
  // the lookup of "b" fails, the line for "a" is already printed.
  const std::vector<Case> cases = {
      {"list, the listing times out", "list", TIMED_OUT, u"", OK, "",
       "vornix: Service manager failed: TIMED_OUT\n"},
      {"list, the manager closes before answering", "list", DEAD_OBJECT, u"", OK, "",
       "vornix: Unable to get default service manager!\n"},
      {"list, a lookup fails midway", "list", OK, u"b", BAD_VALUE,
       "Found 3 services:\n0\ta: [I.A]\n", "vornix: Service manager failed: BAD_VALUE\n"},
      {"list, the manager goes after answering", "list", OK, u"b", DEAD_OBJECT,
       "Found 3 services:\n0\ta: [I.A]\n", "vornix: Service manager failed: DEAD_OBJECT\n"},
      {"check, the lookup fails", "check", OK, u"a", PERMISSION_DENIED, "",
       "vornix: Service manager failed: PERMISSION_DENIED\n"},
      {"check, the manager closes before answering", "check", OK, u"a", DEAD_OBJECT, "",
       "vornix: Unable to get default service manager!\n"},
      {"check, the manager refuses the connection at its limit", "check", OK, u"a",
       TOO_MANY_CONNECTIONS, "", "vornix: Unable to get default service manager!\n"},
      {"list, refused after it answered", "list", OK, u"a", TOO_MANY_CONNECTIONS,
       "Found 3 services:\n", "vornix: Service manager failed: TOO_MANY_CONNECTIONS\n"},
      {"call, the lookup times out", "call", OK, u"a", TIMED_OUT, "",
       "vornix: Service manager failed: TIMED_OUT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallLog log;
    const sp<FakeServiceManager> sm = sp<FakeServiceManager>::make(&log);
    // Registered in the order a, b, c, so a failing lookup of "b" comes after "a" has been
    // printed, and a failing "a" comes before any line.
    sm->add(u"a", sp<FakeBinder>::make(&log, "a", OK, u"I.A"));
    sm->add(u"b", sp<FakeBinder>::make(&log, "b", OK, u"I.B"));
    sm->add(u"c", sp<FakeBinder>::make(&log, "c", OK, u"I.C"));
    sm->failListing(c.listing);
    sm->failLookup(c.failingName, c.lookup);
    std::string words[] = {"vornix", c.verb, "a", "1"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
    // list takes no name, so its cursor stops after the verb. check and call start at index 2, the
    // word "a".
    int cursor = std::string(c.verb) == "list" ? 1 : 2;
    tool::Run run{.sm = sm, .argc = 4, .argv = argv, .cursor = cursor};
    std::string out;
    // stderr is captured on the outside and stdout on the inside, so one run of the command yields
    // both texts.
    const std::string err = captured(2, [&] {
      out = capturedStdout([&] {
        if (std::string(c.verb) == "list") runList(run);
        if (std::string(c.verb) == "check") runCheck(run);
        if (std::string(c.verb) == "call") runCall(run);
      });
    });
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(run.status, 20);
    EXPECT_FALSE(run.usageWanted);
  }
}

}  // namespace
}  // namespace vornix::tool
