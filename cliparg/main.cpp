/*
 * Joins the arguments after the program's name and places the text on the clipboard, letting
 * errors pass to the caller.
 */
#include "main.h"

#include "CopyClip.h"
#include "error.h"

namespace cliparg {

Text joinArguments(const std::vector<Text>& arguments) {
    if (arguments.empty()) throw Error("range violation", "the argument list is empty, not even the program's name is in it");
    Text joined;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // The index decides, not joined's length: an empty first argument still gets its space.
        if (i > 1) joined += ' ';
        joined += arguments[i];
    }
    return joined;
}

int main(const std::vector<Text>& arguments) {
    const Text joined = joinArguments(arguments);
    setClipboardText(joined);
    return 0;
}

}  // namespace cliparg
