// The program's entry function: joins the arguments and places the text on
// the clipboard.
#pragma once

#include <string>
#include <vector>

namespace cliparg {

using Text = std::string;  // bytes with an explicit length; may hold 0 bytes

// Elements 1 to n - 1 with one space between neighbours. Raises a range
// violation for an empty list (not even the program's name).
Text joinArguments(const std::vector<Text>& arguments);

// Joins the arguments, hands the text to setClipboardText and returns 0.
int main(const std::vector<Text>& arguments);

}  // namespace cliparg
