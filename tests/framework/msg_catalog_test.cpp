// Message catalogues: keys found on QOR_MSG_PATH, the default text otherwise, parameters.
#include "QorMsgCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.h"
#include "scoped_temp_dir.h"
#include "support/os.h"

namespace {

// Writes small catalogue files into temporary directories, points QOR_MSG_PATH at them and checks
// the text that lookups give back. The fixture's Build fixes the catalogue name and the default
// text, so that a test varies just the key and the parameters. What was read from a file is kept
// for the whole process, so the fixture resets that cache around each test, and a test that
// rewrites a catalogue must reset it again to see the change. The list of directories is also
// checked by itself, without a lookup.
const char kKey[] = "VelTarvoRequestProcessor.Error.RUV0391010657";

class MsgCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { QorMsgCatalog::ResetCache(); }
  void TearDown() override { QorMsgCatalog::ResetCache(); }
  // The fixed default text doubles as the sign that no directory had the key.
  static QorUnicodeString Build(const char* key, const QorUnicodeString* parameters = nullptr,
                                int count = 0) {
    return QorMsgCatalog::BuildMessage("VelTarvoErrorCatalog", key, parameters, count,
                                       "default text");
  }

  ScopedTempDir first_, second_;
  // The variable starts out unset; the test of the shipped catalogue relies on this, as it never
  // sets it.
  ScopedEnv msgPath_{"QOR_MSG_PATH", nullptr};
};

TEST_F(MsgCatalogTest, KeyOnTheSearchPathGivesItsText) {
  ScopedTempDir::WriteAll(first_.File("VelTarvoErrorCatalog.msg"),
                          "# the client's errors\n"
                          "\n"
                          "no equals sign here\n"
                          "  VelTarvoRequestProcessor.Error.RUV0391010657 =  Logout refused.  \r\n"
                          "Other.Key=a = b\n");
  msgPath_.Set(first_.path().c_str());
  // Blanks around the key and the text are dropped, and so is the carriage return before the
  // line's end.
  EXPECT_EQ(Build(kKey), "Logout refused.");
  // The line is split at its first equals sign; the second one belongs to the text.
  EXPECT_EQ(Build("Other.Key"), "a = b");
  EXPECT_EQ(Build("Missing.Key"), "default text");
  EXPECT_EQ(Build(""), "default text");
}

TEST_F(MsgCatalogTest, DirectoriesAreSearchedInOrderUntilOneHasTheKey) {
  ScopedTempDir::WriteAll(first_.File("VelTarvoErrorCatalog.msg"), "Only.First = from first\n");
  ScopedTempDir::WriteAll(second_.File("VelTarvoErrorCatalog.msg"),
                          "Only.First = shadowed\nOnly.Second = from second\n");
  const std::string list(1, test_support::PathListSeparator());
  // A directory that does not exist and an empty entry come first, and neither may end the search.
  std::string path = "/no/such/dir" + list + list + first_.path() + list + second_.path();
  msgPath_.Set(path.c_str());
  EXPECT_EQ(Build("Only.First"), "from first");
  // The first directory has a catalogue of this name but not the key, so the search must go on
  // past a file that was found.
  EXPECT_EQ(Build("Only.Second"), "from second");
}

TEST_F(MsgCatalogTest, TheInstalledDataDirectoriesComeAfterTheSearchPath) {
  // With the variable unset, the search list is exactly the installed directories.
  const std::vector<std::string> installed = QorMsgCatalog::SearchDirectories();
  EXPECT_EQ(installed, QorMsgCatalog::InstalledDirectories());
  // Beside the program first (an installed tree may be moved), the configured prefix's last.
  const std::string program = test_support::ProgramFile();
  ASSERT_FALSE(program.empty());
  const std::string programDir =
      program.substr(0, program.find_last_of(test_support::PathSeparator()));
  ASSERT_GE(installed.size(), 2u);
  EXPECT_EQ(installed.front(), test_support::JoinPath(programDir, TARVO_MSG_DIR_FROM_BIN));
  const std::string tail = "/share/tarvo";
  ASSERT_GE(installed.back().size(), tail.size());
  EXPECT_EQ(installed.back().substr(installed.back().size() - tail.size()), tail);
  EXPECT_EQ(installed.back().front(), '/');

  const std::string list(1, test_support::PathListSeparator());
  // Empty entries at the start, in the middle and at the end add nothing to the list: two
  // directories remain.
  msgPath_.Set((list + list + first_.path() + list + list + second_.path() + list).c_str());
  std::vector<std::string> expected{first_.path(), second_.path()};
  expected.insert(expected.end(), installed.begin(), installed.end());
  EXPECT_EQ(QorMsgCatalog::SearchDirectories(), expected);

  // The second directory is now both on the path and installed, and is listed twice: duplicates
  // are not merged.
  QorMsgCatalog::SetInstalledDirectories({second_.path()});
  EXPECT_EQ(QorMsgCatalog::SearchDirectories(),
            (std::vector<std::string>{first_.path(), second_.path(), second_.path()}));
  // The replaced list is state shared by the process, so it is put back before the test ends. The
  // check in between is an EXPECT, so this line is reached even when that check fails.
  QorMsgCatalog::ResetInstalledDirectories();
  EXPECT_EQ(QorMsgCatalog::SearchDirectories(), expected);
}

TEST_F(MsgCatalogTest, AProgramOfTheBuildTreeReadsTheShippedCatalogue) {
  // No QOR_MSG_PATH: the source tree's data directory answers for a program run from the build
  // tree, as this test program is.
  const std::vector<std::string> installed = QorMsgCatalog::InstalledDirectories();
  EXPECT_NE(std::find(installed.begin(), installed.end(), TARVO_DATA_DIR), installed.end());
  EXPECT_EQ(Build(kKey), "Invalid request format, error while parsing the request.");
}

TEST_F(MsgCatalogTest, NoCatalogueGivesTheDefaultText) {
  msgPath_.Set(first_.path().c_str());  // empty directory
  // The installed directories are still searched after the empty one, so the key must be one that
  // the shipped catalogue lacks.
  EXPECT_EQ(Build("Tests.Only.Key"), "default text");
  msgPath_.Set(nullptr);
  QorMsgCatalog::ResetCache();
  // kKey is in the shipped catalogue, so here it is the catalogue's name that must be unknown.
  EXPECT_EQ(QorMsgCatalog::BuildMessage("NoSuchCatalogForTests", kKey, nullptr, 0, "fallback"),
            "fallback");
  // A catalogue is a name, never a path.
  ScopedTempDir::WriteAll(first_.File("evil.msg"), "K = found through a path\n");
  std::string sneaky = first_.path() + "/evil";
  EXPECT_EQ(QorMsgCatalog::BuildMessage(sneaky, "K", nullptr, 0, "refused"), "refused");
}

TEST_F(MsgCatalogTest, FilesAreReadOncePerProcessUntilReset) {
  const std::string file = first_.File("VelTarvoErrorCatalog.msg");
  ScopedTempDir::WriteAll(file, "K = old\n");
  msgPath_.Set(first_.path().c_str());
  EXPECT_EQ(Build("K"), "old");
  ScopedTempDir::WriteAll(file, "K = new\n");
  EXPECT_EQ(Build("K"), "old");
  QorMsgCatalog::ResetCache();
  EXPECT_EQ(Build("K"), "new");
}

TEST_F(MsgCatalogTest, ParametersReplaceTheirMarkersOnce) {
  ScopedTempDir::WriteAll(first_.File("VelTarvoErrorCatalog.msg"),
                          "P = %2 then %1, %3 stays, 100%\n");
  msgPath_.Set(first_.path().c_str());
  // The second parameter looks like a marker itself, to show that inserted text is not searched
  // again: %2 becomes "%1" and stays so, while the pattern's own %1 becomes "one". With two
  // parameters %3 has no value and is kept, as is the bare percent sign.
  const QorUnicodeString parameters[] = {"one", "%1"};
  EXPECT_EQ(Build("P", parameters, 2), "%1 then one, %3 stays, 100%");
  EXPECT_EQ(Build("P"), "%2 then %1, %3 stays, 100%");
  // Parameters are put into the default text too, not just into text from a catalogue.
  EXPECT_EQ(
      QorMsgCatalog::BuildMessage("VelTarvoErrorCatalog", "Absent", parameters, 1, "default %1"),
      "default one");
}

TEST_F(MsgCatalogTest, ConcurrentLookupsAgree) {
  ScopedTempDir::WriteAll(first_.File("VelTarvoErrorCatalog.msg"), "K = shared\n");
  msgPath_.Set(first_.path().c_str());
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock.
  std::vector<std::string> results(8);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, t] {
      // SetUp emptied the cache, so the first lookups may meet while the file is yet to be read.
      for (int i = 0; i < 50; ++i) results[t] = Build("K").str();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, "shared");
}

}  // namespace
