// The listener loop of the main controller: requests reach request processors, replies come
// back, lost clients and failed replies lead to the next client.
#include <atomic>
#include <string>

#include "VelTarvoClientTrace.h"
#include "library/controller_fixture.h"

namespace controller_test {
namespace {

class ControllerLoopTest : public ControllerTest {};

TEST_F(ControllerLoopTest, OrdinaryRequestIsAnsweredByItsRequestProcessor) {
  std::atomic<int> calls{0};
  RegisterScripted("VelTarvoClientRegistry", "echo", Answering("echo", &calls));
  StartMainListener();

  const std::string reply = Exchange(CommandRequest("cname=\"echo\" cse=\"X\""));

  EXPECT_EQ(calls.load(), 1);
  EXPECT_NE(reply.find("filename=\"echo_Response.xml\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("dirname=\"" + requestDir_ + "\""), std::string::npos) << reply;
}

TEST_F(ControllerLoopTest, SlowRequestDoesNotHoldBackAFastOneOnTheSameConnection) {
  Gate fastAnswered;
  std::atomic<bool> slowSawFastFirst{false};
  RegisterScripted("VelTarvoClientRegistry", "slow",
                   [&](VelITarvoRequest_var& request, VelITarvoResponse_var& response) {
                     slowSawFastFirst = fastAnswered.Wait();
                     return Answering("slow")(request, response);
                   });
  RegisterScripted("VelTarvoClientRegistry", "fast", Answering("fast"));
  StartMainListener();

  Connector connector(PortFile());
  ASSERT_TRUE(connector.Open());
  ASSERT_TRUE(connector.Send(CommandRequest("cname=\"slow\" cse=\"X\"")));
  ASSERT_TRUE(connector.Send(CommandRequest("cname=\"fast\" cse=\"X\"")));

  std::string first;
  ASSERT_TRUE(connector.Receive(first));
  EXPECT_NE(first.find("fast_Response.xml"), std::string::npos) << first;
  fastAnswered.Open();
  std::string second;
  ASSERT_TRUE(connector.Receive(second));
  EXPECT_NE(second.find("slow_Response.xml"), std::string::npos) << second;
  EXPECT_TRUE(slowSawFastFirst.load());
}

// A client that sends an empty message, or goes away after its request, is dropped; the next
// client is served.
TEST_F(ControllerLoopTest, LostClientLeadsToListenAndTheNextClientIsServed) {
  RegisterScripted("VelTarvoClientRegistry", "echo", Answering("echo"));
  for (bool sendsEmptyMessage : {true, false}) {
    SCOPED_TRACE(sendsEmptyMessage ? "empty message" : "client gone");
    StartMainListener();
    VelTarvoTraceCapture capture("VelTarvoDetails");
    Connector lost(PortFile());
    ASSERT_TRUE(lost.Open());
    if (sendsEmptyMessage) {
      ASSERT_TRUE(lost.Send(""));
    } else {
      ASSERT_NE(Exchange(lost, CommandRequest("cname=\"echo\" cse=\"X\"")), "");
    }
    Connector next(PortFile());
    ASSERT_TRUE(next.Open());
    ASSERT_TRUE(next.Send(CommandRequest("cname=\"echo\" cse=\"X\"")));
    if (!sendsEmptyMessage) lost.Close();

    std::string reply;
    ASSERT_TRUE(next.Receive(reply));
    EXPECT_NE(reply.find("echo_Response.xml"), std::string::npos) << reply;
    EXPECT_TRUE(capture.Contains(" ] Failed in read on connection."));
    EXPECT_TRUE(capture.Contains(" ] Listening for Client Connection on Server Socket..."));
    ASSERT_TRUE(StopAndDestroy());
  }
}

// The reply of the listener itself finds its client gone: the main listener goes on.
TEST_F(ControllerLoopTest, ClientGoneBeforeTheListenersReplyDoesNotStopTheMainListener) {
  Gate clientGone;
  // A preLoginEx exchange that waits for the client to go, then gives no answer: failure reply.
  RegisterScripted("VelTarvoClientRegistry", "preLoginEx",
                   [&](VelITarvoRequest_var& request, VelITarvoResponse_var& response) {
                     clientGone.Wait();
                     return AnsweringWithContent("")(request, response);
                   });
  RegisterScripted("VelTarvoClientRegistry", "echo", Answering("echo"));
  StartMainListener();

  struct Case {
    const char* name;
    const char* registry;  // "": the request needs a registry chosen first
    std::string request;
    const char* writeFailure;
  };
  const Case cases[] = {
      {"failure reply", "", CommandRequest("cname=\"unknownCommand\" cse=\"X\""),
       " Failed to Write on Socket."},
      {"launch reply", "MorvTarvoClientRegistry",
       "<request LaunchSeparateProcess=\"true\" portfilepath=\"" + temp_.path() + "\"/>",
       " Failed in Write."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelTarvoTraceCapture capture("VelTarvoDetails");
    context_->SetCommandRegistry(c.registry);
    HangingUpClient leaving;
    ASSERT_TRUE(leaving.Connect(PortInFile()));
    ASSERT_TRUE(leaving.Send(c.request));
    ASSERT_TRUE(
        WaitFor([&] { return capture.Contains(" ] Server Socket Connection : Content Read"); }));
    leaving.HangUp();
    clientGone.Open();
    ASSERT_TRUE(WaitFor([&] { return capture.Contains(c.writeFailure); }));

    context_->SetCommandRegistry("VelTarvoClientRegistry");
    const std::string reply = Exchange(CommandRequest("cname=\"echo\" cse=\"X\""));
    EXPECT_NE(reply.find("echo_Response.xml"), std::string::npos) << reply;
    EXPECT_EQ(controller_->GetStatus(), QorThreads::kRunning);
  }
}

// After StopMainController(true) the iteration in progress still ends as usual (a request is
// served; a failed read leads to the next client), then the loop ends normally and removes its
// working directory.
TEST_F(ControllerLoopTest, StopLetsTheCurrentIterationFinishThenTheLoopEndsNormally) {
  RegisterScripted("VelTarvoClientRegistry", "echo", Answering("echo"));
  for (bool servesARequest : {true, false}) {
    SCOPED_TRACE(servesARequest ? "request in progress" : "failed read, next client taken");
    StartMainListener();
    const std::string workingDir = WorkingDirectory();
    ASSERT_TRUE(WaitFor([&] { return FileExists(workingDir); }));
    Connector connector(PortFile());
    ASSERT_TRUE(connector.Open());
    VelTarvoTraceCapture capture("VelTarvoDetails");

    controller_->StopMainController(1);
    Connector next(PortFile());
    if (servesARequest) {
      ASSERT_TRUE(connector.Send(CommandRequest("cname=\"echo\" cse=\"X\"")));
      std::string reply;
      ASSERT_TRUE(connector.Receive(reply));
      EXPECT_NE(reply.find("echo_Response.xml"), std::string::npos) << reply;
    } else {
      ASSERT_TRUE(connector.Send(""));  // a failed read
      ASSERT_TRUE(next.Open());
    }

    ASSERT_TRUE(WaitFor([&] { return controller_->GetStatus() == QorThreads::kFinished; }));
    EXPECT_EQ(controller_->GetThreadReturnCode(), 0);
    EXPECT_FALSE(FileExists(workingDir));
    EXPECT_TRUE(capture.Contains(" [ ControllerMainThread ] Exiting the Controller ..."));
    ASSERT_TRUE(StopAndDestroy());
  }
}

// The host's stop while the listener waits for a request: the destruction closes the connection
// under its Read, the loop fails there, and still ends as a stopped listener does, without its
// working directory. A listener whose Read fails on its own keeps it (see above).
TEST_F(ControllerLoopTest, StopWhileTheListenerWaitsRemovesItsWorkingDirectory) {
  RegisterScripted("VelTarvoClientRegistry", "echo", Answering("echo"));
  StartMainListener();
  const std::string workingDir = WorkingDirectory();
  ASSERT_TRUE(WaitFor([&] { return FileExists(workingDir); }));
  EXPECT_NE(Exchange(CommandRequest("cname=\"echo\" cse=\"X\"")).find("echo_Response.xml"),
            std::string::npos);

  controller_->StopMainController(1);
  EXPECT_EQ(controller_->ForceLogout(), E_FAIL);  // no logout command registered: refused
  ASSERT_TRUE(StopAndDestroy());

  EXPECT_FALSE(FileExists(workingDir));
  EXPECT_TRUE(FileExists(tempDir_ + "/TARVOREQUEST"));  // the parent of all stays
}

}  // namespace
}  // namespace controller_test
