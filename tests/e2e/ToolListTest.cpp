// "vornix list" end to end: the head line, the order and indices, and the
// names and descriptors as UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "Expect.h"

namespace vornix::test {
namespace {

struct Row {
  const char* name;
  bool host;  // false: no service host at all
  std::vector<std::string> hostArgs;
  std::vector<std::string> names;  // registered names to wait for
  std::vector<std::string> args;
  std::string listing;
};
void PrintTo(const Row& value, std::ostream* os) { *os << value.name; }

// One manager for the table; each row's host goes when the row ends.
using ToolListTest = SharedPlatformTest<Row, false>;

TEST_P(ToolListTest, ListsEveryServiceInTheManagersOrder) {
  const Row& row = GetParam();
  if (row.host) {
    ASSERT_TRUE(platform().startServices(row.hostArgs, row.names)) << platform().error();
  }
  expectOutcome(platform().vornix(row.args), {row.listing, "", 0});
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ToolListTest,
    testing::Values(
        Row{"NoServices", false, {}, {}, {"list"}, "Found 0 services:\n"},
        Row{"HostWithNoServices", true, {"--count", "0"}, {}, {"list"}, "Found 0 services:\n"},
        Row{"OneServiceStillPlural", true, {"--echo", "only=d"}, {"only"}, {"list"},
            "Found 1 services:\n0\tonly: [d]\n"},
        Row{"Demo", true, {}, {"echo", "math", "blank"}, {"list"},
            "Found 3 services:\n0\tblank: []\n1\techo: [vornix.demo.IEcho]\n"
            "2\tmath: [vornix.demo.IMath]\n"},
        Row{"SortedNotRegistrationOrder", true,
            {"--echo", "b=I.B", "--echo", "a=", "--echo", "c=I.C"}, {"a", "b", "c"}, {"list"},
            "Found 3 services:\n0\ta: []\n1\tb: [I.B]\n2\tc: [I.C]\n"},
        Row{"ArgumentsAfterListIgnored", true, {"--echo", "a=x"}, {"a"}, {"list", "extra", "-h", "check"},
            "Found 1 services:\n0\ta: [x]\n"},
        // Sorted by UTF-8 bytes: "z" (0x7a) before "é" (0xc3 0xa9) before "中".
        Row{"NonAsciiAsUtf8", true,
            {"--echo", "\xc3\xa9=\xc4\xac.\xe6\x8f\x8f\xe8\xbf\xb0", "--echo",
             "\xe4\xb8\xad=\xf0\x9f\x98\x80", "--echo", "z=z"},
            {"\xc3\xa9", "\xe4\xb8\xad", "z"},
            {"list"},
            "Found 3 services:\n0\tz: [z]\n1\t\xc3\xa9: [\xc4\xac.\xe6\x8f\x8f\xe8\xbf\xb0]\n"
            "2\t\xe4\xb8\xad: [\xf0\x9f\x98\x80]\n"},
        // Indices past 9 and a byte order that is not numeric order.
        Row{"TwelveServices", true, {"--count", "12", "--prefix", "s"}, {"s0", "s11"}, {"list"},
            "Found 12 services:\n0\ts0: [vornix.demo.IEcho]\n1\ts1: [vornix.demo.IEcho]\n"
            "2\ts10: [vornix.demo.IEcho]\n3\ts11: [vornix.demo.IEcho]\n"
            "4\ts2: [vornix.demo.IEcho]\n5\ts3: [vornix.demo.IEcho]\n"
            "6\ts4: [vornix.demo.IEcho]\n7\ts5: [vornix.demo.IEcho]\n"
            "8\ts6: [vornix.demo.IEcho]\n9\ts7: [vornix.demo.IEcho]\n"
            "10\ts8: [vornix.demo.IEcho]\n11\ts9: [vornix.demo.IEcho]\n"}),
    CaseName());
// clang-format on

class ToolListHostTest : public PlatformTest {};

// More names than one reply of the manager is likely to carry.
TEST_F(ToolListHostTest, ListsAThousandServices) {
  ASSERT_TRUE(platform.startServices({"--count", "1000", "--prefix", "n"}, {"n0", "n999"}))
      << platform.error();
  std::vector<std::string> names;
  // Built by append: GCC 12 at -O3 misreads "n" + std::string as an overlapping copy (-Wrestrict).
  for (int i = 0; i < 1000; ++i) names.push_back(std::string("n").append(std::to_string(i)));
  std::sort(names.begin(), names.end());
  std::string listing = "Found 1000 services:\n";
  for (size_t i = 0; i < names.size(); ++i) {
    listing += std::to_string(i) + "\t" + names[i] + ": [vornix.demo.IEcho]\n";
  }
  expectOutcome(platform.vornix({"list"}), {listing, "", 0});
}

// A registered service whose host cannot be reached lists with no descriptor.
TEST_F(ToolListHostTest, UnreachableServiceHasEmptyDescriptor) {
  ASSERT_TRUE(platform.startServices({"--echo", "a=I.A"}, {"a"})) << platform.error();
  ASSERT_TRUE(platform.startServices({"--unreachable", "gone"}, {"gone"}, VORNIX_TEST_SERVICES_BIN))
      << platform.error();
  expectOutcome(platform.vornix({"list"}),
                {"Found 2 services:\n0\ta: [I.A]\n1\tgone: []\n", "", 0});
}

}  // namespace
}  // namespace vornix::test
