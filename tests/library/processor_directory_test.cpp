// Request directories that the processor will not use: a symbolic link, another user's
// directory, one that the group or others may write to, and none at all (a path where nothing
// stands, or a file). Nothing is read from them or written into them; the failure document goes
// to the temporary directory, as for a thin request that cannot be read, under a name of its own.
// A command document that is a symbolic link is not followed. A plain directory of the user keeps
// working as before.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "VelTarvoClientTrace.h"
#include "library/processor_fixture.h"

namespace processor_test {
namespace {

namespace fs = std::filesystem;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Every entry under dir with its content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    entries[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "";
  }
  return entries;
}

std::string Document(const std::string& cname) {
  return "<?xml version=\"1.0\"?><command cname=\"" + cname + "\" cse=\"CAD\"/>";
}

std::string ThinRequest(const std::string& dir) {
  return "<?xml version=\"1.0\"?><request filename=\"cmd.xml\" dirname=\"" + dir + "\"/>";
}

class RequestDirectoryTest : public ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    RegisterScriptedHandler("saveEx", HandlerScript{});
  }
  // A directory under the request directory holding a command document for "saveEx".
  std::string MakeDirectory(const std::string& name, mode_t mode) {
    const std::string dir = RequestFile(name);
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    ScopedTempDir::WriteAll(dir + "/cmd.xml", Document("saveEx"));
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
    return dir;
  }
};

TEST_F(RequestDirectoryTest, UnusableDirectoryIsRefusedAndNothingInItIsTouched) {
  ScopedEnv temp("QorTemp", Scratch().c_str());
  struct Case {
    const char* label;
    std::string dirname;  // named by the thin request
    std::string watched;  // whose content must stay as it is
    const char* reason;
  };
  const std::string target = MakeDirectory("target", 0700);
  const std::string link = RequestFile("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string file = RequestFile("file");
  ScopedTempDir::WriteAll(file, Document("saveEx"));
  std::vector<Case> cases = {
      {"nothing there", RequestFile("missing"), RequestDir(), "it does not exist"},
      {"a file", file, RequestDir(), "it is not a directory"},
      {"symbolic link", link, target, "it is a symbolic link"},
      {"symbolic link with a slash", link + "/", target, "it is a symbolic link"},
      {"group may write", MakeDirectory("group", 0770), "", "the group or others may write to it"},
      {"others may write", MakeDirectory("others", 0703), "",
       "the group or others may write to it"},
      {"shared like /tmp", MakeDirectory("shared", 01777), "",
       "the group or others may write to it"},
  };
  if (::geteuid() == 0) {
    const std::string foreign = MakeDirectory("foreign", 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's", foreign, "", "it belongs to another user"});
  }
  std::map<std::string, XmlNode> documents;  // each case's, by its path
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.watched.empty()) c.watched = c.dirname;
    const auto before = Snapshot(c.watched);
    VelTarvoTraceCapture trace("VelTarvoDetails");
    Events().Clear();

    const RunOutcome outcome = RunProcessor(ThinRequest(c.dirname));

    EXPECT_EQ(outcome.result, -1);
    ASSERT_FALSE(connection_->Writes().empty());
    const std::optional<XmlNode> reply = ParseXmlText(connection_->Writes().back());
    ASSERT_TRUE(reply.has_value());
    const std::string path = outcome.responsePath;
    EXPECT_EQ(*reply, ThinResponseFor(path));
    EXPECT_EQ(fs::path(path).parent_path(), Scratch());
    const XmlNode expected =
        FailureDocument(Attributes{{"result", "failure"}, {"cname", ""}, {"cse", ""}},
                        std::string("The request directory is refused: ") + c.reason + ".");
    EXPECT_EQ(ParseXmlFile(path), expected);
    EXPECT_TRUE(documents.emplace(path, expected).second) << "a name taken before: " << path;
    EXPECT_TRUE(trace.Contains(std::string(" Request directory refused (") + c.reason +
                               ") : " + c.dirname));
    EXPECT_EQ(Snapshot(c.watched), before);
    EXPECT_TRUE(Handlers().Calls().empty());
  }
  // No later request's failure has replaced an earlier one's document.
  for (const auto& [path, expected] : documents) EXPECT_EQ(ParseXmlFile(path), expected) << path;
}

TEST_F(RequestDirectoryTest, PlainDirectoryOfTheUserIsServed) {
  for (mode_t mode : {0700, 0750, 0755}) {
    SCOPED_TRACE(mode);
    Handlers().Clear();
    const std::string dir = MakeDirectory("plain" + std::to_string(mode), mode);
    const RunOutcome outcome = RunProcessor(ThinRequest(dir));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.responsePath, dir + "/HandlerResponse.xml");
    EXPECT_EQ(Handlers().Calls(), std::vector<std::string>{"execute:saveEx"});
  }
}

TEST_F(RequestDirectoryTest, CommandDocumentThatIsALinkIsNotFollowed) {
  const std::string elsewhere = Scratch() + "/elsewhere.xml";
  ScopedTempDir::WriteAll(elsewhere, Document("saveEx"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), RequestFile("cmd.xml").c_str()), 0);

  const RunOutcome outcome = RunProcessor(ThinRequestFor("cmd.xml"));

  EXPECT_EQ(outcome.result, -1);
  EXPECT_TRUE(Handlers().Calls().empty());
  EXPECT_EQ(OnlyReply(), ThinResponseFor(RequestFile("Response.xml")));
  const std::optional<XmlNode> document = ParseXmlFile(RequestFile("Response.xml"));
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(
      document->attributes,
      (Attributes{
          {"result", "failure"}, {"cname", ""}, {"cse", ""}, {"errorcode", "RUV0391010657"}}));
}

}  // namespace
}  // namespace processor_test
