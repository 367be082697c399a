// The usage text of every command, written in code: the root's listing, which shows the commands
// of a namespace under the namespace's group, and the cut form of the few commands that leave out
// the global flags. A help run writes it for the one command it shows, so it reads only the texts
// its listing prints. (A file of its own: compiled with the rest of cmdutil, the renderer cost a
// root help 3% more instructions.)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/command.h"

namespace kivo::cmdutil {

// Whether a command's annotations name a namespace: a JSON list of texts, as
// namespaceAnnotationValue writes it.
bool HasNamespaceValue(const std::map<std::string, std::string>& annotations);

enum class UsageForm : std::uint8_t {
  // The root's form, which every command of the tree has unless it says otherwise.
  kRoot,
  // The framework's standard form ("Additional Commands:", one blank before a short text, no
  // namespace opened) ending after the command's own flags: no global flags, help topics or
  // closing hint. A command with inherited flags ends with three line ends after its flags, one
  // without them with none, as the standard text cut at "Global Flags:" always wrote it.
  kTrimmed,
};

// Appends the usage of `c` in `form`.
void RenderUsage(cli::Command& c, UsageForm form, std::string& out);

// Makes `c`'s usage, and that of the commands below it that say nothing else, the one of `form`.
void SetUsageForm(cli::Command& c, UsageForm form);

// What the usage listing reads of a child: the texts of its command when it is made, else of
// its listing record, where they are; the commands and records outlive the reading.
struct ListedChild {
  std::string_view name;
  std::string_view short_text;
  std::string_view group;
  bool available = false;
  bool help_command = false;
  bool help_topic = false;
  bool ns = false;
  std::string_view ns_value;      // the "namespace" annotation
  std::vector<ListedChild> subs;  // a listed namespace's children, in name order
};

// The children of `c` in name order, as Commands() lists them. A namespace's own children are
// read when the root's listing shows them: it is in one of `groups` and listed.
std::vector<ListedChild> ListedChildren(cli::Command& c, const std::vector<cli::Group>* groups);

}  // namespace kivo::cmdutil
