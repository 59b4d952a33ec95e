// The controller object: the two roles at construction, and stopping and destruction, which end
// the listener promptly whatever it waits for and delete its port and process-id files.

#include <fstream>
#include <string>

#include "QorVar.h"
#include "VelTarvoClientTrace.h"
#include "library/controller_fixture.h"

namespace controller_test {
namespace {

class ControllerLifecycleTest : public ControllerTest {};

TEST_F(ControllerLifecycleTest, SecondaryWithoutAClientContextToCopyRaisesTheNullHandleError) {
  EXPECT_THROW(VelTarvoController("SecondaryThread7", nullptr, -1), QorNullVarError);
}

// Construction takes a name that matches the main name in any letter case for the main role: the
// host's context itself, with the keys stored in it. Any other name makes a secondary that works on
// a copy switched to the directory stored for the launch.
TEST_F(ControllerLifecycleTest, NameDecidesTheRoleAtConstruction) {
  const std::string launchDir = temp_.File("launch");
  struct Case {
    const char* name;
    bool main;
  };
  const Case cases[] = {
      {"ControllerMainThread", true},
      {"controllerMAINthread", true},
      {"SecondaryThread7", false},
      {"Listener", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* context = new VelTarvoClientContextAdapter(*context_);
    context->SetPortFileDirPathForSecThread(launchDir.c_str());
    VelTarvoTraceCapture capture("VelTarvoDetails");
    {
      VelTarvoController controller(c.name, static_cast<VelITarvoClientContext*>(context), -1);
      EXPECT_EQ(context->GetShmKeyForFCS().IsEmpty(), !c.main);
      EXPECT_EQ(context->GetPortFileDirPath().str(), portDir_);
      EXPECT_TRUE(capture.Contains(std::string(" [ ") + c.name +
                                   " ] Port File Dir Path = " + (c.main ? portDir_ : launchDir)));
      EXPECT_EQ(controller.CheckIfSecondaryThreadRunning(), 0);
    }
    context->Release();
  }
}

// The loop counts only the identical name as the main one: a main controller named in another
// letter case ends after a failed read, as a secondary does.
class ControllerRoleInTheLoopTest : public FakeConnectionControllerTest {};

TEST_F(ControllerRoleInTheLoopTest, LoopTakesOnlyTheIdenticalNameForTheMainListener) {
  controller_ = new VelTarvoController("controllerMAINthread",
                                       static_cast<VelITarvoClientContext*>(context_), -1);
  ASSERT_TRUE(SUCCEEDED(controller_->Run(0)));
  QorVar<Fake> connection = fakes_.At(0);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->WaitForReads(1));
  ASSERT_TRUE(FileExists(PortFile()));
  connection->Deliver("");

  ASSERT_TRUE(WaitUntil([&] { return controller_->GetStatus() == QorThreads::kFinished; }));
  EXPECT_EQ(controller_->GetThreadReturnCode(), -1);
  EXPECT_FALSE(FileExists(PortFile()));
  EXPECT_EQ(connection->Calls().back(), "Close") << "it did not clean up as a secondary does";
}

TEST_F(ControllerLifecycleTest, MainControllerWithoutAClientContextEndsAtOnce) {
  VelTarvoTraceCapture capture("VelTarvoDetails");
  VelTarvoController controller("ControllerMainThread", nullptr, -1);
  ASSERT_TRUE(SUCCEEDED(controller.Run(0)));
  ASSERT_TRUE(SUCCEEDED(controller.Join()));
  EXPECT_EQ(controller.GetThreadReturnCode(), -1);
  EXPECT_TRUE(capture.Contains(" Failed in CreateConnectionAndListen."));
}

// StopMainController(true) then destruction, while the listener waits on an idle connector or a
// secondary listener waits for its request.
TEST_F(ControllerLifecycleTest, StopAndDestructionReturnPromptlyAndDeleteTheFiles) {
  const std::string secondaryDir = temp_.File("secondary");
  ASSERT_TRUE(test_support::MakePrivateDirectory(secondaryDir));
  context_->SetCommandRegistry("MorvTarvoClientRegistry");

  for (bool secondaryWaits : {false, true}) {
    SCOPED_TRACE(secondaryWaits ? "secondary waiting for its request" : "connector idle");
    StartMainListener();
    std::ofstream(ProcessIdFile()) << "4242\n";  // written by the host, deleted by the listener
    Connector idle(PortFile());
    ASSERT_TRUE(idle.Open());
    if (secondaryWaits) {
      ASSERT_TRUE(idle.Send("<request LaunchSeparateProcess=\"true\" portfilepath=\"" +
                            secondaryDir + "\"/>"));
      std::string reply;
      ASSERT_TRUE(idle.Receive(reply));
      ASSERT_NE(reply.find("result=\"success\""), std::string::npos) << reply;
      ASSERT_TRUE(FileExists(secondaryDir + "/vutengine.port"));
    }

    ASSERT_TRUE(StopAndDestroy());
    EXPECT_FALSE(FileExists(PortFile()));
    EXPECT_FALSE(FileExists(ProcessIdFile()));
    EXPECT_FALSE(FileExists(secondaryDir + "/vutengine.port"));
  }
}

// Destruction may come while the listener thread is still making its connection: the thread is
// told to stop, never left waiting on a connection nobody closes.
TEST_F(ControllerLifecycleTest, DestructionWhileTheListenerStartsEndsIt) {
  for (int round = 0; round < 20; ++round) {
    controller_ = new VelTarvoController("ControllerMainThread",
                                         static_cast<VelITarvoClientContext*>(context_), -1);
    ASSERT_TRUE(SUCCEEDED(controller_->Run(0)));
    ASSERT_TRUE(StopAndDestroy()) << "round " << round;
    EXPECT_FALSE(FileExists(PortFile())) << "round " << round;
  }
}

TEST_F(ControllerLifecycleTest, StoppingTwiceFindsNothingLeftToStop) {
  StartMainListener();
  controller_->StopMainController(1);
  VelTarvoTraceCapture capture("VelTarvoDetails");
  controller_->StopMainController(1);
  EXPECT_TRUE(capture.Contains("Stopping the Main Controller...."));
  EXPECT_FALSE(capture.Contains("Terminating"));
  EXPECT_EQ(controller_->CheckIfReqProcessorThreadRunning(), 0);
  EXPECT_EQ(controller_->CheckIfSecondaryThreadRunning(), 0);
}

}  // namespace
}  // namespace controller_test
