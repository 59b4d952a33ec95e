// Shared set-up of the request-processor tests: a recording connection, scripted command
// handlers registered with the handler factory, a private request directory, recorders for the
// warning box and the process terminator, and a small parsed-tree view of XML for comparisons.
// Thread-safety: the recorders (connection, event log, handler log) may be used from the
// processor's thread while the test waits; everything else belongs to the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "QorBaseUnknown.h"
#include "VelITarvoClientContext.h"
#include "VelITarvoConnection.h"
#include "VelITarvoRequest.h"
#include "VelITarvoSharedMemory.h"
#include "framework/scoped_env.h"
#include "framework/scoped_temp_dir.h"
#include "support/files.h"

namespace processor_test {

// What happened, in order, across the connection fake, the warning box and the terminator:
// "write", "close", "box", "terminate:<code>".
class EventLog {
 public:
  void Add(const std::string& event);
  std::vector<std::string> Events() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};
EventLog& Events();

// A client-bound connection that records what is written and closed.
class RecordingConnection : public QorBaseUnknown, public VelITarvoConnection {
 public:
  HRESULT QueryInterface(const QorIID& iid, void** out) override;
  void SetPortRange(int&, int&) override {}
  HRESULT Connect(const QorUnicodeString&, const VelTarvoDirectoryHandle&) override {
    return E_FAIL;
  }
  int GetPort() override { return 0; }
  HRESULT Listen() override { return E_FAIL; }
  HRESULT Read(QorUnicodeString&) override { return E_FAIL; }
  HRESULT Write(const QorUnicodeString& message) override;
  unsigned char IsOpen() override;
  void CloseConnection() override;
  HRESULT GetClientConnection(VelITarvoConnection_var& client) override;

  std::vector<std::string> Writes() const;
  int CloseCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
  int closes_ = 0;
};

// A shared-memory area that is only handed on.
class FakeSharedMemory : public QorBaseUnknown, public VelITarvoSharedMemory {
 public:
  explicit FakeSharedMemory(std::string key) : key_(std::move(key)) {}
  HRESULT QueryInterface(const QorIID& iid, void** out) override;
  QorUnicodeString GetKey() override { return key_; }
  void* GetData() override { return nullptr; }
  std::size_t GetSize() override { return 0; }

 private:
  std::string key_;
};

// What a scripted handler does. Documents are written into the request's dump directory.
struct HandlerScript {
  std::string stateCode = "StateSuccessful";
  std::string format = "XML";
  std::string content;
  std::string doResponse;
  std::string errorMessage;
  std::string errorCode;
  std::string responseFile = "HandlerResponse.xml";  // empty: no response document
  HRESULT executeResult = S_OK;
  bool throwOnExecute = false;
  // The first part of an asynchronous command.
  std::string firstPartFile = "FirstPart.xml";  // empty: no response document
  HRESULT firstPartResult = S_OK;
  // Registered on the request as its clean-up file, when not empty.
  std::string cleanupFile;
  // Format "string" with the handler's command name as content.
  bool echoCommandName = false;
};

// What scripted handlers saw: the parts they ran ("first:<command>", "execute:<command>"), in RUV
// secondary mode the context's transient values ("transient:<cas>|<passport>|<tenant>"), and the
// last request object.
class HandlerLog {
 public:
  void Add(const std::string& call, VelITarvoRequest_var request);
  std::vector<std::string> Calls() const;
  VelITarvoRequest_var LastRequest() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  VelITarvoRequest_var lastRequest_;
};
HandlerLog& Handlers();

// Registers a scripted handler for the command in the registry (empty: the default one).
void RegisterScriptedHandler(const std::string& command, const HandlerScript& script,
                             const std::string& registry = "");

// An element of a parsed document: name, attributes in order, own text, child elements.
struct XmlNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<XmlNode> children;
};
std::optional<XmlNode> ParseXmlText(const std::string& text);
std::optional<XmlNode> ParseXmlFile(const std::string& path);

// The expected failure document.
XmlNode FailureDocument(std::vector<std::pair<std::string, std::string>> attributes,
                        const std::string& reason);
// The expected processor thin response naming path.
XmlNode ThinResponseFor(const std::string& path);

// Names table cases after their "label" member (each test file prints its cases by label too).
struct CaseLabel {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.label;
  }
};

std::string ReadFile(const std::string& path);
using test_support::FileExists;

// The outcome of one processor run.
struct RunOutcome {
  int result = 0;
  std::string responseContent;
  std::string responsePath;
};

struct RunOptions {
  bool sendBack = true;
  bool secondaryRunning = false;
  bool withConnection = true;
};

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes <command attributes>body</command> as "cmd.xml" in the request directory and returns
  // the thin request that names it.
  std::string WriteCommand(const std::string& attributes, const std::string& body = "");
  std::string ThinRequestFor(const std::string& fileName) const;
  std::string RequestFile(const std::string& name) const { return requestDir_.File(name); }
  const std::string& RequestDir() const { return requestDir_.path(); }
  const std::string& UniqueDir() const { return uniqueDir_; }
  const std::string& Scratch() const { return scratch_.path(); }

  // Runs one processor thread to its end.
  RunOutcome RunProcessor(const std::string& thinRequest, RunOptions options = {});

  // The one thin response written, parsed; fails the test otherwise.
  XmlNode OnlyReply() const;

  VelITarvoClientContext_var context_;
  VelITarvoSharedMemory_var fcs_;
  VelITarvoSharedMemory_var mcs_;
  QorVar<RecordingConnection> connection_;

 private:
  ScopedTempDir requestDir_;
  ScopedTempDir scratch_;
  std::string uniqueDir_;
  ScopedEnv qorTemp_{"QorTemp", nullptr};
  ScopedEnv doPortFile_{"TARVO_DO_SERVICE_PORT_FILE", nullptr};
  ScopedEnv dumpDir_{"TARVO_DUMP_DIR", nullptr};
};

std::ostream& operator<<(std::ostream& out, const XmlNode& node);
bool operator==(const XmlNode& a, const XmlNode& b);

}  // namespace processor_test
