// The program's own variables: set for itself, kept from its children, the user's left alone.
#include "bw/infra/own_environment.hpp"

#include "test_support.hpp"

namespace {

TEST(OwnVariables, AreSetUnlessTheUserDidAndStayFromChildrenUnlessTheUserSetThem) {
  const auto child = bw::infra::testing::run_child({"own-variables"}, {"BW_TEST_SWITCH_A=users"});
  EXPECT_EQ(child.err,
            "set BW_TEST_SWITCH_A=users\n"
            "set BW_TEST_SWITCH_B=own\n"
            "own BW_TEST_SWITCH_B\n"
            "child BW_TEST_SWITCH_A=users\n");
}

}  // namespace
