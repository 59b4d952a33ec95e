// The request-processor test fixture: fakes, scripted handlers, XML tree helpers.
#include "library/processor_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "QorOsServices.h"
#include "QorXMLFactory.h"
#include "VelTarvoCache.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoCmdHdlrBase.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "VelTarvoRequestProcessor.h"

namespace processor_test {

// --- event log ---------------------------------------------------------------------------------

void EventLog::Add(const std::string& event) {
  // The processor's thread adds events while the test's thread may read or clear them, hence the
  // lock in each method.
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

std::vector<std::string> EventLog::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy made under the lock, so the caller can compare it while events are still being added.
  return events_;
}

void EventLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

EventLog& Events() {
  // One log for the whole process, made on first use. It keeps its entries from test to test, so
  // SetUp clears it.
  static EventLog log;
  return log;
}

// --- recording connection ----------------------------------------------------------------------

HRESULT RecordingConnection::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<RecordingConnection, VelITarvoConnection>(this, iid, out);
}

HRESULT RecordingConnection::Write(const QorUnicodeString& message) {
  {
    // The inner block frees this mutex before the event log takes its own, so the two are not held
    // together. It also means that a message is already in writes_ when its "write" event appears.
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back(message.str());
  }
  Events().Add("write");
  // Succeeds even after a close, so a late write shows up as "write" after "close" in the event
  // log.
  return S_OK;
}

unsigned char RecordingConnection::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Open until the first close and closed from then on. Counting instead of keeping a flag lets
  // CloseCount show a connection closed twice.
  return closes_ == 0 ? 1 : 0;
}

void RecordingConnection::CloseConnection() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closes_;
  }
  Events().Add("close");
}

HRESULT RecordingConnection::GetClientConnection(VelITarvoConnection_var& client) {
  // The connection is its own client, so messages sent through either end up in the same list.
  client = static_cast<VelITarvoConnection*>(this);
  return S_OK;
}

std::vector<std::string> RecordingConnection::Writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

int RecordingConnection::CloseCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closes_;
}

HRESULT FakeSharedMemory::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<FakeSharedMemory, VelITarvoSharedMemory>(this, iid, out);
}

// --- scripted handlers -------------------------------------------------------------------------

void HandlerLog::Add(const std::string& call, VelITarvoRequest_var request) {
  // The call and its request change under one lock, so LastRequest belongs to the last entry
  // added.
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
  lastRequest_ = request;
}

std::vector<std::string> HandlerLog::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

VelITarvoRequest_var HandlerLog::LastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRequest_;
}

void HandlerLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  // The log is static and would otherwise hold on to a request from a test that has ended.
  lastRequest_ = nullptr;
}

HandlerLog& Handlers() {
  static HandlerLog log;
  return log;
}

namespace {

// Plays back a HandlerScript: logs the call, fills the response from the script and returns the
// scripted result, so a test decides how the processor sees a command end.
class ScriptedHandler : public VelTarvoCmdHdlrBase {
 public:
  explicit ScriptedHandler(HandlerScript script) : script_(std::move(script)) {}

  HRESULT ExecuteCommand() override {
    // Logged before the script acts, so a handler that throws still leaves its entry, such as
    // "execute:saveEx".
    Handlers().Add("execute:" + _commandName.str(), _spiRequest);
    // Adds a second entry in secondary mode only, with the three values joined by "|"; tests that
    // compare the whole call list depend on that.
    if (_spiClientContext && _spiClientContext->IsRUVSecondaryMode()) {
      QorUnicodeString cas, passport, tenant;
      _spiClientContext->GetRUVTransInfo(cas, passport, tenant);
      Handlers().Add("transient:" + cas.str() + "|" + passport.str() + "|" + tenant.str(),
                     _spiRequest);
    }
    // Thrown before the request or response is touched, so neither message, code nor file of the
    // script is left behind.
    if (script_.throwOnExecute) throw std::runtime_error("scripted handler failure");
    if (!script_.cleanupFile.empty()) _spiRequest->SetFailureCleanupFilePath(script_.cleanupFile);
    _spiResponse->SetStateCode(script_.stateCode);
    // echoCommandName overrides both format and content: the response is then a "string" holding
    // the command's name.
    _spiResponse->SetResponseFormat(script_.echoCommandName ? "string" : script_.format);
    _spiResponse->SetResponseContent(script_.echoCommandName ? _commandName.str()
                                                             : script_.content);
    _spiResponse->SetDOResponse(script_.doResponse);
    _spiResponse->SetErrorMessage(script_.errorMessage);
    _spiResponse->SetErrorCode(script_.errorCode);
    // Written whatever executeResult says, so a failing script can leave a success document that
    // the failure document has to replace.
    WriteDocument(script_.responseFile);
    return script_.executeResult;
  }

  // Only the first part of an asynchronous command: it has a file and result of its own and leaves
  // the other response fields alone. The "first:" prefix shows in the log which part ran when.
  HRESULT ExecuteAsynchronousCommand() override {
    Handlers().Add("first:" + _commandName.str(), _spiRequest);
    WriteDocument(script_.firstPartFile);
    return script_.firstPartResult;
  }

 protected:
  // Protected, so code outside the class can neither delete a handler directly nor put one on the
  // stack.
  ~ScriptedHandler() override = default;

 private:
  void WriteDocument(const std::string& fileName) {
    // Without a name no file is written and the response's path is left as it was.
    if (fileName.empty()) return;
    const std::string path =
        test_support::JoinPath(_spiRequest->GetDumpDirectory().str(), fileName);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed to the response.
    std::ofstream(path) << "<response result=\"success\" cname=\"" << _commandName.str() << "\"/>";
    _spiResponse->SetResponseFilePath(path);
  }

  const HandlerScript script_;
};

// Stays null for a null document or one without a root element; ParseSource turns that into no
// result.
QorIDOMElement_var RootOf(QorIDOMDocument_var document) {
  QorIDOMElement_var root;
  if (document) document->GetDocumentElement(root);
  return root;
}

// Copies an element and everything below it into plain values. The element must not be null. Text
// directly inside it is joined into one string, so "a", a child and "b" give the text "ab" and one
// child, and the child's position between them is lost.
XmlNode ToNode(QorIDOMElement_var element) {
  XmlNode node;
  QorUnicodeString text;
  element->GetNodeName(text);
  node.name = text.str();
  int count = 0;
  element->GetAttributeCount(count);
  for (int i = 0; i < count; ++i) {
    QorUnicodeString name, value;
    element->GetAttributeAt(i, name, value);
    node.attributes.emplace_back(name.str(), value.str());
  }
  QorIDOMNodeList_var children;
  int length = 0;
  // The length stays 0 when the list cannot be had, and the element then counts as one without
  // children.
  if (SUCCEEDED(element->GetChildNodes(children)) && children) children->GetLength(length);
  for (int i = 0; i < length; ++i) {
    QorIDOMNode_var child;
    children->Item(i, child);
    int type = 0;
    child->GetNodeType(type);
    if (type == QorIDOMNode::kElement) {
      // Elements recurse; text and CDATA sections are joined, so a comparison does not depend on
      // which was used; other node types, such as comments, are skipped.
      node.children.push_back(ToNode(QorIDOMElement_var(child)));
    } else if (type == QorIDOMNode::kText || type == QorIDOMNode::kCData) {
      child->GetTextContent(text);
      node.text += text.str();
    }
  }
  return node;
}

// Shared by the text and file parsers. A failure at any step gives nothing, so a caller cannot
// tell a missing file from a malformed one.
std::optional<XmlNode> ParseSource(const std::string& input, bool isFile) {
  QorIXMLDOMDocumentBuilder_var builder;
  QorIXMLSAX2Factory_var factory;
  if (FAILED(CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM)) ||
      FAILED(CreateQorIXMLSAX2Factory(factory, CLSID_XML4C_SAX))) {
    return std::nullopt;
  }
  QorIXMLInputSource_var source;
  const HRESULT made = isFile ? factory->CreateInputSource(input, "TestDocument", source)
                              : factory->CreateInputSourceFromString(input, "TestText", source);
  if (FAILED(made)) return std::nullopt;
  // The two lists are matched by position. Validation is off, as the test documents have no
  // grammar to be checked against.
  QorListValQorUnicodeString names, values;
  names.Append("QorDoValidation");
  values.Append("false");
  QorIDOMDocument_var document;
  if (FAILED(builder->Parse(source, document, names, values, nullptr, nullptr))) {
    return std::nullopt;
  }
  QorIDOMElement_var root = RootOf(document);
  if (!root) return std::nullopt;
  return ToNode(root);
}

}  // namespace

void RegisterScriptedHandler(const std::string& command, const HandlerScript& script,
                             const std::string& registry) {
  // The factory function holds its own copy of the script, so the caller's may go out of scope,
  // and it makes a new handler at each call.
  VelTarvoCmdHdlrFactory::RegisterCommandHandler(
      registry.empty() ? VelTarvoCmdHdlrFactory::kDefaultRegistry : registry, command,
      [script]() -> VelITarvoCmdHdlr* { return new ScriptedHandler(script); });
}

// --- XML trees ---------------------------------------------------------------------------------

std::optional<XmlNode> ParseXmlText(const std::string& text) {
  return ParseSource(text, false);
}

std::optional<XmlNode> ParseXmlFile(const std::string& path) {
  return ParseSource(path, true);
}

XmlNode FailureDocument(std::vector<std::pair<std::string, std::string>> attributes,
                        const std::string& reason) {
  // Builds response, info and reason from the inside out. The outer two have empty text, and
  // ToNode keeps white space, so indentation in the file would make the trees differ.
  XmlNode reasonNode{"reason", {}, reason, {}};
  XmlNode info{"info", {}, "", {reasonNode}};
  return XmlNode{"response", std::move(attributes), "", {info}};
}

XmlNode ThinResponseFor(const std::string& path) {
  // Split at the last separator: "/tmp/x/Response.xml" gives dirname "/tmp/x" and filename
  // "Response.xml". A path without a separator ends up whole in both.
  const std::size_t slash = path.rfind(test_support::PathSeparator());
  return XmlNode{"response",
                 {{"dirname", path.substr(0, slash)}, {"filename", path.substr(slash + 1)}},
                 "SomeThing",
                 {}};
}

bool operator==(const XmlNode& a, const XmlNode& b) {
  // Attributes and children are compared in order, and the children recursively through this same
  // operator.
  return a.name == b.name && a.attributes == b.attributes && a.text == b.text &&
         a.children == b.children;
}

// Used by GoogleTest to show a mismatch. Nothing is escaped, so the output is for reading and not
// for parsing again.
std::ostream& operator<<(std::ostream& out, const XmlNode& node) {
  out << "<" << node.name;
  for (const auto& [name, value] : node.attributes) out << " " << name << "=\"" << value << "\"";
  out << ">" << node.text;
  for (const XmlNode& child : node.children) out << child;
  return out << "</" << node.name << ">";
}

std::string ReadFile(const std::string& path) {
  return ScopedTempDir::ReadAll(path);
}

// --- fixture -----------------------------------------------------------------------------------

void ProcessorTest::SetUp() {
  // A fatal failure here makes GoogleTest skip the test body, which could not work without the
  // directories.
  ASSERT_FALSE(requestDir_.path().empty());
  ASSERT_FALSE(scratch_.path().empty());
  // Never reach a DO service of the machine: the port file named here does not exist.
  doPortFile_.Set(scratch_.File("no-do-service.port").c_str());
  uniqueDir_ = scratch_.File("TARVOREQUEST_4321");
  std::filesystem::create_directory(uniqueDir_);

  context_.Attach(new VelTarvoClientContextAdapter());
  fcs_.Attach(new FakeSharedMemory("test_FCS"));
  mcs_.Attach(new FakeSharedMemory("test_MCS"));
  connection_.Attach(new RecordingConnection());

  // Registries, cache and logs belong to the process, not to the fixture, so what an earlier test
  // left is cleared before this one starts.
  VelTarvoCmdHdlrFactory::ResetRegistries();
  VelTarvoCache::Clear();
  Events().Clear();
  Handlers().Clear();
  // Ending the process would take the test program with it; the attempt becomes an event such as
  // "terminate:1" instead.
  QorSetProcessTerminator([](int code) { Events().Add("terminate:" + std::to_string(code)); });
  // Likewise a warning box becomes an event with its text, caption and style, and does not wait
  // for a user.
  QorSetWarningBoxHandler(
      [](const QorUnicodeString& text, const QorUnicodeString& caption, unsigned int style) {
        Events().Add("box:" + text.str() + "|" + caption.str() + "|" + std::to_string(style));
      });
}

void ProcessorTest::TearDown() {
  // Takes the hooks of SetUp out again, so that code run after this test does not log through
  // them.
  QorSetProcessTerminator(nullptr);
  QorSetWarningBoxHandler(nullptr);
  VelTarvoCmdHdlrFactory::ResetRegistries();
  VelTarvoCache::Clear();
  Handlers().Clear();
}

std::string ProcessorTest::WriteCommand(const std::string& attributes, const std::string& body) {
  // Replaces the cmd.xml of an earlier call. The stream is a temporary, so the file is closed
  // before the request naming it is returned. Attributes and body go in unescaped.
  std::ofstream(requestDir_.File("cmd.xml"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<command " << attributes << ">" << body
      << "</command>";
  return ThinRequestFor("cmd.xml");
}

// Only builds the text: the file need not exist, and neither name nor directory is escaped.
std::string ProcessorTest::ThinRequestFor(const std::string& fileName) const {
  return "<?xml version=\"1.0\"?><request filename=\"" + fileName + "\" dirname=\"" +
         requestDir_.path() + "\"/>";
}

RunOutcome ProcessorTest::RunProcessor(const std::string& thinRequest, RunOptions options) {
  // Stays null unless the options ask for a connection, which is how a test runs a request without
  // one.
  VelITarvoConnection_var connection;
  if (options.withConnection) connection = connection_;
  const unsigned char sendBack = options.sendBack ? 1 : 0;
  // Context and memory areas are read from the fixture here, so a test that changes them must do
  // so before the call.
  auto* processor = new VelTarvoRequestProcessor(
      thinRequest, connection, sendBack, options.secondaryRunning ? 1 : 0, context_, fcs_, mcs_,
      uniqueDir_, "RequestProcessorThread", nullptr, -1);
  RunOutcome outcome;
  // EXPECT and not ASSERT: the function returns a value, and Join and Retire have to follow even
  // when a check fails.
  EXPECT_EQ(processor->Run(0), S_OK);
  EXPECT_EQ(processor->Join(), S_OK);
  // The results are read after Join, when the thread has finished, and before Retire, after which
  // the processor must not be used.
  outcome.result = processor->GetThreadReturnCode();
  outcome.responseContent = processor->GetResponseContent().str();
  outcome.responsePath = processor->GetActualRespXMLFilePath().str();
  QorThreads::Retire(processor);
  return outcome;
}

XmlNode ProcessorTest::OnlyReply() const {
  const std::vector<std::string> writes = connection_->Writes();
  EXPECT_EQ(writes.size(), 1u);
  // The failed check above does not return, so this keeps writes[0] from reading an empty vector.
  if (writes.empty()) return {};
  // rfind with position 0 matches at the start of the text only, so this is a prefix test.
  EXPECT_EQ(writes[0].rfind("<?xml", 0), 0u) << writes[0];
  std::optional<XmlNode> reply = ParseXmlText(writes[0]);
  EXPECT_TRUE(reply.has_value()) << writes[0];
  // A reply that does not parse becomes an empty node, and the caller's comparison fails instead
  // of the program.
  return reply.value_or(XmlNode{});
}

}  // namespace processor_test
