// The page scripts, embedded at build time from the files in web/js/ (one constant per
// file, named after it). Each is a parenthesised function expression; dom.h calls them
// with their inputs written as literals, or (the element scripts) has the browser call
// them on an element it resolved, with the inputs passed as values.
#pragma once

#include <string_view>

namespace ovrin::web::scripts {

extern const std::string_view tree;
extern const std::string_view find_by_css;
extern const std::string_view click_element;
extern const std::string_view click_by_css;
extern const std::string_view type_into_element;
extern const std::string_view scroll_in_element;
extern const std::string_view scroll_page;

}  // namespace ovrin::web::scripts
