// The service manager's name table under any sequence of add, remove,
// connection drops and paged listings, checked against a plain map that
// follows the documented rules. The table keeps a second index by
// connection; the sequences that matter are those where a name moves
// between connections, owners or pages, which tests written by hand seldom
// chain together.
//
// Input: capacity:u8, then ops: one op byte each, followed by its operands.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Registry.h"

namespace vornix::fuzz {
namespace {

constexpr uid_t kDaemonUid = 1000;
constexpr uid_t kUids[] = {0, kDaemonUid, 2000};

struct ModelEntry {
  uid_t owner;
  uint64_t connection;
  uint8_t object;  // the first byte of the reference's identity
};

// A few names recur so that ops meet each other; the rest probe the limits.
std::string pickName(ByteReader& in) {
  const uint8_t choice = in.u8();
  switch (choice % 8) {
    case 0: return in.shortString();
    case 1: return std::string(255 + choice / 128, 'n');  // the longest name, and one byte more
    case 2: return std::string("bad\0name", 8);
    case 3: return choice & 8 ? std::string("line\nforged") : std::string("c1\xc2\x85");
    default: return std::string("svc") + static_cast<char>('a' + choice / 8 % 6);
  }
}

// Printable: no C0 control, DEL or C1 control (C2 80 to C2 9F in UTF-8).
bool validName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0) {
      return false;
    }
  }
  return true;
}

void checkAgrees(const Registry& registry, const std::map<std::string, ModelEntry>& model) {
  FUZZ_CHECK(registry.size() == model.size());
  for (const auto& [name, expected] : model) {
    const Registry::Entry* entry = registry.find(name);
    FUZZ_CHECK(entry != nullptr);
    FUZZ_CHECK(entry->owner == expected.owner && entry->connection == expected.connection &&
               entry->binder.identity.bytes[0] == expected.object);
  }
  // Gone means gone: no stale entry answers for a name the model lacks.
  for (char c = 'a'; c < 'a' + 6; ++c) {
    const std::string name = std::string("svc") + c;
    FUZZ_CHECK((registry.find(name) != nullptr) == (model.count(name) != 0));
  }
}

// Paging from the start visits every name once, in byte order, each page
// within its budget unless it holds a single name.
void checkPaging(const Registry& registry, const std::map<std::string, ModelEntry>& model,
                 size_t budget) {
  std::vector<std::string> all;
  std::string last;
  bool more = true;
  for (size_t page = 0; more; ++page) {
    FUZZ_CHECK(page <= model.size());
    const std::vector<std::string> names =
        registry.namesAfter(page == 0 ? nullptr : &last, budget, &more);
    size_t bytes = 0;
    for (const std::string& name : names) bytes += 8 + 2 * name.size();
    FUZZ_CHECK(names.size() <= 1 || bytes <= budget);
    FUZZ_CHECK(!more || !names.empty());
    if (names.empty()) break;
    all.insert(all.end(), names.begin(), names.end());
    last = names.back();
  }
  std::vector<std::string> expected;
  for (const auto& entry : model) expected.push_back(entry.first);
  FUZZ_CHECK(all == expected);
}

}  // namespace
}  // namespace vornix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix;
  using namespace vornix::fuzz;
  ByteReader in(data, size);
  const size_t capacity = 1 + in.u8() % 8;
  Registry registry(kDaemonUid, capacity);
  std::map<std::string, ModelEntry> model;

  for (int steps = 0; !in.empty() && steps < 512; ++steps) {
    const uint8_t op = in.u8();
    switch (op % 4) {
      case 0: {
        const std::string name = pickName(in);
        const uint8_t who = in.u8();
        const uid_t caller = kUids[who % 3];
        const uint64_t connection = who / 3 % 4;
        FlatBinder binder;
        if (who & 0x80) {
          binder.kind = FlatBinder::Kind::kReference;
          binder.identity.bytes[0] = static_cast<uint8_t>(in.u8() | 1);
          binder.peer.id[0] = 7;
        }
        // The peer the registrant's secret proves: now and then not the
        // reference's.
        Peer proven;
        proven.id[0] = (who & 0x40) ? 8 : 7;
        const auto found = model.find(name);
        status_t expected = OK;
        if (caller != 0 && caller != kDaemonUid) {
          expected = PERMISSION_DENIED;
        } else if (!validName(name) || binder.kind != FlatBinder::Kind::kReference ||
                   binder.peer != proven) {
          expected = BAD_VALUE;
        } else if (found != model.end() && found->second.owner != caller) {
          expected = PERMISSION_DENIED;
        } else if (found == model.end() && model.size() >= capacity) {
          expected = TOO_LARGE;
        }
        FUZZ_CHECK(registry.add(name, binder, proven, caller, connection) == expected);
        if (expected == OK) model[name] = {caller, connection, binder.identity.bytes[0]};
        break;
      }
      case 1: {
        const std::string name = pickName(in);
        const uid_t caller = kUids[in.u8() % 3];
        const auto found = model.find(name);
        status_t expected = OK;
        if (found == model.end()) {
          expected = NAME_NOT_FOUND;
        } else if (found->second.owner != caller) {
          expected = PERMISSION_DENIED;
        }
        FUZZ_CHECK(registry.remove(name, caller) == expected);
        if (expected == OK) model.erase(found);
        break;
      }
      case 2: {
        const uint64_t connection = in.u8() % 4;
        registry.dropConnection(connection);
        std::erase_if(model,
                      [&](const auto& entry) { return entry.second.connection == connection; });
        break;
      }
      case 3: checkPaging(registry, model, in.le16()); break;
      default: break;
    }
    checkAgrees(registry, model);
  }
  return 0;
}
