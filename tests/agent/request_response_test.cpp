// The request and response components, made by class name: every value they record comes back,
// and IsAsynchronous reports the asynchronous mark, not the extended mode.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QorComponentRegistry.h"
#include "VelITarvoRequest.h"
#include "VelITarvoResponse.h"
#include "VelTarvoAgentComponents.h"
#include "support/agent/built_document.h"

namespace {

// Makes the named component and returns it as the interface I. A failed call is not reported here:
// the QorVar comes back empty, so callers assert it before they dereference it.
template <class I>
QorVar<I> Instantiate(const char* className) {
  // The lookup below goes by class name, so registration comes first. Running it twice in each
  // call takes the tests that use this helper through a repeated registration as well.
  VelTarvoRegisterAgentComponents();
  VelTarvoRegisterAgentComponents();  // idempotent
  void* out = nullptr;
  QorVar<I> object;
  if (SUCCEEDED(QorInstantiateComponent(className, I::IID(), &out))) {
    // The cast from void* holds only because I's own IID was requested above; the IID and the cast
    // type must change together.
    object.Attach(static_cast<I*>(out));
  }
  return object;
}

// One setter and getter pair as callables, so that a single loop can drive text properties of
// either interface. The name labels failures and also makes the value that is written.
template <class I>
struct TextField {
  const char* name;
  std::function<HRESULT(I&, const QorUnicodeString&)> set;
  std::function<QorUnicodeString(I&)> get;
};

// #Set turns the setter's name into the label: TEXT_FIELD(R, SetDumpDirectory, GetDumpDirectory)
// gives the name "SetDumpDirectory" and two lambdas. The braces fill TextField in member order, so
// name, set and get must stay in that order.
#define TEXT_FIELD(I, Set, Get)                                                                    \
  TextField<I> {                                                                                   \
#Set, [](I & o, const QorUnicodeString& v) { return o.Set(v); }, [](I & o) { return o.Get(); } \
  }

// Works in three passes, not field by field, so that fields sharing storage are caught. If
// SetDumpDirectory and a later SetCommandName wrote to the same place, GetDumpDirectory would
// return "v:SetCommandName" instead of "v:SetDumpDirectory". The object must be new, because the
// first pass expects every text to be empty.
template <class I>
void ExpectTextRoundTrips(QorVar<I>& object, const std::vector<TextField<I>>& fields) {
  for (const auto& field : fields) {
    EXPECT_TRUE(field.get(*object).IsEmpty()) << field.name << " starts empty";
  }
  for (const auto& field : fields) {
    EXPECT_EQ(field.set(*object, std::string("v:") + field.name), S_OK) << field.name;
  }
  for (const auto& field : fields) {
    EXPECT_EQ(field.get(*object), QorUnicodeString(std::string("v:") + field.name)) << field.name;
  }
}

TEST(RequestComponent, TextsRoundTrip) {
  VelITarvoRequest_var request = Instantiate<VelITarvoRequest>("VelTarvoRequest");
  ASSERT_TRUE(request);
  using R = VelITarvoRequest;
  ExpectTextRoundTrips<R>(request,
                          {
                              TEXT_FIELD(R, SetRequestUniqueDirectory, GetRequestUniqueDirectory),
                              TEXT_FIELD(R, SetDumpDirectory, GetDumpDirectory),
                              TEXT_FIELD(R, SetRequestFilePath, GetRequestFilePath),
                              TEXT_FIELD(R, SetXMLContent, GetXMLContent),
                              TEXT_FIELD(R, SetCommandName, GetCommandName),
                              TEXT_FIELD(R, SetIntegrationName, GetIntegrationName),
                              TEXT_FIELD(R, SetSecurityContext, GetSecurityContext),
                              TEXT_FIELD(R, SetFailureCleanupFilePath, GetFailureCleanupFilePath),
                          });
}

// A text made when first asked for: once, whatever the number of reads; SetXMLContent and
// SetXMLContentSource each replace what the other set.
TEST(RequestComponent, ContentSourceIsWrittenOnceWhenFirstAskedFor) {
  VelITarvoRequest_var request = Instantiate<VelITarvoRequest>("VelTarvoRequest");
  ASSERT_TRUE(request);
  int calls = 0;
  // The counter is captured by reference, so a run through a copy of the lambda is counted too.
  auto source = [&calls] {
    ++calls;
    return QorUnicodeString("<command/>");
  };
  ASSERT_EQ(request->SetXMLContentSource(source), S_OK);
  // Handing over the source must not run it; the first read below does, and the second read must
  // reuse that text, leaving the count at 1.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(request->GetXMLContent(), QorUnicodeString("<command/>"));
  EXPECT_EQ(request->GetXMLContent(), QorUnicodeString("<command/>"));
  EXPECT_EQ(calls, 1);

  // This source is replaced before any read, so it must never run. Only the one set after "given"
  // does, which takes the count from 1 to 2; a total of 3 would mean the replaced source had run
  // too.
  request->SetXMLContentSource(source);
  request->SetXMLContent("given");
  EXPECT_EQ(request->GetXMLContent(), QorUnicodeString("given"));
  request->SetXMLContentSource(source);
  EXPECT_EQ(request->GetXMLContent(), QorUnicodeString("<command/>"));
  EXPECT_EQ(calls, 2);
}

// Sets one flag at a time on a new request and reads all five back, so a setter that also touches
// a neighbour's flag fails with both names in the message.
TEST(RequestComponent, FlagsRoundTripOneByOne) {
  using R = VelITarvoRequest;
  struct Flag {
    const char* name;
    std::function<HRESULT(R&, const unsigned char&)> set;
    std::function<unsigned char(R&)> get;
  };
  const std::vector<Flag> flags = {
      {"Encrypted", [](R& r, const unsigned char& v) { return r.SetEncrypted(v); },
       [](R& r) { return r.IsEncrypted(); }},
      {"SecurityContextSupported",
       [](R& r, const unsigned char& v) { return r.SetSecurityContextSupported(v); },
       [](R& r) { return r.IsSecurityContextSupported(); }},
      {"SSOLogin", [](R& r, const unsigned char& v) { return r.SetSSOLogin(v); },
       [](R& r) { return r.IsSSOLogin(); }},
      {"CancelOperation", [](R& r, const unsigned char& v) { return r.SetCancelOperation(v); },
       [](R& r) { return r.IsCancelOperation(); }},
      {"ModeExtended", [](R& r, const unsigned char& v) { return r.SetModeExtended(v); },
       [](R& r) { return r.IsModeExtended(); }},
  };
  for (const Flag& flag : flags) {
    VelITarvoRequest_var request = Instantiate<VelITarvoRequest>("VelTarvoRequest");
    ASSERT_TRUE(request);
    EXPECT_EQ(flag.get(*request), 0) << flag.name;
    EXPECT_EQ(flag.set(*request, 1), S_OK);
    for (const Flag& other : flags) {
      // Flags are told apart by address, so both loops must go by reference over the same vector;
      // a copy in either would never match.
      EXPECT_EQ(other.get(*request), &other == &flag ? 1 : 0) << flag.name << " / " << other.name;
    }
    // The asynchronous mark is checked apart from the table because its setter takes no value.
    EXPECT_EQ(request->IsAsynchronous(), 0) << flag.name;
    // Writing 0 shows that the setter stores its argument and does not merely switch the flag on.
    flag.set(*request, 0);
    EXPECT_EQ(flag.get(*request), 0) << flag.name;
  }
}

TEST(RequestComponent, IsAsynchronousReportsTheAsynchronousMarkOnly) {
  VelITarvoRequest_var request = Instantiate<VelITarvoRequest>("VelTarvoRequest");
  ASSERT_TRUE(request);
  const unsigned char yes = 1;
  // Extended mode is set first and alone, so an IsAsynchronous that read this flag would already
  // return 1 on the next line.
  request->SetModeExtended(yes);
  EXPECT_EQ(request->IsAsynchronous(), 0);
  EXPECT_EQ(request->SetAsynchronous(), S_OK);
  EXPECT_EQ(request->IsAsynchronous(), 1);
  EXPECT_EQ(request->IsModeExtended(), 1);
}

TEST(RequestComponent, KeepsTheDocumentAndItsRoot) {
  VelITarvoRequest_var request = Instantiate<VelITarvoRequest>("VelTarvoRequest");
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->GetDocument());
  EXPECT_FALSE(request->GetRootElement());
  const test_support::BuiltDocument built = test_support::BuildDocument({"command", {}, {}, {}});
  ASSERT_TRUE(built.root);
  request->SetDocument(built.document);
  request->SetRootElement(built.root);
  // Raw pointers are compared, so a copy with equal content would not pass: the request must give
  // back the very objects it was given.
  EXPECT_EQ(request->GetDocument().ptr(), built.document.ptr());
  EXPECT_EQ(request->GetRootElement().ptr(), built.root.ptr());
}

TEST(ResponseComponent, TextsRoundTrip) {
  VelITarvoResponse_var response = Instantiate<VelITarvoResponse>("VelTarvoResponse");
  ASSERT_TRUE(response);
  using R = VelITarvoResponse;
  // The state and error codes are texts as well, so a value such as "v:SetStateCode" must come
  // back unchanged.
  ExpectTextRoundTrips<R>(response, {
                                        TEXT_FIELD(R, SetCommandName, GetCommandName),
                                        TEXT_FIELD(R, SetResponseFilePath, GetResponseFilePath),
                                        TEXT_FIELD(R, SetResponseFormat, GetResponseFormat),
                                        TEXT_FIELD(R, SetResponseContent, GetResponseContent),
                                        TEXT_FIELD(R, SetStateCode, GetStateCode),
                                        TEXT_FIELD(R, SetErrorMessage, GetErrorMessage),
                                        TEXT_FIELD(R, SetErrorCode, GetErrorCode),
                                        TEXT_FIELD(R, SetDOResponse, GetDOResponse),
                                    });
}

TEST(AgentComponents, EachClassAnswersOnlyItsInterface) {
  // This test calls QorInstantiateComponent directly, without Instantiate, so it has to register
  // the classes itself.
  VelTarvoRegisterAgentComponents();
  void* out = nullptr;
  // The class name is a registered one; the refusal must concern the interface, and no pointer may
  // be left in out.
  EXPECT_EQ(QorInstantiateComponent("VelTarvoRequest", IID_VelITarvoResponse, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(QorInstantiateComponent("VelTarvoResponse", IID_VelITarvoRequest, &out), E_NOINTERFACE);
  ASSERT_EQ(QorInstantiateComponent("VelTarvoRequest", QorIUnknown::IID(), &out), S_OK);
  QorIUnknown_var unknown;
  unknown.Attach(static_cast<QorIUnknown*>(out));
  // The request interface is obtained from the QorIUnknown pointer through QorVar, not by a cast,
  // so the component itself has to answer for it.
  VelITarvoRequest_var request(unknown);
  EXPECT_TRUE(request);
}

}  // namespace
