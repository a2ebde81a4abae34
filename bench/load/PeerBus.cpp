/*
 * Runs the peer comparison against a dbus-daemon owned by this process. start writes a bus config
 * into the folder, spawns the daemon with it and waits until the daemon listens on the folder's
 * socket before it sets the address. runPeerLoad then hands runClients a plan in which each client
 * process opens its own private connection, registers with the bus and makes one GetNameOwner call
 * during setup. After the common start it repeats that call, counting each call and each failure.
 */
#include "PeerBus.h"

#include <dbus/dbus.h>

#include <cstring>
#include <fstream>

#include "Wire.h"

namespace vornix::load {
namespace {

constexpr char kBusName[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
// Each blocking call waits up to this many milliseconds for its reply; a call that times out gets
// no reply and counts as a failure.
constexpr int kCallTimeoutMs = 25000;

// The client's connection, private to its process.
struct BusClient {
  DBusConnection* connection = nullptr;
  // Closes before unreffing, as libdbus requires of private connections; a BusClient whose setup
  // never ran holds null and does nothing.
  ~BusClient() {
    if (connection) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
  }
};

// One GetNameOwner round trip; true when the bus answered with the owner.
bool getNameOwner(DBusConnection* connection) {
  DBusMessage* call = dbus_message_new_method_call(kBusName, kBusPath, kBusName, "GetNameOwner");
  if (!call) return false;
  const char* name = kBusName;
  // The only argument is the name asked about, the bus's own name, so a working bus answers with
  // that same name; if appending fails no call is sent and the reply stays null.
  bool ok = dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) != 0;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply =
      ok ? dbus_connection_send_with_reply_and_block(connection, call, kCallTimeoutMs, &error)
         : nullptr;
  dbus_message_unref(call);
  // ok is reused: up to here it meant the argument was appended, from here on it means the answer
  // matched.
  ok = false;
  if (reply) {
    const char* owner = nullptr;
    // owner points into the reply, so it is compared before the reply is unreffed; the one error
    // struct serves both the send and the parse and is freed once below.
    ok = dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) &&
         owner && std::strcmp(owner, kBusName) == 0;
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  return ok;
}

}  // namespace

bool PeerBus::start(std::string* error) {
  const std::string program = test::findInPath("dbus-daemon");
  if (program.empty()) {
    *error = "dbus-daemon is not installed (bench/load/install-deps.sh)";
    return false;
  }
  const std::string socket = folder_ + "/bus.sock";
  const std::string config = folder_ + "/bus.conf";
  {
    // The config is written in its own block so the stream is closed, and its text flushed, before
    // the daemon starts and reads it. It listens only on the folder's socket, lets any connection
    // send to and own any name, and sets high connection limits so that many client processes can
    // be connected at once.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << socket
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "  <limit name=\"max_completed_connections\">100000</limit>\n"
           "  <limit name=\"max_incomplete_connections\">10000</limit>\n"
           "  <limit name=\"max_connections_per_user\">100000</limit>\n"
           "</busconfig>\n";
    if (!out) {
      *error = "cannot write " + config;
      return false;
    }
  }
  if (!daemon_.spawn({program, {"--nofork", "--nopidfile", "--config-file=" + config}, {}, {}},
                     folder_ + "/bus.log")) {
    *error = "cannot start " + program;
    return false;
  }
  // Ready only when the process listening on the socket is the daemon just spawned, so another
  // listener on that path does not count; address_ is set only after this check passes.
  if (!test::eventually([&] { return test::listenerPid(socket) == daemon_.pid(); },
                        test::kStartTimeout)) {
    *error = "dbus-daemon did not listen on " + socket + " (see " + folder_ + "/bus.log)";
    return false;
  }
  address_ = "unix:path=" + socket;
  return true;
}

RunResult runPeerLoad(const std::string& address, int processes, uint64_t calls,
                      std::chrono::seconds bound) {
  // Each process's connection; made after fork, in the child.
  BusClient client;
  Client plan;
  // The manager argument is ignored. The warm-up GetNameOwner proves the bus answers on this
  // connection before the clock starts, so a process that cannot reach the bus fails setup instead
  // of its timed calls.
  plan.setup = [&](const sp<IServiceManager>&) {
    DBusError error;
    dbus_error_init(&error);
    client.connection = dbus_connection_open_private(address.c_str(), &error);
    const bool ok = client.connection && dbus_bus_register(client.connection, &error) &&
                    getNameOwner(client.connection);
    dbus_error_free(&error);
    return ok;
  };
  plan.work = [&]() {
    ClientCounts counts;
    for (uint64_t i = 0; i < calls; ++i) {
      // A trip is counted before it is made, so a failed call counts both as a round trip and as a
      // failure.
      ++counts.roundTrips;
      if (!getNameOwner(client.connection)) ++counts.failures;
    }
    return counts;
  };
  // An empty socket path, so setup is handed no service manager.
  return runClients({}, processes, plan, bound);
}

}  // namespace vornix::load
