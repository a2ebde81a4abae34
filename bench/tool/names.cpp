// The peer figure's service host: one connection to a message bus that owns
// many well-known names, as the demo host owns many services.
//
//   vornix-bench-names ADDRESS COUNT PREFIX [--seconds S]
//     Connects to the bus at ADDRESS, takes the names PREFIX0 .. PREFIX(COUNT-1)
//     one request at a time (each must make it the primary owner), prints
//     "ready COUNT" on standard output and holds them, draining whatever the
//     bus sends, until it is killed, the bus closes the connection or S
//     seconds have passed (default 3600). Exits 1 when a name cannot be had.
//     Each request waits for its reply no longer than libdbus's default
//     call timeout (25 s).
//
// Built only when libdbus-1 is found (bench/tool/install-deps.sh).
#include <dbus/dbus.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The process's one bus connection, private so that closing it is ours.
// Used by the main thread alone.
struct BusConnection {
  DBusConnection* connection = nullptr;
  BusConnection() = default;
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;
  ~BusConnection() {
    if (connection) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
  }
};

// A DBusError freed on every path; one per call, on one thread.
struct Error {
  DBusError error;
  Error() { dbus_error_init(&error); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { dbus_error_free(&error); }
  const char* message() const { return dbus_error_is_set(&error) ? error.message : "no reply"; }
};

double nowSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool parseCount(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && *value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 0;
  long seconds = 3600;
  const bool usage =
      (argc != 4 && argc != 6) || !parseCount(argv[2], &count) ||
      (argc == 6 && (std::strcmp(argv[4], "--seconds") != 0 || !parseCount(argv[5], &seconds)));
  if (usage) {
    std::fprintf(stderr, "usage: %s ADDRESS COUNT PREFIX [--seconds S]\n", argv[0]);
    return 2;
  }
  const char* prefix = argv[3];
  BusConnection bus;
  {
    Error error;
    bus.connection = dbus_connection_open_private(argv[1], &error.error);
    if (!bus.connection || !dbus_bus_register(bus.connection, &error.error)) {
      std::fprintf(stderr, "%s: cannot join the bus at %s: %s\n", argv[0], argv[1],
                   error.message());
      return 1;
    }
  }
  dbus_connection_set_exit_on_disconnect(bus.connection, FALSE);
  for (long i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    Error error;
    // libdbus aborts on a malformed name; checked first, it is an error.
    const int result = dbus_validate_bus_name(name.c_str(), &error.error)
                           ? dbus_bus_request_name(bus.connection, name.c_str(),
                                                   DBUS_NAME_FLAG_DO_NOT_QUEUE, &error.error)
                           : -1;
    if (result != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      std::fprintf(stderr, "%s: cannot own %s: %s\n", argv[0], name.c_str(), error.message());
      return 1;
    }
  }
  std::printf("ready %ld\n", count);
  std::fflush(stdout);
  const double deadline = nowSeconds() + static_cast<double>(seconds);
  while (nowSeconds() < deadline && dbus_connection_read_write_dispatch(bus.connection, 1000)) {}
  return 0;
}
