// A running tarvo-agent with a connected client, for the end-to-end tests. The agent must end
// with 0 after SIGTERM when the test is over (or have ended with 0 already), which also catches
// a crash or a sanitizer report in the agent.
// Thread-safety: one test thread.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {

class RunningAgentTest : public ::testing::Test {
 protected:
  // Flags and environment of the agent, for fixtures that need others.
  virtual std::vector<std::string> AgentArgs() { return {}; }
  virtual std::vector<std::string> AgentEnv() { return {}; }

  void SetUp() override {
    requests_ = scratch_.Make("requests");
    agent_ = std::make_unique<Agent>(scratch_, AgentArgs(), AgentEnv());
    std::string error;
    ASSERT_TRUE(agent_->Start(error)) << error;
    client_ = std::make_unique<TarvoClient>(agent_->portFile());
    ASSERT_TRUE(client_->Open(kWait, error)) << error;
  }

  void TearDown() override {
    if (client_) client_->Close();
    if (agent_ && agent_->pid() > 0) {
      EXPECT_EQ(agent_->Stop(SIGTERM), 0) << agent_->Stdout() << agent_->Stderr();
    }
  }

  Request NewRequest(const std::string& cname, const TarvoCommandAttributes& attributes = {}) {
    return MakeRequest(requests_, cname, attributes);
  }

  // Sends one request and returns the root attributes of the document its reply names.
  std::map<std::string, std::string> Ask(const std::string& cname,
                                         const TarvoCommandAttributes& attributes = {}) {
    Request request = NewRequest(cname, attributes);
    TarvoThinResponse reply;
    if (!Exchange(*client_, request, reply)) return {};
    EXPECT_EQ(reply.dirname, request.dir) << reply.text;
    return ReplyDocument(reply);
  }

  ScratchDir scratch_;
  std::string requests_;
  std::unique_ptr<Agent> agent_;
  std::unique_ptr<TarvoClient> client_;
};

}  // namespace e2e
