// The rules for number texts and command texts, written out independently
// of the code under test, so that random inputs can be checked against them.
#pragma once

#include <string>
#include <string_view>

// Empty when text_to_int and split_command_text obey the rules for text;
// otherwise what they got wrong.
std::string check_number_rules(std::string_view text);
std::string check_splitting_rules(std::string_view text);
