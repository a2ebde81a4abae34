#include "Registry.h"
#include "TestReference.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Connection.h"
#include "Frame.h"
#include "ServiceManagerProtocol.h"
#include "ServiceManagerService.h"
#include "vornix/IServiceManager.h"
#include "vornix/String8.h"

namespace vornix {
namespace {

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
  for (const Case& c : cases) {
    Registry registry(kDaemon);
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
  EXPECT_EQ(registry.find("svc")->binder, reference(1));

  // The owner may replace its own registration, from a new connection too.
  EXPECT_EQ(registry.add("svc", reference(3), kPeer, 0, 2), OK);
  EXPECT_EQ(registry.find("svc")->binder, reference(3));
  // The old connection no longer holds the name: its closing keeps it.
  registry.dropConnection(1);
  EXPECT_NE(registry.find("svc"), nullptr);
  registry.dropConnection(2);
  EXPECT_EQ(registry.find("svc"), nullptr);
  EXPECT_EQ(registry.remove("svc", 0), NAME_NOT_FOUND);
}

TEST(Registry, ClosingAConnectionDropsExactlyItsNames) {
  Registry registry(kDaemon);
  ASSERT_EQ(registry.add("a", reference(1), kPeer, 0, 1), OK);
  ASSERT_EQ(registry.add("b", reference(2), kPeer, 0, 2), OK);
  ASSERT_EQ(registry.add("c", reference(3), kPeer, 0, 1), OK);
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
  const std::vector<std::string> sorted = {"B", "a", "a0", "ab", "b", "\xc3\xa9"};

  bool more = true;
  EXPECT_EQ(registry.namesAfter(nullptr, 1 << 20, &more), sorted);
  EXPECT_FALSE(more);

  // A page too small for even one name still gives one.
  std::vector<std::string> paged;
  const std::string* after = nullptr;
  std::string last;
  do {
    std::vector<std::string> page = registry.namesAfter(after, 1, &more);
    ASSERT_EQ(page.size(), 1u);
    paged.push_back(page[0]);
    last = page[0];
    after = &last;
  } while (more);
  EXPECT_EQ(paged, sorted);
}

TEST(Registry, AFullTableRefusesNewNamesButNotReplacements) {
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
  const auto manager = sp<ServiceManagerService>::make(kDaemon, [](uint64_t, status_t, Parcel) {});
  const std::u16string descriptor(servicemanager::kMaxNameBytes, u'd');
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    std::string name = std::to_string(1000 + i);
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
    flat.peer = secret.peer();
    ParcelObjects::write(&add, flat);
    servicemanager::writeBytes(&add, secret.bytes);
    ASSERT_EQ(manager->transact(servicemanager::kAdd, add, &reply, Caller{}), OK);
  }
  std::vector<std::string> listed;
  std::optional<String16> after;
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
    ASSERT_EQ(appendReply(OK, reply, &frame), OK);
    EXPECT_LE(frame.size(), Connection::kReplyBufferSize);
    reply.setDataPosition(0);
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
      after = name;
    }
    if (reply.readInt32() != 1) break;
  }
  EXPECT_EQ(listed, names);
}

}  // namespace
}  // namespace vornix
