// An unprivileged local user (uid 65534) against a service manager and
// service hosts run by root: one row an attack. Each row checks what the
// attacker got and that root's `vornix list` stays right. Needs root to run
// daemons as root and attackers as another uid; skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Clients.h"
#include "Expect.h"
#include "ParcelObjects.h"
#include "Probes.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "Wire.h"
#include "vornix/IServiceManager.h"

namespace vornix::test {
namespace {

constexpr uid_t kNobody = 65534;
const std::string kDemoListing =
    "Found 3 services:\n0\tblank: []\n1\techo: [vornix.demo.IEcho]\n2\tmath: [vornix.demo.IMath]\n";

// The reference the manager hands anyone who looks `name` up.
FlatBinder lookUp(const std::string& socketPath, const std::string& name) {
  Frame reply;
  FlatBinder flat;
  if (WireClient(socketPath).call(lookupFrame(name), milliseconds{5000}, &reply) ==
      Answer::kReply) {
    ParcelObjects::read(reply.parcel, &flat);
  }
  return flat;
}

// math's add(40, 2), sent to `target` over a raw connection the manager at
// `socketPath` makes to `peer`: the status of the answer, the manager's
// refusal of the connection, or FAILED_TRANSACTION when no answer came.
status_t callAdd(const std::string& socketPath, const Peer& peer, const ObjectId& target) {
  Parcel data;
  data.writeInterfaceToken(String16("vornix.demo.IMath"));
  data.writeInt32(40);
  data.writeInt32(2);
  std::vector<uint8_t> frame;
  appendTransaction({target, 1, 0, data}, &frame);
  UniqueFd socket;
  if (status_t status = brokeredSocket(socketPath, peer, &socket); status != OK) return status;
  Frame reply;
  return WireClient(std::move(socket)).call(frame, milliseconds{5000}, &reply) == Answer::kReply
             ? reply.status
             : FAILED_TRANSACTION;
}

// One request to the manager's own object, framed as a raw client sends it.
std::vector<uint8_t> managerFrame(uint32_t code, const Parcel& data) {
  std::vector<uint8_t> frame;
  appendTransaction({ObjectId{}, code, 0, data}, &frame);
  return frame;
}

// Runs `attack` as uid 65534 in a process of its own; its exit code is what
// the attacker got (0: nothing).
int asNobody(const std::function<int()>& attack, milliseconds bound = milliseconds{30000}) {
  Child attacker;
  if (!attacker.fork([&] { return becomeUser(kNobody) ? attack() : 99; })) return -1;
  return attacker.wait(bound);
}

struct Attack {
  const char* name;
  // Extra options of the manager the row runs against.
  std::vector<std::string> managerArgs;
  // The attack, with the platform; returns what the row saw go wrong, empty
  // when the attacker got nothing.
  std::function<std::string(Platform&)> run;
  // Root's listing afterwards.
  std::string listing = kDemoListing;
};

std::string guessedIdentity(Platform& platform) {
  const std::string socketPath = platform.socketPath();
  const FlatBinder math = lookUp(socketPath, "math");
  // Root takes the name away: the object lives on, but only holders of its
  // reference may reach it.
  if (inProcessManager(socketPath)->removeService(String16("math")) != OK) {
    return "root could not remove math";
  }
  ObjectId flipped = math.identity;
  flipped.bytes[7] ^= 1;
  Peer otherPeer = math.peer;
  otherPeer.id[3] ^= 1;
  const int got = asNobody([&] {
    int answered = 0;
    // The ids of old, counted from 0, and the real identity one bit off.
    for (uint8_t guess = 0; guess < 8; ++guess) {
      ObjectId id;
      id.bytes[0] = guess;
      if (callAdd(socketPath, math.peer, id) != DEAD_OBJECT) ++answered;
    }
    if (callAdd(socketPath, math.peer, flipped) != DEAD_OBJECT) ++answered;
    // The right identity at a peer one bit off: nobody speaks for it.
    if (callAdd(socketPath, otherPeer, math.identity) != DEAD_OBJECT) ++answered;
    return answered;
  });
  if (got != 0) return std::to_string(got) + " guesses were answered, not DEAD_OBJECT";
  // The holder of the reference still reaches it.
  return callAdd(socketPath, math.peer, math.identity) == OK ? ""
                                                             : "the real reference stopped working";
}

// Registers `flat` under a name of its own, with `secret` as proof: the
// manager's answer, or FAILED_TRANSACTION when none came.
status_t forgedRegistration(const std::string& socketPath, const FlatBinder& flat,
                            const PeerSecret& secret) {
  Parcel add;
  add.writeInterfaceToken(servicemanager::descriptor());
  add.writeString16(String16("forged"));
  ParcelObjects::write(&add, flat);
  servicemanager::writeBytes(&add, secret.bytes);
  Frame reply;
  return WireClient(socketPath)
                     .call(managerFrame(servicemanager::kAdd, add), milliseconds{5000}, &reply) ==
                 Answer::kReply
             ? reply.status
             : FAILED_TRANSACTION;
}

std::string claimedPeer(Platform& platform) {
  const std::string socketPath = platform.socketPath();
  Child host;
  if (!startHost(host, socketPath, {{"victim", sp<EchoService>::make("x.IVictim")}})) {
    return "no victim host";
  }
  const sp<IServiceManager> root = inProcessManager(socketPath);
  const sp<IBinder> victim = root->lookupService(String16("victim"));
  if (!victim) return "root found no victim";
  const FlatBinder flat = lookUp(socketPath, "victim");
  host.kill();
  Pipe attached, done;
  Child claimer;
  if (!claimer.fork([&] {
        if (!becomeUser(kNobody)) return 99;
        int got = 0;
        PeerSecret guess;
        guess.bytes.fill(0x5a);
        // The dead host's reference, registered again: refused to anyone
        // but root, and to root without the host's secret (below).
        if (forgedRegistration(socketPath, flat, guess) == OK) ++got;
        // A channel of its own, waiting for whatever the manager hands it.
        Parcel attach;
        servicemanager::writeAttachRequest(&attach, guess);
        WireClient channel(socketPath);
        Frame reply;
        if (channel.call(managerFrame(servicemanager::kAttach, attach), milliseconds{5000},
                         &reply) != Answer::kReply ||
            reply.status != OK) {
          return 98;
        }
        Parcel accept;
        servicemanager::writeAcceptRequest(&accept);
        channel.send(managerFrame(servicemanager::kAccept, accept));
        writeByte(attached.write.get());
        readByte(done.read.get(), milliseconds{10000});
        if (channel.receive(milliseconds{200}) != Answer::kNothing) ++got;
        return got;
      })) {
    return "no attacker";
  }
  if (!readByte(attached.read.get(), milliseconds{5000})) return "the attacker did not attach";
  PeerSecret rootsGuess;
  rootsGuess.bytes.fill(0xa5);
  if (forgedRegistration(socketPath, flat, rootsGuess) != BAD_VALUE) {
    return "root registered another peer's reference without its secret";
  }
  Parcel request, reply;
  request.writeInt32(7);
  const status_t status = victim->sendTransaction(1, request, &reply, 0);
  writeByte(done.write.get());
  const int claimed = claimer.wait(milliseconds{5000});
  if (status != DEAD_OBJECT) return std::string("root's call gave ") + statusToString(status);
  return claimed == 0 ? "" : "the attacker got " + std::to_string(claimed) + " of the dead peer";
}

// As uid 65534: opens connections with `open`, makes the call `frame` on
// each, and holds them all while `meanwhile` runs. What went wrong: more
// than 256 served (the share of one uid), none served, or what `meanwhile`
// says.
std::string holdingConnections(const std::function<std::vector<WireClient>()>& open,
                               const std::vector<uint8_t>& frame,
                               const std::function<std::string()>& meanwhile) {
  Pipe holding, release;
  Child attacker;
  if (!attacker.fork([&] {
        raiseFdLimit();
        if (!becomeUser(kNobody)) return 99;
        std::vector<WireClient> clients = open();
        int served = 0;
        for (WireClient& client : clients) {
          if (client.call(frame, milliseconds{2000}) == Answer::kReply) ++served;
        }
        std::printf("the attacker has %zu connections, %d of them served\n", clients.size(),
                    served);
        std::fflush(stdout);
        writeByte(holding.write.get(), static_cast<char>(served == 0 ? 2 : served > 256 ? 1 : 0));
        readByte(release.read.get(), milliseconds{20000});
        return 0;
      })) {
    return "no attacker";
  }
  char served = 1;
  if (!readByte(holding.read.get(), milliseconds{60000}, &served)) return "the attacker hung";
  std::string wrong;
  if (served == 1) wrong = "the attacker was served more than 256 connections; ";
  if (served == 2) wrong = "the attacker was served no connection at all; ";
  wrong += meanwhile();
  writeByte(release.write.get());
  attacker.wait();
  return wrong;
}

std::string connectionsWithoutEnd(Platform& platform) {
  const FlatBinder echo = lookUp(platform.socketPath(), "echo");
  Parcel data;
  data.writeInterfaceToken(echo.descriptor);
  data.writeInt32(1);
  std::vector<uint8_t> call;
  appendTransaction({echo.identity, 1, 0, data}, &call);
  return holdingConnections(
      [&] { return connectBrokered(platform.socketPath(), echo.peer, 1000); }, call,
      [&]() -> std::string {
        Parcel five;
        five.writeInterfaceToken(String16(u"vornix.demo.IEcho"));
        five.writeInt32(5);
        const Outcome called = platform.vornix({"call", "echo", "1", "i32", "5"});
        if (called.exitStatus == 0 && called.out == resultLine(five)) return "";
        return "root's call while the host is full: " + testing::PrintToString(called);
      });
}

std::string fullTable(Platform& platform) {
  return holdingConnections(
      [&] { return connectClients(platform.socketPath(), 4100); }, lookupFrame("echo"),
      [&] {
        std::string wrong;
        const Outcome listed = platform.vornix({"list"});
        if (listed.out != kDemoListing || listed.exitStatus != 0) {
          wrong += "root's list while the table is full: " + testing::PrintToString(listed) + "; ";
        }
        // A new host of root's still registers.
        if (!platform.startServices({"--echo", "late=x.ILate"}, {"late"})) {
          wrong += "a new host could not register; ";
        }
        return wrong;
      });
}

std::string partialFrames(Platform& platform) {
  const int got = asNobody([&] {
    // Fewer than the frames a uid's share holds, so that the manager takes
    // each in (its benchmark shows what thousands do to its memory).
    std::vector<WireClient> clients = connectClients(platform.socketPath(), 6);
    // A header announcing the largest payload, its data size to match (the
    // manager judges the sizes as soon as they are in), and a little data.
    std::vector<uint8_t> frame = lookupFrame("echo");
    frame.resize(4096, 0);
    const auto put = [&](size_t at, uint32_t value) {
      for (size_t i = 0; i < 4; ++i) frame[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(8, static_cast<uint32_t>(kMaxFramePayload));
    put(kFrameHeaderSize + ObjectId::kSize + 8, static_cast<uint32_t>(kMaxFramePayload - 32));
    put(kFrameHeaderSize + ObjectId::kSize + 12, 0);
    Frame decoded;
    size_t consumed = 0;
    if (decodeFrame(frame.data(), frame.size(), &decoded, &consumed) != DecodeResult::kNeedMore) {
      return 100;
    }
    for (WireClient& client : clients) client.send(frame);
    // The manager, at its frame timeout (1 s here), closes them all.
    int stillOpen = clients.size() == 6 ? 0 : 1;
    for (WireClient& client : clients) {
      const Answer answer = client.receive(milliseconds{5000});
      if (answer != Answer::kClosed && answer != Answer::kRefused) ++stillOpen;
    }
    return stillOpen;
  });
  return got == 0 ? "" : std::to_string(got) + " half-sent frames were held past the timeout";
}

std::string floodWithoutReading(Platform& platform) {
  const FlatBinder echo = lookUp(platform.socketPath(), "echo");
  Pipe flooding, release;
  Child attacker;
  if (!attacker.fork([&] {
        if (!becomeUser(kNobody)) return 99;
        std::vector<WireClient> clients = connectBrokered(platform.socketPath(), echo.peer, 64);
        Parcel data;
        data.writeInterfaceToken(echo.descriptor);
        data.writeString16(String16(std::u16string(200000, u'f')));
        std::vector<uint8_t> call;
        appendTransaction({echo.identity, 1, 0, data}, &call);
        for (WireClient& client : clients) {
          ::fcntl(client.fd(), F_SETFL, O_NONBLOCK);
          // As much as the host takes in a moment, never reading a reply.
          for (int i = 0; i < 64; ++i) {
            if (::send(client.fd(), call.data(), call.size(), MSG_NOSIGNAL) <= 0) break;
          }
        }
        writeByte(flooding.write.get());
        readByte(release.read.get(), milliseconds{20000});
        return 0;
      })) {
    return "no attacker";
  }
  if (!readByte(flooding.read.get(), milliseconds{30000})) return "the flood hung";
  Parcel five;
  five.writeInterfaceToken(String16(u"vornix.demo.IEcho"));
  five.writeInt32(5);
  const Outcome call = platform.vornix({"call", "echo", "1", "i32", "5"});
  writeByte(release.write.get());
  attacker.wait();
  if (call.exitStatus != 0 || call.out != resultLine(five)) {
    return "root's call during the flood: " + testing::PrintToString(call);
  }
  return "";
}

std::string controlCharacterName(Platform& platform) {
  const sp<IServiceManager> root = inProcessManager(platform.socketPath());
  const sp<IBinder> echo = root->lookupService(String16("echo"));
  std::string wrong;
  for (const char* name : {"a\n3\tforged: [x.IForged]", "\x1b[2Jcleared", "c1\xc2\x9b"}) {
    if (root->addService(String16(name), echo) != BAD_VALUE) wrong += "a name was registered; ";
  }
  return wrong;
}

const Attack kAttacks[] = {
    {"calling an object by a guessed identity",
     {},
     guessedIdentity,
     "Found 2 services:\n0\tblank: []\n1\techo: [vornix.demo.IEcho]\n"},
    {"claiming a dead host's peer while root holds a reference", {}, claimedPeer},
    {"asking for connections to a host without end", {}, connectionsWithoutEnd},
    {"filling the connection table",
     {},
     fullTable,
     "Found 4 services:\n0\tblank: []\n1\techo: [vornix.demo.IEcho]\n2\tlate: [x.ILate]\n"
     "3\tmath: [vornix.demo.IMath]\n"},
    {"partial frames", {"--frame-timeout", "1"}, partialFrames},
    {"flooding a host without reading", {}, floodWithoutReading},
    {"a name with a newline or an escape", {}, controlCharacterName},
};

TEST(SecurityAttack, TheAttackerGetsNothingAndRootsListingStaysRight) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run daemons as root and attack as 65534";
  for (const Attack& attack : kAttacks) {
    SCOPED_TRACE(attack.name);
    Manager::Options options;
    options.extraArgs = attack.managerArgs;
    Platform platform(options);
    ASSERT_TRUE(platform.ready()) << platform.error();
    ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
    ASSERT_EQ(::chmod(platform.dir().c_str(), 0755), 0);
    const Clock::time_point started = Clock::now();
    EXPECT_EQ(attack.run(platform), "");
    std::printf("%s: %ld ms\n", attack.name, elapsedMs(started));
    const Outcome after = platform.vornix({"list"});
    EXPECT_EQ(after.out, attack.listing) << platform.logs();
    EXPECT_EQ(after.exitStatus, 0);
  }
}

// The socket's folder and path, as a user other than root prepared them: the
// manager refuses to serve there, says why, and changes nothing.
TEST(SecurityAttack, TheManagerRefusesAFolderOrPathItCannotTrust) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another uid";
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ready());
  const std::string target = sandbox.path("precious");
  ASSERT_TRUE(UniqueFd(::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)));
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> prepare;
    const char* said;
  };
  const Case cases[] = {
      {"a folder owned by another user",
       [](const std::string& folder) {
         ::mkdir(folder.c_str(), 0755);
         ::chown(folder.c_str(), kNobody, kNobody);
       },
       "it is owned by another user"},
      {"a folder others may write to",
       [](const std::string& folder) {
         ::mkdir(folder.c_str(), 0755);
         ::chmod(folder.c_str(), 0777);
       },
       "its group or other users may write to it"},
      {"a symbolic link at the socket path",
       [&](const std::string& folder) {
         ::mkdir(folder.c_str(), 0755);
         ::symlink(target.c_str(), (folder + "/sm.sock").c_str());
       },
       "it is a symbolic link, which is never followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = sandbox.path(std::string("f").append(std::to_string(&c - cases)));
    c.prepare(folder);
    const Outcome outcome = runProgram({VORNIX_SERVICEMANAGER_BIN,
                                        {"--socket", folder + "/sm.sock"},
                                        {},
                                        "vornix-servicemanager"});
    EXPECT_EQ(outcome.exitStatus, 1) << testing::PrintToString(outcome);
    EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the manager changed a file it was pointed at";
  }
}

}  // namespace
}  // namespace vornix::test
