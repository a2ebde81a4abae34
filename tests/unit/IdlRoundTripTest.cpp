// Code generated from RoundTrip.vxi: every type there and back through a
// client and a service in this process, the limits of a parcel, the bytes
// on the wire, and requests and replies that must be refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DescriptionCheck.h"
#include "RoundTrip.h"
#include "TestReference.h"
#include "UniqueFd.h"
#include "vornix/Parcel.h"

namespace vornix::roundtrip {
namespace {

using test::CaseName;

// Both ends of one pipe, each owned by a UniqueFd. Closing them at the end of a scope brings the
// descriptor count back to where it started.
struct Pipe {
  UniqueFd read, write;
};
// Opens a pipe with close-on-exec set on both ends. If pipe2 fails, the expectation fails and both
// ends hold -1.
Pipe makePipe() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}
// What one read of `fd` gives: all a pipe holds, for the short texts here.
std::string readSome(int fd) {
  // One read of at most 256 bytes. An error or end of file gives an empty string, which the
  // comparisons then report as a mismatch.
  char buffer[256];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}
// A single write with no retry: true only when every byte went in at once.
bool writeAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}
// Counts the entries of /proc/self/fd. The descriptor tests call it before and after a scope and
// compare the two counts made the same way, so anything opened and not closed inside the scope
// shows as a difference.
size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Answers every method with what it was given; page() with fixed names.
class Service : public IRoundTripService {
 public:
  // Copies the whole record into the result, so the test can compare it as a whole with what it
  // sent.
  status_t echoAll(const Everything& value, Everything* same, const Caller&) override {
    *same = value;
    return OK;
  }
  status_t echoString(const std::string& text, std::string* same, const Caller&) override {
    *same = text;
    return OK;
  }
  status_t echoBytes(const std::vector<uint8_t>& blob, std::vector<uint8_t>* same,
                     const Caller&) override {
    *same = blob;
    return OK;
  }
  status_t echoNumbers(const std::vector<int32_t>& numbers, std::vector<int32_t>* same,
                       const Caller&) override {
    *same = numbers;
    return OK;
  }
  // Two pages of three names. Without `after` it gives "a" and "b" with more true; with any
  // `after` it gives "c" with more false. The total is always 3.
  status_t page(const std::optional<std::string>& after, int32_t* total,
                std::vector<std::string>* names, bool* more, const Caller&) override {
    *total = 3;
    *names = after ? std::vector<std::string>{"c"} : std::vector<std::string>{"a", "b"};
    *more = !after;
    return OK;
  }
  // Keeps each one-way text, so a test can see that it arrived or, for refused text, that nothing
  // did.
  status_t note(const std::string& text, const Caller&) override {
    notes.push_back(text);
    return OK;
  }
  // Writes a result and then returns the status it was given. AFailedMethodLeavesTheResultsAlone
  // shows that on a non-OK status the caller's variable keeps its value despite this write.
  status_t fail(int32_t status, int32_t* never, const Caller&) override {
    *never = 1;
    return status;
  }
  // Writes `text` through the descriptor it was given and keeps a duplicate of it. It then answers
  // with the read end of a new pipe that already holds "from the service". A failed write answers
  // DEAD_OBJECT.
  status_t pass(int target, const std::string& text, int* source, const Caller&) override {
    if (!writeAll(target, text)) return DEAD_OBJECT;
    kept.emplace_back(duplicateAboveStandard(target));  // to write through after the call
    Pipe pipe = makePipe();
    if (!writeAll(pipe.write.get(), "from the service")) return DEAD_OBJECT;
    *source = pipe.read.get();  // still the service's own
    // The read end stays in `kept`, so the service still owns it after answering. The caller
    // receives a different number, which the descriptor test checks.
    kept.push_back(std::move(pipe.read));
    return OK;
  }
  // Repeats the received list `times` times. With zero times or an empty list the result stays
  // empty. The limit tests use the repetition to make a reply with more descriptors than the
  // request.
  status_t passList(const std::vector<int>& targets, int32_t times, std::vector<int>* same,
                    const Caller&) override {
    for (int32_t i = 0; i < times; ++i) same->insert(same->end(), targets.begin(), targets.end());
    return OK;
  }
  // Echoes the records as received, descriptors included.
  status_t passChannels(const std::vector<Channel>& channels, std::vector<Channel>* same,
                        const Caller&) override {
    *same = channels;
    return OK;
  }
  // Echoes the sixteen fixed bytes.
  status_t echoPeer(const std::array<uint8_t, 16>& peer, std::array<uint8_t, 16>* same,
                    const Caller&) override {
    *same = peer;
    return OK;
  }
  std::vector<std::string> notes;
  // kept[0] is the duplicate of the target and kept[1] the read end handed back, in the order
  // pass() adds them; the descriptor test reads them by these indexes.
  std::vector<UniqueFd> kept;
};

// A binder that parcels can carry without a runtime, reporting `descriptor`.
class FakeBinder : public IBinder {
 public:
  // Keeps the descriptor that the query and the flat form report.
  explicit FakeBinder(std::u16string descriptor) : descriptor_(std::move(descriptor)) {}
  // Answers only the descriptor query, with its own descriptor; every other code gets
  // UNKNOWN_TRANSACTION.
  status_t sendTransaction(uint32_t code, const Parcel&, Parcel* reply, uint32_t) override {
    if (code != DESCRIPTOR_QUERY_CODE) return UNKNOWN_TRANSACTION;
    return reply->writeString16(String16(descriptor_));
  }
  // Gives the flat form that testReference builds from the descriptor, so the binder can be
  // written into a parcel.
  status_t flatten(FlatBinder* flat) override {
    *flat = testReference(7, descriptor_);
    return OK;
  }

 private:
  std::u16string descriptor_;
};

// A service answering with a fixed reply, to show what the client refuses.
class Fixed : public LocalBinder {
 public:
  // Reports the RoundTrip descriptor, so a client built on it gets as far as reading the reply.
  explicit Fixed(std::function<void(Parcel*)> write)
      : LocalBinder(String16(IRoundTrip::kDescriptor)), write_(std::move(write)) {}

 protected:
  // Ignores the request and always writes the fixed reply with status OK. Any failure in the reply
  // tests therefore comes from the client reading that reply.
  status_t onTransact(uint32_t, const Parcel&, Parcel* reply, const Caller&) override {
    write_(reply);
    return OK;
  }

 private:
  std::function<void(Parcel*)> write_;
};

class IdlRoundTripTest : public testing::Test {
 protected:
  // Declared before `client`, so it is built first and the client can be made from it.
  sp<Service> service = sp<Service>::make();
  IRoundTripClient client{service};
};

// A record with an edge value in every field. The text gives its length, 13, so the embedded zero
// byte stays in: four one-byte characters, then UTF-8 sequences of two, three and four bytes.
// `maybe` is empty but present. The peer reports the interface's descriptor, which
// ReferenceOfAnotherInterface shows is required, while `object` reports another descriptor.
Everything full() {
  Everything value;
  value.small = std::numeric_limits<int32_t>::min();
  value.large = std::numeric_limits<int64_t>::min() + 1;
  value.flag = true;
  value.text = std::string("a\0b \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 13);
  value.maybe = "";
  value.blob = {0, 1, 2, 0xff, 0x80};
  value.object = sp<FakeBinder>::make(u"x.IAny");
  value.peer = sp<FakeBinder>::make(u"vornix.test.IRoundTrip");
  value.numbers = {0, -1, std::numeric_limits<int32_t>::max()};
  // Lists with empty inner lists at both ends and an empty string inside.
  value.nested = {{}, {"", "x"}, {}};
  // A null, a text and an empty text, so null and empty must stay apart on the way back.
  value.items = {{1, std::nullopt}, {2, "two"}, {3, ""}};
  value.tag = {0, 1, 2, 0x80, 0xfe, 0xff};
  value.words = {{1, 2, 3, 4}, {0, 0, 0, 0}, {0xff, 0xff, 0xff, 0xff}};
  return value;
}

struct EverythingCase {
  const char* name;
  std::function<Everything()> make;
};
void PrintTo(const EverythingCase& value, std::ostream* os) { *os << value.name; }

class IdlEverythingTest : public testing::TestWithParam<EverythingCase> {};

// Prefills `back.small` with 99 so the echo must overwrite it, even in the Empty case, whose value
// is zero.
TEST_P(IdlEverythingTest, ComesBackAsSent) {
  auto service = sp<Service>::make();
  IRoundTripClient client(service);
  const Everything sent = GetParam().make();
  Everything back;
  back.small = 99;
  ASSERT_EQ(client.echoAll(sent, &back), OK);
  EXPECT_EQ(back, sent);
}

// A default record, the full one and one with the highest values.
INSTANTIATE_TEST_SUITE_P(Values, IdlEverythingTest,
                         testing::Values(EverythingCase{"Empty", [] { return Everything(); }},
                                         EverythingCase{"Full", full},
                                         EverythingCase{"HighestValues",
                                                        [] {
                                                          // Starts from full() and swaps in the maxima, a null
                                                          // `maybe` and a four-byte blob, so each edge is met
                                                          // from both sides across the cases.
                                                          Everything value = full();
                                                          value.small = INT32_MAX;
                                                          value.large = INT64_MAX;
                                                          value.maybe = std::nullopt;
                                                          value.blob = {1, 2, 3, 4};
                                                          return value;
                                                        }}),
                         CaseName());

// The request holds the token and one value; each limit is the largest
// value whose request still fits a parcel.
constexpr size_t kToken = 4 + 48;  // 22 units, a zero unit, padding
// Room left for one value: the parcel maximum less the token and 4 more bytes for the length or
// count that comes before a string or list, as the hand-written requests below write it.
constexpr size_t kRoom = Parcel::kMaxDataSize - kToken - 4;

TEST_F(IdlRoundTripTest, TheLargestStringFitsAndOneUnitMoreDoesNot) {
  // The string and its zero unit fill (units + 1) * 2 bytes of the room; one more unit adds two
  // bytes past it.
  const size_t units = kRoom / 2 - 1;  // and a zero unit, with no padding
  std::string same;
  const std::string text(units, 'x');
  ASSERT_EQ(client.echoString(text, &same), OK);
  EXPECT_EQ(same, text);
  // One unit too many is TOO_LARGE, and the result keeps the text from the earlier call.
  EXPECT_EQ(client.echoString(text + "y", &same), TOO_LARGE);
  EXPECT_EQ(same, text);  // untouched by the failed call
}

TEST_F(IdlRoundTripTest, TheLargestListsFitAndOneMoreDoesNot) {
  // kRoom bytes fit exactly; one byte more is refused.
  std::vector<uint8_t> bytes(kRoom, 0xab), sameBytes;
  ASSERT_EQ(client.echoBytes(bytes, &sameBytes), OK);
  EXPECT_EQ(sameBytes, bytes);
  bytes.push_back(1);
  EXPECT_EQ(client.echoBytes(bytes, &sameBytes), TOO_LARGE);

  // kRoom / 4 int32 values of four bytes each fit; one more is refused.
  std::vector<int32_t> numbers(kRoom / 4, -7), sameNumbers;
  ASSERT_EQ(client.echoNumbers(numbers, &sameNumbers), OK);
  EXPECT_EQ(sameNumbers, numbers);
  numbers.push_back(1);
  EXPECT_EQ(client.echoNumbers(numbers, &sameNumbers), TOO_LARGE);
  // An empty list travels too and replaces the earlier result with an empty one.
  EXPECT_EQ(client.echoNumbers({}, &sameNumbers), OK);
  EXPECT_TRUE(sameNumbers.empty());
}

TEST_F(IdlRoundTripTest, TextThatIsNotUtf8IsRefusedBeforeItIsSent) {
  std::string same = "kept";
  // A surrogate encoded on its own has no UTF-16 form.
  EXPECT_EQ(client.echoString("\xed\xa0\x80", &same), BAD_VALUE);
  // A byte that cannot start any UTF-8 sequence is refused as well, and `same` keeps its text.
  EXPECT_EQ(client.echoString("a\xff", &same), BAD_VALUE);
  EXPECT_EQ(same, "kept");
  // A one-way call with a cut-short sequence is refused and never reaches the service, as the
  // empty notes show.
  EXPECT_EQ(client.note("\xc3"), BAD_VALUE);
  EXPECT_TRUE(service->notes.empty());
}

// Requests written by hand, as another process might send them.
struct RequestCase {
  const char* name;
  uint32_t code;
  std::function<void(Parcel*)> write;  // after the token
  // The status sendTransaction must return for this body.
  status_t status;
};
void PrintTo(const RequestCase& value, std::ostream* os) { *os << value.name; }

class IdlRequestTest : public testing::TestWithParam<RequestCase> {};

// Writes the token, then the case's body, and sends it straight to the service with no client to
// check it first.
TEST_P(IdlRequestTest, IsAnsweredWithItsStatus) {
  auto service = sp<Service>::make();
  Parcel data, reply;
  data.writeInterfaceToken(String16(IRoundTrip::kDescriptor));
  GetParam().write(&data);
  EXPECT_EQ(service->sendTransaction(GetParam().code, data, &reply, 0), GetParam().status);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Requests, IdlRequestTest,
    testing::Values(
        RequestCase{"WellFormed", IRoundTrip::kEchoString, [](Parcel* p) { p->writeString16(String16(u"\U0001F600")); }, OK},
        RequestCase{"TrailingValuesAreIgnored", IRoundTrip::kEchoString, [](Parcel* p) {
                      // A valid string followed by an extra int32: the service reads what it needs
                      // and accepts the request.
                      p->writeString16(String16(u"x"));
                      p->writeInt32(5);
                    }, OK},
        RequestCase{"LoneHighSurrogate", IRoundTrip::kEchoString, [](Parcel* p) { p->writeString16(String16(u"a\xD800")); }, BAD_VALUE},
        RequestCase{"LoneLowSurrogate", IRoundTrip::kEchoString, [](Parcel* p) { p->writeString16(String16(u"\xDC00")); }, BAD_VALUE},
        RequestCase{"MissingArgument", IRoundTrip::kEchoString, [](Parcel*) {}, BAD_VALUE},
        RequestCase{"NullForAPlainStringIsEmpty", IRoundTrip::kEchoString, [](Parcel* p) { p->writeNullString16(); }, OK},
        RequestCase{"HugeCount", IRoundTrip::kEchoNumbers, [](Parcel* p) { p->writeInt32(INT32_MAX); }, BAD_VALUE},
        RequestCase{"CountBeyondTheData", IRoundTrip::kEchoNumbers, [](Parcel* p) {
                      // A count of 3 followed by only two numbers.
                      p->writeInt32(3);
                      p->writeInt32(1);
                      p->writeInt32(2);
                    }, BAD_VALUE},
        RequestCase{"NegativeCount", IRoundTrip::kEchoNumbers, [](Parcel* p) { p->writeInt32(-1); }, BAD_VALUE},
        RequestCase{"NegativeByteCount", IRoundTrip::kEchoBytes, [](Parcel* p) { p->writeInt32(-2); }, BAD_VALUE},
        RequestCase{"BoolOutOfRange", IRoundTrip::kEchoAll, [](Parcel* p) {
                      // Writes small and large, then 2 where `flag` belongs; only 0 and 1 read as
                      // a bool.
                      p->writeInt32(0);
                      p->writeInt64(0);
                      p->writeInt32(2);
                    }, BAD_VALUE},
        RequestCase{"ReferenceOfAnotherInterface", IRoundTrip::kEchoAll, [](Parcel* p) {
                      // A record written by the generated writer whose peer reports another
                      // interface's descriptor.
                      Everything value;
                      value.peer = sp<FakeBinder>::make(u"x.IOther");
                      writeEverything(p, value);
                    }, BAD_VALUE},
        RequestCase{"NumberWhereAReferenceBelongs", IRoundTrip::kEchoAll, [](Parcel* p) {
                      // The fields before `object` in their order, then four zero int32 values
                      // where the object reference belongs.
                      p->writeInt32(0);
                      p->writeInt64(0);
                      p->writeBool(false);
                      p->writeString16(String16());
                      p->writeNullString16();
                      p->writeByteArray({});
                      for (int i = 0; i < 4; ++i) p->writeInt32(0);
                    }, BAD_VALUE},
        RequestCase{"NumberWhereADescriptorBelongs", IRoundTrip::kPass, [](Parcel* p) {
                      // A plain 1 where the fd belongs, followed by the text.
                      p->writeInt32(1);
                      p->writeString16(String16(u"x"));
                    }, BAD_VALUE},
        RequestCase{"MissingDescriptorInAList", IRoundTrip::kPassList, [](Parcel* p) {
                      // A list count of one, then a plain number with no descriptor attached.
                      p->writeInt32(1);
                      p->writeInt32(1);
                    }, BAD_VALUE},
        RequestCase{"FixedBytesCutShort", IRoundTrip::kEchoPeer, [](Parcel* p) {
                      // Twelve bytes where sixteen fixed bytes belong.
                      for (int i = 0; i < 3; ++i) p->writeInt32(-1);
                    }, BAD_VALUE},
        RequestCase{"FixedBytesWithRoomToSpare", IRoundTrip::kEchoPeer, [](Parcel* p) {
                      // Twenty bytes: the sixteen are read and the rest are ignored, like trailing
                      // values.
                      for (int i = 0; i < 5; ++i) p->writeInt32(-1);
                    }, OK},
        RequestCase{"UnknownCode", 99, [](Parcel*) {}, UNKNOWN_TRANSACTION},
        RequestCase{"MethodStatusIsTheAnswer", IRoundTrip::kFail, [](Parcel* p) { p->writeInt32(PERMISSION_DENIED); }, PERMISSION_DENIED}),
    CaseName());
// clang-format on

TEST(IdlServiceTest, RefusesAnotherInterfacesToken) {
  // A well-formed body under another interface's token is still refused.
  auto service = sp<Service>::make();
  Parcel data, reply;
  data.writeInterfaceToken(String16("x.IOther"));
  data.writeString16(String16("x"));
  EXPECT_EQ(service->sendTransaction(IRoundTrip::kEchoString, data, &reply, 0), BAD_VALUE);
}

TEST(IdlServiceTest, AnswersTheDescriptionQueryWithItsDefinition) {
  auto service = sp<Service>::make();
  Parcel data, reply;
  // The description query is answered without a token; the request here is empty.
  ASSERT_EQ(service->sendTransaction(DESCRIPTION_QUERY_CODE, data, &reply, 0), OK);
  std::string text;
  // The definition comes as one UTF-16 string, read back as UTF-8, and must equal description().
  ASSERT_EQ(reply.readUtf8FromString16(&text), OK);
  EXPECT_EQ(text, IRoundTrip::description());
  EXPECT_TRUE(describesInterface(text, "vornix.test.IRoundTrip", 11));
  // The definition is in canonical text, with fd types and records written as the parser test
  // renders them.
  EXPECT_NE(text.find("  pass(fd target, string text) -> (fd source) = 8;\n"), std::string::npos);
  EXPECT_NE(text.find("record Channel {\n  string name;\n  fd end;\n}\n"), std::string::npos);
}

TEST_F(IdlRoundTripTest, SizedListsTakeTheLayoutOfTheManagersListReply) {
  Parcel data, reply;
  data.writeInterfaceToken(String16(IRoundTrip::kDescriptor));
  // A null `after` asks for the first page.
  data.writeNullString16();
  ASSERT_EQ(service->sendTransaction(IRoundTrip::kPage, data, &reply, 0), OK);
  Parcel expected;
  // The count of `names` comes first, where its size field is declared, ahead of `total`. The
  // names then follow with no count of their own, and `more` travels as an int32.
  expected.writeInt32(2);  // count
  expected.writeInt32(3);  // total
  expected.writeString16(String16("a"));
  expected.writeString16(String16("b"));
  expected.writeInt32(1);  // more
  EXPECT_EQ(std::vector<uint8_t>(reply.data(), reply.data() + reply.dataSize()),
            std::vector<uint8_t>(expected.data(), expected.data() + expected.dataSize()));

  int32_t total = 0;
  std::vector<std::string> names;
  bool more = true;
  // Any non-null `after` gives the last page.
  ASSERT_EQ(client.page(std::string("b"), &total, &names, &more), OK);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(names, std::vector<std::string>{"c"});
  EXPECT_FALSE(more);
}

// The manager's peers and secrets: their bytes, in order, and nothing else.
TEST_F(IdlRoundTripTest, FixedBytesTravelWithoutALength) {
  std::array<uint8_t, 16> peer{}, same{};
  for (size_t i = 0; i < peer.size(); ++i) peer[i] = static_cast<uint8_t>(0xf0 + i);
  Parcel request;
  ASSERT_EQ(IRoundTrip::writeEchoPeerRequest(&request, peer), OK);
  // The request is the token plus exactly the sixteen bytes: no length word, and sixteen is a
  // multiple of four, so no padding either.
  ASSERT_EQ(request.dataSize(), kToken + peer.size());
  EXPECT_EQ(std::vector<uint8_t>(request.data() + kToken, request.data() + request.dataSize()),
            std::vector<uint8_t>(peer.begin(), peer.end()));
  ASSERT_EQ(client.echoPeer(peer, &same), OK);
  EXPECT_EQ(same, peer);
}

TEST_F(IdlRoundTripTest, OneWayCallsReachTheService) {
  // By the time the one-way call returns in this process, the service has already recorded the
  // text.
  ASSERT_EQ(client.note("hi"), OK);
  EXPECT_EQ(service->notes, std::vector<std::string>{"hi"});
}

TEST_F(IdlRoundTripTest, AFailedMethodLeavesTheResultsAlone) {
  // Prefilled with 5; the service writes 1 and returns DEAD_OBJECT, and the caller's value must
  // stay 5.
  int32_t never = 5;
  EXPECT_EQ(client.fail(DEAD_OBJECT, &never), DEAD_OBJECT);
  EXPECT_EQ(never, 5);
}

// The caller's descriptors stay its own; what comes back is a duplicate the
// caller owns, and both sides can use theirs after the call.
TEST(IdlDescriptorTest, GoesBothWaysAndStaysUsableOnBothSides) {
  // Counted before the scope, so closing the service, client, pipes and returned descriptors at
  // its end must bring the count back.
  const size_t before = openDescriptors();
  {
    auto service = sp<Service>::make();
    IRoundTripClient client(service);
    Pipe pipe = makePipe();
    int source = -1;
    ASSERT_EQ(client.pass(pipe.write.get(), "hello", &source), OK);
    // The returned descriptor belongs to the caller, and `owned` closes it when the scope ends.
    UniqueFd owned(source);
    EXPECT_EQ(readSome(pipe.read.get()), "hello");
    ASSERT_EQ(service->kept.size(), 2u);
    // The caller gets a duplicate, never the service's own number.
    EXPECT_NE(source, service->kept[1].get());
    // The duplicate lies above descriptors 0 to 2 and has close-on-exec set.
    EXPECT_GT(source, 2);
    EXPECT_EQ(::fcntl(source, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(readSome(source), "from the service");
    // The duplicate the service kept still writes into the caller's pipe after the call.
    ASSERT_TRUE(writeAll(service->kept[0].get(), "later"));
    EXPECT_EQ(readSome(pipe.read.get()), "later");
    ASSERT_TRUE(writeAll(pipe.write.get(), "mine"));  // the caller's own is still open
    EXPECT_EQ(readSome(pipe.read.get()), "mine");

    // A descriptor of -1 is refused with BAD_VALUE, and `source` keeps the 7 it held.
    source = 7;
    EXPECT_EQ(client.pass(-1, "x", &source), BAD_VALUE);
    EXPECT_EQ(source, 7);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(IdlDescriptorTest, ListsAndRecordsOfDescriptorsComeBackAsOwnedDuplicates) {
  const size_t before = openDescriptors();
  {
    IRoundTripClient client(sp<Service>::make());
    Pipe a = makePipe(), b = makePipe();
    std::vector<int> same;
    // Two descriptors, twice over: four duplicates, with each pipe's write end appearing twice, so
    // each pipe receives "xx".
    ASSERT_EQ(client.passList({a.write.get(), b.write.get()}, 2, &same), OK);
    ASSERT_EQ(same.size(), 4u);
    for (int fd : same) {
      // Each duplicate is closed at the end of its iteration, after the writes through it.
      UniqueFd owned(fd);
      EXPECT_NE(fd, a.write.get());
      EXPECT_NE(fd, b.write.get());
      EXPECT_TRUE(writeAll(fd, "x"));
    }
    EXPECT_EQ(readSome(a.read.get()), "xx");
    EXPECT_EQ(readSome(b.read.get()), "xx");
    // An empty list repeated three times comes back empty and replaces the earlier result.
    ASSERT_EQ(client.passList({}, 3, &same), OK);
    EXPECT_TRUE(same.empty());

    std::vector<Channel> channels;
    ASSERT_EQ(client.passChannels({{"a", a.write.get()}, {"b", b.write.get()}}, &channels), OK);
    ASSERT_EQ(channels.size(), 2u);
    std::vector<UniqueFd> owned;
    // The descriptors inside the returned records are owned and closed here; the names come back
    // in order.
    for (const Channel& channel : channels) owned.emplace_back(channel.end);
    EXPECT_EQ(channels[0].name, "a");
    EXPECT_EQ(channels[1].name, "b");
    EXPECT_TRUE(writeAll(channels[0].end, "to a"));
    EXPECT_TRUE(writeAll(channels[1].end, "to b"));
    EXPECT_EQ(readSome(a.read.get()), "to a");
    EXPECT_EQ(readSome(b.read.get()), "to b");
    EXPECT_EQ(client.passChannels({Channel{}}, &channels), BAD_VALUE);  // no descriptor in it
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(IdlDescriptorTest, MoreThanAParcelCarriesIsTooLargeEitherWay) {
  const size_t before = openDescriptors();
  {
    IRoundTripClient client(sp<Service>::make());
    Pipe pipe = makePipe();
    std::vector<int> same{-5};
    // One descriptor more than a parcel carries, all in the request.
    const std::vector<int> many(Parcel::kMaxFileDescriptors + 1, pipe.write.get());
    EXPECT_EQ(client.passList(many, 1, &same), TOO_LARGE);
    const int most = static_cast<int>(Parcel::kMaxFileDescriptors);
    // The request carries one descriptor, but the reply would carry most + 1; this is TOO_LARGE
    // too, and `same` is untouched.
    EXPECT_EQ(client.passList({pipe.write.get()}, most + 1, &same), TOO_LARGE);
    EXPECT_EQ(same, std::vector<int>{-5});
    // Exactly the most a parcel carries fits, and all of them are duplicates the caller must
    // close.
    ASSERT_EQ(client.passList({pipe.write.get()}, most, &same), OK);
    ASSERT_EQ(same.size(), Parcel::kMaxFileDescriptors);
    for (int fd : same) UniqueFd owned(fd);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// The reply's descriptors fit, their duplicates for the caller do not: the
// call fails as out of memory and closes the duplicates it made.
TEST(IdlDescriptorTest, ADuplicateThatCannotBeMadeIsNoMemoryAndLeaksNothing) {
  IRoundTripClient client(sp<Service>::make());
  Pipe pipe = makePipe();
  rlimit saved{};
  // Saved so the limit can be restored after the call.
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const size_t before = openDescriptors();
  constexpr int kTimes = 50;
  // Room for the request's descriptor, the reply's and ten duplicates.
  rlimit tight = saved;
  // The limit is before + 1 + 50 + 10: one for the request's descriptor, kTimes for the reply's
  // and ten duplicates. The client needs fifty duplicates, so the eleventh cannot be made.
  tight.rlim_cur = before + 1 + kTimes + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> same{-5};
  const status_t status = client.passList({pipe.write.get()}, kTimes, &same);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // NO_MEMORY, with `same` untouched and the count back to `before`, so the duplicates made before
  // the failure were closed.
  EXPECT_EQ(status, NO_MEMORY);
  EXPECT_EQ(same, std::vector<int>{-5});
  EXPECT_EQ(openDescriptors(), before);
}

TEST(IdlClientTest, RefusesWithoutABinderOrAResultPointer) {
  std::string same;
  // A client made from a null binder answers NO_INIT.
  EXPECT_EQ(IRoundTripClient(nullptr).echoString("x", &same), NO_INIT);
  IRoundTripClient client(sp<Service>::make());
  // A null result pointer is BAD_VALUE.
  EXPECT_EQ(client.echoString("x", nullptr), BAD_VALUE);
}

// Replies written by hand: the client keeps its results when they do not read.
struct ReplyCase {
  const char* name;
  std::function<void(Parcel*)> write;
  status_t status;
};
void PrintTo(const ReplyCase& value, std::ostream* os) { *os << value.name; }

class IdlReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(IdlReplyTest, IsReadOrRefused) {
  // A client over Fixed, so the case's reply is all it reads. On any non-OK status `same` must
  // still hold "kept".
  IRoundTripClient client(sp<Fixed>::make(GetParam().write));
  std::string same = "kept";
  EXPECT_EQ(client.echoString("x", &same), GetParam().status);
  if (GetParam().status != OK) {
    EXPECT_EQ(same, "kept");
  }
}

// A readable string is OK. An empty reply, a lone surrogate or a number where the string belongs
// is FAILED_TRANSACTION, not the BAD_VALUE a service answers for such requests.
INSTANTIATE_TEST_SUITE_P(
    Replies, IdlReplyTest,
    testing::Values(
        ReplyCase{"String", [](Parcel* p) { p->writeString16(String16(u"ok")); }, OK},
        ReplyCase{"Empty", [](Parcel*) {}, FAILED_TRANSACTION},
        ReplyCase{"LoneSurrogate", [](Parcel* p) { p->writeString16(String16(u"\xDBFF")); },
                  FAILED_TRANSACTION},
        ReplyCase{"NumberForAString", [](Parcel* p) { p->writeInt32(7); }, FAILED_TRANSACTION}),
    CaseName());

}  // namespace
}  // namespace vornix::roundtrip
