// Reading the command document: the rewritten command names of the download family, the effects
// of the root's attributes on the request object and the client context.
#include <memory>

#include "VelTarvoCache.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoClientTrace.h"
#include "library/processor_fixture.h"
#include "support/agent/built_document.h"

namespace processor_test {
namespace {

// Runs whole processor threads on small command documents and judges them by what the scripted
// handlers answer or leave in the handler log. One table puts an object in the static download
// cache, registers an echoing handler under the expected name, and takes the echoed name as proof
// of the rewriting. The other table reads the last request and the client context after the run,
// through a function chosen per case. The single tests at the end run the processor alone or
// several times in one fixture, so the context and the handler log carry over from run to run.
// Handlers and cache entries have to be in place before the run that uses them.
enum class Cached { kNothing, kGenericDownload, kOtherMode, kNotAnElement };

// The attributes and body are raw XML pasted into the command document. The expected name serves
// twice: the handler is registered under it, and the response content must equal it.
struct RewriteCase {
  const char* label;
  const char* attributes;
  const char* body;
  Cached cached;
  const char* expected;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// type. Without it, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const RewriteCase& c, std::ostream* out) {
  *out << c.label;
}

// Takes the parameter through WithParamInterface and not TestWithParam, because the fixture
// already derives from testing::Test and a second such base would be ambiguous.
class CommandNameTest : public ProcessorTest, public ::testing::WithParamInterface<RewriteCase> {
 protected:
  // Has to return void because it uses ASSERT_TRUE. A failed assertion there ends this method
  // only, not the test that called it.
  void PlaceDownloadCommand(Cached cached) {
    if (cached == Cached::kNothing) return;
    if (cached == Cached::kNotAnElement) {
      // An object of a wrong kind under the right key. The cases that use it expect the same names
      // as an empty cache, for example "checkoutEx_overridedownload", and a run that still
      // succeeds.
      QorIUnknown_var notAnElement;
      notAnElement.Attach(new FakeSharedMemory("not an element"));
      VelTarvoCache::SetCache("download_command", notAnElement);
      return;
    }
    // Only the mode separates the two cached documents: with "genericdownload" the table expects
    // "checkoutEx_overridegenericdownload", with "download" it expects
    // "checkoutEx_overridedownload".
    const std::string mode = cached == Cached::kGenericDownload ? "genericdownload" : "download";
    const test_support::BuiltDocument built =
        test_support::BuildDocument({"command", {{"mode", mode, false}}, {}, {}});
    ASSERT_TRUE(built.root);
    VelTarvoCache::SetCache("download_command", built.root);
  }
};

// The echoing handler answers with its own command name, so equal content shows which handler was
// chosen and not merely that some handler ran.
TEST_P(CommandNameTest, HandlerOfTheRewrittenNameServesTheRequest) {
  const RewriteCase& c = GetParam();
  PlaceDownloadCommand(c.cached);
  HandlerScript echo;
  echo.echoCommandName = true;
  RegisterScriptedHandler(c.expected, echo);

  const RunOutcome outcome = RunProcessor(WriteCommand(c.attributes, c.body));

  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.responseContent, c.expected);
}

const char kInfoWithFileList[] = "<info><filelist><file name=\"a.prt\"/></filelist></info>";

// The cases fix the precedence: ModeWins carries a mode, the file size action and a file list, and
// only the mode shows in "checkoutEx_abc". The mode rule ignores the case of the command name but
// keeps its spelling, giving "CHECKOUTEX_abc", while the file list rule wants exactly "checkoutEx"
// and gives way to another action such as "preview". The file size rule also applies to commands
// like "logout", but its action must match in case. With two info elements, a file list in the
// second changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Rewriting, CommandNameTest,
    ::testing::Values(
        RewriteCase{"ModeWins", R"(cname="checkoutEx" mode="abc" action="fileSizeCheck")",
                    kInfoWithFileList, Cached::kGenericDownload, "checkoutEx_abc"},
        RewriteCase{"ModeMatchesAnyCase", R"(cname="CHECKOUTEX" mode="abc")", "", Cached::kNothing,
                    "CHECKOUTEX_abc"},
        RewriteCase{"OverrideGeneric", R"(cname="checkoutEx")", kInfoWithFileList,
                    Cached::kGenericDownload, "checkoutEx_overridegenericdownload"},
        RewriteCase{"OverrideOtherMode", R"(cname="checkoutEx")", kInfoWithFileList,
                    Cached::kOtherMode, "checkoutEx_overridedownload"},
        RewriteCase{"OverrideNothingCached", R"(cname="checkoutEx")", kInfoWithFileList,
                    Cached::kNothing, "checkoutEx_overridedownload"},
        RewriteCase{"OverrideCacheNotAnElement", R"(cname="checkoutEx")", kInfoWithFileList,
                    Cached::kNotAnElement, "checkoutEx_overridedownload"},
        RewriteCase{"OverrideNeedsTheExactName", R"(cname="CheckoutEx")", kInfoWithFileList,
                    Cached::kGenericDownload, "CheckoutEx"},
        RewriteCase{"OtherActionKeepsTheName", R"(cname="checkoutEx" action="preview")",
                    kInfoWithFileList, Cached::kGenericDownload, "checkoutEx"},
        RewriteCase{"NoFileList", R"(cname="checkoutEx")", "<info/>", Cached::kGenericDownload,
                    "checkoutEx"},
        RewriteCase{"OnlyTheFirstInfoCounts", R"(cname="checkoutEx")",
                    "<info/><info><filelist/></info>", Cached::kNothing, "checkoutEx"},
        RewriteCase{"FileListWithoutInfo", R"(cname="checkoutEx")", "<items><filelist/></items>",
                    Cached::kNothing, "checkoutEx_overridedownload"},
        RewriteCase{"FileSizeAnyCommand", R"(cname="logout" action="fileSizeCheck")", "",
                    Cached::kNothing, "logout_filesizedownload"},
        RewriteCase{"FileSizeGeneric", R"(cname="logout" action="fileSizeCheck")", "",
                    Cached::kGenericDownload, "logout_filesizegenericdownload"},
        RewriteCase{"FileSizeCacheNotAnElement", R"(cname="saveEx" action="fileSizeCheck")", "",
                    Cached::kNotAnElement, "saveEx_filesizedownload"},
        RewriteCase{"FileSizeNeedsTheExactAction", R"(cname="saveEx" action="filesizecheck")", "",
                    Cached::kGenericDownload, "saveEx"}),
    CaseLabel());

// One attribute of the root and what the request object (or the client context) then reports.
struct AttributeCase {
  const char* label;
  const char* attributes;
  // Takes both objects so that every reader has the same signature; a reader that needs only one
  // of them leaves the other parameter unnamed.
  std::string (*read)(VelITarvoRequest_var&, VelITarvoClientContext_var&);
  // Left empty by the Documents case, whose paths are known only while the test runs; the test
  // body fills them in.
  const char* expected;
};

void PrintTo(const AttributeCase& c, std::ostream* out) {
  *out << c.label;
}

// The request's flag that IsFlag reports, as "1" or "0".
template <unsigned char (VelITarvoRequest::*IsFlag)()>
std::string FlagOf(VelITarvoRequest_var& r, VelITarvoClientContext_var&) {
  // The pointer-to-member call needs the raw pointer, hence ptr(). The flag is an unsigned char,
  // and any non-zero value is reported as "1".
  return (r.ptr()->*IsFlag)() ? "1" : "0";
}
// Joins the request's value and the context's, so "Engineering|Engineering" holds only if the
// attribute reached both objects.
std::string SecurityContext(VelITarvoRequest_var& r, VelITarvoClientContext_var& c) {
  return r->GetSecurityContext().str() + "|" + c->GetSecurityContextName().str();
}
std::string Integration(VelITarvoRequest_var& r, VelITarvoClientContext_var& c) {
  return r->GetIntegrationName().str() + "|" + c->GetIntegrationName().str();
}
std::string IntegrationId(VelITarvoRequest_var&, VelITarvoClientContext_var& c) {
  return c->GetIID().str();
}
// Besides reading the four values, this function's address marks the case whose expected text is
// built at run time.
std::string Documents(VelITarvoRequest_var& r, VelITarvoClientContext_var&) {
  return r->GetRequestFilePath().str() + "|" + r->GetDumpDirectory().str() + "|" +
         r->GetRequestUniqueDirectory().str() + "|" + r->GetCommandName().str();
}

class AttributeEffectTest : public ProcessorTest,
                            public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeEffectTest, RequestReportsWhatTheDocumentSaid) {
  const AttributeCase& c = GetParam();
  RegisterScriptedHandler("saveEx", HandlerScript{});

  const RunOutcome outcome =
      RunProcessor(WriteCommand(std::string("cname=\"saveEx\" ") + c.attributes));

  EXPECT_EQ(outcome.result, 0);
  // The handler log still holds the request after the processor's run has ended, which is what
  // lets the flags be read here.
  VelITarvoRequest_var request = Handlers().LastRequest();
  ASSERT_TRUE(request);
  std::string expected = c.expected;
  // Compares function addresses to recognise the Documents case. For a request directory /r and a
  // unique directory /u the text becomes "/r/cmd.xml|/r|/u|saveEx".
  if (c.read == &Documents) {
    expected = RequestFile("cmd.xml") + "|" + RequestDir() + "|" + UniqueDir() + "|saveEx";
  }
  EXPECT_EQ(c.read(request, context_), expected);
}

// The flags do not share one reading of their values: "no" still turns the security context on and
// only "FALSE" keeps it off, whereas ssologin stays off for "yes" and needs "True". The
// synchronous attribute is reported inverted, so "false" makes IsAsynchronous return 1.
INSTANTIATE_TEST_SUITE_P(
    Attributes, AttributeEffectTest,
    ::testing::Values(AttributeCase{"SecurityContextDefault", "",
                                    &FlagOf<&VelITarvoRequest::IsSecurityContextSupported>, "0"},
                      AttributeCase{"SecurityContextNo", R"(supportsecuritycontext="no")",
                                    &FlagOf<&VelITarvoRequest::IsSecurityContextSupported>, "1"},
                      AttributeCase{"SecurityContextFalse", R"(supportsecuritycontext="FALSE")",
                                    &FlagOf<&VelITarvoRequest::IsSecurityContextSupported>, "0"},
                      AttributeCase{"EncryptedYes", R"(encrypted="yes")",
                                    &FlagOf<&VelITarvoRequest::IsEncrypted>, "1"},
                      AttributeCase{"EncryptedFalse", R"(encrypted="false")",
                                    &FlagOf<&VelITarvoRequest::IsEncrypted>, "0"},
                      AttributeCase{"SSOLoginYes", R"(ssologin="yes")",
                                    &FlagOf<&VelITarvoRequest::IsSSOLogin>, "0"},
                      AttributeCase{"SSOLoginTrue", R"(ssologin="True")",
                                    &FlagOf<&VelITarvoRequest::IsSSOLogin>, "1"},
                      AttributeCase{"SynchronousTrue", R"(synchronous="true")",
                                    &FlagOf<&VelITarvoRequest::IsAsynchronous>, "0"},
                      AttributeCase{"SynchronousFalse", R"(synchronous="false")",
                                    &FlagOf<&VelITarvoRequest::IsAsynchronous>, "1"},
                      AttributeCase{"CancelFalse", R"(canceloperation="false")",
                                    &FlagOf<&VelITarvoRequest::IsCancelOperation>, "0"},
                      AttributeCase{"CancelTrue", R"(canceloperation="true")",
                                    &FlagOf<&VelITarvoRequest::IsCancelOperation>, "1"},
                      AttributeCase{"ModeExtended", R"(mode="Extended")",
                                    &FlagOf<&VelITarvoRequest::IsModeExtended>, "1"},
                      AttributeCase{"ModeOther", R"(mode="basic")",
                                    &FlagOf<&VelITarvoRequest::IsModeExtended>, "0"},
                      AttributeCase{"SecurityContextName", R"(securitycontext="Engineering")",
                                    &SecurityContext, "Engineering|Engineering"},
                      AttributeCase{"Integration", R"(cse="CADX")", &Integration, "CADX|CADX"},
                      AttributeCase{"IntegrationId", R"(iid="IID-7")", &IntegrationId, "IID-7"},
                      AttributeCase{"Documents", "", &Documents, ""}),
    CaseLabel());

TEST_F(ProcessorTest, IntegrationIdIsSetOnceAndNotReadAgain) {
  RegisterScriptedHandler("saveEx", HandlerScript{});
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="saveEx" iid="first")")).result, 0);

  // Started after the first run, so the absence checked below concerns the second document alone.
  VelTarvoTraceCapture trace("VelTarvoDetails");
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="saveEx" iid="second")")).result, 0);

  EXPECT_EQ(context_->GetIID().str(), "first");
  EXPECT_FALSE(trace.Contains(" Integration ID : "));
}

TEST_F(ProcessorTest, RootWithOnlyTheCommandNameParses) {
  RegisterScriptedHandler("logout", HandlerScript{});
  VelTarvoTraceCapture trace("VelTarvoDetails");

  // The three values are sendBack, secondaryRunning and withConnection: this run has no connection
  // and sends nothing back, so only the returned outcome tells how it went.
  const RunOutcome outcome =
      RunProcessor(WriteCommand(R"(cname="logout")"), RunOptions{false, false, false});

  EXPECT_EQ(outcome.result, 0);
  // Missing attributes are traced but do not fail the run, whose result is still 0.
  EXPECT_TRUE(trace.Contains("No attribute found named - cse "));
  EXPECT_TRUE(trace.Contains("No attribute found named - iid "));
  VelITarvoRequest_var request = Handlers().LastRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->IsModeExtended(), 0);
  EXPECT_FALSE(request->GetXMLContent().IsEmpty());
}

// The request's text is the document written back, whether it was written at the parse (traced)
// or only when the handler asked for it (untraced).
TEST_F(ProcessorTest, RequestTextIsTheSameTracedAndUntraced) {
  RegisterScriptedHandler("logout", HandlerScript{});
  // Indexed by the traced flag: false fills element 0 and true fills element 1.
  QorUnicodeString texts[2];
  for (const bool traced : {false, true}) {
    // Held by pointer so that a capture exists only in the traced pass; it is destroyed at the end
    // of that pass.
    std::unique_ptr<VelTarvoTraceCapture> trace;
    if (traced) trace = std::make_unique<VelTarvoTraceCapture>("VelTarvoDetails");
    ASSERT_EQ(RunProcessor(WriteCommand(R"(cname="logout" cse="c1")")).result, 0) << traced;
    VelITarvoRequest_var request = Handlers().LastRequest();
    ASSERT_TRUE(request);
    texts[traced] = request->GetXMLContent();
    if (traced) {
      EXPECT_TRUE(trace->Contains(" Actual Request Content : "));
    }
  }
  // Comparing the texts with each other is not enough, since two empty ones would also be equal.
  EXPECT_NE(texts[0].str().find(R"(cname="logout")"), std::string::npos) << texts[0].str();
  EXPECT_EQ(texts[0], texts[1]);
}

// RUV secondary mode: the transient login values of the document replace the context's, except
// for preLoginEx, and every request resets them once it has been processed.
TEST_F(ProcessorTest, SecondaryModeTakesTransientValuesAndResetsThemAfterEachRequest) {
  // Set once on the fixture's context and kept for all four runs below.
  context_->SetRUVSecondaryMode(1);
  const char kTransient[] =
      R"(<ruv_transient_info cas_transient="TGT-1" passport_url="https://p" tenant="t1"/>)";
  RegisterScriptedHandler("saveEx", HandlerScript{});
  RegisterScriptedHandler("preLoginEx", HandlerScript{});

  VelTarvoTraceCapture trace("VelTarvoDetails");
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="saveEx")", kTransient)).result, 0);
  EXPECT_TRUE(trace.Contains(" [RUV_MODE = SECONDARY] Transient Information from Input Request:"));
  EXPECT_TRUE(trace.Contains(" Tenant               = t1"));
  EXPECT_FALSE(trace.Contains("TGT-1"));  // the transient value never reaches a trace
  EXPECT_TRUE(trace.Contains(" RUV Mode is Secondary : Completed processing this request: saveEx"));
  QorUnicodeString cas, passport, tenant;
  context_->GetRUVTransInfo(cas, passport, tenant);
  // The joined text is empty only if all three values are.
  EXPECT_EQ(cas.str() + passport.str() + tenant.str(), "");  // reset after the request

  // A fresh capture is needed because the first one already contains the transient lines of the
  // saveEx run.
  VelTarvoTraceCapture preLogin("VelTarvoDetails");
  // The document carries the same values as before, yet the handler log shows "transient:||" for
  // this run: they were not taken, and nothing was left over from the first request.
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="preLoginEx")", kTransient)).result, 0);
  EXPECT_FALSE(preLogin.Contains("Transient Information"));

  VelTarvoTraceCapture incomplete("VelTarvoDetails");
  // Without passport_url and tenant the element fails to parse, but the request still succeeds.
  // Nothing is taken in part: the log shows "transient:||" and not TGT-2.
  EXPECT_EQ(RunProcessor(
                WriteCommand(R"(cname="saveEx")", R"(<ruv_transient_info cas_transient="TGT-2"/>)"))
                .result,
            0);
  EXPECT_TRUE(incomplete.Contains(" Failed in VelTarvoClientUtils::ParseRUVModeTransientInfo"));

  // A failed request resets them too.
  HandlerScript failing;
  // The handler still runs and sees the transient values before it fails, so the empty values read
  // afterwards come from the reset and not from a skipped parse.
  failing.executeResult = E_FAIL;
  RegisterScriptedHandler("failEx", failing);
  EXPECT_EQ(RunProcessor(WriteCommand(R"(cname="failEx")", kTransient)).result, -1);
  context_->GetRUVTransInfo(cas, passport, tenant);
  EXPECT_EQ(cas.str() + passport.str() + tenant.str(), "");

  // What the context held while each handler ran.
  EXPECT_EQ(
      Handlers().Calls(),
      (std::vector<std::string>{"execute:saveEx", "transient:TGT-1|https://p|t1",
                                "execute:preLoginEx", "transient:||", "execute:saveEx",
                                "transient:||", "execute:failEx", "transient:TGT-1|https://p|t1"}));
}

}  // namespace
}  // namespace processor_test
