// The listener's working directory under "QorTemp", and the listener's own failure reply, with the
// temporary directory set and unset.
#include <fstream>
#include <string>

#include "VelTarvoClientTrace.h"
#include "library/controller_fixture.h"

namespace controller_test {
namespace {

// Checks what the main listener does with its temporary directory at start-up and when a request
// fails. Each test settles "QorTemp" first, then starts the listener and delivers a request that
// names no document, which forces the listener's own failure reply. The trace, the replies and the
// files on disk are compared afterwards.
class ControllerWorkingDirectoryTest : public FakeConnectionControllerTest {
 protected:
  // A request that names no command document: the registry cannot be chosen.
  const std::string kUnreadableRequest = "<request dirname=\"\" filename=\"\"/>";
};

TEST_F(ControllerWorkingDirectoryTest, WithQorTempTheListenerMakesItsDirectoryAndAnswersFailures) {
  const std::string failureDocument = tempDir_ + "/Response.xml";
  // Old content is put in place so that the comparison of the whole file below also proves that it
  // was replaced, not appended to.
  std::ofstream(failureDocument) << "left over from an earlier failure";
  VelTarvoTraceCapture capture("VelTarvoDetails");
  StartMainListener();
  EXPECT_TRUE(capture.Contains(" TARVOREQUEST Unique Directory Path: " + WorkingDirectory()));
  EXPECT_TRUE(FileExists(WorkingDirectory()));

  EXPECT_EQ(Exchange(kUnreadableRequest), "<?xml version=\"1.0\"?><response dirname=\"" + tempDir_ +
                                              "\" filename=\"Response.xml\">SomeThing</response>");
  EXPECT_EQ(ScopedTempDir::ReadAll(failureDocument),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><response "
            "result=\"failure\"><info><reason>Internal error occurred while processing "
            "request.</reason></info></response>");
}

TEST_F(ControllerWorkingDirectoryTest, WithoutQorTempThereIsNoDirectoryAndTheFailureReplyIsEmpty) {
  // The variable has to be unset before StartMainListener, because the directory is made while the
  // listener starts.
  qorTemp_->Set(nullptr);
  VelTarvoTraceCapture capture("VelTarvoDetails");
  StartMainListener();

  ASSERT_TRUE(DeliverAndAwaitNextRead(kUnreadableRequest));
  // An empty reply differs from no reply: exactly one must be recorded, with no text and marked as
  // delivered.
  ASSERT_EQ(Main().Replies().size(), 1u);
  EXPECT_EQ(Main().Replies()[0].text, "");
  EXPECT_TRUE(Main().Replies()[0].delivered);
  EXPECT_TRUE(capture.Contains(" Failed to get TARVOREQUEST Unique Directory Path."));
  EXPECT_TRUE(
      capture.Contains(" ] Server Socket Connection : Completed sending failure response."));
  EXPECT_FALSE(FileExists(tempDir_ + "/TARVOREQUEST"));
  EXPECT_FALSE(FileExists(tempDir_ + "/Response.xml"));
}

}  // namespace
}  // namespace controller_test
