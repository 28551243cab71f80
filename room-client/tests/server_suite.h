#pragma once
// A test suite whose tests share one test room server: starting one costs a Node process.
#include <gtest/gtest.h>

#include "test_server.h"

namespace room_client::testing {

class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static inline TestServer* server_ = nullptr;
};

}  // namespace room_client::testing
