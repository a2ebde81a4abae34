/*
 * Tests the manager's name table, Registry, and ServiceManagerService, which answers requests
 * against that table. The Registry tests cover who may add or remove a name, which names and
 * descriptors are refused, that closing a connection drops only its own names, byte-sorted paged
 * listing, and the size limit. The service tests drive transact with hand-written Parcels. One
 * fills the table with names and descriptors of the longest allowed length and checks that each
 * framed listing page fits Connection::kReplyBufferSize. A parameterised suite attaches a peer and
 * registers "svc", then checks the status, reply contents and open descriptors for each request.
 */
#include "Registry.h"
#include "TestReference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "Connection.h"
#include "DescriptionCheck.h"
#include "Frame.h"
#include "ParcelObjects.h"
#include "ServiceManagerProtocol.h"
#include "ServiceManagerService.h"
#include "vornix/IServiceManager.h"
#include "vornix/String8.h"

namespace vornix {
namespace {

using test::CaseName;

// The uid the Registry is built with; besides root (0), it is the only uid the cases let register.
constexpr uid_t kDaemon = 500;
constexpr uid_t kStranger = 1000;

// The peer every registrant here proved to be, and references of it.
const Peer kPeer = testPeer(0x77);
FlatBinder reference(uint8_t seed) { return testReference(seed); }

TEST(Registry, AddRulesLeaveTheTableUnchangedWhenRefused) {
  struct Case {
    const char* what;
    std::string name;
    FlatBinder binder;
    uid_t caller;
    status_t expected;
  };
  const std::vector<Case> cases = {
      {"root registers", "a", reference(1), 0, OK},
      {"the daemon's uid registers", "b", reference(1), kDaemon, OK},
      {"any other uid is refused", "c", reference(1), kStranger, PERMISSION_DENIED},
      {"empty name", "", reference(1), 0, BAD_VALUE},
      {"255 bytes is the longest name", std::string(255, 'x'), reference(1), 0, OK},
      {"256 bytes is too long", std::string(256, 'x'), reference(1), 0, BAD_VALUE},
      {"a zero byte inside", std::string("a\0b", 3), reference(1), 0, BAD_VALUE},
      // A name that would forge a line of a listing, or draw on a terminal.
      {"a newline", "a\n1\tforged: [x]", reference(1), 0, BAD_VALUE},
      {"an escape", "a\x1b[2J", reference(1), 0, BAD_VALUE},
      {"a delete", "a\x7f", reference(1), 0, BAD_VALUE},
      {"a C1 control (U+0085)", "a\xc2\x85", reference(1), 0, BAD_VALUE},
      {"U+009F, the last C1 control", "\xc2\x9f", reference(1), 0, BAD_VALUE},
      {"U+00A0 is printable", "\xc2\xa0", reference(1), 0, OK},
      {"other UTF-8 is printable", "\xc3\xa9\xe4\xb8\xad", reference(1), 0, OK},
      {"a null binder", "d", FlatBinder{}, 0, BAD_VALUE},
      // Only the process a reference names can show its secret.
      {"a reference of another peer", "e", testReference(1, u"x.I", 0x55), 0, BAD_VALUE},
      // A descriptor is printed by the listing as a name is.
      {"a descriptor with a newline", "f", testReference(1, u"x.I\n1\tforged: [y]"), 0, BAD_VALUE},
      {"a descriptor with a C1 control", "g", testReference(1, u"x.\u009bI"), 0, BAD_VALUE},
      {"a descriptor with U+00A0", "h", testReference(1, u"x.\u00a0I"), 0, OK},
  };
  // Each case gets a fresh Registry, so a refusal shows up as an empty table.
  for (const Case& c : cases) {
    Registry registry(kDaemon);
    // A refused add must leave size 0 and the name unfindable, so every check has to pass before
    // anything is inserted; connection 7 plays no part in the outcome.
    EXPECT_EQ(registry.add(c.name, c.binder, kPeer, c.caller, 7), c.expected) << c.what;
    EXPECT_EQ(registry.size(), c.expected == OK ? 1u : 0u) << c.what;
    EXPECT_EQ(registry.find(c.name) != nullptr, c.expected == OK) << c.what;
  }
}

TEST(Registry, ANameHeldByAnotherUidCannotBeTakenOverOrRemoved) {
  Registry registry(kDaemon);
  ASSERT_EQ(registry.add("svc", reference(1), kPeer, 0, 1), OK);
  EXPECT_EQ(registry.add("svc", reference(2), kPeer, kDaemon, 2), PERMISSION_DENIED);
  EXPECT_EQ(registry.remove("svc", kDaemon), PERMISSION_DENIED);
  ASSERT_NE(registry.find("svc"), nullptr);
  // The refused takeover left svc with root's original reference.
  EXPECT_EQ(registry.find("svc")->binder, reference(1));

  // The owner may replace its own registration, from a new connection too.
  EXPECT_EQ(registry.add("svc", reference(3), kPeer, 0, 2), OK);
  EXPECT_EQ(registry.find("svc")->binder, reference(3));
  // The old connection no longer holds the name: its closing keeps it.
  registry.dropConnection(1);
  EXPECT_NE(registry.find("svc"), nullptr);
  // Connection 2 now holds svc, so dropping it removes the name, and a later remove reports
  // NAME_NOT_FOUND rather than PERMISSION_DENIED.
  registry.dropConnection(2);
  EXPECT_EQ(registry.find("svc"), nullptr);
  EXPECT_EQ(registry.remove("svc", 0), NAME_NOT_FOUND);
}

TEST(Registry, ClosingAConnectionDropsExactlyItsNames) {
  Registry registry(kDaemon);
  ASSERT_EQ(registry.add("a", reference(1), kPeer, 0, 1), OK);
  ASSERT_EQ(registry.add("b", reference(2), kPeer, 0, 2), OK);
  ASSERT_EQ(registry.add("c", reference(3), kPeer, 0, 1), OK);
  // Removing c by hand leaves a as connection 1's only name, so the drop must remove a and keep b,
  // which came over connection 2.
  ASSERT_EQ(registry.remove("c", 0), OK);
  registry.dropConnection(1);
  EXPECT_EQ(registry.find("a"), nullptr);
  EXPECT_NE(registry.find("b"), nullptr);
  EXPECT_EQ(registry.size(), 1u);
  registry.dropConnection(99);  // unknown connections are harmless
  EXPECT_EQ(registry.size(), 1u);
}

TEST(Registry, NamesComeSortedByBytesInPagesThatAlwaysProgress) {
  Registry registry(kDaemon);
  const std::vector<std::string> added = {"b", "B", "a", "\xc3\xa9", "ab", "a0"};
  for (size_t i = 0; i < added.size(); ++i) {
    ASSERT_EQ(registry.add(added[i], reference(1), kPeer, 0, 1), OK);
  }
  // Byte order puts uppercase before lowercase and a prefix before its extensions; the two-byte
  // UTF-8 name sorts last because its lead byte is above every ASCII byte.
  const std::vector<std::string> sorted = {"B", "a", "a0", "ab", "b", "\xc3\xa9"};

  bool more = true;
  // A limit of 1 << 20 holds all six names in one page, so more comes back false.
  EXPECT_EQ(registry.namesAfter(nullptr, 1 << 20, &more), sorted);
  EXPECT_FALSE(more);
  // With entries, each one is its name's.
  std::vector<const Registry::Entry*> entries;
  EXPECT_EQ(registry.namesAfter(nullptr, 1 << 20, &more, &entries), sorted);
  ASSERT_EQ(entries.size(), sorted.size());
  // The entries run in step with the names, each one the same entry that find returns for its
  // name.
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(entries[i], registry.find(sorted[i]));

  // A page too small for even one name still gives one.
  std::vector<std::string> paged;
  const std::string* after = nullptr;
  std::string last;
  do {
    // With a limit of 1, each page still carries exactly one name, and passing the last name as
    // after resumes just past it; six pages give the sorted list.
    std::vector<std::string> page = registry.namesAfter(after, 1, &more);
    ASSERT_EQ(page.size(), 1u);
    paged.push_back(page[0]);
    last = page[0];
    // after points at last, which outlives page, so the next call does not read a destroyed
    // vector.
    after = &last;
  } while (more);
  EXPECT_EQ(paged, sorted);
}

TEST(Registry, AFullTableRefusesNewNamesButNotReplacements) {
  // A capacity of 2: a third distinct name gets TOO_LARGE, while re-adding a counts as a
  // replacement and passes.
  Registry registry(kDaemon, 2);
  ASSERT_EQ(registry.add("a", reference(1), kPeer, 0, 1), OK);
  ASSERT_EQ(registry.add("b", reference(1), kPeer, 0, 1), OK);
  EXPECT_EQ(registry.add("c", reference(1), kPeer, 0, 1), TOO_LARGE);
  EXPECT_EQ(registry.add("a", reference(2), kPeer, 0, 1), OK);
  EXPECT_EQ(registry.size(), 2u);
}

// A page of the listing with references, framed as the manager sends it,
// fits the buffer a client connection keeps for replies however long the
// names and descriptors are; page after page gives every name once, in
// order, each with its reference.
TEST(Registry, ListingPagesWithReferencesFitTheClientsReplyBuffer) {
  // The callback ignores its arguments; this test reads only the replies that transact fills in.
  const auto manager = sp<ServiceManagerService>::make(kDaemon, [](uint64_t, status_t, Parcel) {});
  // Names and descriptors both take kMaxNameBytes, so each listing entry is as large as allowed.
  const std::u16string descriptor(servicemanager::kMaxNameBytes, u'd');
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    std::string name = std::to_string(1000 + i);
    // Names such as 1000 padded with n up to the limit stay distinct, and their byte order matches
    // the order they were added.
    name.resize(servicemanager::kMaxNameBytes, 'n');
    names.push_back(name);
  }
  PeerSecret secret;
  secret.bytes.fill(3);
  for (const std::string& name : names) {
    Parcel add, reply;
    add.writeInterfaceToken(IServiceManager::descriptor());
    add.writeString16(String16(name.c_str()));
    FlatBinder flat = testReference(1, descriptor);
    // The reference's peer comes from the secret, and the same secret bytes follow it in the
    // request, which is how a registrant shows the reference is its own.
    flat.peer = secret.peer();
    ParcelObjects::write(&add, flat);
    servicemanager::writeBytes(&add, secret.bytes);
    ASSERT_EQ(manager->transact(servicemanager::kAdd, add, &reply, Caller{}), OK);
  }
  std::vector<std::string> listed;
  std::optional<String16> after;
  // The cap of 1000 only stops the loop if more never turns 0.
  for (int pages = 0; pages < 1000; ++pages) {
    Parcel request, reply;
    request.writeInterfaceToken(IServiceManager::descriptor());
    if (after) {
      request.writeString16(*after);
    } else {
      request.writeNullString16();
    }
    ASSERT_EQ(manager->transact(servicemanager::kListServices, request, &reply, Caller{}), OK);
    std::vector<uint8_t> frame;
    // The whole frame, not just the parcel, has to fit the client's reply buffer.
    ASSERT_EQ(appendReply(OK, reply, &frame), OK);
    EXPECT_LE(frame.size(), Connection::kReplyBufferSize);
    reply.setDataPosition(0);
    // A page is laid out as count, a total that is skipped, count pairs of name and reference,
    // then the more flag.
    const int32_t count = reply.readInt32();
    reply.readInt32();
    for (int32_t i = 0; i < count; ++i) {
      String16 name;
      FlatBinder binder;
      ASSERT_EQ(reply.readString16(&name), OK);
      ASSERT_EQ(ParcelObjects::read(reply, &binder), OK);
      EXPECT_EQ(binder.descriptor, String16(descriptor));
      String8 utf8;
      utf8.appendUtf16(name);
      listed.emplace_back(utf8.view());
      // The last name read becomes after, so the next request resumes past it.
      after = name;
    }
    if (reply.readInt32() != 1) break;
  }
  // Every name comes back once, in the order added, which is also byte order.
  EXPECT_EQ(listed, names);
}

// Requests written by hand, as another process may send them, to the
// manager's object with one name registered and one peer spoken for.
struct ManagerRequestCase {
  const char* name;
  uint32_t code;
  std::function<void(Parcel*)> write;  // the whole request, token and all
  Caller caller;
  status_t status;
  std::function<void(const Parcel&)> check;  // the reply, when OK
};
// Lets gtest print a case by its name in test output.
void PrintTo(const ManagerRequestCase& value, std::ostream* os) { *os << value.name; }

class ManagerRequestTest : public testing::TestWithParam<ManagerRequestCase> {};

// Every secret byte is 3; the attach request and registered() both use it, so the registered
// reference names the attached peer.
PeerSecret managerTestSecret() {
  PeerSecret secret;
  secret.bytes.fill(3);
  return secret;
}
FlatBinder registered() {
  FlatBinder flat = testReference(9, u"x.IRegistered");
  flat.peer = managerTestSecret().peer();
  return flat;
}
// The token, then `name` as UTF-16 units.
std::function<void(Parcel*)> named(std::u16string name) {
  // Captures name by value, so the writer stays valid after named returns.
  return [name](Parcel* p) {
    p->writeInterfaceToken(IServiceManager::descriptor());
    p->writeString16(String16(name));
  };
}
constexpr uint64_t kSpeaker = 9;
constexpr Caller kRoot{0, 1, 1};

// Counts the entries of /proc/self/fd; this relies on procfs.
size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Every case runs against a fresh manager set up the same way: the secret's peer is attached under
// kSpeaker, then root registers svc with that secret.
TEST_P(ManagerRequestTest, IsAnsweredAsBeforeItsInterfaceWasGenerated) {
  const auto manager = sp<ServiceManagerService>::make(kDaemon, [](uint64_t, status_t, Parcel) {});
  Parcel attach, add, reply;
  servicemanager::writeAttachRequest(&attach, managerTestSecret());
  ASSERT_EQ(manager->transact(servicemanager::kAttach, attach, &reply, Caller{0, 1, kSpeaker}), OK);
  named(u"svc")(&add);
  ParcelObjects::write(&add, registered());
  servicemanager::writeBytes(&add, managerTestSecret().bytes);
  ASSERT_EQ(manager->transact(servicemanager::kAdd, add, &reply, kRoot), OK);

  Parcel request, answer;
  GetParam().write(&request);
  // Taken after setup and right before the request, so only what this transact leaves open shows
  // in the difference.
  const size_t before = openDescriptors();
  EXPECT_EQ(manager->transact(GetParam().code, request, &answer, GetParam().caller),
            GetParam().status);
  // The manager keeps no descriptor of what it answered with: at most the
  // reply's duplicate and the other end, waiting for the peer's process.
  EXPECT_LE(openDescriptors(), before + 2);
  // check runs only on success; a null check means only the status is compared.
  if (GetParam().status == OK && GetParam().check) GetParam().check(answer);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Requests, ManagerRequestTest,
    testing::Values(
        ManagerRequestCase{"LookupAnswersTheReferenceAsRegistered", servicemanager::kLookup, named(u"svc"), kRoot, OK,
                           [](const Parcel& reply) {
                             FlatBinder flat;
                             ASSERT_EQ(ParcelObjects::read(reply, &flat), OK);
                             EXPECT_EQ(flat, registered());
                             // Nothing follows the reference, unlike the count and descriptor that
                             // LookupAndConnect appends.
                             EXPECT_EQ(reply.dataAvail(), 0u);
                           }},
        ManagerRequestCase{"LookupOfAnUnknownNameIsNull", servicemanager::kLookup, named(u"none"), kRoot, OK,
                           [](const Parcel& reply) {
                             // flat starts non-null, so the read has to overwrite it for the
                             // comparison with FlatBinder{} to pass.
                             FlatBinder flat = registered();
                             ASSERT_EQ(ParcelObjects::read(reply, &flat), OK);
                             EXPECT_EQ(flat, FlatBinder{});
                           }},
        // The library answers such a lookup itself (null); the manager
        // refuses a name it cannot read, as every generated service does.
        ManagerRequestCase{"LookupOfALoneSurrogate", servicemanager::kLookup, named(u"svc\xD800"), kRoot, BAD_VALUE, nullptr},
        ManagerRequestCase{"LookupWithAnotherToken", servicemanager::kLookup, [](Parcel* p) {
                             p->writeInterfaceToken(String16(u"x.IOther"));
                             p->writeString16(String16(u"svc"));
                           }, kRoot, BAD_VALUE, nullptr},
        // The token is checked before the code, as it always was.
        ManagerRequestCase{"UnknownCode", 99, named(u"svc"), kRoot, UNKNOWN_TRANSACTION, nullptr},
        ManagerRequestCase{"UnknownCodeWithAnotherToken", 99, [](Parcel* p) {
                             p->writeInterfaceToken(String16(u"x.IOther"));
                           }, kRoot, BAD_VALUE, nullptr},
        ManagerRequestCase{"UnknownCodeWithoutAToken", 99, [](Parcel*) {}, kRoot, BAD_VALUE, nullptr},
        ManagerRequestCase{"ListAfterALoneSurrogate", servicemanager::kList, named(u"\xDC00"), kRoot, BAD_VALUE, nullptr},
        ManagerRequestCase{"ListFromTheStart", servicemanager::kList, [](Parcel* p) {
                             p->writeInterfaceToken(IServiceManager::descriptor());
                             p->writeNullString16();
                           }, kRoot, OK, [](const Parcel& reply) {
                             Parcel expected;
                             expected.writeInt32(1);  // count
                             expected.writeInt32(1);  // total
                             expected.writeString16(String16(u"svc"));
                             expected.writeInt32(0);  // more
                             // The bytes are compared as they are, so the count, total, one bare
                             // name with no reference, and the more flag must match exactly.
                             EXPECT_EQ(std::vector<uint8_t>(reply.data(), reply.data() + reply.dataSize()),
                                       std::vector<uint8_t>(expected.data(), expected.data() + expected.dataSize()));
                           }},
        ManagerRequestCase{"AddWithASecretCutShort", servicemanager::kAdd, [](Parcel* p) {
                             named(u"other")(p);
                             ParcelObjects::write(p, registered());
                             // Seven words, 28 bytes, cut the secret short, so the request is
                             // refused.
                             for (int i = 0; i < 7; ++i) p->writeInt32(0x03030303);
                           }, kRoot, BAD_VALUE, nullptr},
        ManagerRequestCase{"AddWithANumberForTheService", servicemanager::kAdd, [](Parcel* p) {
                             named(u"other")(p);
                             // Plain integers stand where a flattened reference belongs, so
                             // parsing fails.
                             for (int i = 0; i < 12; ++i) p->writeInt32(0x03030303);
                           }, kRoot, BAD_VALUE, nullptr},
        ManagerRequestCase{"WaitForANegativeTimeout", servicemanager::kWaitFor, [](Parcel* p) {
                             named(u"later")(p);
                             // A negative timeout is refused, while 10 is accepted, as the next
                             // cases show.
                             p->writeInt32(-1);
                           }, kRoot, BAD_VALUE, nullptr},
        ManagerRequestCase{"WaitForAnInvalidName", servicemanager::kWaitFor, [](Parcel* p) {
                             named(u"a\n")(p);
                             p->writeInt32(10);
                           }, kRoot, BAD_VALUE, nullptr},
        ManagerRequestCase{"WaitForAnswersLater", servicemanager::kWaitFor, [](Parcel* p) {
                             named(u"later")(p);
                             p->writeInt32(10);
                           }, kRoot, REPLY_LATER, nullptr},
        ManagerRequestCase{"WaitFromInsideAnswersAtOnce", servicemanager::kWaitFor, [](Parcel* p) {
                             // The same request from Caller{} is answered at once instead of with
                             // REPLY_LATER.
                             named(u"later")(p);
                             p->writeInt32(10);
                           }, Caller{}, OK, nullptr},
        ManagerRequestCase{"AttachFromInside", servicemanager::kAttach, [](Parcel* p) {
                             servicemanager::writeAttachRequest(p, managerTestSecret());
                           }, Caller{}, BAD_VALUE, nullptr},
        ManagerRequestCase{"AcceptWithoutSpeakingForAPeer", servicemanager::kAccept, [](Parcel* p) {
                             servicemanager::writeAcceptRequest(p);
                           }, kRoot, BAD_VALUE, nullptr},
        ManagerRequestCase{"ConnectToAPeerNobodySpeaksFor", servicemanager::kConnect, [](Parcel* p) {
                             // testPeer(0x55) is not the attached peer, so nobody speaks for it
                             // and the manager answers DEAD_OBJECT.
                             servicemanager::writeConnectRequest(p, testPeer(0x55));
                           }, kRoot, DEAD_OBJECT, nullptr},
        ManagerRequestCase{"ConnectAnswersOneDescriptor", servicemanager::kConnect, [](Parcel* p) {
                             servicemanager::writeConnectRequest(p, managerTestSecret().peer());
                           }, kRoot, OK, [](const Parcel& reply) {
                             EXPECT_EQ(reply.fileDescriptors().size(), 1u);
                             // The data is one object of kMinObjectSize bytes, carrying the one
                             // descriptor.
                             EXPECT_EQ(reply.dataSize(), kMinObjectSize);
                           }},
        // A binder, then the same bytes as a list of one descriptor.
        ManagerRequestCase{"LookupAndConnect", servicemanager::kLookupAndConnect, named(u"svc"), kRoot, OK,
                           [](const Parcel& reply) {
                             FlatBinder flat;
                             ASSERT_EQ(ParcelObjects::read(reply, &flat), OK);
                             EXPECT_EQ(flat, registered());
                             // After the binder comes a count of 1 and then the descriptor; for an
                             // unknown name the count is 0 and nothing follows.
                             EXPECT_EQ(reply.readInt32(), 1);
                             int fd = -1;
                             EXPECT_EQ(reply.readFileDescriptor(&fd), OK);
                           }},
        ManagerRequestCase{"LookupAndConnectOfAnUnknownName", servicemanager::kLookupAndConnect, named(u"none"), kRoot, OK,
                           [](const Parcel& reply) {
                             FlatBinder flat;
                             ASSERT_EQ(ParcelObjects::read(reply, &flat), OK);
                             EXPECT_EQ(flat, FlatBinder{});
                             EXPECT_EQ(reply.readInt32(), 0);
                             EXPECT_EQ(reply.dataAvail(), 0u);
                           }},
        // Generated services describe their interface.
        ManagerRequestCase{"DescriptionQuery", DESCRIPTION_QUERY_CODE, [](Parcel*) {}, kRoot, OK,
                           [](const Parcel& reply) {
                             std::string text;
                             ASSERT_EQ(reply.readUtf8FromString16(&text), OK);
                             EXPECT_TRUE(describesInterface(text, "vornix.os.IServiceManager", 10));
                           }}),
    CaseName());
// clang-format on

}  // namespace
}  // namespace vornix
