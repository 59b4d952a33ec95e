// A command handler that throws a C++ exception, at each point where the request processor calls
// it, with a registry registered by the test and the listener controller in-process: the request
// ends as a failed command answered with a failure document, the thread does not take the process
// with it, and the listener goes on serving.
#include <gtest/gtest.h>

#include <unistd.h>
#include <stdexcept>

#include <string>

#include "VelTarvoCmdHdlrBase.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "library/controller_fixture.h"

namespace {

using controller_test::Connector;
using controller_test::ControllerTest;

enum class Throws {
  kInCreator,
  kInSetRequest,
  kInInitialize,
  kInFirstPart,
  kInExecute,
  kNonStandardInExecute,
  kNullHandleInExecute,
};

class ThrowingHandler : public VelTarvoCmdHdlrBase {
 public:
  explicit ThrowingHandler(Throws where) : where_(where) {}
  HRESULT SetRequest(VelITarvoRequest_var request) override {
    if (where_ == Throws::kInSetRequest) throw std::runtime_error("SetRequest exploded");
    return VelTarvoCmdHdlrBase::SetRequest(request);
  }
  HRESULT Initialize() override {
    if (where_ == Throws::kInInitialize) throw std::runtime_error("Initialize exploded");
    return S_OK;
  }
  HRESULT ExecuteAsynchronousCommand() override {
    if (where_ == Throws::kInFirstPart) throw std::runtime_error("first part exploded");
    return E_FAIL;
  }
  HRESULT ExecuteCommand() override {
    switch (where_) {
      case Throws::kInExecute:
        throw std::runtime_error("ExecuteCommand exploded");
      case Throws::kNonStandardInExecute:
        throw 42;
      case Throws::kNullHandleInExecute: {
        VelITarvoResponse_var empty;
        empty->SetStateCode("StateSuccessful");  // a call through an empty handle
        return S_OK;
      }
      default:
        return E_FAIL;
    }
  }

 private:
  Throws where_;
};

struct ThrowingCase {
  const char* what;
  Throws where;
  const char* attributes;  // of the command document besides cname
};

const ThrowingCase kCases[] = {
    {"std::exception from ExecuteCommand", Throws::kInExecute, ""},
    {"a non-standard exception from ExecuteCommand", Throws::kNonStandardInExecute, ""},
    {"the null-handle error from ExecuteCommand", Throws::kNullHandleInExecute, ""},
    {"std::exception from Initialize", Throws::kInInitialize, ""},
    {"std::exception from a setter", Throws::kInSetRequest, ""},
    {"std::exception from the creator", Throws::kInCreator, ""},
    // Failed before its early answer: the connector still hears of it.
    {"std::exception from an asynchronous first part", Throws::kInFirstPart,
     "synchronous=\"false\""},
};

class ThrowingHandlerTest : public ControllerTest {};

TEST_F(ThrowingHandlerTest, EachThrowIsAFailedCommandAndTheListenerGoesOn) {
  controller_test::RegisterScripted(VelTarvoCmdHdlrFactory::kDefaultRegistry, "ping",
                                    controller_test::Answering("ping"));
  StartMainListener();
  Connector connector(PortFile());
  ASSERT_TRUE(connector.Open());
  for (const ThrowingCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const Throws where = c.where;
    VelTarvoCmdHdlrFactory::RegisterCommandHandler(VelTarvoCmdHdlrFactory::kDefaultRegistry,
                                                   "explode", [where]() -> VelITarvoCmdHdlr* {
                                                     if (where == Throws::kInCreator)
                                                       throw std::runtime_error("creator exploded");
                                                     return new ThrowingHandler(where);
                                                   });
    ASSERT_TRUE(connector.Send(
        CommandRequest(std::string("cname=\"explode\" cse=\"test\" ") + c.attributes)));
    // A ping beside it, served while (or after) the throwing command fails.
    ASSERT_TRUE(connector.Send(CommandRequest("cname=\"ping\" cse=\"test\"")));
    int failures = 0;
    int pings = 0;
    for (int i = 0; i < 2; ++i) {
      std::string reply;
      ASSERT_TRUE(connector.Receive(reply)) << "a reply is missing";
      if (reply.find("ping_Response.xml") != std::string::npos) {
        ++pings;
      } else if (reply.find("filename=\"Response.xml\"") != std::string::npos) {
        ++failures;
      } else {
        ADD_FAILURE() << "an unexpected reply: " << reply;
      }
    }
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(failures, 1);
    const std::string failure = ScopedTempDir::ReadAll(requestDir_ + "/Response.xml");
    EXPECT_NE(failure.find("result=\"failure\""), std::string::npos) << failure;
    EXPECT_NE(failure.find("cname=\"explode\""), std::string::npos) << failure;
    ::unlink((requestDir_ + "/Response.xml").c_str());
  }
}

}  // namespace
