// Trace channels: one line per statement, secrets masked in every line, captures, the sinks
// (off, streams, a buffered, rotated file that loses no line) and the choice made by TARVO_TRACE.
#include "VelTarvoClientTrace.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QorCheck.h"
#include "QorThreads.h"
#include "agent/agent_test_support.h"
#include "support/file_faults.h"

extern char** environ;

namespace {

VelTarvoClientTrace gChannel("TraceTest", "TraceTest", "STDOUT", 1024, 0);
VelTarvoClientTrace gOther("TraceOther", "TraceOther", "STDOUT", 1024, 0);

// The lines of a trace file, once the lines written so far have reached it.
std::vector<std::string> FileLines(const std::string& path) {
  VelTarvoTraceFlush();
  std::vector<std::string> lines;
  std::istringstream in(agent_test::ReadAll(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every test leaves the sink off and the rotation size at its default.
class TraceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    VelTarvoTraceConfigure("off");
    VelTarvoTraceSetRotationSize(0);
  }
};

TEST_F(TraceTest, EachStatementIsOneLineOfItsStep) {
  VelTarvoTraceCapture capture("TraceTest");
  VelTarvoClientTraceStep step(gChannel, "Thing::Do");
  step << " Port = " << 2000 << ", " << 7u << " " << -3L << " " << 9ul;
  step << VelTarvoClientTrace_returns << static_cast<int>(0x80004005u) << VelTarvoClientTrace_nl;
  step << QorUnicodeString(" text");
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{"Thing::Do: Port = 2000, 7 -3 9",
                                      "Thing::Do: returns -2147467259", "Thing::Do: text"}));
  EXPECT_TRUE(capture.Contains("Port = 2000"));
  EXPECT_FALSE(capture.Contains("Thing::Do"));  // the step is not part of the text
}

TEST_F(TraceTest, CaptureListensToItsChannelOrToAll) {
  VelTarvoTraceCapture mine("TraceTest");
  VelTarvoTraceCapture all;
  VelTarvoClientTraceStep a(gChannel, "A");
  VelTarvoClientTraceStep b(gOther, "B");
  a << " one";
  b << " two";
  EXPECT_EQ(mine.Lines(), (std::vector<std::string>{"A: one"}));
  EXPECT_TRUE(all.Contains(" one"));
  EXPECT_TRUE(all.Contains(" two"));
}

TEST_F(TraceTest, ControlCharactersCannotSplitALine) {
  VelTarvoTraceCapture capture("TraceTest");
  VelTarvoClientTraceStep step(gChannel, "S");
  step << "a\nb\rc\x01"
       << "\td";
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"S:a\\nb\\rc\\x01\td"}));
}

// Wherever a control character stands in a long text (inside, before or after a block of the
// search), it is found and escaped.
TEST_F(TraceTest, ControlCharactersAreFoundAnywhereInALongLine) {
  VelTarvoTraceCapture capture("TraceTest");
  VelTarvoClientTraceStep step(gChannel, "S");
  for (std::size_t at : {0, 1, 31, 32, 33, 63, 64, 65, 95, 100, 140}) {
    for (const char* control : {"\x1f", "\x7f", "\n"}) {
      const std::string text = std::string(at, 'a') + control + std::string(140 - at, 'b');
      const std::string escaped = control[0] == '\n'   ? "\\n"
                                  : control[0] == 0x1f ? "\\x1f"
                                                       : "\\x7f";
      step << text.c_str();
      EXPECT_EQ(capture.Lines().back(),
                "S:" + std::string(at, 'a') + escaped + std::string(140 - at, 'b'))
          << "at " << at;
    }
  }
  step << std::string(100, 'c').c_str() << "\t";  // a tab stays as it is
  EXPECT_EQ(capture.Lines().back(), "S:" + std::string(100, 'c') + "\t");
}

struct MaskCase {
  const char* input;
  const char* expected;
};

TEST(TraceMask, SecretsBecomeStars) {
  const MaskCase cases[] = {
      {R"(<request password="hunter2" user="bob"/>)", R"(<request password="***" user="bob"/>)"},
      {"PASSWD = 'two words'", "PASSWD = '***'"},
      {"db_pwd=abc def", "db_pwd=*** def"},
      {"client_secret=s3&next=1", "client_secret=***&next=1"},
      {R"(authToken="t1" Ticket='t2')", R"(authToken="***" Ticket='***')"},
      {"ticket=T-1;x=2", "ticket=***;x=2"},
      {R"(userCredential = "c")", R"(userCredential = "***")"},
      {R"(<x cas_transient="ct" passport_url="https://p"/>)",
       R"(<x cas_transient="***" passport_url="https://p"/>)"},
      {"<a CAS_Transient = &quot;v&quot; />", "<a CAS_Transient = &quot;***&quot; />"},
      {" CAS Transient URL    = https://cas/x?a=b", " CAS Transient URL    = ***"},
      {"line1\n CAS Transient URL = v\nnext=1", "line1\n CAS Transient URL = ***\nnext=1"},
      {"cas transient url=v", "cas transient url=***"},
      {"c: CAS TRANSIENT url (none) cas transient url = v",
       "c: CAS TRANSIENT url (none) cas transient url = ***"},
      {"db_Pwd:x=1 name.PASSWORD-2=v", "db_Pwd:x=*** name.PASSWORD-2=***"},
      {R"(password="unterminated)", R"(password="***)"},
      // Left alone: other names, no "=", empty values.
      {R"(user="bob" mode="extended")", R"(user="bob" mode="extended")"},
      {" Parsing XML : /tmp/token/secret.xml", " Parsing XML : /tmp/token/secret.xml"},
      {R"(path=/tmp/secretive)", R"(path=/tmp/secretive)"},
      {R"(password="")", R"(password="")"},
      {" Passport URL         = https://p", " Passport URL         = https://p"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(VelTarvoTraceMask(c.input), c.expected) << "input: " << c.input;
  }
}

// Every form in which a secret can stand in a line: element text, name/value pairs, line breaks
// around "=", and each secret name of the list, as a part of a name or as a word of it.
TEST(TraceMask, EveryFormOfASecretIsMasked) {
  const MaskCase cases[] = {
      // Element text, whatever the element carries or holds.
      {"<password>S1</password>", "<password>***</password>"},
      {R"(<Token type="opaque">S2</Token> after)", R"(<Token type="opaque">***</Token> after)"},
      {"<a><user_pin>1234</user_pin><b>free</b></a>", "<a><user_pin>***</user_pin><b>free</b></a>"},
      {"<password><![CDATA[S3]]></password>", "<password><![CDATA[***]]></password>"},
      {"<credentials><user>bob</user><key>S4</key></credentials><x>free</x>",
       "<credentials><user>***</user><key>***</key></credentials><x>free</x>"},
      {"<ns:Secret>S5", "<ns:Secret>***"},
      {"<password/><x>free</x>", "<password/><x>free</x>"},
      // Name/value pairs, in either order, and their element text.
      {R"(<param name="password" value="S6"/>)", R"(<param name="password" value="***"/>)"},
      {R"(<param value='S7' NAME='api_key'/>)", R"(<param value='***' NAME='api_key'/>)"},
      {R"(<entry key="session">S8</entry>)", R"(<entry key="session">***</entry>)"},
      {R"(<param name="colour" value="blue"/>)", R"(<param name="colour" value="blue"/>)"},
      // Blanks and line breaks around "=".
      {"password\n=\"S9\"", "password\n=\"***\""},
      {"token\r\n\t=\t\"S10\"", "token\r\n\t=\t\"***\""},
      {"x=1 secret =\n S11", "x=1 secret =\n ***"},
      // A letter after the secret word, and the names beyond the first list.
      {R"(passwordHint="S12" tokens=S13)", R"(passwordHint="***" tokens=***)"},
      {R"(apikey="a" api_key="b" X-Api-Key="c" passphrase="d")",
       R"(apikey="***" api_key="***" X-Api-Key="***" passphrase="***")"},
      {R"(pin="1" user_pin="2" userPin="3" PIN_CODE="4")",
       R"(pin="***" user_pin="***" userPin="***" PIN_CODE="***")"},
      {R"(auth="a" x-auth="b" Authorization="Bearer c" proxyAuth="d")",
       R"(auth="***" x-auth="***" Authorization="***" proxyAuth="***")"},
      {R"(cookie="a" Set-Cookie="b" session="c" sessionId="d" bearer="e")",
       R"(cookie="***" Set-Cookie="***" session="***" sessionId="***" bearer="***")"},
      {R"(private_key="a" privateKey="b" ssh-private-key="c")",
       R"(private_key="***" privateKey="***" ssh-private-key="***")"},
      // A word must stand as a word: left alone.
      {R"(spinning="yes" author="ann" sessions="3" pinned="no" cookiejar="j")",
       R"(spinning="yes" author="ann" sessions="3" pinned="no" cookiejar="j")"},
      {"<spinning>S</spinning><author>ann</author>", "<spinning>S</spinning><author>ann</author>"},
      // A letter beyond ASCII in the name: the name still contains the secret word.
      {"passwordé=\"S14\" tokenÜber=S15 ключ_secret='S16'",
       "passwordé=\"***\" tokenÜber=*** ключ_secret='***'"},
      // Markup quoted inside a CDATA section or a comment of another element; what it leaves
      // open ends with the section.
      {"<data><![CDATA[<password>S18</password>]]></data>",
       "<data><![CDATA[<password>***</password>]]></data>"},
      {R"(<log><![CDATA[<p name="token" value="S19"/><q>free</q>]]></log>)",
       R"(<log><![CDATA[<p name="token" value="***"/><q>free</q>]]></log>)"},
      {"<![CDATA[<secret>S20]]><x>free</x>", "<![CDATA[<secret>***]]><x>free</x>"},
      {"<!-- <pin>S21</pin> --><x>free</x>", "<!-- <pin>***</pin> --><x>free</x>"},
      {"<a><![CDATA[<!-- <pin>S22</pin> -->]]></a>", "<a><![CDATA[<!-- <pin>***</pin> -->]]></a>"},
      {"<a><![CDATA[<b>free</b>]]></a>", "<a><![CDATA[<b>free</b>]]></a>"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(VelTarvoTraceMask(c.input), c.expected) << "input: " << c.input;
  }
}

// A long text full of secrets, tags and broken pieces costs a time linear in its length: a
// quadratic pass would keep this test past its time-out (32 MiB, over two million masks).
TEST(TraceMask, CostStaysLinearInTheText) {
  const std::string pieces[] = {"pwd=x ", "<pin>1</pin>", "<<", "<a b='", "'>", "=\n"};
  std::string text;
  std::size_t masks = 0;
  for (std::size_t i = 0; text.size() < (32u << 20); ++i) {
    const std::string& piece = pieces[i % 6];
    text += piece;
    if (i % 6 < 2) ++masks;
  }
  const std::string masked = VelTarvoTraceMask(text);
  std::size_t found = 0;
  for (std::size_t at = masked.find("***"); at != std::string::npos;
       at = masked.find("***", at + 3)) {
    ++found;
  }
  EXPECT_EQ(found, masks);
}

// Markup inside sections and comments, closed or not, nested or not, costs a time linear in the
// text too (32 MiB each).
TEST(TraceMask, QuotedMarkupCostStaysLinearInTheText) {
  struct Case {
    const char* unit;
    std::size_t masksPerUnit;
  };
  const Case cases[] = {
      {"<![CDATA[<!--<pin>1</pin>-->]]>", 1},
      {"<!--<![CDATA[<pin>1</pin>]]>-->", 1},
      {"<![CDATA[", 0},
      {"<!--<![CDATA[", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    std::string text;
    std::size_t units = 0;
    for (; text.size() < (32u << 20); ++units) text += c.unit;
    const std::string masked = VelTarvoTraceMask(text);
    std::size_t found = 0;
    for (std::size_t at = masked.find("***"); at != std::string::npos;
         at = masked.find("***", at + 3)) {
      ++found;
    }
    EXPECT_EQ(found, units * c.masksPerUnit);
  }
}

TEST(TraceMask, RegisteredSecretsAreMaskedWhereverTheyAppear) {
  VelTarvoTraceRegisterSecret("");  // ignored
  VelTarvoTraceRegisterSecret("tk-777");
  VelTarvoTraceRegisterSecret("tk-777-long");  // contains the first: masked whole
  EXPECT_EQ(VelTarvoTraceMask("url?t=tk-777-long&u=tk-777;"), "url?t=***&u=***;");
  EXPECT_EQ(VelTarvoTraceMask("nothing here"), "nothing here");
}

TEST_F(TraceTest, CapturedLinesAreMasked) {
  VelTarvoTraceRegisterSecret("registered-9f3");
  VelTarvoTraceCapture capture("TraceTest");
  VelTarvoClientTraceStep step(gChannel, "S");
  step << " token=" << QorUnicodeString("abc") << " and registered-9f3";
  step << " CAS Transient URL    = "
       << "https://cas/abc";
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{"S: token=*** and ***", "S: CAS Transient URL    = ***"}));
}

TEST_F(TraceTest, OffProducesNothing) {
  agent_test::TempDir dir;
  const std::string log = dir / "t.log";
  VelTarvoClientTraceStep step(gChannel, "S");
  ASSERT_EQ(VelTarvoTraceConfigure("file:" + log), S_OK);
  EXPECT_TRUE(VelTarvoClientTrace::IsEnabled());
  step << " while on";
  ASSERT_EQ(VelTarvoTraceConfigure("off"), S_OK);
  EXPECT_FALSE(VelTarvoClientTrace::IsEnabled());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  step << " while off";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<std::string> lines = FileLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("while on"), std::string::npos);
}

TEST_F(TraceTest, StreamSinksWriteWholeLines) {
  VelTarvoClientTraceStep step(gChannel, "S");
  ASSERT_EQ(VelTarvoTraceConfigure("stdout"), S_OK);
  testing::internal::CaptureStdout();
  step << " to stdout";
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("TraceTest ["), std::string::npos);
  EXPECT_NE(out.find("S: to stdout\n"), std::string::npos);
  ASSERT_EQ(VelTarvoTraceConfigure("stderr"), S_OK);
  testing::internal::CaptureStderr();
  step << " to stderr";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("S: to stderr\n"), std::string::npos);
}

// The time now as a trace line writes it (such texts sort as the times they name).
std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms.count() % 1000));
  return std::string(text) + millis;
}

TEST_F(TraceTest, FileLinesCarryTimeChannelThreadStepAndText) {
  agent_test::TempDir dir;
  const std::string log = dir / "t.log";
  ASSERT_EQ(VelTarvoTraceConfigure("file:" + log), S_OK);
  VelTarvoClientTraceStep step(gChannel, "Thing::Do");
  const std::string before = UtcNow();
  step << " hello";
  step << " again";  // the same second, most likely: the time text is reused
  const std::string after = UtcNow();
  const std::vector<std::string> lines = FileLines(log);
  ASSERT_EQ(lines.size(), 2u);
  const std::regex format(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z TraceTest \[(\d+)\] Thing::Do: hello)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
  EXPECT_EQ(std::stoul(match[1]), QorThreads::GetCurrentThreadId());
  for (const std::string& line : lines) {
    const std::string stamp = line.substr(0, before.size());
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
  }
  struct stat info;
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TraceTest, RefusedSpecsChangeNothing) {
  agent_test::TempDir dir;
  const std::string log = dir / "t.log";
  ASSERT_EQ(VelTarvoTraceConfigure("file:" + log), S_OK);
  const std::string target = dir / "elsewhere";
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
  for (const char* spec : {"bogus", "file:", "STDOUT", ""}) {
    EXPECT_TRUE(FAILED(VelTarvoTraceConfigure(spec))) << spec;
  }
  EXPECT_TRUE(
      FAILED(VelTarvoTraceConfigure("file:" + (dir / "link"))));      // a link is never followed
  EXPECT_TRUE(FAILED(VelTarvoTraceConfigure("file:" + dir.path())));  // nor a directory used
  EXPECT_FALSE(std::filesystem::exists(target));
  VelTarvoClientTraceStep step(gChannel, "S");
  step << " still here";
  EXPECT_EQ(FileLines(log).size(), 1u);
}

// A trace line often stands between a failure and its report: a file that cannot take the line
// costs the line, never the reason that the caller is about to report. Once the file takes lines
// again, they arrive.
TEST_F(TraceTest, FullDiskCostsTheLinesButNeverTheCallersLastError) {
  using test_support::FileFaults;
  agent_test::TempDir dir;
  const std::string log = dir / "t.log";
  VelTarvoClientTraceStep step(gChannel, "S");
  {
    FileFaults faults;
    faults.OnlyWhere(log).Fail(FileFaults::kWrite, ENOSPC).Install();
    ASSERT_EQ(VelTarvoTraceConfigure("file:" + log), S_OK);
    QorSetLastError(E_INVALIDARG, "the parse's own reason");
    // A line this long is written at once by the thread that traces it.
    step << " lost on a full disk " << std::string(1 << 20, 'x').c_str();
    step << " lost too";
    VelTarvoTraceFlush();
    EXPECT_GT(FileFaults::Fired(FileFaults::kWrite), 0) << "the fault never struck";
    EXPECT_EQ(QorGetLastErrorCode(), E_INVALIDARG);
    EXPECT_STREQ(QorGetLastErrorText(), "the parse's own reason");
  }
  step << " after the disk has room again";
  const std::vector<std::string> lines = FileLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("after the disk has room again"), std::string::npos) << lines[0];
}

TEST_F(TraceTest, FileIsRotatedKeepingOnePreviousFile) {
  agent_test::TempDir dir;
  const std::string log = dir / "t.log";
  constexpr std::size_t kLimit = 4096;
  VelTarvoTraceSetRotationSize(kLimit);
  ASSERT_EQ(VelTarvoTraceConfigure("file:" + log), S_OK);
  VelTarvoClientTraceStep step(gChannel, "S");
  const int kLines = 300;  // about 25 KiB: several rotations
  for (int i = 0; i < kLines; ++i) step << " line " << i << " " << std::string(40, 'x').c_str();
  VelTarvoTraceFlush();

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"t.log", "t.log.1"}));
  EXPECT_LE(std::filesystem::file_size(log), kLimit);
  EXPECT_LE(std::filesystem::file_size(log + ".1"), kLimit);
  // The two files hold the newest lines without a gap.
  std::vector<std::string> lines = FileLines(log + ".1");
  for (const std::string& line : FileLines(log)) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  const int first = kLines - static_cast<int>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string expected = "S: line " + std::to_string(first + static_cast<int>(i)) + " ";
    EXPECT_NE(lines[i].find(expected), std::string::npos) << lines[i];
  }
}

// Enough lines to fill the sink's buffer several times: every line whole, each thread's lines in
// the order it wrote them.
TEST_F(TraceTest, LinesOfManyThreadsStayWholeAndInOrder) {
  agent_test::TempDir dir;
  const std::string log = dir / "t.log";
  ASSERT_EQ(VelTarvoTraceConfigure("file:" + log), S_OK);
  VelTarvoTraceCapture capture("TraceTest");
  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  const std::string padding(100, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      VelTarvoClientTraceStep step(gChannel, "Worker");
      for (int i = 0; i < kLines; ++i) {
        step << " thread " << t << " line " << i << " " << padding.c_str() << " end";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = FileLines(log);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::regex format(R"(\S+ TraceTest \[\d+\] Worker: thread (\d) line (\d+) p+ end)");
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, format)) << line;
    const int thread = std::stoi(match[1]);
    ASSERT_LT(thread, kThreads) << line;
    ASSERT_EQ(std::stoi(match[2]), next[thread]) << line;
    ++next[thread];
  }
  EXPECT_EQ(capture.Lines().size(), static_cast<std::size_t>(kThreads * kLines));
}

// Without a flush, lines reach the file by themselves, soon.
TEST_F(TraceTest, LinesReachTheFileWithoutAFlush) {
  agent_test::TempDir dir;
  const std::string log = dir / "t.log";
  ASSERT_EQ(VelTarvoTraceConfigure("file:" + log), S_OK);
  VelTarvoClientTraceStep step(gChannel, "S");
  step << " first";
  step << " second";
  std::string content;
  for (int i = 0; i < 1000 && content.find("S: second\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    content = agent_test::ReadAll(log);
  }
  EXPECT_NE(content.find("S: first\n"), std::string::npos) << content;
  EXPECT_NE(content.find("S: second\n"), std::string::npos) << content;
}

// The lines written before a change of sink are in the previous file when the change returns.
TEST_F(TraceTest, ChangingTheSinkWritesThePreviousFilesLinesFirst) {
  agent_test::TempDir dir;
  VelTarvoClientTraceStep step(gChannel, "S");
  for (const std::string& next : {"file:" + (dir / "b.log"), std::string("off")}) {
    SCOPED_TRACE(next);
    const std::string log = dir / "a.log";
    std::filesystem::remove(log);
    ASSERT_EQ(VelTarvoTraceConfigure("file:" + log), S_OK);
    for (int i = 0; i < 100; ++i) step << " before " << i;
    ASSERT_EQ(VelTarvoTraceConfigure(next), S_OK);
    step << " after";
    std::istringstream in(agent_test::ReadAll(log));  // read without a flush
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
      EXPECT_NE(line.find("S: before " + std::to_string(count)), std::string::npos) << line;
    }
    EXPECT_EQ(count, 100);
  }
  const std::vector<std::string> after = FileLines(dir / "b.log");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find("S: after"), std::string::npos);
}

// A forked child writes its own lines, and never the lines that its parent had buffered.
TEST_F(TraceTest, AForkedChildWritesOnlyItsOwnLines) {
  agent_test::TempDir dir;
  const std::string log = dir / "t.log";
  ASSERT_EQ(VelTarvoTraceConfigure("file:" + log), S_OK);
  VelTarvoClientTraceStep step(gChannel, "S");
  step << " parent before the fork";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    step << " child";
    // What a normal exit does with the buffer (exit itself would run the sanitizers' exit-time
    // checks, which can hang in a forked child of a threaded process).
    VelTarvoTraceFlush();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  step << " parent after the fork";
  std::vector<std::string> texts;
  for (const std::string& line : FileLines(log)) texts.push_back(line.substr(line.find("] ") + 2));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"S: child", "S: parent after the fork",
                                             "S: parent before the fork"}));
}

// A forked child's lines carry its own thread id, not the forking thread's, on a stream sink too
// (no file sink, whose fork handler might have set things right, was ever chosen).
TEST_F(TraceTest, AForkedChildsLinesCarryItsOwnThreadId) {
  VelTarvoClientTraceStep step(gChannel, "S");
  ASSERT_EQ(VelTarvoTraceConfigure("stderr"), S_OK);
  testing::internal::CaptureStderr();
  step << " parent";
  const pid_t child = ::fork();
  if (child == 0) {
    step << " child";
    ::_exit(0);
  }
  int status = 0;
  const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waited);
  ASSERT_TRUE(WIFEXITED(status));
  std::map<std::string, unsigned long> ids;
  const std::regex line(R"(\[(\d+)\] S: (parent|child)\n)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    ids[(*it)[2]] = std::stoul((*it)[1]);
  }
  EXPECT_EQ(ids,
            (std::map<std::string, unsigned long>{{"child", static_cast<unsigned long>(child)},
                                                  {"parent", QorThreads::GetCurrentThreadId()}}))
      << out;
}

TEST_F(TraceTest, SinkMayChangeWhileThreadsTrace) {
  agent_test::TempDir dir;
  const std::string spec = "file:" + (dir / "t.log");
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&stop] {
      VelTarvoClientTraceStep step(gChannel, "Worker");
      for (int i = 0; i < 20000 && !stop.load(); ++i) step << " line " << i;
    });
  }
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(VelTarvoTraceConfigure(i % 2 == 0 ? spec : "off"), S_OK);
    VelTarvoTraceCapture capture;  // captures come and go as well
  }
  stop.store(true);
  for (std::thread& writer : writers) writer.join();
}

// --- TARVO_TRACE, read once per process: checked in a child process of this test program ---

int RunChild(const std::string& mode, const std::string& traceSpec, const std::string& errPath) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("TARVO_TRACE", 0) != 0) env.push_back(entry);
  }
  env.push_back("TARVO_TRACE=" + traceSpec);
  env.push_back("TARVO_TRACE_TEST_CHILD=" + mode);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=TraceEnvironmentChild.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TraceEnvironment, FileNamedByTarvoTrace) {
  agent_test::TempDir dir;
  const std::string log = dir / "env.log";
  ASSERT_EQ(RunChild("line", "file:" + log, dir / "err.txt"), 0)
      << agent_test::ReadAll(dir / "err.txt");
  const std::vector<std::string> lines = FileLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("TraceTest ["), std::string::npos);
  EXPECT_NE(lines[0].find("Child::Run: from the environment"), std::string::npos);
}

// Lines still buffered when the process exits normally are written, and so are lines traced
// after that (by a static destructor).
TEST(TraceEnvironment, NoLineIsLostWhenTheProcessExits) {
  agent_test::TempDir dir;
  const std::string log = dir / "env.log";
  ASSERT_EQ(RunChild("many", "file:" + log, dir / "err.txt"), 0)
      << agent_test::ReadAll(dir / "err.txt");
  const std::vector<std::string> lines = FileLines(log);
  ASSERT_EQ(lines.size(), 5001u);
  const std::regex last(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z TraceTest \[\d+\] Child::Exit: from a static destructor)");
  EXPECT_TRUE(std::regex_match(lines.back(), last)) << lines.back();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("Child::Run: line " + std::to_string(i) + " of many"),
              std::string::npos)
        << lines[i];
  }
}

TEST(TraceEnvironment, UnknownValueIsReportedAndTracingStaysOff) {
  agent_test::TempDir dir;
  ASSERT_EQ(RunChild("off", "loud", dir / "err.txt"), 0) << agent_test::ReadAll(dir / "err.txt");
  EXPECT_NE(agent_test::ReadAll(dir / "err.txt").find("TARVO_TRACE=\"loud\" ignored"),
            std::string::npos);
}

// Runs only as the child of the tests above.
TEST(TraceEnvironmentChild, Run) {
  const char* mode = std::getenv("TARVO_TRACE_TEST_CHILD");
  if (mode == nullptr) GTEST_SKIP() << "runs only as a child of TraceEnvironment tests";
  VelTarvoClientTraceStep step(gChannel, "Child::Run");
  if (std::string(mode) == "off") {
    EXPECT_FALSE(VelTarvoClientTrace::IsEnabled());
  } else if (std::string(mode) == "many") {
    // Made before the sink is chosen, so destroyed after the sink's exit flush.
    static struct LastWords {
      ~LastWords() {
        VelTarvoClientTraceStep last(gChannel, "Child::Exit");
        last << " from a static destructor";
      }
    } lastWords;
    for (int i = 0; i < 5000; ++i) step << " line " << i << " of many";
  } else {
    EXPECT_TRUE(VelTarvoClientTrace::IsEnabled());
    step << " from the environment";
  }
}

}  // namespace
