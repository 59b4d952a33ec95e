// The listener loop of the main controller: requests reach request processors, replies come
// back, lost clients and failed replies lead to the next client. The connection is a fake that
// the tests play: what a client sends, when it goes, and which client each reply reached.
#include <atomic>
#include <string>

#include "VelTarvoClientTrace.h"
#include "library/controller_fixture.h"

namespace controller_test {
namespace {

class ControllerLoopTest : public FakeConnectionControllerTest {};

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

  Main().Deliver(CommandRequest("cname=\"slow\" cse=\"X\""));
  Main().Deliver(CommandRequest("cname=\"fast\" cse=\"X\""));

  ASSERT_TRUE(Main().WaitForReplies(1));
  const std::string first = Main().Replies()[0].text;
  EXPECT_NE(first.find("fast_Response.xml"), std::string::npos) << first;
  fastAnswered.Open();
  ASSERT_TRUE(Main().WaitForReplies(2));
  const std::string second = Main().Replies()[1].text;
  EXPECT_NE(second.find("slow_Response.xml"), std::string::npos) << second;
  EXPECT_TRUE(slowSawFastFirst.load());
  for (const Fake::Reply& reply : Main().Replies()) {
    EXPECT_EQ(reply.client, 1);
    EXPECT_TRUE(reply.delivered);
  }
}

// A client that sends an empty message, or goes away after its request, is dropped; the next
// client is served.
TEST_F(ControllerLoopTest, LostClientLeadsToListenAndTheNextClientIsServed) {
  RegisterScripted("VelTarvoClientRegistry", "echo", Answering("echo"));
  for (bool sendsEmptyMessage : {true, false}) {
    SCOPED_TRACE(sendsEmptyMessage ? "empty message" : "client gone");
    StartMainListener();
    VelTarvoTraceCapture capture("VelTarvoDetails");
    if (sendsEmptyMessage) {
      ASSERT_TRUE(DeliverAndAwaitNextRead(""));
    } else {
      ASSERT_NE(Exchange(CommandRequest("cname=\"echo\" cse=\"X\"")), "");
      // The reply may come before the listener is back in Read: what tells that it has gone on
      // is that it has taken the next client.
      const int leaving = Main().CurrentClient();
      Main().DropClient();
      ASSERT_TRUE(Main().WaitForCurrentClient(leaving + 1));
    }

    const std::string reply = Exchange(CommandRequest("cname=\"echo\" cse=\"X\""));
    EXPECT_NE(reply.find("echo_Response.xml"), std::string::npos) << reply;
    EXPECT_EQ(Main().Replies().back().client, 2) << "not the next client";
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
    const int leaving = Main().CurrentClient();
    const std::size_t replies = Main().Replies().size();
    // The client sends its request and goes before the listener replies.
    Main().HangUp(leaving);
    Main().Deliver(c.request);
    clientGone.Open();
    ASSERT_TRUE(Main().WaitForReplies(replies + 1));
    ASSERT_TRUE(Main().WaitForCurrentClient(leaving + 1))
        << "the listener did not take the next client";
    EXPECT_FALSE(Main().Replies()[replies].delivered);
    EXPECT_TRUE(capture.Contains(c.writeFailure));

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
    ASSERT_TRUE(FileExists(workingDir));
    VelTarvoTraceCapture capture("VelTarvoDetails");

    controller_->StopMainController(1);
    if (servesARequest) {
      const std::string reply = Exchange(CommandRequest("cname=\"echo\" cse=\"X\""));
      EXPECT_NE(reply.find("echo_Response.xml"), std::string::npos) << reply;
    } else {
      Main().Deliver("");  // a failed read
    }

    ASSERT_TRUE(WaitUntil([&] { return controller_->GetStatus() == QorThreads::kFinished; }));
    EXPECT_EQ(controller_->GetThreadReturnCode(), 0);
    EXPECT_FALSE(FileExists(workingDir));
    EXPECT_TRUE(capture.Contains(" [ ControllerMainThread ] Exiting the Controller ..."));
    if (!servesARequest) {
      EXPECT_EQ(Main().Calls().back(), "Listen");
    }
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
  ASSERT_TRUE(FileExists(workingDir));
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
