// A served command: the thin response naming the handler's document, the answer kept for the
// listener's own exchanges, and the message to the DO service.
#include <filesystem>
#include <memory>

#include "VelTarvoClientTrace.h"
#include "VelTarvoDumpUtils.h"
#include "library/processor_fixture.h"
#include "support/do_service_stand_in.h"

namespace processor_test {
namespace {

using ServedTest = ProcessorTest;

// The script asks for no DO message, so the trace must say that none is sent. The console lines
// are compared with their line breaks and arrows, as exact text.
TEST_F(ServedTest, ReplyNamesTheHandlersResponseDocument) {
  RegisterScriptedHandler("saveEx", HandlerScript{});
  const std::string thin = WriteCommand(R"(cname="saveEx" cse="CAD")");
  VelTarvoTraceCapture trace("VelTarvoDetails");
  ::testing::internal::CaptureStdout();

  const RunOutcome outcome = RunProcessor(thin);

  // Collected before the first expectation, which ends the redirection so that later output goes
  // to the console again.
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("HandlerResponse.xml")));
  EXPECT_EQ(outcome.responsePath, RequestFile("HandlerResponse.xml"));
  EXPECT_EQ(outcome.responseContent, "");  // an "XML" answer of another command is not kept
  EXPECT_EQ(Handlers().Calls(), std::vector<std::string>{"execute:saveEx"});
  EXPECT_TRUE(trace.Contains(" [ RequestProcessorThread ] Successfully handled command : saveEx"));
  EXPECT_TRUE(trace.Contains(" Not sending DO Response"));
  EXPECT_NE(console.find("\n VelTarvoRequestProcessor::Begin : _ThreadName = "
                         "RequestProcessorThread ---> \n"),
            std::string::npos);
  EXPECT_NE(console.find("\n VelTarvoRequestProcessor::ProcessRequest : _commandName = saveEx "
                         "~~~~~>> \n"),
            std::string::npos);
}

TEST_F(ServedTest, RootElementOfAnyNameIsAccepted) {
  RegisterScriptedHandler("saveEx", HandlerScript{});
  // Written by hand because the root element is to be called "request"; the thin request then
  // points to this document.
  ScopedTempDir::WriteAll(RequestFile("cmd.xml"), R"(<request cname="saveEx"/>)");

  EXPECT_EQ(RunProcessor(ThinRequestFor("cmd.xml")).result, 0);

  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("HandlerResponse.xml")));
}

// The handler runs to its end but reports a failed state. That is still result 0 and a reply
// naming the handler's document, unlike a failing execute, which gives -1. The script does hold a
// DO message, so only the state can be what holds it back.
TEST_F(ServedTest, UnsuccessfulStateStillCountsAsProcessedAndTellsNoDOService) {
  HandlerScript script;
  script.stateCode = "StateFailed";
  script.doResponse = "<do/>";
  RegisterScriptedHandler("saveEx", script);
  VelTarvoTraceCapture trace("VelTarvoDetails");

  const RunOutcome outcome = RunProcessor(WriteCommand(R"(cname="saveEx")"));

  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("HandlerResponse.xml")));
  EXPECT_TRUE(trace.Contains(" [ RequestProcessorThread ] Failed in handling command : saveEx"));
  EXPECT_FALSE(trace.Contains(" Sending DO Response..."));
  // Response.xml is the document named in replies to requests that no handler could serve, so it
  // must not appear here.
  EXPECT_FALSE(FileExists(RequestFile("Response.xml")));
}

// When the answer is kept for GetResponseContent.
struct KeptContentCase {
  const char* label;
  const char* command;
  const char* format;
  // Whether the content "true" comes back or an empty string.
  bool kept;
  bool withDocument = true;  // an answer in content only is accepted too
};

void PrintTo(const KeptContentCase& c, std::ostream* out) {
  *out << c.label;
}

class KeptContentTest : public ProcessorTest,
                        public ::testing::WithParamInterface<KeptContentCase> {};

TEST_P(KeptContentTest, ContentIsKeptForInternalCommandsAndStringAnswers) {
  const KeptContentCase& c = GetParam();
  HandlerScript script;
  script.format = c.format;
  script.content = "true";
  // Without a response file the answer consists of its content alone, and the response path must
  // then be empty.
  if (!c.withDocument) script.responseFile = "";
  RegisterScriptedHandler(c.command, script);

  const RunOutcome outcome = RunProcessor(WriteCommand(std::string("cname=\"") + c.command + "\""),
                                          RunOptions{false, false, false});

  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.responseContent, c.kept ? "true" : "");
  EXPECT_EQ(outcome.responsePath, c.withDocument ? RequestFile("HandlerResponse.xml") : "");
  // With these run options the answer is available to the caller only and nothing goes out on the
  // connection.
  EXPECT_TRUE(connection_->Writes().empty());
  EXPECT_TRUE(Events().Events().empty());  // not even a logout ends the process here
}

// preLoginEx and logout keep their content even in the "XML" format. For saveEx the format
// decides: "string" in either letter case is kept, "XML" and "JSON" are not.
INSTANTIATE_TEST_SUITE_P(
    Commands, KeptContentTest,
    ::testing::Values(KeptContentCase{"preLoginEx_XML", "preLoginEx", "XML", true},
                      KeptContentCase{"preLoginEx_XML_NoDocument", "preLoginEx", "XML", true,
                                      false},
                      KeptContentCase{"logout_XML", "logout", "XML", true},
                      KeptContentCase{"saveEx_string", "saveEx", "string", true},
                      KeptContentCase{"saveEx_STRING", "saveEx", "STRING", true},
                      KeptContentCase{"saveEx_XML", "saveEx", "XML", false},
                      KeptContentCase{"saveEx_JSON", "saveEx", "JSON", false}),
    CaseLabel());

struct DumpCase {
  const char* label;
  const char* document;
  const char* dumpName;  // empty: no dump at all
  // HandlerResponse.xml when the handler served the request, Response.xml when the request failed
  // before that.
  const char* repliedFile;
};

void PrintTo(const DumpCase& c, std::ostream* out) {
  *out << c.label;
}

class ThinResponseDumpTest : public ProcessorTest,
                             public ::testing::WithParamInterface<DumpCase> {};

TEST_P(ThinResponseDumpTest, ThinResponseIsDumpedUnderTheCommandName) {
  const DumpCase& c = GetParam();
  // Has to be in place before the request runs, and stays until the test ends so that
  // GetDumpDirectory below gives the same directory.
  ScopedEnv dumps("TARVO_DUMP_DIR", Scratch().c_str());
  RegisterScriptedHandler("saveEx", HandlerScript{});
  // The document is written as it stands, since one of the cases is not well-formed XML.
  ScopedTempDir::WriteAll(RequestFile("cmd.xml"), c.document);

  RunProcessor(ThinRequestFor("cmd.xml"));

  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile(c.repliedFile)));
  const std::string dumpDir = VelTarvoDumpUtils::GetDumpDirectory().str();
  ASSERT_FALSE(dumpDir.empty());
  std::vector<std::string> dumped;
  // The whole directory is listed instead of looking for one name, so that a surplus or misnamed
  // dump fails the test too. The order of the entries does not matter, as at most one is expected.
  for (const auto& entry : std::filesystem::directory_iterator(dumpDir)) {
    dumped.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(dumped,
            *c.dumpName ? std::vector<std::string>{c.dumpName} : std::vector<std::string>{});
  if (*c.dumpName) {
    // The dump must hold the same thin response that went to the client, compared as parsed XML
    // and not byte by byte.
    const std::optional<XmlNode> copy = ParseXmlFile(dumpDir + "/" + c.dumpName);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, ThinResponseFor(RequestFile(c.repliedFile)));
  }
}

// "<command" cannot be parsed, so there is no name and the dump is called
// Default_ThinResponse.xml. "../saveEx" would lead out of the dump directory: nothing is dumped
// and the reply names Response.xml.
INSTANTIATE_TEST_SUITE_P(
    Dumps, ThinResponseDumpTest,
    ::testing::Values(
        DumpCase{"Served", "<command cname=\"saveEx\"/>", "saveEx_ThinResponse.xml",
                 "HandlerResponse.xml"},
        DumpCase{"NoCommandName", "<command", "Default_ThinResponse.xml", "Response.xml"},
        DumpCase{"NameWithPath", "<command cname=\"../saveEx\"/>", "", "Response.xml"}),
    CaseLabel());

// The DO service's stand-in, found through the port file that TARVO_DO_SERVICE_PORT_FILE names.
class DOServiceTest : public ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    portFile_.Set((Scratch() + "/do.port").c_str());
    service_ = std::make_unique<test_support::DoServiceStandIn>(Scratch() + "/do.port");
    ASSERT_TRUE(service_->IsListening());
  }

  // The placeholder text makes a missing message show up as a plain mismatch in the comparison.
  std::string ReceiveMessage() { return service_->Receive().value_or("(no message)"); }

  // Created without a value, as the path is known only in SetUp. Declared before the service, it
  // is destroyed after it.
  ScopedEnv portFile_{"TARVO_DO_SERVICE_PORT_FILE", nullptr};
  std::unique_ptr<test_support::DoServiceStandIn> service_;
};

TEST_F(DOServiceTest, SuccessfulCommandSendsItsMessageAndStillReplies) {
  HandlerScript script;
  script.doResponse = "<doMessage files=\"3\"/>";
  RegisterScriptedHandler("checkinEx", script);

  const RunOutcome outcome = RunProcessor(WriteCommand(R"(cname="checkinEx")"));

  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(ReceiveMessage(), "<doMessage files=\"3\"/>");
  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("HandlerResponse.xml")));
}

// Only a successful command tells the DO service: the first message to arrive is the one of the
// last, successful request.
TEST_F(DOServiceTest, OnlySuccessfulCommandsTellTheDOService) {
  // The three messages differ, so the one received tells which request sent it.
  HandlerScript unsuccessful;
  unsuccessful.stateCode = "StateFailed";
  unsuccessful.doResponse = "<unsuccessful/>";
  RegisterScriptedHandler("unsuccessfulEx", unsuccessful);
  HandlerScript failing;
  failing.executeResult = E_FAIL;
  failing.doResponse = "<failing/>";
  RegisterScriptedHandler("failingEx", failing);
  HandlerScript successful;
  successful.doResponse = "<successful/>";
  RegisterScriptedHandler("successfulEx", successful);

  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="unsuccessfulEx")")).result, 0);
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="failingEx")")).result, -1);
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="successfulEx")")).result, 0);

  EXPECT_EQ(ReceiveMessage(), "<successful/>");
  // Each of the three requests was answered, the failing one included.
  EXPECT_EQ(connection_->Writes().size(), 3u);
}

TEST_F(ProcessorTest, AbsentDOServiceChangesNothingInTheReply) {
  HandlerScript script;
  script.doResponse = "<doMessage/>";
  RegisterScriptedHandler("checkinEx", script);
  VelTarvoTraceCapture trace("VelTarvoDetails");

  const RunOutcome outcome = RunProcessor(WriteCommand(R"(cname="checkinEx")"));

  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(trace.Contains(" Failed while opening Client Socket connection with DO Service."));
  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("HandlerResponse.xml")));
}

}  // namespace
}  // namespace processor_test
