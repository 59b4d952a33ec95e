// Hostile command documents against a real tarvo-agent: huge (50 MB of file list; a large one
// within the parser's limits; too many elements), deeply nested (100,000 levels), with very many
// attributes, not UTF-8, or with a DOCTYPE. Each is served or answered with a failure document,
// never a crash; the agent's peak memory stays under 1 GiB and it goes on serving. Each document is
// sent twice on a fresh agent: first while no specific command registry is chosen (the listener
// reads the document too), then once more with one chosen (the request processor alone reads it).
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TarvoClient.h"
#include "TarvoThinMessages.h"
#include "hostile_fixture.h"

namespace hostile {
namespace {

constexpr long kMemoryLimitKiB = 1024L * 1024L;
constexpr auto kDocumentWait = std::chrono::seconds(240);  // 50 MB under a sanitizer

struct HostileDocument {
  const char* name;
  // Writes the document to path.
  void (*write)(const std::string& path);
  const char* expectedResult;  // "success" or "failure"
};

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A download request whose file list is about targetBytes long.
void WriteFileList(const std::string& path, long targetBytes) {
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><command cname=\"checkoutEx\" cse=\"e2e\">"
         "<info><filelist>";
  char entry[128];
  for (long written = 0, i = 0; written < targetBytes; ++i) {
    const int n = std::snprintf(
        entry, sizeof entry, "<file name=\"assembly/part_%08ld.prt\" rev=\"A.%ld\"/>\n", i, i % 97);
    out.write(entry, n);
    written += n;
  }
  out << "</filelist></info></command>";
}

void WriteHugeFileList(const std::string& path) {
  WriteFileList(path, 50L * 1024 * 1024);
}

// About 170,000 files of four nodes each: well within the parser's limits.
void WriteLargeFileList(const std::string& path) {
  WriteFileList(path, 8L * 1024 * 1024);
}

// More elements than a document may have, in a few MiB.
void WriteTooManyElements(const std::string& path) {
  std::string text = "<command cname=\"echo\" cse=\"e2e\">";
  for (int i = 0; i < 1100000; ++i) text += "<a/>";
  WriteText(path, text + "</command>");
}

void WriteDeeplyNested(const std::string& path) {
  constexpr int kLevels = 100000;
  std::string text = "<command cname=\"echo\" cse=\"e2e\" tag=\"deep\">";
  text.reserve(text.size() + kLevels * 7 + 16);
  for (int i = 0; i < kLevels; ++i) text += "<n>";
  for (int i = 0; i < kLevels; ++i) text += "</n>";
  WriteText(path, text + "</command>");
}

void WriteNotUtf8(const std::string& path) {
  WriteText(path, "<command cname=\"echo\" cse=\"e2e\" tag=\"caf\xE9 \xFF\xFE\xC0\xAF\"/>");
}

void WriteLatin1Declared(const std::string& path) {
  WriteText(path,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
            "<command cname=\"echo\" cse=\"e2e\" tag=\"caf\xE9\"/>");
}

void WriteDoctypeEntities(const std::string& path) {
  std::string text = "<?xml version=\"1.0\"?><!DOCTYPE command [<!ENTITY a \"aaaaaaaaaa\">";
  for (int level = 1; level < 10; ++level) {
    text += "<!ENTITY " + std::string(1, static_cast<char>('a' + level)) + " \"";
    for (int i = 0; i < 10; ++i)
      text += "&" + std::string(1, static_cast<char>('a' + level - 1)) + ";";
    text += "\">";
  }
  WriteText(path, text + "]><command cname=\"echo\" cse=\"e2e\" tag=\"&j;\"/>");
}

void WriteDoctypeExternal(const std::string& path) {
  WriteText(path,
            "<?xml version=\"1.0\"?><!DOCTYPE command SYSTEM \"file:///etc/passwd\">"
            "<command cname=\"echo\" cse=\"e2e\"/>");
}

// A root element with `count` attributes a0="0" a1="1" ... after cname and cse; extra goes
// inside the start tag after them, children inside the element.
std::string ManyAttributes(const char* cname, int count, const std::string& extra = "",
                           const std::string& children = "") {
  std::string text = "<command cname=\"" + std::string(cname) + "\" cse=\"e2e\"";
  for (int i = 0; i < count; ++i)
    text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  text += extra;
  return text + (children.empty() ? "/>" : ">" + children + "</command>");
}

// 160,000 attributes on the root: a minute for each read of the document while each attribute
// was compared with every one before it.
void WriteManyRootAttributes(const std::string& path) {
  WriteText(path, ManyAttributes("ping", 160000));
}

// Twice as many echoed back: the response document is built with all of them (each set
// attribute is looked up first; one by one, that took minutes).
void WriteManyRootAttributesEchoed(const std::string& path) {
  WriteText(path, ManyAttributes("echo", 320000));
}

// Many attributes on the root, then many elements with attributes of their own.
void WriteManyAttributesThenManyElements(const std::string& path) {
  std::string children;
  for (int i = 0; i < 100000; ++i) children += "<file name=\"f\" rev=\"A\"/>";
  WriteText(path, ManyAttributes("ping", 100000, "", children));
}

void WriteDuplicateAfterManyAttributes(const std::string& path) {
  WriteText(path, ManyAttributes("ping", 160000, " a0=\"again\""));
}

const HostileDocument kDocuments[] = {
    {"ManyRootAttributes", WriteManyRootAttributes, "success"},
    {"ManyRootAttributesEchoed", WriteManyRootAttributesEchoed, "success"},
    {"ManyAttributesThenManyElements", WriteManyAttributesThenManyElements, "success"},
    {"DuplicateAfterManyAttributes", WriteDuplicateAfterManyAttributes, "failure"},
    {"HugeFileList", WriteHugeFileList, "failure"},
    {"LargeFileListWithinTheLimits", WriteLargeFileList, "success"},
    {"TooManyElements", WriteTooManyElements, "failure"},
    {"DeeplyNested", WriteDeeplyNested, "success"},
    {"NotUtf8", WriteNotUtf8, "failure"},
    {"Latin1Declared", WriteLatin1Declared, "success"},
    {"DoctypeWithEntityExpansion", WriteDoctypeEntities, "failure"},
    {"DoctypeWithExternalSubset", WriteDoctypeExternal, "failure"},
};

class HostileDocumentTest : public HostileAgentTest,
                            public ::testing::WithParamInterface<HostileDocument> {};

TEST_P(HostileDocumentTest, IsServedOrRefusedAndTheAgentGoesOn) {
  const HostileDocument& document = GetParam();
  TarvoClient client(agent_->portFile());
  std::string error;
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before a registry is chosen" : "with the registry chosen");
    if (round == 1) {
      // A command that only a specific registry has makes the listener choose that registry for
      // good (through preLoginEx); from then on it no longer reads the documents itself.
      e2e::Request choose = NewRequest("wlnInfo");
      TarvoThinResponse chosen;
      ASSERT_TRUE(e2e::Exchange(client, choose, chosen));
      ASSERT_EQ(e2e::ReplyDocument(chosen)["result"], "success") << chosen.text;
    }
    std::string dir;
    ASSERT_TRUE(TarvoMakeRequestDirectory(requests_, dir, error)) << error;
    document.write(dir + "/" + kTarvoCommandFile);
    ASSERT_TRUE(client.Send(TarvoMakeThinRequest(dir, kTarvoCommandFile), error)) << error;
    TarvoThinResponse reply;
    ASSERT_TRUE(client.WaitForAny(kDocumentWait, reply, error)) << error;
    std::map<std::string, std::string> answer = e2e::ReplyDocument(reply);
    // The listener answers a document it cannot read with its own failure document (in
    // "QorTemp"); the request processor writes its own into the request's directory.
    if (round == 1 || document.expectedResult == std::string("success")) {
      EXPECT_EQ(reply.dirname, dir) << reply.text;
    }
    EXPECT_EQ(answer["result"], document.expectedResult) << reply.text;
    if (document.expectedResult == std::string("failure") && round == 1) {
      EXPECT_EQ(answer["errorcode"], "RUV0391010657") << reply.text;
    }
  }
  client.Close();
  EXPECT_TRUE(PingServed());
  const long peak = PeakResidentKiB(Pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kMemoryLimitKiB) << "peak resident memory " << peak << " KiB";
  RecordProperty("agent_peak_resident_kib", std::to_string(peak));
}

// A stop while the listener reads a document with very many attributes: the agent ends promptly
// with 0 (it waited for the read, which took most of a minute while the read was quadratic).
TEST_F(HostileAgentTest, AStopWhileADocumentWithManyAttributesIsReadIsPrompt) {
  TarvoClient client(agent_->portFile());
  std::string error;
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  std::string dir;
  ASSERT_TRUE(TarvoMakeRequestDirectory(requests_, dir, error)) << error;
  // Twice the attributes of the document that took a minute: read one by one, the stop would wait
  // minutes.
  WriteText(dir + "/" + kTarvoCommandFile, ManyAttributes("ping", 320000));
  ASSERT_TRUE(client.Send(TarvoMakeThinRequest(dir, kTarvoCommandFile), error)) << error;
  EXPECT_EQ(agent_->Stop(SIGTERM), 0) << agent_->Stdout() << agent_->Stderr();
  client.Close();
}

INSTANTIATE_TEST_SUITE_P(Documents, HostileDocumentTest, ::testing::ValuesIn(kDocuments),
                         [](const ::testing::TestParamInfo<HostileDocument>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace hostile
