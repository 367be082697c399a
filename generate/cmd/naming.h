// Command names from API paths: the resource words of a path, made singular, form the noun
// path ("space assignment"), and a verb follows ("ls", "create", "rm", or the words after
// "actions").
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::cmd {

// (operation id, path template, method) to a command name; the operation id is not used.
using CommandNamingFunction =
    std::function<std::string(std::string_view operation_id, std::string_view path, std::string_view method)>;

// The naming function for operations of a group with these namespace words (none for added
// API descriptions): the noun path, a blank and the verb; the verb alone when the path has no
// noun, and the method in lower case as the verb when it has none of its own ("options").
CommandNamingFunction NamingFunction(std::vector<std::string> namespace_words);

// The noun path and the verb (empty when the path gives none) of a path template.
std::pair<std::string, std::string> InterpretPath(std::string_view path_template, std::string_view method,
                                                  const std::vector<std::string>& namespace_words);
// The seven special paths of the apps API, or two empty texts.
std::pair<std::string, std::string> handlePathQuirks(std::string_view path_template, std::string_view method);
// The verb of a method: get/ls, update, create, patch, rm/delete-many; empty for others.
std::string methodToCommandName(std::string_view path_template, std::string_view method);
// One resource word made singular ("spaces" gives "space", "policies" gives "policy").
std::string Singularize(std::string_view word);

// The path with every parameter ("{name}" of letters, digits, "_", "-" and ".") replaced by "X".
std::string NormalisePath(std::string_view path);
// The path without its leading "/api", "/v<digit>" and "/" (the first two optional).
std::string StripPathPrefix(std::string_view path);

}  // namespace kivo::cmd
