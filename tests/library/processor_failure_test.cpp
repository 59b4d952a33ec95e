// Failed requests: the failure document "Response.xml" and the reply naming it, the request that
// cannot be read at all, and the requests that get no reply.
#include <filesystem>

#include "QorMsgCatalog.h"
#include "VelTarvoClientTrace.h"
#include "library/processor_fixture.h"

#ifndef TARVO_DATA_DIR
#error "TARVO_DATA_DIR names the repository's data folder"
#endif

namespace processor_test {
namespace {

// Reason expected when a failed request supplies no message, as with an unknown command, a handler
// that gives a code alone or one that throws. Documents are compared exactly, so the trailing
// space counts.
const char kGeneric[] = "Internal error occurred. ";
// Reason that goes with RUV0391010657 when QOR_MSG_PATH names the data folder.
const char kCatalogText[] = "Invalid request format, error while parsing the request.";
// Reason for the same code when no catalogue supplies the text. The leading space and the prefix
// tell the fallback apart from the catalogue's own wording.
const char kDefaultText[] =
    " Default Message: Invalid request format, error while parsing the request.";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One row of the table: the first fields set up the run, while attributes and reason describe the
// document expected from it.
struct FailureCase {
  const char* label;
  std::string document;  // the command document as written
  // When false, script is ignored and the command has no handler, since SetUp has reset the
  // registries.
  bool registerHandler;  // a scripted handler for "saveEx"
  HandlerScript script;
  // Takes away the FCS area alone; the processor still gets the MCS area.
  bool withoutSharedMemory;
  // Compared as a vector, so the order matters, and an errorcode that should be absent fails the
  // test just as a missing one does.
  Attributes attributes;
  // The text after parsing, so it is written here without XML escapes.
  std::string reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in its messages instead
// of the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.label;
}

// Script of a handler that returns E_FAIL with this message and code. With throws set, the handler
// leaves before it stores either one or writes its file, so the message must not turn up in the
// document.
HandlerScript Failing(std::string message, std::string code, bool throws = false) {
  HandlerScript script;
  script.executeResult = E_FAIL;
  script.errorMessage = std::move(message);
  script.errorCode = std::move(code);
  script.throwOnExecute = throws;
  script.responseFile = "Response.xml";  // replaced by the failure document
  return script;
}

// The attributes are pasted in unescaped, so a caller has to pass them as valid XML source.
std::string Command(const std::string& attributes) {
  return "<?xml version=\"1.0\"?><command " + attributes + "/>";
}

class FailureDocumentTest : public ProcessorTest,
                            public ::testing::WithParamInterface<FailureCase> {};

// Each row goes through the whole path: command document on disk, thin request, processor, then
// the reply and the file it names.
TEST_P(FailureDocumentTest, FailureIsAnsweredWithItsDocument) {
  const FailureCase& c = GetParam();
  ScopedEnv catalog("QOR_MSG_PATH", TARVO_DATA_DIR);
  // Reset after the path is set, so that a catalogue cached by an earlier test does not supply the
  // text for this one.
  QorMsgCatalog::ResetCache();
  if (c.registerHandler) RegisterScriptedHandler("saveEx", c.script);
  // Must come before RunProcessor, which passes fcs_ to the processor's constructor.
  if (c.withoutSharedMemory) fcs_ = nullptr;
  ScopedTempDir::WriteAll(RequestFile("cmd.xml"), c.document);

  const RunOutcome outcome = RunProcessor(ThinRequestFor("cmd.xml"));

  EXPECT_EQ(outcome.result, -1);
  // Also checks that exactly one message was written; the thin reply carries the directory and
  // file name, not the failure itself.
  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("Response.xml")));
  EXPECT_EQ(outcome.responsePath, RequestFile("Response.xml"));
  const std::optional<XmlNode> document = ParseXmlFile(RequestFile("Response.xml"));
  ASSERT_TRUE(document.has_value()) << ReadFile(RequestFile("Response.xml"));
  EXPECT_EQ(*document, FailureDocument(c.attributes, c.reason));
  // The log also records closing, process termination and warning boxes, so a lone "write" shows
  // that none of those happened.
  EXPECT_TRUE(Events().Events() == std::vector<std::string>{"write"});
}

// Bytes that XML cannot hold are treated differently by place: in the message, \x01 and \xFF each
// become U+FFFD (EF BF BD), whereas the code "SRV\x02" is left out with its attribute. A maincname
// takes the place of cname, so "checkoutEx" is reported as "openInCAD". When the command document
// cannot be used, both names are empty and the code is RUV0391010657.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureDocumentTest,
    ::testing::Values(
        FailureCase{"UnknownCommand",
                    Command(R"(cname="nosuch" cse="CAD")"),
                    false,
                    {},
                    false,
                    Attributes{{"result", "failure"}, {"cname", "nosuch"}, {"cse", "CAD"}},
                    kGeneric},
        FailureCase{
            "HandlerMessageAndCode", Command(R"(cname="saveEx" cse="CAD")"), true,
            Failing("Server refused <save> & \"quit\"", "SRV42"), false,
            Attributes{
                {"result", "failure"}, {"cname", "saveEx"}, {"cse", "CAD"}, {"errorcode", "SRV42"}},
            "Server refused <save> & \"quit\""},
        FailureCase{"HandlerMessageWithWhatXmlCannotHold", Command(R"(cname="saveEx" cse="CAD")"),
                    true, Failing("bad \x01 byte \xFF end", "SRV\x02"), false,
                    Attributes{{"result", "failure"}, {"cname", "saveEx"}, {"cse", "CAD"}},
                    "bad \xEF\xBF\xBD byte \xEF\xBF\xBD end"},
        FailureCase{
            "HandlerCodeOnly", Command(R"(cname="saveEx")"), true, Failing("", "SRV7"), false,
            Attributes{
                {"result", "failure"}, {"cname", "saveEx"}, {"cse", ""}, {"errorcode", "SRV7"}},
            kGeneric},
        FailureCase{"HandlerThrows", Command(R"(cname="saveEx")"), true,
                    Failing("never stored", "", true), false,
                    Attributes{{"result", "failure"}, {"cname", "saveEx"}, {"cse", ""}}, kGeneric},
        FailureCase{"MainCommandName",
                    Command(R"(cname="checkoutEx" maincname="openInCAD")"),
                    false,
                    {},
                    false,
                    Attributes{{"result", "failure"}, {"cname", "openInCAD"}, {"cse", ""}},
                    kGeneric},
        FailureCase{"NoSharedMemory", Command(R"(cname="saveEx")"), true, HandlerScript{}, true,
                    Attributes{{"result", "failure"}, {"cname", "saveEx"}, {"cse", ""}}, kGeneric},
        FailureCase{
            "UnreadableCommandDocument", "<command cname=\"saveEx\"", true, HandlerScript{}, false,
            Attributes{
                {"result", "failure"}, {"cname", ""}, {"cse", ""}, {"errorcode", "RUV0391010657"}},
            kCatalogText},
        FailureCase{
            "CommandDocumentWithoutName", Command(R"(other="1")"), true, HandlerScript{}, false,
            Attributes{
                {"result", "failure"}, {"cname", ""}, {"cse", ""}, {"errorcode", "RUV0391010657"}},
            kCatalogText}),
    CaseLabel());

// Looks at the raw bytes, because the tree comparisons elsewhere see the text with its entities
// already resolved.
TEST_F(ProcessorTest, FailureReasonIsEscapedInTheFile) {
  RegisterScriptedHandler("saveEx", Failing("a <b> & c", "E1"));
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="saveEx")")).result, -1);
  const std::string text = ReadFile(RequestFile("Response.xml"));
  EXPECT_NE(text.find("a &lt;b&gt; &amp; c"), std::string::npos) << text;
}

TEST_F(ProcessorTest, CatalogueDefaultTextWhenNoCatalogueHasTheKey) {
  ScopedEnv catalog("QOR_MSG_PATH", Scratch().c_str());
  QorMsgCatalog::SetInstalledDirectories({});  // not even the shipped one
  // The directory list outlives the test, so the destructor puts it back, even when an ASSERT
  // returns early.
  struct Restore {
    ~Restore() { QorMsgCatalog::ResetInstalledDirectories(); }
  } restore;
  // Comes after both changes, so the lookup starts from the empty set of catalogues.
  QorMsgCatalog::ResetCache();
  ScopedTempDir::WriteAll(RequestFile("cmd.xml"), "not xml");

  EXPECT_EQ(RunProcessor(ThinRequestFor("cmd.xml")).result, -1);

  const std::optional<XmlNode> document = ParseXmlFile(RequestFile("Response.xml"));
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(*document, FailureDocument(Attributes{{"result", "failure"},
                                                  {"cname", ""},
                                                  {"cse", ""},
                                                  {"errorcode", "RUV0391010657"}},
                                       kDefaultText));
}

// The handler names the file on its request and then fails; by the time RunProcessor has joined
// the thread the file must be gone.
TEST_F(ProcessorTest, FailedRequestRemovesItsCleanupFile) {
  const std::string cleanup = RequestFile("partial.download");
  ScopedTempDir::WriteAll(cleanup, "half");
  HandlerScript script = Failing("", "");
  script.cleanupFile = cleanup;
  RegisterScriptedHandler("saveEx", script);

  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="saveEx")")).result, -1);
  EXPECT_FALSE(FileExists(cleanup));
}

// Thin requests that do not name a command document: the failure document goes to "QorTemp",
// under a name of its own.
class UnreadableThinRequestTest : public ProcessorTest,
                                  public ::testing::WithParamInterface<const char*> {};

// The file name is not known in advance, so the test takes the path from the outcome and checks
// that it lies directly in Scratch(), that the reply names it and that the document is there.
TEST_P(UnreadableThinRequestTest, FailureDocumentGoesToTheTemporaryDirectory) {
  ScopedEnv temp("QorTemp", Scratch().c_str());
  ScopedEnv catalog("QOR_MSG_PATH", TARVO_DATA_DIR);
  QorMsgCatalog::ResetCache();
  VelTarvoTraceCapture trace("VelTarvoDetails");

  const RunOutcome outcome = RunProcessor(GetParam());

  EXPECT_EQ(outcome.result, -1);
  const std::string path = outcome.responsePath;
  EXPECT_EQ(std::filesystem::path(path).parent_path(), Scratch());
  EXPECT_EQ(OnlyReply(), ThinResponseFor(path));
  const std::optional<XmlNode> document = ParseXmlFile(path);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(*document, FailureDocument(Attributes{{"result", "failure"},
                                                  {"cname", ""},
                                                  {"cse", ""},
                                                  {"errorcode", "RUV0391010657"}},
                                       kCatalogText));
  EXPECT_TRUE(trace.Contains(" Failed in parsing input thin request XML."));
  EXPECT_TRUE(trace.Contains(" Set actual request XML dump directory as " + Scratch()));
}

// In turn: text that is not XML, no dirname, a file name that would climb out of its directory,
// and an empty dirname. They share one outcome.
INSTANTIATE_TEST_SUITE_P(ThinRequests, UnreadableThinRequestTest,
                         ::testing::Values("not a thin request", "<request filename=\"cmd.xml\"/>",
                                           "<request dirname=\"/tmp\" filename=\"../cmd.xml\"/>",
                                           "<request dirname=\"\" filename=\"cmd.xml\"/>"));

// Without "QorTemp" an unreadable thin request has nowhere for its failure document: it is
// answered with an empty reply, which names no document, instead of leaving the connector to its
// time-out.
TEST_F(ProcessorTest, EmptyReplyWhenNoDirectoryCanBeHad) {
  const RunOutcome outcome = RunProcessor("<request filename=\"cmd.xml\"/>");
  EXPECT_EQ(outcome.result, -1);
  // One empty message, which differs from no message. OnlyReply cannot be used here, as it expects
  // an XML declaration.
  EXPECT_EQ(connection_->Writes(), std::vector<std::string>{""});
  EXPECT_FALSE(FileExists(Scratch() + "/Response.xml"));
  // A relative name, so this looks in the working directory, where a path built without a
  // directory would end up.
  EXPECT_FALSE(FileExists("Response.xml"));
}

TEST_F(ProcessorTest, InvalidThreadArgumentsEndTheThreadAtOnce) {
  // Registered so that a request getting past the argument check would show in the handler log.
  RegisterScriptedHandler("saveEx", HandlerScript{});
  const std::string thin = WriteCommand(R"(cname="saveEx")");
  struct Case {
    std::string thin;
    RunOptions options;
  };
  // The first two cases have an empty thin request. The third has a usable one, so its refusal
  // comes from the options alone.
  for (const Case& c :
       {Case{"", RunOptions{true, false, true}}, Case{"", RunOptions{false, false, false}},
        Case{thin, RunOptions{true, false, false}}}) {
    // A new capture for each case, so a line traced by an earlier one cannot satisfy the check.
    VelTarvoTraceCapture trace("VelTarvoDetails");
    EXPECT_EQ(RunProcessor(c.thin, c.options).result, -1);
    EXPECT_TRUE(trace.Contains(" Invalid Thread arguments for Request Processor"));
  }
  // Nothing is cleared between the cases, so these two checks cover all three runs.
  EXPECT_TRUE(connection_->Writes().empty());
  EXPECT_TRUE(Handlers().Calls().empty());
}

// The same unknown command gets a document in the table above; here the return code is the sign of
// failure.
TEST_F(ProcessorTest, InternalRequestThatFailsWritesNoDocument) {
  const RunOutcome outcome =
      RunProcessor(WriteCommand(R"(cname="nosuch")"), RunOptions{false, false, false});
  EXPECT_EQ(outcome.result, -1);
  EXPECT_FALSE(FileExists(RequestFile("Response.xml")));
  EXPECT_EQ(outcome.responsePath, "");
}

}  // namespace
}  // namespace processor_test
