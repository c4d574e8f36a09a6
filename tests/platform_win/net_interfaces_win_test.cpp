// The interface listing over GetAdaptersAddresses.
#include <gtest/gtest.h>

#include "platform/os/net_interfaces.h"

namespace corvane::platform::os {
namespace {

TEST(WinNetInterfaces, ListsInterfacesWithConsistentAddresses) {
  std::vector<NetInterface> list;
  ASSERT_FALSE(ListInterfaces(list)) << "GetAdaptersAddresses failed";
  ASSERT_FALSE(list.empty());
  for (const auto& ni : list) {
    EXPECT_FALSE(ni.name.empty());
    EXPECT_FALSE(ni.wireless) << "Windows has no wireless marker";
    for (const auto& a : ni.addresses) {
      ASSERT_TRUE(a.ip.size() == 4 || a.ip.size() == 16) << ni.name;
      if (!a.mask.empty()) {
        EXPECT_EQ(a.mask.size(), a.ip.size()) << ni.name;
      }
      // A mask is contiguous ones then zeros.
      bool zero = false;
      for (auto b : a.mask) {
        for (int bit = 7; bit >= 0; --bit) {
          const bool one = (b >> bit) & 1;
          EXPECT_FALSE(zero && one) << ni.name << ": mask not contiguous";
          zero = zero || !one;
        }
      }
      if (!a.broadcast.empty()) {
        ASSERT_EQ(a.ip.size(), 4u);
        ASSERT_EQ(a.mask.size(), 4u);
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(a.broadcast[i], static_cast<std::uint8_t>(a.ip[i] | ~a.mask[i])) << ni.name;
        }
      }
    }
    if (ni.loopback) {
      EXPECT_FALSE(ni.broadcast) << ni.name;
    }
  }
}

}  // namespace
}  // namespace corvane::platform::os
