// The one result type of the launcher's code: a value, or a plain UTF-8 text
// that says what went wrong and that the page may show as it is. A failure
// that must carry more than a text (an errno, where the text came from) has a
// type of its own. Code answers failures as results; an exception that
// escapes anyway is caught where a call of the page is answered (the command
// dispatcher, the page bridge) and becomes the call's error text.
#pragma once

#include <expected>
#include <string>

namespace corvane {

template <class T>
using Result = std::expected<T, std::string>;

}  // namespace corvane
