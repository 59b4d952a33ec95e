// Numbers and flags as attributes: written by Command::Set as the agent reads them, read back by
// Result's typed getters, and refused with a clear error when the text is no such value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "tarvo/connect/Command.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/Result.h"

namespace kit = tarvo::connect;

namespace {

// Whether Result lets its users set what only the kit sets.
template <typename T, typename = void>
struct CanSetReason : std::false_type {};
// Chosen only when the call in void_t compiles for T. Access is checked during that substitution
// too, so a private SetReason counts as not callable and the false primary template stays in
// force.
template <typename T>
struct CanSetReason<T, std::void_t<decltype(std::declval<T&>().SetReason(std::string()))>>
    : std::true_type {};
template <typename T, typename = void>
struct CanMarkFailure : std::false_type {};
template <typename T>
struct CanMarkFailure<T, std::void_t<decltype(std::declval<T&>().MarkFailure())>> : std::true_type {
};
// Checked at compile time: making either member public stops this test from building. The traits
// look the members up by name, so a renamed setter has to be renamed here as well.
static_assert(!CanSetReason<kit::Result>::value && !CanMarkFailure<kit::Result>::value,
              "a Result is built by the kit only");

// Builds a Result by hand with a single attribute, so the getters can be tested without an agent.
// The path comes back word for word in the messages the last test expects; change both together.
kit::Result WithAttribute(const std::string& name, const std::string& value) {
  kit::Result result;
  result.root = "response";
  result.path = "/tmp/request-x/Response.xml";
  result.attributes[name] = value;
  return result;
}

TEST(TypedValuesTest, SetWritesNumbersAndFlagsAsTheAgentReadsThem) {
  kit::Command command("sleep");
  // Each Set returns something the next Set can be called on. The limits matter:
  // -9223372036854775808 and 18446744073709551615 fit no common 64-bit type, so signed and
  // unsigned values must each keep their own range on the way to text.
  command.Set("int", 500)
      .Set("negative", -3)
      .Set("least", std::numeric_limits<long long>::min())
      .Set("most", std::numeric_limits<unsigned long long>::max())
      .Set("unsigned", 7u)
      .Set("tenth", 0.1)
      .Set("tiny", 2.5e-7)
      .Set("whole", 3.0)
      .Set("on", true)
      .Set("off", false)
      // A string literal stays a text (it would otherwise be taken as a flag).
      .Set("literal", "soon");
  // Doubles are written briefly: 0.1 gains no trailing digits, 3.0 loses its point and becomes
  // "3", and 2.5e-7 gets an exponent of two digits.
  const std::pair<const char*, const char*> expected[] = {{"int", "500"},
                                                          {"negative", "-3"},
                                                          {"least", "-9223372036854775808"},
                                                          {"most", "18446744073709551615"},
                                                          {"unsigned", "7"},
                                                          {"tenth", "0.1"},
                                                          {"tiny", "2.5e-07"},
                                                          {"whole", "3"},
                                                          {"on", "true"},
                                                          {"off", "false"},
                                                          {"literal", "soon"}};
  for (const auto& [name, text] : expected) EXPECT_EQ(command.Get(name), text) << name;
  // Element chains in the same way and keeps the order of the calls: "n" is at the front although
  // "f" would sort before it.
  EXPECT_EQ(kit::Element("e").Set("n", 42).Set("f", true).GetAttributes().front().second, "42");
}

TEST(TypedValuesTest, WhatNoAttributeCanCarryIsRefused) {
  kit::Command command("c");
  // NaN and both infinities have no text that GetDouble would take back, so they are refused when
  // written, not when read.
  for (double wrong : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(command.Set("x", wrong), kit::Error) << wrong;
  }
  // The cast gives the argument the type of a C string, so this tests a null text.
  EXPECT_THROW(command.Set("x", static_cast<const char*>(nullptr)), kit::Error);
  // None of the four refused calls may leave an attribute behind, not even an empty one.
  EXPECT_FALSE(command.Has("x"));
}

TEST(TypedValuesTest, FloatingPointComesBackExactly) {
  // 0.1 and 1.0 / 3 have no exact binary form, and denorm_min and max are the two ends of the
  // positive range; a writer that rounds to a few digits would fail here.
  for (double value :
       {0.1, 1.0 / 3, -2.5e-300, 1e300, 6.02214076e23, std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max()}) {
    kit::Command command("c");
    command.Set("v", value);
    // EXPECT_EQ compares without tolerance. A double can need up to 17 significant digits to come
    // back as the same value.
    EXPECT_EQ(WithAttribute("v", command.Get("v")).GetDouble("v"), value) << command.Get("v");
  }
}

TEST(TypedValuesTest, TypedReadsAcceptTheirFormsOnly) {
  // asInt counts only when isInt is true, and asNumber only when isNumber is true; otherwise the 0
  // is a filler that is not compared.
  struct Case {
    const char* text;
    bool isInt;
    long long asInt;
    bool isNumber;
    double asNumber;
  };
  // 9223372036854775807 is the largest signed 64-bit value, so one more is refused by GetInt but
  // still read by GetDouble. As doubles both rows expect the same number, because the smaller one
  // rounds up to 2^63.
  const Case cases[] = {
      {"500", true, 500, true, 500},
      {"+7", true, 7, true, 7},
      {"-3", true, -3, true, -3},
      {"9223372036854775807", true, 9223372036854775807LL, true, 9223372036854775807.0},
      {"9223372036854775808", false, 0, true, 9223372036854775808.0},  // beyond 64 bits
      {"2.5", false, 0, true, 2.5},
      {"-1e-3", false, 0, true, -1e-3},
      {".5", false, 0, true, 0.5},
      {"1E+2", false, 0, true, 100},
      {"", false, 0, false, 0},
      {" 5", false, 0, false, 0},
      {"5 ", false, 0, false, 0},
      {"0x10", false, 0, false, 0},
      {"1,5", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"1e", false, 0, false, 0},
      {"1e400", false, 0, false, 0},  // no finite double
      {"inf", false, 0, false, 0},
      {"nan", false, 0, false, 0},
      {"soon", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    // The quotes make the empty text and the leading or trailing space visible in a failure.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    kit::Result result = WithAttribute("v", c.text);
    if (c.isInt) {
      EXPECT_EQ(result.GetInt("v"), c.asInt);
    } else {
      EXPECT_THROW(result.GetInt("v"), kit::Error);
      EXPECT_THROW(result.GetInt("v", 1), kit::Error);  // a fallback is for a missing attribute
    }
    if (c.isNumber) {
      EXPECT_EQ(result.GetDouble("v"), c.asNumber);
    } else {
      EXPECT_THROW(result.GetDouble("v"), kit::Error);
    }
  }
  const std::pair<const char*, bool> flags[] = {
      {"true", true}, {"TRUE", true}, {"False", false}, {"false", false}};
  for (const auto& [text, value] : flags) EXPECT_EQ(WithAttribute("f", text).GetBool("f"), value);
  // Letter case is ignored, but the whole text must be one of the two words: a trailing space or
  // an extra letter is refused, and so are the digits 1 and 0.
  for (const char* wrong : {"1", "0", "yes", "", "true ", "truer"}) {
    EXPECT_THROW(WithAttribute("f", wrong).GetBool("f"), kit::Error) << wrong;
  }
}

TEST(TypedValuesTest, AMissingAttributeTakesTheFallbackOrIsNamed) {
  // "ms" is there but holds no number, while "other" is missing; the two must lead to different
  // errors.
  kit::Result result = WithAttribute("ms", "soon");
  EXPECT_EQ(result.GetInt("other", 12), 12);
  EXPECT_EQ(result.GetDouble("other", 0.5), 0.5);
  EXPECT_TRUE(result.GetBool("other", true));
  // Written as try and catch because the text of the error is checked too. ADD_FAILURE reports the
  // case where nothing is thrown.
  try {
    result.GetInt("other");
    ADD_FAILURE() << "no error";
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the response document /tmp/request-x/Response.xml has no attribute other");
  }
  try {
    // For a value that is present but unreadable, the message names the attribute, the document,
    // the text found and the form that would be accepted.
    result.GetInt("ms");
    ADD_FAILURE() << "no error";
  } catch (const kit::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the attribute ms of the response document /tmp/request-x/Response.xml is "
              "\"soon\", which is no whole number (a sign and decimal digits that fit 64 bits)");
  }
}

}  // namespace
