// A connector's "logout": performed, it is answered and then the process ends; refused while a
// secondary listener runs, it is answered with its failure document and the agent goes on.
#include "VelTarvoClientTrace.h"
#include "library/processor_fixture.h"

namespace processor_test {
namespace {

// The same text is expected in three places: the warning box, the failure document and the trace.
const char kRefusal[] =
    "At least one Task is running in background! Logout operation will not be performed.";

TEST_F(ProcessorTest, PerformedLogoutIsAnsweredThenEndsTheProcess) {
  HandlerScript script;
  script.content = "<response result=\"success\"/>";
  RegisterScriptedHandler("logout", script);
  VelTarvoTraceCapture trace("VelTarvoDetails");

  const RunOutcome outcome = RunProcessor(WriteCommand(R"(cname="logout" cse="CAD")"));

  EXPECT_EQ(outcome.result, 0);
  // The order is the point: the reply must be written and the connection closed before the process
  // ends, or the client could miss its answer.
  EXPECT_EQ(Events().Events(), (std::vector<std::string>{"write", "close", "terminate:0"}));
  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("HandlerResponse.xml")));
  // SetUp created this directory, so its absence shows that a performed logout removes it. The
  // tests where the process goes on expect it to remain.
  EXPECT_FALSE(FileExists(UniqueDir()));
  EXPECT_EQ(outcome.responseContent, "<response result=\"success\"/>");
  EXPECT_TRUE(trace.Contains(" Terminate the Tarvo Client Application."));
}

TEST_F(ProcessorTest, LogoutInSecondaryRuvModeIsStillPerformed) {
  // Must be set before the run, since the processor is handed this same context object.
  context_->SetRUVSecondaryMode(1);
  RegisterScriptedHandler("Logout", HandlerScript{});  // the logout rules ignore letter case
  VelTarvoTraceCapture trace("VelTarvoDetails");

  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="Logout")")).result, 0);

  EXPECT_TRUE(trace.Contains("RUV mode is SECONDARY, logout operation will STILL be performed."));
  EXPECT_EQ(Events().Events(), (std::vector<std::string>{"write", "close", "terminate:0"}));
}

TEST_F(ProcessorTest, RefusedLogoutIsAnsweredAndTheAgentGoesOn) {
  RegisterScriptedHandler("logout", HandlerScript{});
  VelTarvoTraceCapture trace("VelTarvoDetails");

  // The options are, in order, sendBack, secondaryRunning and withConnection; the second one
  // causes the refusal.
  const RunOutcome outcome =
      RunProcessor(WriteCommand(R"(cname="logout" cse="CAD")"), RunOptions{true, true, true});

  EXPECT_EQ(outcome.result, 0);
  // The box comes before the reply, and neither "close" nor "terminate" follows. The last field is
  // the box style in decimal.
  EXPECT_EQ(Events().Events(),
            (std::vector<std::string>{std::string("box:") + kRefusal + "|Plexeon Tarvo Client|48",
                                      "write"}));
  // The reply names Response.xml, not the scripted HandlerResponse.xml, because the refusal
  // document does not come from the handler.
  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("Response.xml")));
  const std::optional<XmlNode> document = ParseXmlFile(RequestFile("Response.xml"));
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(*document, FailureDocument({{"result", "failure"}, {"cname", "logout"}, {"cse", "CAD"}},
                                       kRefusal));
  // An empty log proves that the registered handler was never started.
  EXPECT_TRUE(Handlers().Calls().empty());
  EXPECT_TRUE(FileExists(UniqueDir()));
  EXPECT_EQ(connection_->CloseCount(), 0);
  EXPECT_TRUE(
      trace.Contains(std::string(" [VelTarvoRequestProcessor::ProcessRequest] ") + kRefusal));
}

TEST_F(ProcessorTest, OnlyLogoutIsRefusedWhileASecondaryListenerRuns) {
  RegisterScriptedHandler("saveEx", HandlerScript{});

  // Same options as in the refused logout, but this command reaches its handler: no box appears
  // and the reply names the handler's document.
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="saveEx")"), RunOptions{true, true, true}).result,
            0);

  EXPECT_EQ(Events().Events(), std::vector<std::string>{"write"});
  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("HandlerResponse.xml")));
}

TEST_F(ProcessorTest, LogoutOfTheListenerItselfNeverEndsTheProcess) {
  HandlerScript script;
  script.content = "result=\"success\"";
  RegisterScriptedHandler("logout", script);

  // With sendBack off, the result must be the same whether or not a connection is present. SetUp
  // does not run between the passes, so the checks after the loop cover both.
  for (bool withConnection : {true, false}) {
    const RunOutcome outcome =
        RunProcessor(WriteCommand(R"(cname="logout")"), RunOptions{false, false, withConnection});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.responseContent, "result=\"success\"");
  }
  EXPECT_TRUE(Events().Events().empty());
  EXPECT_TRUE(FileExists(UniqueDir()));
}

TEST_F(ProcessorTest, LogoutWhoseReplyCannotBeSentDoesNotEndTheProcess) {
  HandlerScript script;
  script.responseFile = "";  // nothing to name in a thin response
  RegisterScriptedHandler("logout", script);

  // The run fails with -1 although the handler itself succeeded. With no reply written, the close
  // and the termination must not happen either, and the directory stays.
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="logout")")).result, -1);

  EXPECT_TRUE(Events().Events().empty());
  EXPECT_TRUE(FileExists(UniqueDir()));
}

}  // namespace
}  // namespace processor_test
