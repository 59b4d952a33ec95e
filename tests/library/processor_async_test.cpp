// Asynchronous commands ("synchronous" = "false"): the reply goes out right after the first part,
// whoever asked for it, and the thread sends nothing more after it.
#include "VelTarvoClientTrace.h"
#include "library/processor_fixture.h"

namespace processor_test {
namespace {

// Runs commands marked synchronous="false" through the request processor and checks what is sent,
// which handler parts run and which response path remains. Each AsyncCase pairs a handler script
// and run options with the expected outcome, and AsyncTest plays it against the connection and the
// handler log that the fixture provides. The reply belongs to the first part, so a later failure
// shows in the result but not on the connection. A separate test looks at the disk and the trace
// after such a failure.
struct AsyncCase {
  const char* label;
  HandlerScript script;
  RunOptions options;
  std::vector<std::string> replies;  // file names the thin responses name, in order
  int result;
  std::vector<std::string> calls;
  const char* responsePath;  // what GetActualRespXMLFilePath gives afterwards
};

void PrintTo(const AsyncCase& c, std::ostream* out) {
  *out << c.label;
}

// The second part's document and result go into responseFile and executeResult, the fields of the
// ordinary execution. An error message is set only for a negative second result, so a script whose
// first part fails carries none.
HandlerScript Script(std::string firstPart, HRESULT firstResult, std::string secondPart,
                     HRESULT secondResult) {
  HandlerScript script;
  script.firstPartFile = std::move(firstPart);
  script.firstPartResult = firstResult;
  script.responseFile = std::move(secondPart);
  script.executeResult = secondResult;
  script.errorMessage = secondResult < 0 ? "second part failed" : "";
  return script;
}

// The cases differ in the first flag, whether a reply is asked for, and in the third, whether
// there is a connection. The second flag is false in all of them.
const RunOptions kReply{true, false, true};
const RunOptions kNoReply{false, false, true};
const RunOptions kNoConnection{false, false, false};
// These are the handler log's entries in call order. A case that expects kFirstPart therefore also
// states that the second part never ran.
const std::vector<std::string> kBothParts{"first:saveEx", "execute:saveEx"};
const std::vector<std::string> kFirstPart{"first:saveEx"};

class AsyncTest : public ProcessorTest, public ::testing::WithParamInterface<AsyncCase> {};

TEST_P(AsyncTest, ReplyFollowsTheFirstPart) {
  const AsyncCase& c = GetParam();
  RegisterScriptedHandler("saveEx", c.script);

  const RunOutcome outcome =
      RunProcessor(WriteCommand(R"(cname="saveEx" synchronous="false")"), c.options);

  EXPECT_EQ(outcome.result, c.result);
  const std::vector<std::string> writes = connection_->Writes();
  // This must stop the test, since the loop uses the index of a write to look into c.replies. It
  // also catches an additional message sent after the early reply.
  ASSERT_EQ(writes.size(), c.replies.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::optional<XmlNode> reply = ParseXmlText(writes[i]);
    ASSERT_TRUE(reply.has_value()) << writes[i];
    EXPECT_EQ(*reply, ThinResponseFor(RequestFile(c.replies[i])));
  }
  EXPECT_EQ(Handlers().Calls(), c.calls);
  // An empty name stands for an empty path; passing it to RequestFile would not express that.
  EXPECT_EQ(outcome.responsePath, *c.responsePath ? RequestFile(c.responsePath) : "");
}

// Once "FirstPart.xml" has been sent, the second part can change only the result and the final
// path: with E_FAIL the result is -1 and the path "SecondPart.xml", but there is still one reply.
// If the first part fails and a reply is wanted, "Response.xml" takes the place of its document.
// With kNoReply or kNoConnection nothing is sent, and the path stays at "FirstPart.xml".
INSTANTIATE_TEST_SUITE_P(
    Parts, AsyncTest,
    ::testing::Values(AsyncCase{"EarlyReply",
                                Script("FirstPart.xml", S_OK, "SecondPart.xml", S_OK),
                                kReply,
                                {"FirstPart.xml"},
                                0,
                                kBothParts,
                                "SecondPart.xml"},
                      AsyncCase{"EarlyReplyEvenWithoutSendBack",
                                Script("FirstPart.xml", S_OK, "SecondPart.xml", S_OK),
                                kNoReply,
                                {"FirstPart.xml"},
                                0,
                                kBothParts,
                                "SecondPart.xml"},
                      AsyncCase{"SecondPartWithoutDocumentKeepsTheFirst",
                                Script("FirstPart.xml", S_OK, "", S_OK),
                                kReply,
                                {"FirstPart.xml"},
                                0,
                                kBothParts,
                                "FirstPart.xml"},
                      AsyncCase{"FailedSecondPartSendsNothingMore",
                                Script("FirstPart.xml", S_OK, "SecondPart.xml", E_FAIL),
                                kReply,
                                {"FirstPart.xml"},
                                -1,
                                kBothParts,
                                "SecondPart.xml"},
                      // Not answered yet: the connector still hears of the failure.
                      AsyncCase{"FailedFirstPartIsAnswered",
                                Script("FirstPart.xml", E_FAIL, "", S_OK),
                                kReply,
                                {"Response.xml"},
                                -1,
                                kFirstPart,
                                "Response.xml"},
                      AsyncCase{"FirstPartWithoutDocumentIsAnswered",
                                Script("", S_OK, "", S_OK),
                                kReply,
                                {"Response.xml"},
                                -1,
                                kFirstPart,
                                "Response.xml"},
                      AsyncCase{"FailedFirstPartOfAnInternalRequest",
                                Script("FirstPart.xml", E_FAIL, "", S_OK),
                                kNoReply,
                                {},
                                -1,
                                kFirstPart,
                                "FirstPart.xml"},
                      AsyncCase{"NoConnectionFailsTheEarlyReply",
                                Script("FirstPart.xml", S_OK, "SecondPart.xml", S_OK),
                                kNoConnection,
                                {},
                                -1,
                                kFirstPart,
                                "FirstPart.xml"}),
    CaseLabel());

// The caller has already been answered when the second part fails, so a failure document would
// have no reply to name it. The failure is visible only in the result of -1 and in the trace.
TEST_F(ProcessorTest, FailedSecondPartLeavesNoFailureDocument) {
  // The second part names no document of its own, so a "Response.xml" on disk could only be a
  // failure document.
  RegisterScriptedHandler("saveEx", Script("FirstPart.xml", S_OK, "", E_FAIL));
  VelTarvoTraceCapture trace("VelTarvoDetails");

  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="saveEx" synchronous="false")")).result, -1);

  EXPECT_FALSE(FileExists(RequestFile("Response.xml")));
  EXPECT_TRUE(trace.Contains(" This is final asynchronous request. "));
  EXPECT_TRUE(trace.Contains(" Failed in ExecuteCommand for command : saveEx"));
}

}  // namespace
}  // namespace processor_test
