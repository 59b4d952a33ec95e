// The built-in handlers, run the way a request processor runs them: a real request and response
// object, a command document parsed from text, a request directory on disk.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QorComponentRegistry.h"
#include "QorListValQorUnicodeString.h"
#include "QorXMLFactory.h"
#include "TarvoBuiltinRegistries.h"
#include "TarvoStopSignal.h"
#include "TarvoWaitHandlers.h"
#include "VelTarvoAgentComponents.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "support/os.h"

namespace {

// Runs built-in command handlers end to end and checks what they leave behind. Run makes a handler
// from the named registry, gives it a request, a response and a parsed command document, executes
// it, and then reads Response.xml back from the request directory into an Outcome. Tests judge
// that map, the response object and the files on disk. The command factory is shared by all of
// them, so it is set up for one registry, used and deleted before the next one is chosen.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Reports no error itself: the results of the calls are dropped, and a caller that may pass bad
// text has to test the returned document, as RootAttributes does.
QorIDOMDocument_var ParseText(const std::string& text) {
  QorIXMLSAX2Factory_var factory;
  QorIXMLDOMDocumentBuilder_var builder;
  CreateQorIXMLSAX2Factory(factory, CLSID_XML4C_SAX);
  CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM);
  QorIXMLInputSource_var source;
  factory->CreateInputSourceFromString(text, "test", source);
  QorListValQorUnicodeString names;
  QorListValQorUnicodeString values;
  names.Append("QorDoValidation");
  values.Append("false");
  QorIDOMDocument_var document;
  builder->Parse(source, document, names, values, nullptr, nullptr);
  return document;
}

// The root attributes of an XML file, in order; empty when it does not parse.
std::vector<std::pair<std::string, std::string>> RootAttributes(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  // ReadAll gives an empty string for a file that cannot be opened, so a missing Response.xml ends
  // as an empty list, just like a malformed one.
  QorIDOMDocument_var document = ParseText(ReadAll(path));
  QorIDOMElement_var root;
  if (!document || FAILED(document->GetDocumentElement(root))) return out;
  int count = 0;
  root->GetAttributeCount(count);
  for (int i = 0; i < count; ++i) {
    QorUnicodeString name;
    QorUnicodeString value;
    root->GetAttributeAt(i, name, value);
    out.emplace_back(name.str(), value.str());
  }
  return out;
}

// Gives up the document order for lookup by name. Tests that care about order compare the vector
// from RootAttributes instead.
std::map<std::string, std::string> AsMap(
    const std::vector<std::pair<std::string, std::string>>& attributes) {
  return {attributes.begin(), attributes.end()};
}

struct Outcome {
  // Starts as a failure, so a Run that finds no handler and returns early cannot pass for a
  // success.
  HRESULT result = E_FAIL;
  VelITarvoResponse_var response;
  std::string dir;
  std::map<std::string, std::string> document;  // Response.xml's root attributes
};

class BuiltinHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VelTarvoRegisterAgentComponents();
    TarvoBuiltinOptions options;
    options.preLoginAnswer = "true";
    RegisterBuiltinRegistries(options);
    std::string inside = std::filesystem::temp_directory_path().string();
    if (inside.empty() || inside.back() != test_support::PathSeparator()) {
      inside += test_support::PathSeparator();
    }
    dir_ = test_support::MakeTemporaryDirectory(inside, "tarvo-handlers-");
    ASSERT_FALSE(dir_.empty());
    context_.Attach(new VelTarvoClientContextAdapter);
  }
  void TearDown() override {
    TarvoClearStopSignal();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Returns an empty handle when there is no factory or the factory creates nothing for the
  // command, because raw then stays null. Run turns that into a test failure.
  VelITarvoCmdHdlr_var MakeHandler(const char* registry, const std::string& command) {
    VelTarvoCmdHdlrFactory::InitializeCommandRegistry(registry);
    VelTarvoCmdHdlrFactory* factory = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
    VelITarvoCmdHdlr* raw = nullptr;
    if (factory != nullptr) factory->CreateCmdHdlrObject(command, &raw);
    // The factory is deleted as soon as the handler exists, so the next call can initialize it for
    // a different registry, as the loop over three registries needs.
    VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
    VelITarvoCmdHdlr_var handler;
    handler.Attach(raw);
    return handler;
  }

  // Runs command (the name the request reached the handler under) on the command document.
  // firstPart: the asynchronous first part runs before the command itself.
  Outcome Run(const std::string& command, const std::string& document,
              const char* registry = "VelTarvoClientRegistry", bool firstPart = false,
              const std::string& requestDir = "") {
    Outcome outcome;
    outcome.dir = requestDir.empty() ? dir_ : requestDir;
    VelITarvoCmdHdlr_var handler = MakeHandler(registry, command);
    EXPECT_TRUE(handler) << "no handler for " << command << " in " << registry;
    if (!handler) return outcome;
    VelITarvoRequest* request = nullptr;
    VelITarvoResponse* response = nullptr;
    QorInstantiateComponent("VelTarvoRequest", IID_VelITarvoRequest,
                            reinterpret_cast<void**>(&request));
    QorInstantiateComponent("VelTarvoResponse", IID_VelITarvoResponse,
                            reinterpret_cast<void**>(&response));
    VelITarvoRequest_var req;
    req.Attach(request);
    outcome.response.Attach(response);
    QorIDOMDocument_var parsed = ParseText(document);
    QorIDOMElement_var root;
    parsed->GetDocumentElement(root);
    req->SetDocument(parsed);
    req->SetRootElement(root);
    req->SetDumpDirectory(outcome.dir);
    req->SetCommandName(command);
    handler->SetClientContext(context_);
    handler->SetRequest(req);
    handler->SetResponse(outcome.response);
    handler->SetCommandName(command);
    handler->Initialize();
    if (firstPart) {
      outcome.result = handler->ExecuteAsynchronousCommand();
      if (FAILED(outcome.result)) return outcome;
    }
    outcome.result = handler->ExecuteCommand();
    outcome.document = AsMap(RootAttributes(test_support::JoinPath(outcome.dir, "Response.xml")));
    return outcome;
  }

  // The file name of the request directory.
  std::string File(const std::string& name) const { return test_support::JoinPath(dir_, name); }
  static void Remove(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }

  std::string dir_;
  VelITarvoClientContext_var context_;
};

// Every command answers with Response.xml naming the command it ran, in every registry.
TEST_F(BuiltinHandlersTest, EveryCommonCommandAnswersInEveryRegistry) {
  for (const char* registry :
       {"VelTarvoClientRegistry", "VelTarvoWLNClientRegistry", "MorvTarvoClientRegistry"}) {
    for (int i = 0; i < kTarvoCommonCommandCount; ++i) {
      const std::string command = kTarvoCommonCommands[i];
      SCOPED_TRACE(std::string(registry) + " " + command);
      Outcome outcome = Run(command, "<command cname=\"" + command + "\" ms=\"0\"/>", registry);
      ASSERT_TRUE(SUCCEEDED(outcome.result));
      EXPECT_EQ(outcome.document["result"], "success");
      EXPECT_EQ(outcome.document["cname"], command);
      EXPECT_EQ(outcome.response->GetResponseFilePath().str(), File("Response.xml"));
      EXPECT_EQ(outcome.response->GetResponseFormat().str(), "XML");
      EXPECT_EQ(outcome.response->GetStateCode().str(), "StateSuccessful");
      Remove(File("Response.xml"));
    }
  }
}

TEST_F(BuiltinHandlersTest, RegistrySpecificCommandsLiveOnlyInTheirRegistry) {
  struct Case {
    const char* registry;
    const char* command;
    bool known;
  };
  const Case cases[] = {
      {"VelTarvoClientRegistry", "wlnInfo", false},
      {"VelTarvoClientRegistry", "morvInfo", false},
      {"VelTarvoWLNClientRegistry", "wlnInfo", true},
      {"VelTarvoWLNClientRegistry", "morvInfo", false},
      {"MorvTarvoClientRegistry", "morvInfo", true},
      {"MorvTarvoClientRegistry", "wlnInfo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.registry) + " " + c.command);
    // The lookup goes to the factory directly because Run records a test failure when a handler is
    // missing, and here a missing one is the expected answer in half of the cases.
    VelTarvoCmdHdlrFactory::InitializeCommandRegistry(c.registry);
    VelTarvoCmdHdlrFactory* factory = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
    ASSERT_NE(factory, nullptr);
    QorUnicodeString handlerName;
    factory->LookupCommandName(c.command, handlerName, 0);
    // Deleted before the Run below, whose MakeHandler initializes the factory again for itself.
    VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
    // An empty handler name stands for an unknown command, so wlnInfo must give a name in
    // VelTarvoWLNClientRegistry and an empty string in the other two.
    EXPECT_EQ(!handlerName.IsEmpty(), c.known);
    if (c.known) {
      Outcome outcome =
          Run(c.command, std::string("<command cname=\"") + c.command + "\"/>", c.registry);
      EXPECT_EQ(outcome.document["registry"], c.registry);
    }
  }
}

TEST_F(BuiltinHandlersTest, EchoCarriesTheRootAttributesButKeepsItsOwnResult) {
  Outcome outcome = Run("echo",
                        "<anything cname=\"echo\" cse=\"X\" a=\"1\" b=\"&lt;two&gt;\" "
                        "result=\"failure\"/>");
  ASSERT_TRUE(SUCCEEDED(outcome.result));
  auto attributes = RootAttributes(File("Response.xml"));
  std::vector<std::pair<std::string, std::string>> expected{
      {"result", "success"}, {"cname", "echo"}, {"cse", "X"}, {"a", "1"}, {"b", "<two>"}};
  EXPECT_EQ(attributes, expected);
}

TEST_F(BuiltinHandlersTest, StatusReportsProcessIntegrationRegistryAndPort) {
  context_->SetIntegrationName("CATIA-like");
  context_->SetPortFileDirPath(dir_);
  std::ofstream(File("vutengine.port")) << "4321\n";
  Outcome outcome = Run("status", "<command cname=\"status\"/>", "MorvTarvoClientRegistry");
  ASSERT_TRUE(SUCCEEDED(outcome.result));
  EXPECT_EQ(outcome.document["pid"], std::to_string(test_support::ProcessId()));
  EXPECT_EQ(outcome.document["cse"], "CATIA-like");
  EXPECT_EQ(outcome.document["registry"], "MorvTarvoClientRegistry");
  EXPECT_EQ(outcome.document["port"], "4321");
  EXPECT_FALSE(outcome.document["uptime"].empty());
}

TEST_F(BuiltinHandlersTest, SessionCommandsLeaveTheirAnswerContent) {
  Outcome preLogin = Run("preLoginEx", "<command cname=\"preLoginEx\" maincname=\"wlnInfo\"/>");
  ASSERT_TRUE(SUCCEEDED(preLogin.result));
  EXPECT_EQ(preLogin.response->GetResponseContent().str(), "true");  // the configured answer
  EXPECT_EQ(preLogin.document["maincname"], "wlnInfo");
  Outcome logout = Run("logout", "<command cname=\"logout\"/>");
  ASSERT_TRUE(SUCCEEDED(logout.result));
  // The logout content is searched for a result attribute, whereas the preLoginEx content above is
  // just the configured word.
  EXPECT_NE(logout.response->GetResponseContent().str().find("result=\"success\""),
            std::string::npos);
}

TEST_F(BuiltinHandlersTest, DownloadFamilyRecordsTheNameItWasReachedUnder) {
  // The two names differ on purpose: the one given to Run must come back as cname, while the cname
  // inside the command document comes back as requested.
  Outcome outcome = Run("checkoutEx_filesizegenericdownload",
                        "<command cname=\"checkoutEx\" action=\"fileSizeCheck\"/>");
  ASSERT_TRUE(SUCCEEDED(outcome.result));
  EXPECT_EQ(outcome.document["cname"], "checkoutEx_filesizegenericdownload");
  EXPECT_EQ(outcome.document["requested"], "checkoutEx");
  EXPECT_EQ(outcome.document["action"], "fileSizeCheck");
}

TEST_F(BuiltinHandlersTest, NotifyAsksForADoMessageNamingTheCommand) {
  Outcome outcome = Run("notify", "<command cname=\"notify\"/>");
  ASSERT_TRUE(SUCCEEDED(outcome.result));
  std::string message = outcome.response->GetDOResponse().str();
  EXPECT_NE(message.find("cname=\"notify\""), std::string::npos) << message;
  // The message must also carry the request directory, not only the command name.
  EXPECT_NE(message.find(dir_), std::string::npos) << message;
}

TEST_F(BuiltinHandlersTest, WaitingCommandsRefuseBadDurations) {
  // The accepted range ends at 60000, so 60001 is the first value too large. The others cover a
  // negative number, plain letters, a fraction and a leading space, none of which may be rounded
  // or trimmed into a valid wait.
  for (const char* ms : {"-1", "60001", "abc", "1.5", " 10"}) {
    for (const char* command : {"sleep", "longtask"}) {
      SCOPED_TRACE(std::string(command) + " ms=" + ms);
      Outcome outcome =
          Run(command, std::string("<command cname=\"") + command + "\" ms=\"" + ms + "\"/>");
      EXPECT_TRUE(FAILED(outcome.result));
      EXPECT_NE(outcome.response->GetErrorMessage().str().find("ms"), std::string::npos);
      EXPECT_TRUE(outcome.document.empty());  // no response document for a refused command
    }
  }
  // Starting from -1 shows that the parser really stores a value: empty text yields the default of
  // 1000, and 60000 is accepted as the upper limit.
  int ms = -1;
  EXPECT_TRUE(TarvoParseWaitMilliseconds("", 1000, ms));
  EXPECT_EQ(ms, 1000);
  EXPECT_TRUE(TarvoParseWaitMilliseconds("60000", 1000, ms));
  EXPECT_EQ(ms, 60000);
}

// Run asynchronously, every command answers first with an accepted document naming the final one,
// and the final one says it is final (an echoed "stage" of the command document gives way).
TEST_F(BuiltinHandlersTest, EveryCommandRunAsynchronouslyWritesAnAcceptedThenAFinalDocument) {
  std::vector<std::pair<std::string, std::string>> cases;  // command, its document
  for (int i = 0; i < kTarvoCommonCommandCount; ++i) {
    const std::string command = kTarvoCommonCommands[i];
    cases.emplace_back(command,
                       "<command cname=\"" + command + "\" ms=\"0\" synchronous=\"false\"/>");
  }
  cases.emplace_back("echo", "<command cname=\"echo\" stage=\"mine\" synchronous=\"false\"/>");
  for (const auto& [command, document] : cases) {
    SCOPED_TRACE(document);
    Outcome outcome = Run(command, document, "VelTarvoClientRegistry", /*firstPart=*/true);
    ASSERT_TRUE(SUCCEEDED(outcome.result));
    auto accepted = AsMap(RootAttributes(File("Accepted.xml")));
    EXPECT_EQ(accepted["result"], "success");
    EXPECT_EQ(accepted["stage"], "accepted");
    EXPECT_EQ(accepted["final"], "Response.xml");
    EXPECT_EQ(outcome.document["cname"], command);
    EXPECT_EQ(outcome.document["stage"], "final");
    EXPECT_EQ(outcome.response->GetResponseFilePath().str(), File("Response.xml"));
    Remove(File("Accepted.xml"));
    Remove(File("Response.xml"));
  }
}

TEST_F(BuiltinHandlersTest, StopSignalEndsAWaitingSleepWithAFailure) {
  // launch::async is required: a deferred task would never report ready, and the loop below would
  // not end. The worker uses the fixture's directory and context, so this thread leaves them alone
  // until the result has been fetched.
  auto running = std::async(std::launch::async, [this] {
    return Run("sleep", "<command cname=\"sleep\" ms=\"60000\"/>");
  });
  // Raise the signal until the sleep has noticed; a sleep that ignored it would run for a minute.
  while (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    TarvoRaiseStopSignal();
  }
  Outcome outcome = running.get();
  EXPECT_TRUE(FAILED(outcome.result));
  EXPECT_NE(outcome.response->GetErrorMessage().str().find("stopping"), std::string::npos);
}

TEST_F(BuiltinHandlersTest, ResponseDocumentReplacesASymlinkInsteadOfWritingThroughIt) {
  const std::string outside = File("outside.txt");
  std::ofstream(outside) << "precious";
  if (!test_support::MakeSymbolicLink(outside, File("Response.xml"))) {
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  Outcome outcome = Run("ping", "<command cname=\"ping\"/>");
  ASSERT_TRUE(SUCCEEDED(outcome.result));
  EXPECT_EQ(ReadAll(outside), "precious");
  EXPECT_EQ(std::filesystem::symlink_status(File("Response.xml")).type(),
            std::filesystem::file_type::regular);
  std::string why;
  EXPECT_TRUE(test_support::IsOwnersAlone(File("Response.xml"), why)) << why;
  EXPECT_EQ(outcome.document["cname"], "ping");
}

TEST_F(BuiltinHandlersTest, UnwritableRequestDirectoryFailsWithAReason) {
  Outcome outcome =
      Run("ping", "<command cname=\"ping\"/>", "VelTarvoClientRegistry", false, File("missing"));
  EXPECT_TRUE(FAILED(outcome.result));
  EXPECT_NE(outcome.response->GetErrorMessage().str().find("ping"), std::string::npos);
  EXPECT_TRUE(outcome.response->GetResponseFilePath().IsEmpty());
}

}  // namespace
