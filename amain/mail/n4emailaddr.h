// Finding an e-mail address inside a text such as a From header.
#pragma once

#include <string>
#include <string_view>

// The first address in the text: the inside of the first "<...>" that holds
// an "@", else the first word (between blanks, commas, semicolons, quotes,
// brackets and parentheses) that holds an "@" with text on both sides of
// it; "" when there is none.
std::string ExtractEMailAddress(std::string_view text);
