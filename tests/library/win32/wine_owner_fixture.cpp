// Under Wine the library's tests stand in for the TCP table for the whole program (see
// support/win32/wine_tcp_table.h): their connectors check the controller's listener, whose rows
// Wine does not name. On Windows itself nothing is replaced.
#include <gtest/gtest.h>

#include <memory>

#include "support/win32/wine_tcp_table.h"

namespace {

class WineOwnerStandIn : public ::testing::Environment {
 public:
  void SetUp() override { standIn_ = std::make_unique<test_support::WineTcpTableStandIn>(); }
  void TearDown() override { standIn_.reset(); }

 private:
  std::unique_ptr<test_support::WineTcpTableStandIn> standIn_;
};

::testing::Environment* const kStandIn = ::testing::AddGlobalTestEnvironment(new WineOwnerStandIn);

}  // namespace
