// Escaping of values for the XML the kit writes, and the check that a value is text XML 1.0 can
// carry (well-formed UTF-8, no control characters but tab, line feed and carriage return).
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::connect::detail {

// The length of the UTF-8 sequence that starts at text[i] (i < text.size()), or 0 when it is not
// a well-formed one (overlong forms, surrogates and values above U+10FFFF are not). code receives
// its value.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, std::uint32_t& code);

// Empty when text is carriable; else what is wrong with it ("a control character 0x01 at byte 3").
std::string WhyNotXmlText(std::string_view text);

// For an attribute value in double quotes: & < > " as entities, tab, line feed and carriage
// return as character references (so that they survive attribute-value normalisation).
std::string EscapeAttribute(std::string_view value);
// For element content: & < > as entities, carriage return as a character reference.
std::string EscapeText(std::string_view text);

}  // namespace tarvo::connect::detail
