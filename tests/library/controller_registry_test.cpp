// The choice of the command registry before a request is processed: the default registry for the
// commands it knows, otherwise the server's answer to an internal preLoginEx request.
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "VelTarvoClientTrace.h"
#include "library/controller_fixture.h"
#include "support/file_faults.h"
#include "support/scoped_syscalls.h"

namespace controller_test {
namespace {

// Checks how the controller settles on a client command registry before it processes a request.
// SetUp scripts the handlers: "preLoginEx" in the default registry answers with whatever answer_
// holds, and the command handlers reply with a document named after their command. A test starts
// the main listener, sends a command document through Exchange, and then compares the reply, the
// registry stored in context_ and the captured trace. The scripted handler and the test bodies
// share answer_, the call counter and the kept document, so both sides take mutex_ around them.
class ControllerRegistryTest : public FakeConnectionControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // The preLoginEx exchange runs in the default registry; it answers what answer_ holds and
    // keeps the document it was given.
    RegisterScripted("VelTarvoClientRegistry", "preLoginEx",
                     [this](VelITarvoRequest_var& request, VelITarvoResponse_var& response) {
                       std::lock_guard<std::mutex> lock(mutex_);
                       ++preLoginExCalls_;
                       // The request's file must be read during the call: once the exchange is
                       // over it is gone, as PreLoginExAnswerChoosesTheSpecificRegistry checks.
                       preLoginExDocument_ = ScopedTempDir::ReadAll(
                           request->GetDumpDirectory().str() + "/preLoginExRequest.xml");
                       // answer_ is read at each call, not at registration, so a test can change
                       // the answer between two requests without registering the handler again.
                       return AnsweringWithContent(answer_)(request, response);
                     });
    // Both specific registries get the same command with the same answer. The reply therefore
    // shows only that a specific registry served it; which one must be read from
    // GetClientCmdRegistry().
    for (const char* registry : {"VelTarvoWLNClientRegistry", "MorvTarvoClientRegistry"}) {
      RegisterScripted(registry, "specialCommand", Answering("specialCommand"));
    }
    RegisterScripted("VelTarvoClientRegistry", "knownCommand", Answering("knownCommand"));
  }
  // The expected reply names "Response.xml" in tempDir_ itself, not in the listener's
  // WorkingDirectory(). The declaration and the text "SomeThing" are compared character by
  // character.
  std::string FailureReply() const {
    return "<?xml version=\"1.0\"?><response dirname=\"" + tempDir_ +
           "\" filename=\"Response.xml\">SomeThing</response>";
  }

  std::mutex mutex_;
  std::string answer_;
  int preLoginExCalls_ = 0;
  std::string preLoginExDocument_;
};

// The default registry, once chosen, does not end the choice: the next request is looked up again.
TEST_F(ControllerRegistryTest, CommandOfTheDefaultRegistrySelectsItWithoutPreLoginEx) {
  StartMainListener();
  std::string reply = Exchange(CommandRequest("cname=\"knownCommand\" cse=\"X\""));
  EXPECT_NE(reply.find("knownCommand_Response.xml"), std::string::npos) << reply;
  EXPECT_EQ(context_->GetClientCmdRegistry().str(), "VelTarvoClientRegistry");
  EXPECT_EQ(context_->GetIntegrationName().str(), "X");
  {
    // The block releases the mutex before the next Exchange. The "preLoginEx" handler locks the
    // same mutex, so holding it across the exchange would block the handler and with it the reply.
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(preLoginExCalls_, 0);
    answer_ = "true";
  }
  // Capturing starts after the first request, so the trace found below can only come from the
  // second one.
  VelTarvoTraceCapture capture("VelTarvoDetails");

  // The context still holds the default registry here, and "specialCommand" was not registered
  // there. With the answer "true" the choice must move on to "MorvTarvoClientRegistry".
  reply = Exchange(CommandRequest("cname=\"specialCommand\" cse=\"Y\""));

  EXPECT_NE(reply.find("specialCommand_Response.xml"), std::string::npos) << reply;
  EXPECT_EQ(context_->GetClientCmdRegistry().str(), "MorvTarvoClientRegistry");
  // The doubled backslash means that the trace holds a backslash and the letter n as two
  // characters, not a line break.
  EXPECT_TRUE(capture.Contains(
      " ] Content for preLoginEx Thin Request : \\n <?xml version=\"1.0\"?><request "
      "filename=\"preLoginExRequest.xml\" dirname=\"" +
      WorkingDirectory() + "\"/>"));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(preLoginExCalls_, 1);
}

// While the default registry is in use the listener reads the command document to choose the
// registry; the request processor that serves the request takes what it read and parsed instead of
// reading the document again.
std::atomic<int> gCommandDocumentOpens{0};

TEST_F(ControllerRegistryTest, TheCommandDocumentIsReadOncePerRequest) {
  StartMainListener();
  const std::string request = CommandRequest("cname=\"knownCommand\" cse=\"X\"");
  std::string reply;
  {
    test_support::ScopedSysCalls sys;
    sys.table().OpenAt = [](int dirFd, const char* path, int flags, mode_t mode) {
      if (std::string(path).rfind("command", 0) == 0) ++gCommandDocumentOpens;
      return QorRealSysCalls().OpenAt(dirFd, path, flags, mode);
    };
    sys.Install();
    reply = Exchange(request);
  }
  EXPECT_NE(reply.find("knownCommand_Response.xml"), std::string::npos) << reply;
  EXPECT_EQ(gCommandDocumentOpens.load(), 1);
}

// A specific registry, once chosen for one client's request, serves the requests of every later
// client too (it belongs to the listener's client context, not to a connection).
TEST_F(ControllerRegistryTest, ASpecificRegistryChosenForOneClientServesTheNext) {
  StartMainListener();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = "true";
  }
  std::string reply = Exchange(CommandRequest("cname=\"specialCommand\" cse=\"X\""));
  EXPECT_NE(reply.find("specialCommand_Response.xml"), std::string::npos) << reply;
  const int first = Main().CurrentClient();
  Main().DropClient();
  ASSERT_TRUE(Main().WaitForCurrentClient(first + 1));

  reply = Exchange(CommandRequest("cname=\"specialCommand\""));  // no cse: none is needed now

  EXPECT_NE(reply.find("specialCommand_Response.xml"), std::string::npos) << reply;
  EXPECT_EQ(Main().Replies().back().client, first + 1);
  EXPECT_EQ(context_->GetClientCmdRegistry().str(), "MorvTarvoClientRegistry");
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(preLoginExCalls_, 1);
}

TEST_F(ControllerRegistryTest, PreLoginExAnswerChoosesTheSpecificRegistry) {
  StartMainListener();
  struct Case {
    const char* answer;
    const char* registry;  // "" : none chosen
    const char* product;   // null: no answer to judge
  };
  // The registry and the product are judged separately: "false" alone leads to the WLN registry,
  // and "true" alone to the product ZEP. An answer that is neither, such as "abc", therefore gets
  // the Morv registry together with the product VUT. An empty answer chooses nothing and ends in
  // the failure reply.
  const Case cases[] = {
      {"false", "VelTarvoWLNClientRegistry", "VUT"},
      {"true", "MorvTarvoClientRegistry", "ZEP"},
      {"abc", "MorvTarvoClientRegistry", "VUT"},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
    // All cases share one context, so the registry chosen by the previous case has to be cleared.
    // The last case also relies on this, since it expects the name to stay empty.
    context_->SetCommandRegistry("");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer_ = c.answer;
      // Without this, the document kept from the previous case would satisfy the comparison below
      // even if no new exchange took place.
      preLoginExDocument_.clear();
    }
    VelTarvoTraceCapture capture("VelTarvoDetails");

    const std::string reply = Exchange(CommandRequest("cname=\"specialCommand\" cse=\"X\""));

    EXPECT_EQ(context_->GetClientCmdRegistry().str(), c.registry);
    if (c.product) {
      EXPECT_NE(reply.find("specialCommand_Response.xml"), std::string::npos) << reply;
      EXPECT_TRUE(capture.Contains(std::string(" Registered Product Name = ") + c.product));
    } else {
      EXPECT_EQ(reply, FailureReply());
      EXPECT_TRUE(capture.Contains(" ] Invalid server response for preLoginEx request."));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The internal command carries its own name in cname, while the name that the caller sent
    // moves to maincname and cse is passed on unchanged.
    EXPECT_EQ(preLoginExDocument_,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<command  cse = \"X\" cname = \"preLoginEx\" maincname = \"specialCommand\" />");
    EXPECT_FALSE(FileExists(WorkingDirectory() + "/preLoginExRequest.xml"));
  }
}

TEST_F(ControllerRegistryTest, RequestWhoseRegistryCannotBeChosenGetsTheFailureReply) {
  StartMainListener();
  struct Case {
    const char* name;
    bool ruvSecondary;
    std::string attributes, body;
    const char* traced;
  };
  // The second body gives cas_transient and passport_url and leaves out only the tenant, yet the
  // trace lists all three required parameters.
  const Case cases[] = {
      {"no cse", false, "cname=\"specialCommand\"", "", "No attribute found named - cse "},
      {"RUV secondary mode without a tenant", true, "cname=\"specialCommand\" cse=\"X\"",
       "<ruv_transient_info cas_transient=\"transient-7f3a\" passport_url=\"https://passport\"/>",
       "required parameters(ruv_transient_info) i.e. cas_transient, passport_url, tenant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is set in each case, not only where it is on, so no case depends on what the one
    // before it left in the context.
    context_->SetRUVSecondaryMode(c.ruvSecondary ? 1 : 0);
    VelTarvoTraceCapture capture("VelTarvoDetails");

    EXPECT_EQ(Exchange(CommandRequest(c.attributes, c.body)), FailureReply());

    EXPECT_TRUE(capture.Contains(c.traced));
    EXPECT_EQ(context_->GetClientCmdRegistry().str(), "");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The counter covers both cases: each request fails before an internal "preLoginEx" is sent.
  EXPECT_EQ(preLoginExCalls_, 0);
}

// The failure reply's document cannot be written: the trace names the file, the file is closed,
// no reply names a document that is not there, but the request is still answered, with the empty
// reply, and the listener goes on with the same client.
TEST_F(ControllerRegistryTest, FailureReplyThatCannotBeWrittenIsEmptyAndTheClientIsKept) {
  using test_support::FileFaults;
  StartMainListener();
  const std::string document = tempDir_ + "/Response.xml";
  struct Case {
    const char* what;
    FileFaults::Call call;
    int error;
    const char* traced;  // followed by the document's path
  };
  const Case cases[] = {
      {"the document cannot be opened", FileFaults::kOpen, EACCES, " Error : Cannot open file  : "},
      {"the disk is full", FileFaults::kWrite, ENOSPC,
       " Error : Failed while writing Content for failure response in file : "},
      {"it cannot take the document's name", FileFaults::kRename, EIO,
       " Error : Failed while writing Content for failure response in file : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VelTarvoTraceCapture capture("VelTarvoDetails");
    const std::size_t replies = Main().Replies().size();
    const std::string request = CommandRequest("cname=\"specialCommand\"");  // no cse
    {
      FileFaults faults;
      // The document is written relative to the open temporary directory, under a temporary
      // name beside its own.
      faults.OnlyWhere(".Response.xml").Fail(c.call, c.error).Install();
      ASSERT_TRUE(DeliverAndAwaitNextRead(request));
      EXPECT_GT(FileFaults::Fired(c.call), 0) << "the fault never struck";
      EXPECT_EQ(FileFaults::OpenDescriptors(), 0) << "the document's file is left open";
    }
    ASSERT_EQ(Main().Replies().size(), replies + 1) << "the request was not answered";
    const Fake::Reply reply = Main().Replies().back();
    EXPECT_EQ(reply.text, "");
    EXPECT_EQ(reply.client, 1);
    EXPECT_TRUE(reply.delivered);
    EXPECT_TRUE(capture.Contains(c.traced + document));
    EXPECT_FALSE(FileExists(document)) << "a document was left, though none was named";
  }
  EXPECT_EQ(Exchange(CommandRequest("cname=\"specialCommand\"")), FailureReply());
  EXPECT_EQ(Main().CurrentClient(), 1) << "the client was dropped";
  for (const std::string& call : Main().Calls()) EXPECT_NE(call, "Listen");
}

// Every failure of the listener writes the same document. It is replaced whole, so a connector
// that reads the document of an earlier failure while a later one is written (another client's,
// at the same moment) never finds it empty or half written.
std::string gDocument;       // set before the table is installed
std::string gWholeDocument;  // what it holds after every failure
std::atomic<bool> gSeenIncomplete{false};

TEST_F(ControllerRegistryTest, TheFailureDocumentIsReplacedWholeSoNoReaderFindsItHalfWritten) {
  StartMainListener();
  const std::string request = CommandRequest("cname=\"specialCommand\"");  // no cse
  ASSERT_EQ(Exchange(request), FailureReply());
  gDocument = tempDir_ + "/Response.xml";
  gWholeDocument = ScopedTempDir::ReadAll(gDocument);
  ASSERT_NE(gWholeDocument, "");
  gSeenIncomplete = false;
  {
    test_support::ScopedSysCalls sys;
    // One byte per write, and at each write a look at what a reader of the document finds.
    sys.table().Write = [](int fd, const void* data, size_t length) -> ssize_t {
      if (ScopedTempDir::ReadAll(gDocument) != gWholeDocument) gSeenIncomplete = true;
      return QorRealSysCalls().Write(fd, data, length > 0 ? 1 : 0);
    };
    sys.Install();
    EXPECT_EQ(Exchange(request), FailureReply());
  }
  EXPECT_FALSE(gSeenIncomplete) << "the document was seen empty or half written";
  EXPECT_EQ(ScopedTempDir::ReadAll(gDocument), gWholeDocument);
}

}  // namespace
}  // namespace controller_test
